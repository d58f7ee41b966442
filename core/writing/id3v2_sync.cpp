// The ID3v2 tag of a write: planning it, putting it into the file, comparing, repairing.
#include "id3v2_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_batch.h"
#include "file_calls.h"
#include "id3db_charset.h"
#include "id3db_fill.h"
#include "id3v2_edit.h"
#include "rename_names.h"
#include "settings.h"

namespace {

std::string SystemError(const std::string &what, int code) { return what + ": " + std::strerror(code); }

uint32_t Crc(const unsigned char *data, size_t size) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}
uint32_t Crc(const std::vector<unsigned char> &bytes) { return Crc(bytes.data(), bytes.size()); }

// An owned descriptor of the seam.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  int Close() {
    const int rc = fd_ >= 0 ? core_file_calls().close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool ReadAllAt(int fd, void *buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, static_cast<char *>(buffer) + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// The file's length before the change (`c.size_after` is the length after).
uint64_t SizeBefore(const FileChange &c) {
  return c.size_after - c.v2_new_size + c.v2_old_size - (c.has_tag ? 128 : 0) + (c.had_tag ? 128 : 0);
}

std::string NewFileOf(const std::string &path) { return path + ".tunevox-new"; }

// True when the file's length is `size` and it ends with `block` (a tag, when `tag`).
bool HoldsTail(const std::string &path, uint64_t size, bool tag, const unsigned char block[128]) {
  unsigned char now[128];
  uint64_t now_size = 0;
  const int r = IDeal3_read_tag_block(path.c_str(), now, &now_size);
  if (r < 0 || now_size != size) return false;
  if (!tag) return r != 0 || now_size == size;
  return r == 0 && std::memcmp(now, block, 128) == 0;
}

constexpr size_t kPage = 4096;

// The end of the bytes an in-place write changes: the new bytes up to the end of the longer of
// the two tags' frames (the rest is padding in both).
uint64_t WrittenEnd(const FileChange &c) {
  return c.v2_from + std::max<uint64_t>(c.v2_new_mid, c.v2_old_bytes.size()) + c.v2_suffix;
}

// Writes `region`'s bytes F to WrittenEnd at their place, so that a write cut short anywhere
// leaves every byte of the run both tags end with whole in its old or its new place: a tag that
// grows (the run moves towards the end) is written back to front a page at a time, any other
// front to back in one write.
bool WriteRange(int fd, const FileChange &c, const unsigned char *region) {
  const uint64_t from = c.v2_from, to = WrittenEnd(c);
  if (c.v2_new_mid <= c.v2_old_bytes.size())
    return WriteAllAt(fd, region + from, static_cast<size_t>(to - from), static_cast<off_t>(from));
  for (uint64_t end = to; end > from;) {
    const uint64_t begin = std::max<uint64_t>(from, (end - 1) / kPage * kPage);
    if (!WriteAllAt(fd, region + begin, static_cast<size_t>(end - begin), static_cast<off_t>(begin))) return false;
    end = begin;
  }
  return true;
}

Status Failed(const std::string &what, int code) {
  return Status::Fail(StatusCode::kFileFailed, code ? SystemError(what, code) : what);
}

Status Changed(const std::string &why) { return Status::Fail(StatusCode::kChanged, why + "; left as it is"); }

// Checks through `fd` that the file is still the one the change was planned on: its identity
// (when the plan knew it), its length, the ID3v1 block it had, and with `region` the checksum of
// the ID3v2 region about to be replaced. Another program that rewrote the file since the plan
// gets a kChanged, and the file is not written.
Status CheckPlanned(int fd, const FileChange &c, bool region) {
  struct stat st;
  if (core_file_calls().fstat(fd, &st) != 0) return Failed("cannot read the file", errno);
  if ((c.dev || c.ino) && (static_cast<uint64_t>(st.st_dev) != c.dev || static_cast<uint64_t>(st.st_ino) != c.ino))
    return Changed("another file has taken its name since its tag was read");
  const uint64_t before = SizeBefore(c);
  if (static_cast<uint64_t>(st.st_size) != before) return Changed("the file changed since its tag was read");
  if (c.had_tag) {
    unsigned char tail[128];
    if (before < 128 || !ReadAllAt(fd, tail, 128, static_cast<off_t>(before - 128)))
      return Failed("cannot read the file", errno);
    if (std::memcmp(tail, c.old_tag, 128) != 0) return Changed("the file's tag changed since it was read");
  }
  if (region && c.kind == ChangeKind::kTags) {
    std::vector<unsigned char> now(static_cast<size_t>(c.v2_old_size));
    if (!ReadAllAt(fd, now.data(), now.size(), 0)) return Failed("cannot read the file", errno);
    if (Crc(now) != c.v2_old_crc) return Changed("the file's ID3v2 tag changed since it was read");
  }
  return Status::Ok();
}

// The in-place write: the changed bytes, then the ID3v1 tag; on a failure the old bytes go back.
Status PutInPlace(const FileChange &c, const std::vector<unsigned char> &region, const std::vector<unsigned char> &old,
                  bool no_sync) {
  const CoreFileCalls &calls = core_file_calls();
  Fd fd(calls.open(c.path.c_str(), O_RDWR | O_NOCTTY, 0));
  if (fd.get() < 0) return Failed("cannot write the tags into the file", errno);
  const Status planned = CheckPlanned(fd.get(), c, true);
  if (!planned.ok()) return planned;
  const auto put_back = [&] {
    const int code = errno;
    const uint64_t to = WrittenEnd(c);
    if (old.size() >= to)
      WriteAllAt(fd.get(), old.data() + c.v2_from, static_cast<size_t>(to - c.v2_from), static_cast<off_t>(c.v2_from));
    calls.sync(fd.get());
    errno = code;
  };
  if (!WriteRange(fd.get(), c, region.data())) {
    const int code = errno;
    put_back();
    return Failed("cannot write the ID3v2 tag into the file", code);
  }
  // The ID3v1 tag through the same descriptor: in place of the old one, or appended.
  const uint64_t before = SizeBefore(c);
  const bool tail = c.has_tag ? WriteAllAt(fd.get(), c.new_tag, 128, static_cast<off_t>(c.size_after - 128))
                              : calls.truncate(fd.get(), static_cast<off_t>(c.size_after)) == 0;
  if (!tail || (!no_sync && calls.sync(fd.get()) != 0)) {
    const int code = errno;
    if (c.had_tag)
      WriteAllAt(fd.get(), c.old_tag, 128, static_cast<off_t>(before - 128));
    else
      calls.truncate(fd.get(), static_cast<off_t>(before));
    put_back();
    return Failed("cannot write the tag into the file", code);
  }
  return Status::Ok();
}

// The write through a new file: new region, the audio, the ID3v1 tag; renamed over the file.
Status PutByNewFile(const FileChange &c, const std::vector<unsigned char> &region, std::set<std::string> *folders,
                    std::vector<std::string> *to_rename) {
  const CoreFileCalls &calls = core_file_calls();
  struct stat link;
  if (::lstat(c.path.c_str(), &link) != 0) return Failed("cannot read the file", errno);
  if (S_ISLNK(link.st_mode))
    return Failed("the new ID3v2 tag does not fit in place, and the file is a symbolic link, which is not replaced", 0);
  Fd in(calls.open(c.path.c_str(), O_RDONLY | O_NOCTTY, 0));
  struct stat st;
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return Failed("cannot read the file", errno);
  const Status planned = CheckPlanned(in.get(), c, true);
  if (!planned.ok()) return planned;
  if (st.st_nlink > 1)
    return Failed("the new ID3v2 tag does not fit in place, and the file has other hard links, which a new file would "
                  "leave behind",
                  0);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t audio_end = size - (c.had_tag ? 128 : 0);
  if (size != SizeBefore(c) || audio_end < c.v2_old_size) return Failed("the file changed since its tag was read", 0);

  // The name the history recorded; a file already there is not ours to replace (one a write
  // cut short left was removed by the repair that runs before every batch).
  const std::string temp = NewFileOf(c.path);
  Fd out(calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600));
  if (out.get() < 0 && errno == EEXIST)
    return Failed("cannot make the new file beside the original: \"" + temp + "\" is in the way", 0);
  if (out.get() < 0) return Failed("cannot make the new file beside the original", errno);
  bool ok = WriteAllAt(out.get(), region.data(), region.size(), 0);
  std::vector<char> buffer(1 << 20);
  uint64_t at = c.v2_old_size, put = region.size();
  while (ok && at < audio_end) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), audio_end - at));
    ok = ReadAllAt(in.get(), buffer.data(), n, static_cast<off_t>(at)) &&
         WriteAllAt(out.get(), buffer.data(), n, static_cast<off_t>(put));
    at += n;
    put += n;
  }
  if (ok && c.has_tag) ok = WriteAllAt(out.get(), c.new_tag, 128, static_cast<off_t>(put));
  if (ok) {
    // The original's owner, mode and times, as far as this process may set them.
    if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) {
      // another owner is only for root to give
    }
    ok = ::fchmod(out.get(), st.st_mode & 07777) == 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
  }
  // A batch syncs its new files with one syncfs and renames them after it.
  if (ok && !to_rename) ok = calls.sync(out.get()) == 0;
  const int code = errno;
  if (out.Close() != 0 && ok) ok = false;
  if (ok && to_rename) {
    to_rename->push_back(c.path);
    return Status::Ok();
  }
  if (!ok || calls.rename(temp.c_str(), c.path.c_str(), true) != 0) {
    const int why = ok ? errno : code;
    calls.unlink(temp.c_str());
    return Failed("cannot write the file with its new ID3v2 tag", why);
  }
  const std::string folder = FolderOfPath(c.path);
  if (folders)
    folders->insert(folder);
  else if (calls.sync_folder(folder.c_str()) != 0)
    return Failed("the file was replaced, but its folder could not be synced", errno);
  return Status::Ok();
}

}  // namespace

const char *Id3v2ModeName(Id3v2Mode mode) {
  switch (mode) {
    case Id3v2Mode::kPresent: return "present";
    case Id3v2Mode::kAlways: return "always";
    case Id3v2Mode::kNever: return "never";
  }
  return "present";
}

bool ParseId3v2Mode(const std::string &text, Id3v2Mode *mode) {
  for (Id3v2Mode m : {Id3v2Mode::kPresent, Id3v2Mode::kAlways, Id3v2Mode::kNever})
    if (text == Id3v2ModeName(m)) {
      *mode = m;
      return true;
    }
  return false;
}

Id3v2Mode Id3v2ModeSetting() {
  std::string text;
  Id3v2Mode mode = Id3v2Mode::kPresent;
  if (ReadSetting(SettingsFile(), "ID3v2", &text)) ParseId3v2Mode(text, &mode);
  return mode;
}

std::string Id3v1TextToUtf8(const char *bytes, size_t size, int charset) {
  const std::string field(bytes, strnlen(bytes, size));
  char text[ID3DB_TAG_UTF8_SIZE];
  id3db_tag_to_utf8(charset, field.c_str(), text, sizeof text);
  return text;
}

unsigned Id3v1ChangedFields(const IDEAL3_ID3V1 &after, const IDEAL3_ID3V1 *before) {
  const IDEAL3_ID3V1 none{};
  const IDEAL3_ID3V1 &b = before ? *before : none;
  const auto differ = [](const char *x, const char *y) { return std::strncmp(x, y, 31) != 0; };
  unsigned bits = 0;
  if (differ(after.title, b.title)) bits |= IDEAL3_ID3V2_TITLE;
  if (differ(after.artist, b.artist)) bits |= IDEAL3_ID3V2_ARTIST;
  if (differ(after.album, b.album)) bits |= IDEAL3_ID3V2_ALBUM;
  if (differ(after.comment, b.comment)) bits |= IDEAL3_ID3V2_COMMENT;
  if (std::max<int>(after.track, 0) != std::max<int>(b.track, 0)) bits |= IDEAL3_ID3V2_TRACK;
  if (std::max<int>(after.year, 0) != std::max<int>(b.year, 0)) bits |= IDEAL3_ID3V2_YEAR;
  return bits;
}

unsigned Id3v2DifferingFields(const ID3DB_ITEM &track, const IDEAL3_ID3V2_TEXT &v2, int charset) {
  struct Text {
    unsigned bit;
    const char *v1, *v2;
    size_t width;
  };
  const Text texts[] = {{IDEAL3_ID3V2_TITLE, track.title, v2.title, 30},
                        {IDEAL3_ID3V2_ARTIST, track.artist, v2.artist, 30},
                        {IDEAL3_ID3V2_ALBUM, track.album, v2.album, 30},
                        {IDEAL3_ID3V2_COMMENT, track.comment, v2.comment, 28}};
  unsigned bits = 0;
  for (const Text &t : texts) {
    char form[ID3DB_TEXT_SIZE] = {};
    id3db_fill_text(charset, t.v2, form, t.width);
    // The stored field may hold 30 bytes where the file's comment holds 28.
    if (std::strncmp(form, t.v1, t.width) != 0) bits |= t.bit;
  }
  if (std::max(id3db_track_number(v2.track), 0) != std::max<int>(track.track, 0)) bits |= IDEAL3_ID3V2_TRACK;
  if (std::max(id3db_year_number(v2.year), 0) != std::max<int>(track.year, 0)) bits |= IDEAL3_ID3V2_YEAR;
  return bits;
}

WholeTexts WholeTextsOf(const ID3DB_ITEM &track, const IDEAL3_ID3V2_TEXT *v2, int charset,
                        const std::map<unsigned, std::string> *pending) {
  WholeTexts out;
  const struct {
    unsigned bit;
    WholeText *whole;
    const char *v1, *v2;
    size_t width;
  } texts[] = {{IDEAL3_ID3V2_TITLE, &out.title, track.title, v2 ? v2->title : "", 30},
               {IDEAL3_ID3V2_ARTIST, &out.artist, track.artist, v2 ? v2->artist : "", 30},
               {IDEAL3_ID3V2_ALBUM, &out.album, track.album, v2 ? v2->album : "", 30},
               {IDEAL3_ID3V2_COMMENT, &out.comment, track.comment, v2 ? v2->comment : "", 28}};
  for (const auto &t : texts) {
    t.whole->text = Id3v1TextToUtf8(t.v1, ID3DB_TEXT_SIZE - 1, charset);
    const auto typed = pending ? pending->find(t.bit) : std::map<unsigned, std::string>::const_iterator{};
    if (pending && typed != pending->end()) {
      t.whole->v1_holds_less = typed->second != t.whole->text;
      t.whole->text = typed->second;
      continue;
    }
    char form[ID3DB_TEXT_SIZE] = {};
    id3db_fill_text(charset, t.v2, form, t.width);
    if (*t.v2 && std::strncmp(form, t.v1, t.width) == 0 && t.whole->text != t.v2) {
      t.whole->text = t.v2;
      t.whole->v1_holds_less = true;
    }
  }
  return out;
}

int Id3v2DiffersFromFile(const ID3DB_ITEM &track, unsigned *bits, int charset) {
  *bits = 0;
  IDEAL3_ID3V2_TEXT v2;
  const int r = IDeal3_read_ID3v2_text(track.file, &v2);
  if (r < 0) return -1;
  if (r == 1) return 1;
  *bits = Id3v2DifferingFields(track, v2, charset);
  return 0;
}

std::string Id3v2FieldNames(unsigned bits) {
  static const struct {
    unsigned bit;
    const char *name;
  } kNames[] = {{IDEAL3_ID3V2_TITLE, "title"}, {IDEAL3_ID3V2_ARTIST, "artist"}, {IDEAL3_ID3V2_ALBUM, "album"},
                {IDEAL3_ID3V2_YEAR, "year"},   {IDEAL3_ID3V2_TRACK, "track"},   {IDEAL3_ID3V2_COMMENT, "comment"}};
  std::string out;
  for (const auto &n : kNames)
    if (bits & n.bit) out += (out.empty() ? "" : ", ") + std::string(n.name);
  return out;
}

bool ReadRegion(const std::string &path, uint64_t size, std::vector<unsigned char> *region) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  region->resize(static_cast<size_t>(size));
  const bool ok = ReadAllAt(fd, region->data(), region->size(), 0);
  const int code = errno;
  ::close(fd);
  errno = code;
  return ok;
}

Status PlanId3v2(const std::string &path, const IDEAL3_ID3V1 &after, const IDEAL3_ID3V1 *before, Id3v2Mode mode,
                 Id3v2Plan *plan, int charset, const std::map<unsigned, std::string> *whole) {
  *plan = Id3v2Plan{};
  if (mode == Id3v2Mode::kNever) return Status::Ok();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int code = errno;
    if (fd >= 0) ::close(fd);
    return Failed("cannot read the file", code);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char header[IDEAL3_ID3V2_HEADER] = {};
  uint64_t total = 0;
  int version = 0;
  const bool has = size >= IDEAL3_ID3V2_HEADER && ReadAllAt(fd, header, sizeof header, 0) &&
                   IDeal3_ID3v2_header(header, &total, &version) == 0;
  const uint64_t audio_end = size >= 128 && before ? size - 128 : size;
  if (has && (total > audio_end || total > (256u << 20))) {
    ::close(fd);
    plan->note = Status::Fail(StatusCode::kFileFailed, "the ID3v2 tag runs past the end of the file; left as it is");
    return Status::Ok();
  }
  if (has) {
    plan->old_region.resize(static_cast<size_t>(total));
    if (!ReadAllAt(fd, plan->old_region.data(), plan->old_region.size(), 0)) {
      const int code = errno;
      ::close(fd);
      return Failed("cannot read the file's ID3v2 tag", code);
    }
  }
  ::close(fd);
  if (!has && mode != Id3v2Mode::kAlways) return Status::Ok();

  IDEAL3_ID3V2_SET set;
  set.fields = has ? Id3v1ChangedFields(after, before) : Id3v1ChangedFields(after, nullptr);
  unsigned whole_fields = 0;
  if (whole)
    for (const auto &w : *whole) whole_fields |= w.first;
  // A field the ID3v2 tag already agrees with keeps its ID3v2 text, which may be longer or
  // richer than ID3v1 holds (a fill from ID3v2, a title typed as its 30-byte cut).
  IDEAL3_ID3V2_TEXT texts;
  const bool read = has && IDeal3_ID3v2_texts(plan->old_region.data(), plan->old_region.size(), &texts) == 0;
  if (read && set.fields) {
    ID3DB_ITEM form{};
    std::memcpy(form.title, after.title, 31);
    std::memcpy(form.artist, after.artist, 31);
    std::memcpy(form.album, after.album, 31);
    std::memcpy(form.comment, after.comment, 31);
    form.track = after.track;
    form.year = after.year;
    set.fields &= Id3v2DifferingFields(form, texts, charset) | whole_fields;
  }
  // A pending whole text is set unless the tag holds it already.
  if (whole) {
    for (const auto &w : *whole) {
      const char *now = !read ? nullptr
                        : w.first == IDEAL3_ID3V2_TITLE  ? texts.title
                        : w.first == IDEAL3_ID3V2_ARTIST ? texts.artist
                        : w.first == IDEAL3_ID3V2_ALBUM  ? texts.album
                        : w.first == IDEAL3_ID3V2_COMMENT ? texts.comment
                                                          : nullptr;
      if (now && w.second == now) set.fields &= ~w.first;
      else set.fields |= w.first;
    }
  }
  if (set.fields == 0) {
    plan->old_region.clear();
    return Status::Ok();
  }
  set.title = Id3v1TextToUtf8(after.title, 30, charset);
  set.artist = Id3v1TextToUtf8(after.artist, 30, charset);
  set.album = Id3v1TextToUtf8(after.album, 30, charset);
  set.comment = Id3v1TextToUtf8(after.comment, 30, charset);
  if (whole) {
    for (const auto &w : *whole) {
      if (w.first == IDEAL3_ID3V2_TITLE) set.title = w.second;
      if (w.first == IDEAL3_ID3V2_ARTIST) set.artist = w.second;
      if (w.first == IDEAL3_ID3V2_ALBUM) set.album = w.second;
      if (w.first == IDEAL3_ID3V2_COMMENT) set.comment = w.second;
    }
  }
  set.track = std::max<int>(after.track, 0);
  set.year = std::max<int>(after.year, 0);
  IDEAL3_ID3V2_UPDATE update;
  std::string why;
  const int r = IDeal3_update_ID3v2(plan->old_region.data(), plan->old_region.size(), set, &update, &why);
  if (r == 1) {
    plan->old_region.clear();
    plan->note = Status::Fail(StatusCode::kFileFailed, why + "; left as it is");
    return Status::Ok();
  }
  if (r != 0) return Failed("cannot make the new ID3v2 tag (out of memory)", 0);
  if (update.tag == plan->old_region) {
    plan->old_region.clear();
    return Status::Ok();
  }
  if (!update.in_place) {
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0) return Failed("cannot read the file", errno);
    if (S_ISLNK(link.st_mode))
      return Failed("the new ID3v2 tag does not fit in place, and the file is a symbolic link, which is not replaced", 0);
    if (link.st_nlink > 1)
      return Failed("the new ID3v2 tag does not fit in place, and the file has other hard links, which a new file would "
                    "leave behind",
                    0);
  }
  plan->change = true;
  plan->new_region = std::move(update.tag);
  return Status::Ok();
}

namespace {

// The length of the bytes before the zeros a region ends with (its padding).
size_t ContentEnd(const std::vector<unsigned char> &region) {
  size_t end = region.size();
  while (end > 0 && region[end - 1] == 0) --end;
  return end;
}

}  // namespace

void DescribeRegions(const std::vector<unsigned char> &before, const std::vector<unsigned char> &after,
                     FileChange *c) {
  const size_t old_end = ContentEnd(before), new_end = ContentEnd(after);
  const size_t common = std::min(old_end, new_end);
  size_t from = 0;
  while (from < common && before[from] == after[from]) ++from;
  size_t same = 0;
  while (same < common - from && before[old_end - 1 - same] == after[new_end - 1 - same]) ++same;
  c->v2_old_size = before.size();
  c->v2_new_size = after.size();
  c->v2_from = from;
  c->v2_suffix = same;
  c->v2_new_mid = new_end - same - from;
  c->v2_old_crc = Crc(before);
  c->v2_new_crc = Crc(after);
  c->v2_old_bytes.assign(before.begin() + static_cast<std::ptrdiff_t>(from),
                         before.begin() + static_cast<std::ptrdiff_t>(old_end - same));
  c->v2_whole = true;
  c->v2_new_bytes.assign(after.begin() + static_cast<std::ptrdiff_t>(from),
                         after.begin() + static_cast<std::ptrdiff_t>(new_end));
}

std::vector<unsigned char> RegionBefore(const FileChange &c, const std::vector<unsigned char> &after) {
  std::vector<unsigned char> before;
  const uint64_t same_at = c.v2_from + c.v2_new_mid;
  if (after.size() != c.v2_new_size || same_at + c.v2_suffix > after.size() ||
      c.v2_from + c.v2_old_bytes.size() + c.v2_suffix > c.v2_old_size)
    return before;
  before.reserve(static_cast<size_t>(c.v2_old_size));
  before.insert(before.end(), after.begin(), after.begin() + static_cast<std::ptrdiff_t>(c.v2_from));
  before.insert(before.end(), c.v2_old_bytes.begin(), c.v2_old_bytes.end());
  before.insert(before.end(), after.begin() + static_cast<std::ptrdiff_t>(same_at),
                after.begin() + static_cast<std::ptrdiff_t>(same_at + c.v2_suffix));
  before.resize(static_cast<size_t>(c.v2_old_size), 0);
  return before;
}

Status PutTags(const FileChange &c, const std::vector<unsigned char> &region, const std::vector<unsigned char> &old,
               bool no_sync, std::set<std::string> *folders, std::vector<std::string> *to_rename) {
  if (region.size() != c.v2_new_size) return Failed("cannot write the tags into the file", EINVAL);
  if (c.v2_old_size == c.v2_new_size) {
    if (WrittenEnd(c) > region.size()) return Failed("cannot write the tags into the file", EINVAL);
    return PutInPlace(c, region, old, no_sync);
  }
  return PutByNewFile(c, region, folders, no_sync ? to_rename : nullptr);
}

Status RenameNewFile(const std::string &path, bool synced, std::set<std::string> *folders) {
  const CoreFileCalls &calls = core_file_calls();
  const std::string temp = NewFileOf(path);
  if (!synced || calls.rename(temp.c_str(), path.c_str(), true) != 0) {
    const int why = synced ? errno : EIO;
    calls.unlink(temp.c_str());
    return Failed("cannot write the file with its new ID3v2 tag", why);
  }
  folders->insert(FolderOfPath(path));
  return Status::Ok();
}

TagsState TagsStateOf(const FileChange &c) {
  std::vector<unsigned char> region;
  if (HoldsTail(c.path, c.size_after, c.has_tag, c.new_tag) && ReadRegion(c.path, c.v2_new_size, &region) &&
      Crc(region) == c.v2_new_crc)
    return TagsState::kNew;
  if (HoldsTail(c.path, SizeBefore(c), c.had_tag, c.old_tag) && ReadRegion(c.path, c.v2_old_size, &region) &&
      Crc(region) == c.v2_old_crc)
    return TagsState::kOld;
  return TagsState::kOther;
}

namespace {

// The old region of a file whose in-place write was cut short, from what the file holds now
// (`now`: its first B bytes), when one of the ways the write can have been cut short in order
// explains it; else empty. For changes journalled without the new bytes: written front to back,
// the file holds new bytes before some point and old ones after it; back to front, old before
// and new after; the point is F, the end of the write, or a page boundary between.
std::vector<unsigned char> OldOfTornInOrder(const FileChange &c, const std::vector<unsigned char> &now) {
  const uint64_t from = c.v2_from, to = WrittenEnd(c), size = c.v2_old_size;
  const uint64_t old_same = from + c.v2_old_bytes.size(), new_same = from + c.v2_new_mid;
  if (now.size() != size || to > size) return {};
  const bool new_first = c.v2_new_mid <= c.v2_old_bytes.size();
  std::vector<uint64_t> points = {from, to};
  for (uint64_t p = (from / kPage + 1) * kPage; p < to; p += kPage) points.push_back(p);
  std::vector<unsigned char> old(now.begin(), now.end());
  for (uint64_t point : points) {
    // Which bytes hold the new region's bytes.
    const auto is_new = [&](uint64_t at) { return at >= from && at < to && (new_first ? at < point : at >= point); };
    bool whole = true;
    std::copy(c.v2_old_bytes.begin(), c.v2_old_bytes.end(), old.begin() + static_cast<std::ptrdiff_t>(from));
    for (uint64_t j = 0; j < c.v2_suffix && whole; ++j) {
      if (!is_new(old_same + j))
        old[old_same + j] = now[old_same + j];
      else if (is_new(new_same + j))
        old[old_same + j] = now[new_same + j];
      else
        whole = false;
    }
    std::fill(old.begin() + static_cast<std::ptrdiff_t>(old_same + c.v2_suffix), old.end(), 0);
    if (whole && Crc(old) == c.v2_old_crc) return old;
  }
  return {};
}

// The old region of a file whose in-place write was cut short, whatever subset of the written
// pages reached the disk: every byte from F to the end of the write must be its old or its new
// value (both known from the journal), every other byte as it was (the checksum says).
std::vector<unsigned char> OldOfTorn(const FileChange &c, const std::vector<unsigned char> &now) {
  if (!c.v2_whole) return OldOfTornInOrder(c, now);
  const uint64_t from = c.v2_from, to = WrittenEnd(c);
  if (now.size() != c.v2_old_size || to > now.size()) return {};
  std::vector<unsigned char> old(now.begin(), now.end());
  for (uint64_t at = from; at < to; ++at) {
    const uint64_t j = at - from;
    const unsigned char was = j < c.v2_old_bytes.size() ? static_cast<unsigned char>(c.v2_old_bytes[j])
                              : j < c.v2_old_bytes.size() + c.v2_suffix
                                  ? static_cast<unsigned char>(c.v2_new_bytes[c.v2_new_mid + j - c.v2_old_bytes.size()])
                                  : 0;
    const unsigned char will = j < c.v2_new_bytes.size() ? static_cast<unsigned char>(c.v2_new_bytes[j]) : 0;
    if (now[at] != was && now[at] != will) return {};
    old[at] = was;
  }
  if (Crc(old) != c.v2_old_crc) return {};
  return old;
}

// The ID3v1 end of a change as the file holds it: its old end, its new one, or one of them torn
// (every byte of the 128 its old or its new value, or zero where the file grew).
enum class TailState { kOld, kNew, kTorn, kOther };

TailState TailOf(const FileChange &c, uint64_t before) {
  struct stat st;
  if (::stat(c.path.c_str(), &st) != 0) return TailState::kOther;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char tail[128] = {};
  uint64_t got = 0;
  const int r = size >= 128 ? IDeal3_read_tag_block(c.path.c_str(), tail, &got) : -2;
  if (r >= 0 && got != size) return TailState::kOther;  // it changed while read
  const bool tail_new = r >= 0 && std::memcmp(tail, c.new_tag, 128) == 0;
  const bool tail_old = r >= 0 && std::memcmp(tail, c.old_tag, 128) == 0;
  if (c.has_tag ? size == c.size_after && tail_new : size == c.size_after) return TailState::kNew;
  if (c.had_tag ? size == before && tail_old : size == before) return TailState::kOld;
  if (r < 0) return TailState::kOther;
  if (c.had_tag && c.has_tag && size == c.size_after) {
    for (int i = 0; i < 128; ++i)
      if (tail[i] != c.old_tag[i] && tail[i] != c.new_tag[i]) return TailState::kOther;
    return TailState::kTorn;
  }
  if (c.had_tag && !c.has_tag && size == before) {
    // Taken off: the length not yet cut, but the page that holds the tag zeroed past the new end.
    for (int i = 0; i < 128; ++i)
      if (tail[i] != c.old_tag[i] && tail[i] != 0) return TailState::kOther;
    return TailState::kTorn;
  }
  if (!c.had_tag && c.has_tag && size > before && size <= c.size_after) {
    // Appended: the file grew by at most 128 bytes that are each the new tag's or zero.
    std::vector<unsigned char> grown(static_cast<size_t>(size - before));
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return TailState::kOther;
    const bool read = ReadAllAt(fd, grown.data(), grown.size(), static_cast<off_t>(before));
    ::close(fd);
    if (!read) return TailState::kOther;
    for (size_t i = 0; i < grown.size(); ++i)
      if (grown[i] != 0 && grown[i] != c.new_tag[i]) return TailState::kOther;
    return TailState::kTorn;
  }
  return TailState::kOther;
}

// Puts the old ID3v1 end of the change back (its old bytes, or its old length) and syncs.
bool PutOldTail(const FileChange &c, uint64_t before) {
  const CoreFileCalls &calls = core_file_calls();
  Fd fd(calls.open(c.path.c_str(), O_WRONLY | O_NOCTTY, 0));
  if (fd.get() < 0) return false;
  bool ok = true;
  if (c.had_tag) {
    struct stat st;
    ok = ::fstat(fd.get(), &st) == 0;
    if (ok && static_cast<uint64_t>(st.st_size) != before) ok = calls.truncate(fd.get(), static_cast<off_t>(before)) == 0;
    ok = ok && WriteAllAt(fd.get(), c.old_tag, 128, static_cast<off_t>(before - 128));
  } else {
    ok = calls.truncate(fd.get(), static_cast<off_t>(before)) == 0;
  }
  return ok && calls.sync(fd.get()) == 0;
}

}  // namespace

FileState MakeWhole(const FileChange &c) {
  const CoreFileCalls &calls = core_file_calls();
  if (c.kind == ChangeKind::kTag) {
    const uint64_t before = c.size_after + (c.had_tag ? 128 : 0) - (c.has_tag ? 128 : 0);
    switch (TailOf(c, before)) {
      case TailState::kNew: return FileState::kNew;
      case TailState::kOld: return FileState::kOld;
      case TailState::kTorn: return PutOldTail(c, before) ? FileState::kPutBack : FileState::kOther;
      case TailState::kOther: return FileState::kOther;
    }
    return FileState::kOther;
  }
  if (c.kind != ChangeKind::kTags) return FileState::kOther;
  // A new file left beside the original (by its recorded name, and only a plain file with no
  // other name) is the write's own: removed.
  const std::string temp = NewFileOf(c.path);
  struct stat st;
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      static_cast<uint64_t>(st.st_size) <= c.size_after && calls.unlink(temp.c_str()) == 0)
    calls.sync_folder(FolderOfPath(c.path).c_str());
  const TagsState state = TagsStateOf(c);
  if (state == TagsState::kNew) return FileState::kNew;
  if (state == TagsState::kOld) return FileState::kOld;
  if (c.v2_old_size != c.v2_new_size) return FileState::kOther;  // renamed whole or not at all
  std::vector<unsigned char> now;
  if (!ReadRegion(c.path, c.v2_new_size, &now)) return FileState::kOther;
  const uint32_t crc = Crc(now);
  std::vector<unsigned char> old;
  if (crc == c.v2_old_crc)
    old = now;
  else if (crc == c.v2_new_crc)
    old = RegionBefore(c, now);
  else
    old = OldOfTorn(c, now);
  if (old.empty()) return FileState::kOther;  // changed otherwise since: left as it is
  const uint64_t before = SizeBefore(c);
  const TailState tail = TailOf(c, before);
  if (tail == TailState::kOther) return FileState::kOther;
  if (old != now) {
    // The whole old region at once: a repair cut short leaves the file as the write did.
    Fd fd(calls.open(c.path.c_str(), O_WRONLY | O_NOCTTY, 0));
    if (fd.get() < 0) return FileState::kOther;
    const uint64_t to = WrittenEnd(c);
    if (!WriteAllAt(fd.get(), old.data() + c.v2_from, static_cast<size_t>(to - c.v2_from), static_cast<off_t>(c.v2_from)))
      return FileState::kOther;
    if (calls.sync(fd.get()) != 0) return FileState::kOther;
  }
  if (tail != TailState::kOld && !PutOldTail(c, before)) return FileState::kOther;
  return FileState::kPutBack;
}

FileState StateOfChange(const FileChange &c) {
  if (c.kind == ChangeKind::kTag) {
    const uint64_t before = c.size_after + (c.had_tag ? 128 : 0) - (c.has_tag ? 128 : 0);
    const TailState tail = TailOf(c, before);
    return tail == TailState::kNew ? FileState::kNew : tail == TailState::kOld ? FileState::kOld : FileState::kOther;
  }
  if (c.kind != ChangeKind::kTags) return FileState::kOther;
  const TagsState state = TagsStateOf(c);
  return state == TagsState::kNew ? FileState::kNew : state == TagsState::kOld ? FileState::kOld : FileState::kOther;
}

Status PutTag(const FileChange &c, bool no_sync) {
  const CoreFileCalls &calls = core_file_calls();
  Fd fd(calls.open(c.path.c_str(), O_RDWR | O_NOCTTY, 0));
  if (fd.get() < 0) return Failed("cannot write the tag into the file", errno);
  const Status planned = CheckPlanned(fd.get(), c, false);
  if (!planned.ok()) return planned;
  const uint64_t before = SizeBefore(c);
  bool ok;
  if (c.has_tag)
    ok = WriteAllAt(fd.get(), c.new_tag, 128, static_cast<off_t>(c.had_tag ? before - 128 : before));
  else
    ok = calls.truncate(fd.get(), static_cast<off_t>(c.size_after)) == 0;
  if (ok && !no_sync) ok = calls.sync(fd.get()) == 0;
  if (!ok) {
    // A full disk or an I/O error never leaves a partial tag or bytes after the audio.
    const int code = errno;
    if (c.had_tag)
      WriteAllAt(fd.get(), c.old_tag, 128, static_cast<off_t>(before - 128));
    if (!c.had_tag || !c.has_tag) calls.truncate(fd.get(), static_cast<off_t>(before));
    calls.sync(fd.get());
    return Failed("cannot write the tag into the file", code);
  }
  return Status::Ok();
}

