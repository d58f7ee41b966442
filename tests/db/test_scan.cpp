// Folder scans: what is stored, what is left out and why, and which tracks a scan drops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"

namespace {

using namespace dbtest;

struct Event {
  int event;
  std::string path;
  int count = 0;  // files stored when the event came; not compared
  bool operator<(const Event &o) const { return event != o.event ? event < o.event : path < o.path; }
  bool operator==(const Event &o) const { return event == o.event && path == o.path; }
};

void collect(void *user, int event, const char *path, int count) {
  static_cast<std::vector<Event> *>(user)->push_back({event, path, count});
}

class Scan : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    music_ = path("music");
  }
  // The tree most tests scan: seven tracks, and things a scan must pass over.
  void make_tree() {
    put("xing-vbr-id3v1.mp3", "music/A/x.mp3");
    put("cbr-mpeg1-44k-joint.mp3", "music/A/SONG.MP3");
    put("cbr-mpeg1-44k-joint.mp3", "music/A/song.mp3.bak");
    write_bytes(path("music/A/tiny.mp3"), std::vector<unsigned char>(100, 0xFF));
    ASSERT_EQ(symlink("..", path("music/A/loop").c_str()), 0);
    put("cbr-info-mpeg1-44k-mono.mp3", "music/Album.mp3/in.mp3");
    put("mpeg2-22k-stereo.mp3", "music/AB/y.mp3");
    put("mpeg25-8k-mono.mp3", "music/odd/with space 'q\"uote.mp3");
    put("mpeg25-8k-mono.mp3", "music/odd/\xff\xfe latin1 \xe9.mp3");
    put("mpeg25-8k-mono.mp3", "music/odd/-dash.mp3");
    ASSERT_EQ(mkfifo(path("music/odd/pipe.mp3").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere.mp3", path("music/odd/broken.mp3").c_str()), 0);
  }
  std::vector<std::string> tree_tracks() const {
    std::vector<std::string> v = {music_ + "/A/x.mp3",          music_ + "/A/SONG.MP3",
                                  music_ + "/Album.mp3/in.mp3", music_ + "/AB/y.mp3",
                                  music_ + "/odd/with space 'q\"uote.mp3",
                                  music_ + "/odd/\xff\xfe latin1 \xe9.mp3", music_ + "/odd/-dash.mp3"};
    std::sort(v.begin(), v.end());
    return v;
  }
  int scan(const std::string &folder, std::vector<Event> *events = nullptr) {
    std::vector<Event> ignored;
    return id3db_scan_report(db_, folder.c_str(), collect, events ? events : &ignored);
  }
  std::string music_;
};

TEST_F(Scan, StoresEveryMp3AndReportsWhatItLeavesOut) {
  make_tree();
  std::vector<Event> events;
  EXPECT_EQ(scan(music_, &events), 7);
  EXPECT_EQ(all_paths(db_), tree_tracks());

  std::set<Event> left_out;
  std::set<std::string> stored;
  for (const Event &e : events) {
    if (e.event == ID3DB_SCAN_STORED) {
      stored.insert(e.path);
      EXPECT_EQ(e.count, static_cast<int>(stored.size()));  // progress counts every file once
    } else {
      left_out.insert(e);
    }
  }
  const std::vector<std::string> tracks = tree_tracks();
  EXPECT_EQ(stored, std::set<std::string>(tracks.begin(), tracks.end()));
  EXPECT_EQ(left_out, (std::set<Event>{{ID3DB_SCAN_UNREADABLE, music_ + "/A/tiny.mp3"},
                                       {ID3DB_SCAN_LOOP, music_ + "/A/loop"},
                                       {ID3DB_SCAN_NOT_REGULAR, music_ + "/odd/pipe.mp3"},
                                       {ID3DB_SCAN_NOT_REGULAR, music_ + "/odd/broken.mp3"}}));

  ID3DB_ITEM song = make_track(music_ + "/A/SONG.MP3");
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &song), -1);
  EXPECT_EQ(song.bitrate, 64);
  EXPECT_EQ(song.track, 0);
}

TEST_F(Scan, ScanningTwiceGivesTheSameTracksOnceEach) {
  make_tree();
  ASSERT_EQ(scan(music_), 7);
  std::map<std::string, int32_t> first;
  for (const ID3DB_ITEM &t : all_tracks(db_)) first[t.file] = t.bid;
  EXPECT_EQ(id3db_scan(db_, music_.c_str()), 7);
  std::map<std::string, int32_t> second;
  for (const ID3DB_ITEM &t : all_tracks(db_)) second[t.file] = t.bid;
  EXPECT_EQ(second.size(), 7u);
  EXPECT_EQ(all_paths(db_), tree_tracks());
  // The freed blocks are reused: the file does not grow on a rescan of the same tree.
  const size_t size = read_bytes(store_).size();
  EXPECT_EQ(id3db_scan(db_, music_.c_str()), 7);
  EXPECT_EQ(read_bytes(store_).size(), size);
}

TEST_F(Scan, RescanDropsDeletedFilesAddsNewOnesAndRereadsChangedOnes) {
  make_tree();
  ASSERT_EQ(scan(music_), 7);
  std::filesystem::remove(music_ + "/A/x.mp3");
  put("xing-vbr-id3v1.mp3", "music/A/SONG.MP3");  // changed on disk: now tagged
  put("cbr-mpeg1-44k-joint.mp3", "music/new/n.mp3");
  EXPECT_EQ(scan(music_), 7);
  std::vector<std::string> expected = tree_tracks();
  expected.erase(std::find(expected.begin(), expected.end(), music_ + "/A/x.mp3"));
  expected.push_back(music_ + "/new/n.mp3");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all_paths(db_), expected);
  ID3DB_ITEM song = make_track(music_ + "/A/SONG.MP3");
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &song), -1);
  EXPECT_STREQ(song.title, "Sine 440");
}

TEST_F(Scan, ScanOfAFolderLeavesItsNamesakeSiblingAlone) {
  make_tree();
  ASSERT_EQ(scan(music_), 7);
  ID3DB_ITEM outside = make_track(path("musicbox/z.mp3"), "outside");
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &outside), -1);
  std::filesystem::remove(music_ + "/AB/y.mp3");
  std::filesystem::remove(music_ + "/A/x.mp3");
  std::filesystem::remove(music_ + "/A/loop");  // would lead from A to its siblings
  EXPECT_EQ(scan(music_ + "/A"), 1);            // SONG.MP3
  std::vector<std::string> paths = all_paths(db_);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), music_ + "/AB/y.mp3"), 1);  // kept
  EXPECT_EQ(std::count(paths.begin(), paths.end(), music_ + "/A/x.mp3"), 0);   // dropped
  EXPECT_EQ(std::count(paths.begin(), paths.end(), path("musicbox/z.mp3")), 1);
  EXPECT_EQ(paths.size(), 7u);
  // A trailing separator or other letter case names the same folder.
  EXPECT_EQ(scan(music_ + "/A/"), 1);
  EXPECT_EQ(all_paths(db_).size(), 7u);
}

TEST_F(Scan, PathsLongerThanTheFileFieldAreLeftOutAndReported) {
  const std::string stem = root_ + "/";
  const std::string fits = stem + std::string(260 - stem.size() - 4, 'f') + ".mp3";
  const std::string too_long = stem + std::string(261 - stem.size() - 4, 'g') + ".mp3";
  ASSERT_EQ(fits.size(), 260u);
  std::filesystem::copy_file(fixture("cbr-mpeg1-44k-joint.mp3"), fits);
  std::filesystem::copy_file(fixture("cbr-mpeg1-44k-joint.mp3"), too_long);
  std::vector<Event> events;
  EXPECT_EQ(scan(root_, &events), 1);
  EXPECT_EQ(all_paths(db_), std::vector<std::string>{fits});
  EXPECT_NE(std::find(events.begin(), events.end(), Event{ID3DB_SCAN_PATH_TOO_LONG, too_long}),
            events.end());
}

// A folder nested so deep that its path cannot be opened: the walk reports it and goes on.
TEST_F(Scan, FolderThatCannotBeOpenedIsReportedAndTheWalkGoesOn) {
  put("cbr-mpeg1-44k-joint.mp3", "deep/z-after.mp3");
  const std::string name(200, 'd');
  std::vector<int> fds = {open(path("deep").c_str(), O_RDONLY | O_DIRECTORY)};
  ASSERT_GE(fds.back(), 0);
  std::string deepest = path("deep");
  while (deepest.size() <= 4200) {
    ASSERT_EQ(mkdirat(fds.back(), name.c_str(), 0755), 0);
    fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
    deepest += "/" + name;
  }
  std::vector<Event> events;
  EXPECT_EQ(scan(path("deep"), &events), 1);
  EXPECT_EQ(all_paths(db_), std::vector<std::string>{path("deep/z-after.mp3")});
  int unreadable = 0;
  for (const Event &e : events) unreadable += e.event == ID3DB_SCAN_FOLDER_UNREADABLE;
  EXPECT_EQ(unreadable, 1);
  for (size_t i = fds.size() - 1; i > 0; --i) {  // too deep for the usual removal
    close(fds[i]);
    unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
  }
  close(fds[0]);
}

// A folder the user may not list. Permissions do not bind the super-user, who runs the scan
// in a child process as an unprivileged user instead.
TEST_F(Scan, UnlistableFolderIsReportedAndTheWalkGoesOn) {
  put("cbr-mpeg1-44k-joint.mp3", "locked/in.mp3");
  put("cbr-mpeg1-44k-joint.mp3", "open/in.mp3");
  ASSERT_EQ(chmod(path("locked").c_str(), 0), 0);
  auto run_scan = [this](const std::string &store) {
    ID3DB *db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
    if (!db) return 3;
    std::vector<Event> events;
    const int stored = id3db_scan_report(db, root_.c_str(), collect, &events);
    id3db_close(db);
    if (stored != 1) return 4;
    if (std::find(events.begin(), events.end(), Event{ID3DB_SCAN_FOLDER_UNREADABLE, path("locked")}) == events.end())
      return 5;
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(run_scan(path("id3db-user.lgo")), 0);
    return;
  }
  ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(run_scan(path("id3db-user.lgo")));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot take an unprivileged user id";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no database, 4: wrong count, 5: folder not reported";
}

TEST_F(Scan, StoreWhoseFileIsGoneStoresNothingDropsNothingAndSaysSo) {
  make_tree();
  ASSERT_EQ(scan(music_), 7);
  std::filesystem::remove(music_ + "/A/x.mp3");
  std::filesystem::remove(store_);  // every write and removal now fails
  std::vector<Event> events;
  EXPECT_EQ(scan(music_, &events), 0);
  std::set<std::string> not_stored;
  int unfinished = 0;
  for (const Event &e : events) {
    if (e.event == ID3DB_SCAN_STORE_FAILED) not_stored.insert(e.path);
    unfinished += e.event == ID3DB_SCAN_STORE_UNFINISHED || e.event == ID3DB_SCAN_REMOVE_FAILED;
  }
  std::vector<std::string> tracks = tree_tracks();
  tracks.erase(std::find(tracks.begin(), tracks.end(), music_ + "/A/x.mp3"));
  EXPECT_EQ(not_stored, std::set<std::string>(tracks.begin(), tracks.end()));
  EXPECT_EQ(unfinished, 1);  // the removal of x.mp3
}

// A folder that is gone names no folder that was listed: its tracks stay until a scan of a
// folder above it lists that folder without it.
TEST_F(Scan, MissingFolderKeepsItsTracksUntilAFolderAboveIsScanned) {
  make_tree();
  ASSERT_EQ(scan(music_), 7);
  std::filesystem::remove_all(music_ + "/odd");
  std::vector<Event> events;
  EXPECT_EQ(scan(music_ + "/odd", &events), 0);
  EXPECT_EQ(all_paths(db_).size(), 7u);
  EXPECT_EQ(events, (std::vector<Event>{{ID3DB_SCAN_FOLDER_UNREADABLE, music_ + "/odd"}}));
  EXPECT_EQ(id3db_scan(db_, ""), 0);  // an empty folder names nothing: nothing is dropped
  EXPECT_EQ(all_paths(db_).size(), 7u);
  events.clear();
  EXPECT_EQ(scan(music_, &events), 4);
  EXPECT_EQ(all_paths(db_).size(), 4u);
  int dropped = 0;
  for (const Event &e : events) dropped += e.event == ID3DB_SCAN_DROPPED;
  EXPECT_EQ(dropped, 3);
}

}  // namespace

namespace {

using namespace dbtest;

TEST_F(Scan, LinksToFoldersAreFollowedAndEachFolderWalkedOnce) {
  put("cbr-mpeg1-44k-joint.mp3", "music/A/a.mp3");
  put("cbr-mpeg1-44k-joint.mp3", "music/B/b.mp3");
  ASSERT_EQ(symlink("../..", path("music/A/up").c_str()), 0);  // to an ancestor of A
  ASSERT_EQ(symlink("../B", path("music/A/toB").c_str()), 0);   // to a sibling
  std::vector<Event> events;
  EXPECT_EQ(scan(music_ + "/A", &events), 2);
  // B is walked once, through whichever link the listing gives first.
  const std::vector<std::string> paths = all_paths(db_);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], music_ + "/A/a.mp3");
  const bool through_sibling = paths[1] == music_ + "/A/toB/b.mp3";
  if (!through_sibling) {
    EXPECT_EQ(paths[1], music_ + "/A/up/music/B/b.mp3");
  }
  std::set<Event> loops;
  for (const Event &e : events)
    if (e.event == ID3DB_SCAN_LOOP) loops.insert(e);
  EXPECT_EQ(loops, (std::set<Event>{{ID3DB_SCAN_LOOP, music_ + "/A/up/music/A"},
                                    {ID3DB_SCAN_LOOP, music_ + (through_sibling ? "/A/up/music/B" : "/A/toB")}}));
}

// Each level holds two links to the next: 2^depth paths lead to the one file at the bottom.
TEST_F(Scan, FolderReachedByManyLinksStoresItsFilesOnce) {
  put("cbr-mpeg1-44k-joint.mp3", "tree/l6/deep.mp3");
  for (int level = 0; level < 6; ++level) {
    const std::string folder = path("tree/l" + std::to_string(level));
    std::filesystem::create_directories(folder);
    for (const char *link : {"x", "y"})
      ASSERT_EQ(symlink(("../l" + std::to_string(level + 1)).c_str(), (folder + "/" + link).c_str()), 0);
  }
  EXPECT_EQ(scan(path("tree/l0")), 1);
  EXPECT_EQ(all_paths(db_).size(), 1u);
}

TEST_F(Scan, SystemFileSystemsAreNeverEntered) {
  put("cbr-mpeg1-44k-joint.mp3", "music/a.mp3");
  ASSERT_EQ(symlink("/proc", path("music/proc").c_str()), 0);
  ASSERT_EQ(symlink("/sys", path("music/sys").c_str()), 0);
  std::vector<Event> events;
  EXPECT_EQ(scan(music_, &events), 1);
  std::set<Event> skipped;
  for (const Event &e : events)
    if (e.event != ID3DB_SCAN_STORED) skipped.insert(e);
  EXPECT_EQ(skipped, (std::set<Event>{{ID3DB_SCAN_PSEUDO, music_ + "/proc"}, {ID3DB_SCAN_PSEUDO, music_ + "/sys"}}));
}

}  // namespace

namespace {

using namespace dbtest;

// The scan gathers new records and writes them a few dozen at once: when it returns, the
// file must hold every track, for any other reader of the file. A second scan that replaces
// every track in place leaves the same file length.
TEST_F(Scan, StoreFileIsWholeWhenTheScanReturns) {
  make_tree();
  ASSERT_EQ(scan(music_), 7);
  const std::vector<unsigned char> bytes = read_bytes(store_);
  EXPECT_EQ(bytes.size(), size_t(LEGO_HEADER_SIZE) + 7 * (ID3DB_BLOCK_SIZE + LEGO_BLOCK_HEADER_SIZE));
  LEGO_CHECK_REPORT report{};
  EXPECT_EQ(id3db_check(store_.c_str(), nullptr, nullptr, &report), -1);
  EXPECT_EQ(report.records, 7u);
  ID3DB *reader = id3db_open(store_.c_str(), ID3DB_INDEX_FILE | ID3DB_READ_ONLY);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(all_paths(reader), tree_tracks());
  id3db_close(reader);
  ASSERT_EQ(id3db_recursive_scan(db_, music_.c_str()), 7);
  EXPECT_EQ(read_bytes(store_).size(), bytes.size());
  EXPECT_EQ(id3db_check(store_.c_str(), nullptr, nullptr, &report), -1);
}

}  // namespace
