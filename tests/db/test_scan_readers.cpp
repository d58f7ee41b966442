// A scan with several readers: the store file, the report and the count are those of a scan
// with one reader, byte for byte and event for event; a rescan writes only what changed; and
// a stop ends the readers and keeps every whole track.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <tuple>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"
#include "ideal3.h"

namespace {

using namespace dbtest;

// Every report of a scan, in order.
using Events = std::vector<std::tuple<int, std::string, int>>;
void record_event(void *user, int event, const char *path, int count) {
  static_cast<Events *>(user)->emplace_back(event, path, count);
}

class ScanReaders : public ScratchTest {
 protected:
  // A tree with more files than the readers' ring holds, in folders of uneven sizes, and among
  // them everything a scan reports besides stored tracks.
  void make_tree() {
    const char *kinds[] = {"xing-vbr-id3v1.mp3", "cbr-mpeg1-44k-joint.mp3", "no-tags.mp3", "mpeg2-22k-stereo.mp3",
                           "id3v2.3-and-id3v1.mp3"};
    for (int i = 0; i < 1500; ++i)
      put(kinds[i % 5], "music/a" + std::to_string(i % 7) + "/b" + std::to_string(i % 13) + "/t" + std::to_string(i) + ".mp3");
    put("xing-vbr-id3v1.mp3", "music/Song.mp3");
    put("no-tags.mp3", "music/song.mp3");                                       // another file, not a duplicate
    ASSERT_EQ(symlink("nowhere.mp3", path("music/broken.mp3").c_str()), 0);    // no regular file
    ASSERT_EQ(mkfifo(path("music/a1/pipe.mp3").c_str(), 0644), 0);             // would block a reader
    ASSERT_EQ(symlink("..", path("music/a2/up").c_str()), 0);                  // a loop
    ASSERT_EQ(symlink("../a5", path("music/a0/to-a5").c_str()), 0);             // a second way into a tree
    ASSERT_EQ(mkdir(path("music/folder.mp3").c_str(), 0755), 0);               // a folder named like a track
    put("cbr-mpeg1-44k-joint.mp3", "music/folder.mp3/inside.mp3");
    put("no-tags.mp3", "music/" + std::string(240, 'x') + "/long.mp3");         // path too long to store
    std::string deep = "music";
    for (int i = 0; i < 24; ++i) deep += "/d" + std::to_string(i);
    put("xing-vbr-id3v1.mp3", deep + "/deep.mp3");  // below the folders the walk holds open
  }

  // Scans `folder` into the database at `store` with `readers` readers; the events it told.
  Events scan(const std::string &store, int readers, int *count, int *stopped = nullptr,
              ID3DB_SCAN_STOP stop = nullptr, void *stop_user = nullptr) {
    Events events;
    ID3DB *db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
    EXPECT_NE(db, nullptr);
    if (!db) return events;
    id3db_set_scan_readers(db, readers);
    // Every file is read: whether a rescan may keep a file unread depends on the clock (its
    // change time against the last scan's start), which would make runs differ by timing alone.
    id3db_set_full_scan(db, 1);
    int was_stopped = 0;
    struct Both {
      Events *events;
      ID3DB_SCAN_STOP stop;
      void *user;
    } both{&events, stop, stop_user};
    ID3DB_SCAN_STOP ask = nullptr;
    if (stop) ask = [](void *user) { return static_cast<Both *>(user)->stop(static_cast<Both *>(user)->user); };
    *count = id3db_scan_run(
        db, path("music").c_str(),
        [](void *user, int event, const char *p, int n) { record_event(static_cast<Both *>(user)->events, event, p, n); },
        ask, &both, &was_stopped);
    if (stopped) *stopped = was_stopped;
    id3db_close(db);
    return events;
  }
};

TEST_F(ScanReaders, SameStoreReportAndCountAsOneReader) {
  make_tree();
  const std::string one = path("one.lgo");
  int count_one = 0;
  const Events first_one = scan(one, 1, &count_one);
  ASSERT_EQ(count_one, 1504);  // 1500, Song, song, inside, deep
  // The same scan into a database of its own for each number of readers, which must end as
  // the one-reader database did.
  const auto scan_like_one = [&](const Events &expected, const char *what) {
    for (int readers : {2, 3, 8}) {
      SCOPED_TRACE(testing::Message() << what << " with " << readers << " readers");
      const std::string many = path("many" + std::to_string(readers) + ".lgo");
      int count = 0;
      EXPECT_EQ(scan(many, readers, &count), expected);
      EXPECT_EQ(count, count_one);
      EXPECT_EQ(read_bytes(many), read_bytes(one));
    }
  };
  scan_like_one(first_one, "first scan");

  // A rescan after changes: a tag rewritten, a file grown, one deleted, one added.
  IDEAL3_ID3V1 tag{};
  strcpy(tag.title, "Changed");
  tag.track = 1;
  ASSERT_EQ(IDeal3_write_ID3v1(path("music/a3/b3/t3.mp3").c_str(), &tag, 1), 0);
  {
    std::vector<unsigned char> bytes = read_bytes(path("music/a4/b4/t4.mp3"));
    ASSERT_GT(bytes.size(), 128u);
    bytes.insert(bytes.end() - 128, 417, 0);  // before the tag: same tag, larger file
    write_bytes(path("music/a4/b4/t4.mp3"), bytes);
  }
  ASSERT_EQ(unlink(path("music/a5/b5/t5.mp3").c_str()), 0);
  put("vbri-vbr.mp3", "music/a6/new.mp3");
  const Events again_one = scan(one, 1, &count_one);
  EXPECT_EQ(count_one, 1504);
  int dropped = 0;
  for (const auto &e : again_one) dropped += std::get<0>(e) == ID3DB_SCAN_DROPPED;
  EXPECT_EQ(dropped, 1);
  scan_like_one(again_one, "rescan");
}

// Folders are listed ahead of the walk on threads of their own, a few hundred at most: a tree
// of many more folders, wide and deep, with a second way into part of it and a folder that
// cannot be opened by its whole path, ends as the one-reader scan ends it.
TEST_F(ScanReaders, AWideDeepTreeIsStoredAsOneReaderStoresIt) {
  std::string deep = "music/deep";
  for (int level = 0; level < 6; ++level) {
    for (int i = 0; i < 4; ++i) put("no-tags.mp3", deep + "/s" + std::to_string(i) + "/t.mp3");
    deep += "/s" + std::to_string(level % 4);
  }
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 25; ++j)
      put("cbr-mpeg1-44k-joint.mp3", "music/w" + std::to_string(i) + "/f" + std::to_string(j) + "/t.mp3");
  ASSERT_EQ(symlink("../w29", path("music/w0/into-w29").c_str()), 0);
  ASSERT_EQ(symlink("../../deep", path("music/w3/f3/into-deep").c_str()), 0);
  // Past the longest path the system opens whole: the walk opens it a name at a time.
  std::string long_way = "music/long";
  while (path(long_way).size() < 4200) long_way += "/" + std::string(200, 'n');
  ASSERT_EQ(system(("mkdir -p '" + path(long_way) + "'").c_str()), 0);
  const std::string one = path("one.lgo");
  int count_one = 0;
  const Events first_one = scan(one, 1, &count_one);
  EXPECT_EQ(count_one, 24 + 750);
  for (int readers : {4, 8}) {
    SCOPED_TRACE(testing::Message() << readers << " readers");
    const std::string many = path("many" + std::to_string(readers) + ".lgo");
    int count = 0;
    EXPECT_EQ(scan(many, readers, &count), first_one);
    EXPECT_EQ(count, count_one);
    EXPECT_EQ(read_bytes(many), read_bytes(one));
  }
}

TEST_F(ScanReaders, RescanOfUnchangedFilesWritesNothing) {
  make_tree();
  const std::string store = path("id3db.lgo");
  int count = 0;
  scan(store, 3, &count);
  // An edit stored and not yet written into its file stays pending through the rescans.
  {
    ID3DB *db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db, nullptr);
    ID3DB_ITEM item = make_track(path("music/a1/b1/t1.mp3"));
    ASSERT_EQ(id3db_synchronize(db, ID3DB_LOAD, &item) & 0xFF, 0xFF);
    strcpy(item.title, "Edited here");
    item.synchronized = 0;
    ASSERT_EQ(id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF, 0xFF);
    id3db_close(db);
  }
  const std::vector<unsigned char> before = read_bytes(store);
  struct stat st_before {};
  ASSERT_EQ(stat(store.c_str(), &st_before), 0);
  for (int readers : {1, 3}) {
    SCOPED_TRACE(testing::Message() << readers << " readers");
    scan(store, readers, &count);
    EXPECT_EQ(count, 1504);
    EXPECT_EQ(read_bytes(store), before);
    struct stat st {};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  }
  ID3DB *db = id3db_open(store.c_str(), ID3DB_READ_ONLY | ID3DB_INDEX_FILE);
  ASSERT_NE(db, nullptr);
  ID3DB_ITEM item = make_track(path("music/a1/b1/t1.mp3"));
  ASSERT_EQ(id3db_synchronize(db, ID3DB_LOAD, &item) & 0xFF, 0xFF);
  EXPECT_STREQ(item.title, "Edited here");
  EXPECT_EQ(item.synchronized, 0);
  id3db_close(db);
}

// Stops asked at several points of first scans and rescans with several readers: the scan
// ends (the readers with it), drops nothing, and every track it told stored is stored whole;
// the next full scan finishes the work.
TEST_F(ScanReaders, StopEndsTheReadersAndKeepsWholeTracks) {
  make_tree();
  const std::string rescanned = path("rescanned.lgo"), fresh = path("fresh.lgo");
  int count = 0;
  scan(rescanned, 1, &count);
  ASSERT_EQ(unlink(path("music/a0/b0/t0.mp3").c_str()), 0);  // a sweep would drop its track
  for (const std::string &store : {rescanned, fresh}) {
    for (int after : {0, 1, 100, 1400}) {
      SCOPED_TRACE(testing::Message() << store << ": stop after " << after << " questions");
      if (store == fresh) unlink(fresh.c_str());
      struct Stop {
        int asked = 0, after = 0;
      } stop{0, after};
      int stopped = 0;
      const Events events = scan(
          store, 3, &count, &stopped,
          [](void *user) {
            auto *s = static_cast<Stop *>(user);
            return ++s->asked > s->after ? 1 : 0;
          },
          &stop);
      EXPECT_EQ(stopped, -1);
      EXPECT_LE(count, after + 1);
      int told = 0;
      for (const auto &e : events) {
        EXPECT_NE(std::get<0>(e), ID3DB_SCAN_DROPPED);
        told += std::get<0>(e) == ID3DB_SCAN_STORED;
      }
      EXPECT_EQ(told, count);
      LEGO_CHECK_REPORT report{};
      EXPECT_EQ(id3db_check(store.c_str(), nullptr, nullptr, &report) & 0xFF, 0xFF);
      ID3DB *db = id3db_open(store.c_str(), ID3DB_READ_ONLY | ID3DB_INDEX_FILE);
      ASSERT_NE(db, nullptr);
      ID3DB_ITEM gone = make_track(path("music/a0/b0/t0.mp3"));
      EXPECT_EQ(id3db_synchronize(db, ID3DB_LOAD, &gone) & 0xFF, store == rescanned ? 0xFF : 0);
      int held = 0;
      id3db_search(db, ".", ID3DB_SEARCH_FIELDS, -1, [](void *n, const ID3DB_ITEM *) { return ++*static_cast<int *>(n), -1; }, &held);
      EXPECT_EQ(held, store == rescanned ? 1504 : count);
      id3db_close(db);
    }
  }
  scan(rescanned, 3, &count);
  EXPECT_EQ(count, 1503);
}

// A scan whose threads cannot be started (the address space has no room for their stacks)
// fails through its report, keeping what the store held; no exception leaves it.
TEST_F(ScanReaders, AScanThatCannotStartItsThreadsFailsThroughItsReport) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory does not fit under an address-space limit";
#else
  for (int i = 0; i < 3; ++i) put("no-tags.mp3", "music/t" + std::to_string(i) + ".mp3");
  const std::string store = path(ID3DB_FILE_NAME);
  int count = 0;
  scan(store, 1, &count);
  ASSERT_EQ(count, 3);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ID3DB *db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
    if (!db) _exit(3);
    id3db_set_scan_readers(db, 4);
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // Room for a few allocations, none for a thread's stack.
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (2u << 20);
    const struct rlimit cap {limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(4);
    Events events;
    const int stored = id3db_scan_run(db, path("music").c_str(), record_event, nullptr, &events, nullptr);
    const bool failed = !events.empty() && std::get<0>(events.back()) == ID3DB_SCAN_FAILED;
    id3db_close(db);
    _exit(failed && stored == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ID3DB *db = id3db_open(store.c_str(), ID3DB_READ_ONLY);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(all_tracks(db).size(), 3u);
  id3db_close(db);
#endif
}

}  // namespace
