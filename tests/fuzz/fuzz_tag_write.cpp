// Arbitrary bytes as the start of an MP3 file (an ID3v2 tag or anything else, an ID3v1 tag or
// none, then audio) through the whole of a write of its tags, as `write` makes it: the plan, the
// history's record, the write in place or through a new file, its undo, and the repair of the
// write cut short with any mix of its pages on the disk. What must hold: a write changes no
// audio byte, the undo gives the file back byte for byte, and the repair leaves it wholly as it
// was or wholly as written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file_batch.h"
#include "file_seam.h"
#include "history.h"
#include "id3db.h"
#include "id3v2_edit.h"
#include "id3v2_sync.h"
#include "tracks.h"
#include "undo.h"

namespace fs = std::filesystem;

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_tag_write: %s\n", what);
    std::abort();
  }
}

std::string g_root;

void Cleanup() {
  std::error_code ec;
  if (!g_root.empty()) fs::remove_all(g_root, ec);
}

const std::string &Root() {
  if (g_root.empty()) {
    char shm[] = "/dev/shm/fuzz-tag-write-XXXXXX", tmp[] = "/tmp/fuzz-tag-write-XXXXXX";
    const char *made = ::mkdtemp(shm);
    if (!made) made = ::mkdtemp(tmp);
    check(made != nullptr, "no scratch folder");
    g_root = made;
    ::setenv("HOME", g_root.c_str(), 1);  // no settings of the user's
    std::atexit(Cleanup);
    // What reaches the disk when is the crash-state test's: here the syncs cost nothing.
    static FileCalls calls{};
    calls.sync = [](int) { return 0; };
    calls.fsync = [](int) { return 0; };
    calls.sync_folder = [](const char *) { return 0; };
    calls.sync_fs = [](int) { return 0; };
    SetFileCalls(&calls);
  }
  return g_root;
}

std::string Slurp(const std::string &path) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[1 << 14];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

void Put(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot write a scratch file");
  check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "cannot write a scratch file");
  std::fclose(f);
}

// The audio of a file: what lies between its ID3v2 tag (if its header reads as one) and its
// ID3v1 tag (if it ends with one).
std::string AudioOf(const std::string &bytes) {
  size_t to = bytes.size();
  if (to >= 128 && bytes.compare(to - 128, 3, "TAG") == 0) to -= 128;
  uint64_t total = 0;
  int version = 0;
  size_t from = 0;
  if (bytes.size() >= IDEAL3_ID3V2_HEADER &&
      IDeal3_ID3v2_header(reinterpret_cast<const unsigned char *>(bytes.data()), &total, &version) == 0)
    from = static_cast<size_t>(std::min<uint64_t>(total, to));
  return bytes.substr(from, to - from);
}

struct Db {
  ID3DB *db = nullptr;
  explicit Db(const std::string &store) { db = id3db_open(store.c_str(), ID3DB_INDEX_FILE); }
  Db(const Db &) = delete;
  Db &operator=(const Db &) = delete;
  ~Db() {
    if (db) id3db_close(db);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const uint8_t control = data[0], tear = data[1];
  data += 2;
  size -= 2;
  const std::string root = Root();
  const std::string store = root + "/id3db.lgo", file = root + "/song.mp3";
  std::error_code ec;
  fs::remove(store, ec);
  fs::remove(HistoryPathFor(store), ec);
  fs::remove(file + ".tunevox-new", ec);

  // The input, then audio of our own (frame headers and zeros), then an ID3v1 tag or none.
  std::string original(reinterpret_cast<const char *>(data), size);
  std::string audio(4096, '\0');
  for (size_t at = 0; at + 4 <= audio.size(); at += 418) audio.replace(at, 4, "\xff\xfb\x90\x00", 4);
  original += audio;
  if (control & 1) original += std::string("TAG") + "Old title" + std::string(125 - 9, '\0');
  Put(file, original);

  auto open = std::make_unique<Db>(store);
  check(open->db != nullptr, "cannot open the scratch database");
  ID3DB *db = open->db;
  ID3DB_ITEM item{};
  id3db_set_file(&item, file.c_str());
  if (!(id3db_synchronize(db, ID3DB_READ | ID3DB_STORE, &item) & 0xFF)) return 0;
  const Id3v2Mode mode = control & 2 ? Id3v2Mode::kAlways : Id3v2Mode::kPresent;
  const auto edit = [&](const std::string &title) {
    TrackEdit e;
    e.title = title;
    if (control & 4) e.artist = std::string(reinterpret_cast<const char *>(data), std::min<size_t>(size, 20));
    if (control & 8) e.album = std::string(1 + (control >> 4), 'A');
    return EditTrack(db, file, e, nullptr).ok();
  };

  // The write: the audio stays; the undo gives the file back byte for byte.
  if (!edit("A new title of some length")) return 0;
  TrackOutcome written = WriteTracks(db, {file}, mode).front();
  const std::string after = Slurp(file);
  if (!written.status.ok()) {
    check(after == original, "a failed write changed the file");
    return 0;
  }
  check(AudioOf(after) == AudioOf(original) || after == original, "the write changed the audio");
  const UndoReport undone = UndoBatch(db, 0);
  check(undone.status.ok() && undone.skipped.empty(), "the undo of a write left a file");
  check(Slurp(file) == original, "the undo did not give the file back");

  // The same write cut short: its end not recorded, any mix of its pages on the disk.
  if (!edit("Another title, longer than the first one")) return 0;
  written = WriteTracks(db, {file}, mode).front();
  if (!written.status.ok()) return 0;
  const std::string whole = Slurp(file);
  std::string journal = Slurp(HistoryPathFor(store));
  const size_t end = journal.rfind("TVHR");
  check(end != std::string::npos, "no record");
  journal.resize(end);
  std::string torn = whole;
  if (whole.size() == original.size()) {
    for (size_t at = 0; at < torn.size(); ++at)
      if (!((tear >> ((at / 4096) % 8)) & 1)) torn[at] = original[at];
  } else if (tear & 1) {
    torn = original;  // renamed whole or not at all
  } else if (!(control & 1) && whole.size() == original.size() + 128) {
    // An appended ID3v1 tag whose length reached the disk before its bytes.
    torn = original + std::string(128, '\0');
  }
  // The database opened again, as after the crash; the file and the journal as it left them.
  open.reset();
  open = std::make_unique<Db>(store);
  check(open->db != nullptr, "cannot open the scratch database again");
  Put(file, torn);
  Put(HistoryPathFor(store), journal);
  RepairReport report;
  check(RepairUnfinished(open->db, &report).ok(), "the repair failed");
  const std::string repaired = Slurp(file);
  check(repaired == original || repaired == whole, "the repair left the file neither as it was nor as written");
  check(report.left.empty(), "the repair left the file");
  return 0;
}
