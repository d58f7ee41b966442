// Rescans that read only what changed: a file whose size is the stored one and whose ctime lies
// before the last complete scan of its folder is kept unread; everything else is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"
#include "ideal3.h"

namespace {

using namespace dbtest;

class Rescan : public DatabaseTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    id3db_set_scan_readers(db_, GetParam());
    for (const char *name : {"a", "b", "c", "d"}) put("xing-vbr-id3v1.mp3", std::string("music/") + name + ".mp3");
    put("cbr-mpeg1-44k-joint.mp3", "spare.mp3");
  }
  std::string music(const char *name) const { return path("music/") + name + ".mp3"; }

  // Waits out the second the files were last changed in, and the one after: ctime then lies
  // whole seconds before the next scan's start.
  static void let_seconds_pass() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

  int scan() { return id3db_scan(db_, path("music").c_str()); }

  // Overwrites every stored track's title with "stale" (file, size and stream facts as
  // stored, no edit pending): a track read again gets its file's title back, a track kept
  // unread stays "stale".
  void mark_stale() {
    for (ID3DB_ITEM item : all_tracks(db_)) {
      std::strcpy(item.title, "stale");
      ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &item), -1);
    }
  }
  std::map<std::string, std::string> titles() {
    std::map<std::string, std::string> out;
    for (const ID3DB_ITEM &item : all_tracks(db_)) out[item.file] = item.title;
    return out;
  }
  // Writes a tag with `title` into the file, keeping its size.
  static void retag(const std::string &file, const char *title) {
    IDEAL3_ID3V1 tag{};
    ASSERT_EQ(IDeal3_read_ID3v1(file.c_str(), &tag), 0);
    std::snprintf(tag.title, sizeof tag.title, "%s", title);
    ASSERT_EQ(IDeal3_write_ID3v1(file.c_str(), &tag, 1), 0);
  }
};

TEST_P(Rescan, KeepsWhatCannotHaveChangedAndReadsEverythingElse) {
  ASSERT_EQ(scan(), 4);
  const off_t size = fs::file_size(music("a"));
  let_seconds_pass();
  ASSERT_EQ(scan(), 4);  // a complete scan: its start is kept
  mark_stale();

  // a: its tag rewritten with the size unchanged and the modification time set back.
  struct stat before {};
  ASSERT_EQ(stat(music("a").c_str(), &before), 0);
  retag(music("a"), "Rewritten");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, music("a").c_str(), times, 0), 0);
  ASSERT_EQ(fs::file_size(music("a")), size);
  // b: replaced by another file of the same size, made before the scan, moved in with mv.
  fs::copy_file(music("c"), path("other.mp3"));
  retag(path("other.mp3"), "Moved in");
  ASSERT_EQ(rename(path("other.mp3").c_str(), music("b").c_str()), 0);
  // A new file is read whatever its times.
  fs::copy_file(music("c"), music("e"));

  EXPECT_EQ(scan(), 5);  // kept files count as stored
  EXPECT_EQ(titles(), (std::map<std::string, std::string>{{music("a"), "Rewritten"},
                                                           {music("b"), "Moved in"},
                                                           {music("c"), "stale"},
                                                           {music("d"), "stale"},
                                                           {music("e"), "Sine 440"}}));
  // A full scan reads everything.
  id3db_set_full_scan(db_, 1);
  EXPECT_EQ(scan(), 5);
  EXPECT_EQ(titles()[music("c")], "Sine 440");
}

TEST_P(Rescan, AFileRewrittenInTheScansFirstSecondIsReadNextTime) {
  ASSERT_EQ(scan(), 4);
  let_seconds_pass();
  // While the scan runs (at its first report), c gets a new tag of the same size: in the
  // second the scan started, after the scan may have read it.
  struct Rewrite {
    std::string file;
    bool done = false;
  } rewrite{music("c")};
  ASSERT_EQ(id3db_scan_report(
                db_, path("music").c_str(),
                [](void *user, int, const char *, int) {
                  auto *r = static_cast<Rewrite *>(user);
                  if (r->done) return;
                  r->done = true;
                  IDEAL3_ID3V1 tag{};
                  IDeal3_read_ID3v1(r->file.c_str(), &tag);
                  std::snprintf(tag.title, sizeof tag.title, "During");
                  IDeal3_write_ID3v1(r->file.c_str(), &tag, 1);
                },
                &rewrite),
            4);
  ASSERT_TRUE(rewrite.done);
  ASSERT_EQ(scan(), 4);
  EXPECT_EQ(titles()[music("c")], "During");
}

TEST_P(Rescan, AMissingOrDamagedTimesFileOrAnUnfinishedScanKeepsNothing) {
  const std::string times = path("id3db.scans");
  ASSERT_EQ(scan(), 4);
  ASSERT_TRUE(fs::exists(times));
  let_seconds_pass();
  ASSERT_EQ(scan(), 4);
  const std::vector<unsigned char> good = read_bytes(times);
  std::vector<unsigned char> flipped = good;
  flipped[flipped.size() / 2] ^= 1;
  std::vector<unsigned char> cut(good.begin(), good.end() - 3);
  for (const auto &bytes : {flipped, cut, std::vector<unsigned char>{}}) {
    write_bytes(times, bytes);
    mark_stale();
    ASSERT_EQ(scan(), 4);
    EXPECT_EQ(titles()[music("d")], "Sine 440");
  }
  // A scan that left a file unread keeps no time: the next scan reads everything again.
  let_seconds_pass();
  fs::remove(times);
  write_bytes(music("x"), std::vector<unsigned char>(100, 0xFF));  // unreadable
  ASSERT_EQ(scan(), 4);
  EXPECT_FALSE(fs::exists(times));
  mark_stale();
  ASSERT_EQ(scan(), 4);
  EXPECT_EQ(titles()[music("d")], "Sine 440");
}

// The times file with the start of its first entry set to `sec` (format in id3db_scans.cpp:
// 36 bytes of head, each entry's seconds first, an FNV-1a 64 checksum of all before it last).
std::vector<unsigned char> WithFirstStart(std::vector<unsigned char> bytes, int64_t sec) {
  for (int i = 0; i < 8; ++i) bytes[36 + i] = static_cast<unsigned char>(static_cast<uint64_t>(sec) >> (56 - 8 * i));
  const size_t body = bytes.size() - 8;
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < body; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  for (int i = 0; i < 8; ++i) bytes[body + i] = static_cast<unsigned char>(h >> (56 - 8 * i));
  return bytes;
}

// A start kept that lies after the rescan's own (a clock that ran ahead, a file made by hand)
// proves nothing: the rescan reads every file, and keeps its own start in its place.
TEST_P(Rescan, AStartInTheFutureIsNotTrusted) {
  const std::string times = path("id3db.scans");
  ASSERT_EQ(scan(), 4);
  const std::vector<unsigned char> good = read_bytes(times);
  ASSERT_EQ(good.size(), 36u + 16 + path("music").size() + 8);  // one entry: the music folder
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  for (const int64_t ahead : {int64_t{3600}, int64_t{10} * 365 * 86400}) {
    SCOPED_TRACE(ahead);
    write_bytes(times, WithFirstStart(good, now + ahead));
    mark_stale();
    retag(music("c"), "Changed");  // same size, changed now: before the time in the file
    ASSERT_EQ(scan(), 4);
    EXPECT_EQ(titles(), (std::map<std::string, std::string>{{music("a"), "Sine 440"},
                                                             {music("b"), "Sine 440"},
                                                             {music("c"), "Changed"},
                                                             {music("d"), "Sine 440"}}));
    // The start kept now is this rescan's, not the one ahead of the clock.
    const std::vector<unsigned char> kept = read_bytes(times);
    ASSERT_EQ(kept.size(), good.size());
    int64_t start = 0;
    for (int i = 0; i < 8; ++i) start = static_cast<int64_t>(static_cast<uint64_t>(start) << 8 | kept[36 + i]);
    // The clock the scan reads (time() may lag behind it by a tick, across a second's end).
    struct timespec clock_now {};
    ::clock_gettime(CLOCK_REALTIME, &clock_now);
    EXPECT_LE(start, static_cast<int64_t>(clock_now.tv_sec));
    EXPECT_GE(start, now);
    retag(music("c"), "Sine 440");
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, Rescan, ::testing::Values(1, 3));

}  // namespace
