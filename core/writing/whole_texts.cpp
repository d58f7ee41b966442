// The pending whole texts beside the store.
#include "whole_texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "bytes.h"
#include "id3v2.h"

namespace {

// Keeps the full texts of track fields whose ID3v1 form is shorter or plainer, in one checksummed
// file beside the store. An entry counts only while its path, field and ID3v1 form all match the
// track, so a text silently stops applying when the field changes and applies again when an undo
// restores it. Nothing stays in memory between calls: each change loads the whole list, edits it
// and replaces the file, and lookups filter the loaded list.
constexpr char kMagic[] = "tuneVox whole 1\n";
// Leaves out the literal's closing zero, which is not stored: 16 bytes.
constexpr size_t kMagicBytes = sizeof kMagic - 1;
constexpr size_t kKeptForms = 100;  // per field: as many forms as the window's undo goes back

using Entry = KeptWholeText;

// Multiplication wraps modulo 2^64 by design. Files already saved carry this sum, so other
// constants would make Load reject them.
uint64_t Fnv1a(const std::string &bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Most significant byte first, as bytes_get_be32 reads it back: 258 becomes 00 00 01 02.
void Put32(std::string &out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// All or nothing: an unreadable, damaged or cut file gives an empty list, the same as a missing
// one.
std::vector<Entry> Load(const std::string &path) {
  std::vector<Entry> entries;
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return entries;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) bytes.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  // The least valid length is the magic, a 4-byte count and the 8-byte sum. `got` is still
  // negative here if the read failed.
  if (got < 0 || bytes.size() < kMagicBytes + 12 || bytes.compare(0, kMagicBytes, kMagic) != 0) return entries;
  const size_t body = bytes.size() - 8;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const uint64_t sum = (uint64_t(bytes_get_be32(p + body)) << 32) | bytes_get_be32(p + body + 4);
  if (sum != Fnv1a(bytes.substr(0, body))) return entries;
  const uint32_t count = bytes_get_be32(p + kMagicBytes);
  size_t at = kMagicBytes + 4;
  const auto take = [&](size_t n, std::string *out) {
    // `at` never passes `body`, so the remainder cannot wrap, however large a length the file
    // claims.
    if (body - at < n) return false;
    out->assign(bytes, at, n);
    at += n;
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    Entry e;
    if (body - at < 4) return {};
    const uint32_t path_length = bytes_get_be32(p + at);
    at += 4;
    if (!take(path_length, &e.path) || body - at < 2) return {};
    e.field = p[at];
    const size_t form_length = p[at + 1];
    at += 2;
    if (!take(form_length, &e.form) || body - at < 4) return {};
    const uint32_t text_length = bytes_get_be32(p + at);
    at += 4;
    if (!take(text_length, &e.text)) return {};
    entries.push_back(std::move(e));
  }
  // Bytes left over mean the count and the entries disagree.
  if (at != body) return {};
  return entries;
}

bool Save(const std::string &path, const std::vector<Entry> &entries) {
  // No entries means no file; one already missing is success.
  if (entries.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  std::string bytes(kMagic, kMagicBytes);
  Put32(bytes, static_cast<uint32_t>(entries.size()));
  for (const Entry &e : entries) {
    Put32(bytes, static_cast<uint32_t>(e.path.size()));
    bytes += e.path;
    bytes.push_back(static_cast<char>(e.field));
    // The form's length takes one byte, unlike the 4-byte lengths of path and text, so a form must
    // stay within 255 bytes.
    bytes.push_back(static_cast<char>(e.form.size()));
    bytes += e.form;
    Put32(bytes, static_cast<uint32_t>(e.text.size()));
    bytes += e.text;
  }
  const uint64_t sum = Fnv1a(bytes);
  Put32(bytes, static_cast<uint32_t>(sum >> 32));
  Put32(bytes, static_cast<uint32_t>(sum));
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  // Synced before the rename, so that the final name does not come to stand for data that never
  // reached the disk.
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with its folder.
  const size_t slash = path.rfind('/');
  // "a/b.whole" gives "a", "/b.whole" gives "/", and "b.whole" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Null for anything but exactly one of the four text fields; callers use that to skip entries that
// cannot apply.
const char *FieldOf(const ID3DB_ITEM &track, unsigned field) {
  switch (field) {
    case IDEAL3_ID3V2_TITLE: return track.title;
    case IDEAL3_ID3V2_ARTIST: return track.artist;
    case IDEAL3_ID3V2_ALBUM: return track.album;
    case IDEAL3_ID3V2_COMMENT: return track.comment;
    default: return nullptr;
  }
}

std::string FormOf(const ID3DB_ITEM &track, unsigned field) {
  const char *text = FieldOf(track, field);
  return text ? std::string(text, strnlen(text, ID3DB_TEXT_SIZE - 1)) : std::string();
}

}  // namespace

// "music.lgo" gives "music.whole"; a path without that ending just gets ".whole" added.
std::string WholeTextsPath(ID3DB *db) {
  std::string path = db && db->lego ? lego_path(db->lego) : "";
  const std::string suffix = ".lgo";
  if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    path.resize(path.size() - suffix.size());
  return path + ".whole";
}

std::vector<KeptWholeText> KeptWholeTexts(ID3DB *db) { return Load(WholeTextsPath(db)); }

// A synchronized track has nothing pending. If several entries match one field, the last in the
// list wins, which is the newest.
WholeFields PendingWholeTexts(const std::vector<KeptWholeText> &kept, const ID3DB_ITEM &track) {
  WholeFields out;
  if (track.synchronized) return out;
  for (const Entry &e : kept)
    if (e.path == track.file && FieldOf(track, e.field) && e.form == FormOf(track, e.field)) out[e.field] = e.text;
  return out;
}

WholeFields PendingWholeTexts(ID3DB *db, const ID3DB_ITEM &track) {
  return track.synchronized ? WholeFields{} : PendingWholeTexts(Load(WholeTextsPath(db)), track);
}

// The track must already hold its new ID3v1 fields, as the forms are taken from it. `typed` is a
// mask of field bits whose current entry is dropped even when `whole` brings no replacement.
Status KeepWholeTexts(ID3DB *db, const ID3DB_ITEM &track, const WholeFields &whole, unsigned typed) {
  const std::string file = WholeTextsPath(db);
  std::vector<Entry> entries = Load(file);
  const size_t before = entries.size();
  bool changed = false;
  // What was kept for the forms the typed fields hold now goes; the new whole texts come last.
  std::vector<Entry> kept;
  for (Entry &e : entries) {
    // Entries for the field's other forms stay, so an undo back to one of them finds its text.
    const bool replaced = e.path == track.file && (typed & e.field) && e.form == FormOf(track, e.field);
    if (replaced) changed = true;
    else kept.push_back(std::move(e));
  }
  for (const auto &w : whole) {
    if (!FieldOf(track, w.first)) continue;
    kept.push_back({track.file, w.first, FormOf(track, w.first), w.second});
    changed = true;
    // No more forms of a field than an undo can reach: the oldest go.
    size_t forms = 0;
    for (const Entry &e : kept) forms += e.path == track.file && e.field == w.first;
    // New entries go to the end, so erasing from the front removes the oldest: with 101 forms, one
    // goes. Other tracks and fields are passed over.
    for (auto it = kept.begin(); forms > kKeptForms && it != kept.end();)
      if (it->path == track.file && it->field == w.first) {
        it = kept.erase(it);
        --forms;
      } else {
        ++it;
      }
  }
  // Skips rewriting and syncing the file when the list is as it was loaded.
  if (!changed && kept.size() == before) return Status::Ok();
  if (!Save(file, kept)) return Status::Fail(StatusCode::kStoreFailed, "cannot keep the whole texts beside the database");
  return Status::Ok();
}

// Removes every form of every field kept for these paths, and rewrites the file only if something
// went.
Status DropWholeTexts(ID3DB *db, const std::vector<std::string> &paths) {
  const std::string file = WholeTextsPath(db);
  std::vector<Entry> entries = Load(file);
  if (entries.empty()) return Status::Ok();
  const std::set<std::string> gone(paths.begin(), paths.end());
  std::vector<Entry> kept;
  for (Entry &e : entries)
    if (!gone.count(e.path)) kept.push_back(std::move(e));
  if (kept.size() == entries.size()) return Status::Ok();
  if (!Save(file, kept)) return Status::Fail(StatusCode::kStoreFailed, "cannot drop the whole texts beside the database");
  return Status::Ok();
}
