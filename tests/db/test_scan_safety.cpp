// What a scan must never lose: tracks whose files exist (a stopped scan, an unlistable
// folder, a killed process, a full disk), edits not yet written into the files; and what two
// processes on one database must never do.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"
#include "lego_internal.h"

namespace {

using namespace dbtest;

void count_events(void *user, int event, const char *, int) { ++(*static_cast<std::map<int, int> *>(user))[event]; }

class ScanSafety : public DatabaseTest {
 protected:
  void TearDown() override {
    lego_set_file_calls(nullptr);
    DatabaseTest::TearDown();
  }
  void open() {
    id3db_close(db_);
    db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db_, nullptr);
  }
  // `count` tagged files in folders of ten under `folder`.
  std::vector<std::string> make_files(const std::string &folder, int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i)
      files.push_back(put("xing-vbr-id3v1.mp3", folder + "/f" + std::to_string(i / 10) + "/t" + std::to_string(i) + ".mp3"));
    std::sort(files.begin(), files.end());
    return files;
  }
  bool stored(const std::string &file, ID3DB_ITEM *out = nullptr) {
    ID3DB_ITEM item = make_track(file);
    const bool found = id3db_synchronize(db_, ID3DB_LOAD, &item) & 0xFF;
    if (out) *out = item;
    return found;
  }
  bool sound() {
    LEGO_CHECK_REPORT report{};
    return id3db_check(store_.c_str(), nullptr, nullptr, &report) & 0xFF;
  }
};

TEST_F(ScanSafety, EditsNotYetWrittenSurviveARescan) {
  const std::vector<std::string> files = make_files("music", 3);
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 3);
  ID3DB_ITEM edited;
  ASSERT_TRUE(stored(files[1], &edited));
  strcpy(edited.artist, "Edited Artist");
  edited.track = 9;
  edited.synchronized = 0;
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &edited), -1);
  // The file changes on disk meanwhile: its stream facts are taken, the edit is kept.
  put("cbr-mpeg1-44k-joint.mp3", files[1].substr(root_.size() + 1));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 3);
    ID3DB_ITEM after;
    ASSERT_TRUE(stored(files[1], &after));
    EXPECT_STREQ(after.artist, "Edited Artist");
    EXPECT_STREQ(after.title, "Sine 440");
    EXPECT_EQ(after.track, 9);
    EXPECT_EQ(after.synchronized, 0);
    EXPECT_EQ(after.vbr, 0);
    EXPECT_EQ(after.bitrate, 64);
    EXPECT_EQ(after.size, read_bytes(files[1]).size());
    open();  // and after the database is opened again
  }
  ID3DB_ITEM other;
  ASSERT_TRUE(stored(files[0], &other));
  EXPECT_EQ(other.synchronized, 255);
}

TEST_F(ScanSafety, StoppedScanDropsNothingAndKeepsWhatItStored) {
  const std::vector<std::string> files = make_files("music", 30);
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 30);
  for (int i = 0; i < 30; i += 3) std::filesystem::remove(files[size_t(i)]);
  make_files("music/more", 30);
  struct Stop {
    int asked = 0;
    static int after_twenty(void *self) { return ++static_cast<Stop *>(self)->asked > 20; }
  } stop;
  int stopped = 0;
  id3db_set_scan_readers(db_, 3);
  const int count = id3db_scan_run(db_, path("music").c_str(), nullptr, Stop::after_twenty, &stop, &stopped);
  EXPECT_EQ(stopped, -1);
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 50);
  for (const std::string &file : files) EXPECT_TRUE(stored(file)) << file;  // deleted ones too
  EXPECT_GE(all_paths(db_).size(), 30u);
  EXPECT_LT(all_paths(db_).size(), 60u);
  EXPECT_TRUE(sound());
  // A scan that runs to its end then drops the tracks of the deleted files.
  EXPECT_EQ(id3db_scan(db_, path("music").c_str()), 50);
  EXPECT_EQ(all_paths(db_).size(), 50u);
}

TEST_F(ScanSafety, GoneFoldersLoseTheirTracksUnlistableOnesKeepThem) {
  make_files("music/keep", 5);
  make_files("music/gone", 5);
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 10);
  std::filesystem::remove_all(path("music/gone"));
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 5);
  EXPECT_EQ(all_paths(db_).size(), 5u);
  // A folder the scan cannot list keeps its tracks. Permissions do not bind the super-user,
  // who runs the scan in a child process as an unprivileged user instead.
  make_files("music/locked", 5);
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 10);
  id3db_close(db_);
  db_ = nullptr;
  ASSERT_EQ(chmod(path("music/locked/f0").c_str(), 0), 0);
  ASSERT_EQ(chmod(store_.c_str(), 0666), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (chmod(root_.c_str(), 0777) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    ID3DB *db = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
    if (!db) _exit(3);
    std::map<int, int> events;
    const int count = id3db_scan_report(db, path("music").c_str(), count_events, &events);
    id3db_close(db);
    _exit(count == 5 && events[ID3DB_SCAN_FOLDER_UNREADABLE] == 1 && events[ID3DB_SCAN_DROPPED] == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot take an unprivileged user id";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no database, 4: wrong count or events";
  open();
  EXPECT_EQ(all_paths(db_).size(), 10u);
}

TEST_F(ScanSafety, NamesDifferingInLetterCaseAreTwoTracks) {
  put("xing-vbr-id3v1.mp3", "music/Song.mp3");
  put("cbr-mpeg1-44k-joint.mp3", "music/song.mp3");
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 2);
  ID3DB_ITEM upper, lower;
  ASSERT_TRUE(stored(path("music/Song.mp3"), &upper));
  ASSERT_TRUE(stored(path("music/song.mp3"), &lower));
  EXPECT_STREQ(upper.file, path("music/Song.mp3").c_str());
  EXPECT_STREQ(upper.title, "Sine 440");
  EXPECT_STREQ(lower.file, path("music/song.mp3").c_str());
  EXPECT_STREQ(lower.title, "");
  // A folder of the same name in other letters is another folder: its scan leaves these alone.
  std::filesystem::create_directories(path("MUSIC"));
  EXPECT_EQ(id3db_scan(db_, path("MUSIC").c_str()), 0);
  EXPECT_EQ(all_paths(db_).size(), 2u);
}

TEST_F(ScanSafety, SecondWriterIsRefusedReadersGoOn) {
  make_files("music", 3);
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 3);
  int ready[2], finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  id3db_close(db_);
  db_ = nullptr;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ID3DB *db = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
    char byte = db ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    if (read(finish[0], &byte, 1) != 1) _exit(1);
    id3db_close(db);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const std::vector<unsigned char> before = read_bytes(store_);
  int result = 0, error = 0;
  EXPECT_EQ(id3db_open_status(store_.c_str(), ID3DB_INDEX_FILE, &result, &error), nullptr);
  EXPECT_EQ(result, LEGO_OPEN_IN_USE);
  ID3DB *reader = id3db_open(store_.c_str(), ID3DB_INDEX_FILE | ID3DB_READ_ONLY);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(all_paths(reader).size(), 3u);
  EXPECT_EQ(id3db_scan(reader, path("music").c_str()), 0);  // a reader stores nothing
  id3db_close(reader);
  EXPECT_EQ(read_bytes(store_), before);
  ASSERT_EQ(write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  open();  // free again
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
}

// A disk that fills up: the count is of the tracks that reached the file, every failure is
// reported, and the tracks stored before stay readable.
struct FullDisk {
  static inline int64_t room = 0;  // bytes the store file may reach
  static int64_t pwrite(int fd, const void *buffer, size_t size, int64_t offset) {
    const int64_t fits = std::max<int64_t>(0, std::min<int64_t>(int64_t(size), room - offset));
    if (fits < int64_t(size)) {
      if (fits > 0) lego_system_calls().pwrite(fd, buffer, size_t(fits), offset);
      errno = ENOSPC;
      return fits > 0 ? fits : -1;
    }
    return lego_system_calls().pwrite(fd, buffer, size, offset);
  }
  static void arm(int64_t bytes) {
    room = bytes;
    static LEGO_FILE_CALLS calls = lego_system_calls();
    calls.pwrite = pwrite;
    lego_set_file_calls(&calls);
  }
};

TEST_F(ScanSafety, FullDiskGivesExactCountsAndLosesNothingStoredBefore) {
  const std::vector<std::string> old = make_files("old", 12);
  ASSERT_EQ(id3db_scan(db_, path("old").c_str()), 12);
  make_files("new", 150);
  const int64_t size = int64_t(read_bytes(store_).size());
  const int64_t block = ID3DB_BLOCK_SIZE + LEGO_BLOCK_HEADER_SIZE;
  FullDisk::arm(size + 100 * block + 100);  // room for 100 blocks and a bit
  id3db_set_scan_readers(db_, 3);
  std::map<int, int> events;
  const int count = id3db_scan_report(db_, path("new").c_str(), count_events, &events);
  EXPECT_EQ(count, events[ID3DB_SCAN_STORED]);
  EXPECT_EQ(events[ID3DB_SCAN_STORE_FAILED], 150 - count);
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 150);
  // A rescan of what is stored on the full disk: the tracks are rewritten in place.
  events.clear();
  FullDisk::arm(int64_t(read_bytes(store_).size()));
  EXPECT_EQ(id3db_scan_report(db_, path("old").c_str(), count_events, &events), 12);
  lego_set_file_calls(nullptr);
  open();
  size_t in_new = 0;
  for (const std::string &p : all_paths(db_)) in_new += p.rfind(path("new"), 0) == 0;
  EXPECT_EQ(in_new, size_t(count));
  for (const std::string &file : old) EXPECT_TRUE(stored(file)) << file;
  EXPECT_TRUE(sound());
}

// Real processes killed with SIGKILL at random instants of first scans, rescans and rescans
// after files were deleted: no track whose file exists is lost, none is stored twice, every
// stored record reads back whole, and the next opening for writing leaves the store sound.
TEST_F(ScanSafety, ScansKilledAtRandomLoseNothing) {
  std::vector<std::string> files = make_files("music", 400);
  id3db_close(db_);
  db_ = nullptr;
  // Scans with three readers and with one take turns.
  const auto run_child = [&](int readers = 3) -> pid_t {
    const pid_t pid = fork();
    if (pid == 0) {
      ID3DB *db = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
      if (!db) _exit(3);
      id3db_set_scan_readers(db, readers);
      id3db_scan(db, path("music").c_str());
      id3db_close(db);
      _exit(0);
    }
    return pid;
  };
  // How long a whole scan takes here, to spread the kills over it.
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = run_child();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long scan_us = (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000;
  std::remove(store_.c_str());

  std::mt19937 random(20261216);
  std::set<std::string> stored_before;
  int killed = 0;
  for (int round = 0; round < 24; ++round) {
    const int kind = round % 3;  // 0 first scan, 1 rescan, 2 rescan after deleting files
    SCOPED_TRACE(testing::Message() << "round " << round << (kind == 0 ? " first scan" : kind == 1 ? " rescan" : " after deletes"));
    if (kind == 0) {
      std::remove(store_.c_str());
      stored_before.clear();
    }
    if (kind == 2) {
      for (size_t i = 0; i < files.size(); ++i)
        if (random() % 10 < 3) std::filesystem::remove(files[i]);
    }
    pid = run_child((round / 3) % 2 ? 1 : 3);
    ASSERT_GT(pid, 0);
    usleep(useconds_t(random() % uint32_t(scan_us + 1)));
    if (kill(pid, SIGKILL) == 0) ++killed;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    open();  // reclaims what the kill left
    const std::vector<ID3DB_ITEM> tracks = all_tracks(db_);
    std::set<std::string> now;
    for (const ID3DB_ITEM &t : tracks) {
      EXPECT_TRUE(now.insert(t.file).second) << "stored twice: " << t.file;
      EXPECT_STREQ(t.title, "Sine 440") << t.file;
      EXPECT_STREQ(t.artist, "tuneVox") << t.file;
      EXPECT_EQ(t.size, 5462u) << t.file;
      EXPECT_EQ(t.synchronized, 255) << t.file;
    }
    for (const std::string &file : stored_before) {
      if (access(file.c_str(), F_OK) == 0) {
        EXPECT_TRUE(now.count(file)) << "lost: " << file;
      }
    }
    id3db_close(db_);
    db_ = nullptr;
    EXPECT_TRUE(sound());
    stored_before = now;
    if (kind == 2) files = make_files("music", 400);  // the deleted files come back
  }
  EXPECT_GT(killed, 12);
  open();
  EXPECT_EQ(id3db_scan(db_, path("music").c_str()), 400);
  EXPECT_EQ(all_paths(db_).size(), 400u);
  EXPECT_TRUE(sound());
}

}  // namespace
