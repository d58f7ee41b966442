// Changes to files: their order on the disk (recorded through the program's one table of file
// calls), the history that records them, and undo, byte for byte, also
// after the database was closed and opened again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "core_fixture.h"
#include "file_batch.h"
#include "file_calls.h"
#include "fill.h"
#include "history.h"
#include "ideal3_io.h"
#include "lego_internal.h"
#include "move.h"
#include "safe_move.h"
#include "tracks.h"
#include "trash.h"
#include "trash_aside.h"
#include "undo.h"

namespace {

using coretest::Tags;

// Creates the file or replaces its whole content. The ASSERT ends only this helper when the file
// cannot be opened, so the calling test goes on.
void WriteText(const std::string &file, const std::string &text) {
  FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Every write, sync, rename, link, unlink and folder creation of the core, the tag module and
// the store, in order, as "what name" ("tag.write /x/a.mp3", "store.sync", "history.sync"),
// through the program's one table of file calls.
class Recorder {
 public:
  Recorder() {
    current_ = this;
    CoreFileCalls calls{};
    calls.open = [](const char *path, int flags, int mode) {
      const int fd = system_file_calls().open(path, flags, mode);
      if (fd >= 0) current_->names_[fd] = path;
      return fd;
    };
    calls.openat = [](int folder, const char *path, int flags, int mode) {
      const int fd = system_file_calls().openat(folder, path, flags, mode);
      if (fd >= 0) current_->names_[fd] = path;
      return fd;
    };
    calls.pwrite = [](int fd, const void *b, size_t n, off_t at) -> ssize_t {
      current_->Add("write", fd);
      if (current_->full_disk && current_->Kind(fd) == "tag." && at + static_cast<off_t>(n) > current_->full_at) {
        // A disk that fills up: what fits is written, then ENOSPC.
        if (at < current_->full_at) return ::pwrite(fd, b, static_cast<size_t>(current_->full_at - at), at);
        errno = ENOSPC;
        return -1;
      }
      return ::pwrite(fd, b, n, at);
    };
    calls.sync = [](int fd) {
      current_->Add("sync", fd);
      return ::fdatasync(fd);
    };
    calls.rename = [](const char *from, const char *to, bool replace) {
      current_->events.push_back(std::string("rename ") + from + " " + to);
      return system_file_calls().rename(from, to, replace);
    };
    calls.link = [](const char *from, const char *to) {
      current_->events.push_back(std::string("link ") + from + " " + to);
      return ::link(from, to);
    };
    calls.unlink = [](const char *path) {
      current_->events.push_back(std::string("unlink ") + path);
      return ::unlink(path);
    };
    calls.mkdir = [](const char *path, mode_t mode) {
      current_->events.push_back(std::string("mkdir ") + path);
      return ::mkdir(path, mode);
    };
    calls.close = [](int fd) {
      current_->names_.erase(fd);
      return ::close(fd);
    };
    calls.sync_fs = [](int fd) {
      current_->events.push_back("syncfs");
      return system_file_calls().sync_fs(fd);
    };
    calls.sync_folder = [](const char *path) {
      current_->events.push_back(std::string("syncdir ") + path);
      return system_file_calls().sync_folder(path);
    };
    SetCoreFileCalls(&calls);
  }
  ~Recorder() {
    SetCoreFileCalls(nullptr);
    current_ = nullptr;
  }

  // The index of the first event that begins with `prefix` at or after `from`, or -1.
  long Find(const std::string &prefix, size_t from = 0) const {
    // Only the beginning is compared, so "tag.write" finds a write to whichever file came first,
    // and "tag.write " plus a path finds the first one to that file. The -1 for no match lies
    // below every index, so a test that measures others against an event first checks that its
    // index is at least 0.
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].compare(0, prefix.size(), prefix) == 0) return static_cast<long>(i);
    return -1;
  }
  long FindLast(const std::string &prefix) const {
    // The index is unsigned, so it is tested before it is lowered: the body sees size - 1 down to
    // 0, and an empty list never enters the loop.
    for (size_t i = events.size(); i-- > 0;)
      if (events[i].compare(0, prefix.size(), prefix) == 0) return static_cast<long>(i);
    return -1;
  }
  std::string All() const {
    std::string all;
    for (const std::string &e : events) all += e + "\n";
    return all;
  }

  std::vector<std::string> events;
  bool full_disk = false;
  off_t full_at = 0;

 private:
  // "history.", "store." or "tag." (a user's file) by the name the descriptor was opened with.
  std::string Kind(int fd) {
    const std::string &name = NameOf(fd);
    if (name.find(".history") != std::string::npos) return "history.";
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".lgo") == 0) return "store.";
    return "tag.";
  }
  void Add(const char *what, int fd) {
    const std::string kind = Kind(fd);
    events.push_back(kind + what + (kind == "store." ? "" : " " + NameOf(fd)));
  }
  // A descriptor opened before the recorder (the store's) is named by the system.
  const std::string &NameOf(int fd) {
    std::string &name = names_[fd];
    if (name.empty()) {
      char link[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
      if (n > 0) name.assign(link, static_cast<size_t>(n));
    }
    return name;
  }
  static Recorder *current_;
  std::map<int, std::string> names_;
};
Recorder *Recorder::current_ = nullptr;

class FileHistory : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(trashaside::kSet);
  }
  // Closes the database and opens it again, as a new run of the program would.
  void Restart() {
    id3db_close(db_);
    db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db_, nullptr);
  }
  // Changes the title in the database only. The file keeps its old tag until WriteTrack or
  // WriteTracks runs, and until then the stored track has synchronized at 0 instead of 255.
  void Edit(const std::string &file, const std::string &title) {
    TrackEdit edit;
    edit.title = title;
    ASSERT_TRUE(EditTrack(db_, file, edit, nullptr).ok());
  }
  // Uses EXPECT because an ASSERT cannot leave a function that returns a value. For a file that is
  // not stored the test is marked failed and goes on with what the item then holds.
  ID3DB_ITEM Stored(const std::string &file) {
    ID3DB_ITEM item{};
    EXPECT_TRUE(stored(file, &item)) << file;
    return item;
  }
  // Every file below the scratch folder but the database and its history, with its bytes.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const auto &entry : dbtest::fs::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file()) continue;
      const std::string p = entry.path().string();
      // The database and the journal change with every operation, also with an undo, so with them
      // in the map no comparison of before and after could succeed.
      if (p == store_ || p == HistoryPathFor(store_)) continue;
      files[p] = bytes(p);
    }
    return files;
  }
  std::string Untagged(const std::string &relative) {
    const std::string file = put("cbr-mpeg1-44k-joint.mp3", relative);
    const std::string all = bytes(file);
    // An ID3v1 tag is the last 128 bytes of a file and begins with "TAG". In a file of 5000 bytes
    // the mark is looked for at 4872, and the file is cut to 4872 bytes when it is there. The
    // length is tested first, since the subtraction would wrap around for a shorter file.
    if (all.size() >= 128 && all.compare(all.size() - 128, 3, "TAG") == 0) truncate(file.c_str(), all.size() - 128);
    ID3DB_ITEM item{};
    id3db_set_file(&item, file.c_str());
    // The file is read into the database after the cut, so the stored track describes the untagged
    // file and a later Edit has a track to change.
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);
    return file;
  }
};

TEST_F(FileHistory, WriteRecordsTheHistoryThenSyncsEveryFileThenStoresTheTracks) {
  const std::string a = track("a.mp3", {"A", "One", "", 1});
  const std::string b = Untagged("b.mp3");
  Edit(a, "New one");
  Edit(b, "New two");
  Recorder rec;
  const std::vector<TrackOutcome> outcomes = WriteTracks(db_, {a, b});
  ASSERT_TRUE(outcomes[0].status.ok() && outcomes[1].status.ok());
  SCOPED_TRACE(rec.All());
  const long journal_sync = rec.Find("history.sync");
  ASSERT_GE(journal_sync, 0);
  EXPECT_LT(rec.Find("history.write"), journal_sync);
  // Each file: its tag written, then synced, all after the history's sync.
  for (const std::string &file : {a, b}) {
    const long write = rec.Find("tag.write " + file), sync = rec.Find("tag.sync " + file);
    EXPECT_GT(write, journal_sync);
    EXPECT_GT(sync, write);
  }
  // The store only once every file is on the disk, in one session ending with a sync; then the
  // record that says the batch ended.
  const long first_store = rec.Find("store.write");
  EXPECT_GT(first_store, rec.Find("tag.sync " + b));
  EXPECT_LT(rec.FindLast("store.sync"), rec.FindLast("history.write"));
  EXPECT_EQ(rec.FindLast("history.sync"), static_cast<long>(rec.events.size()) - 1);
  EXPECT_EQ(Stored(a).synchronized, 255);
}

TEST_F(FileHistory, AManyFileWriteWritesEveryTagThenSyncsTheFileSystemOnceThenStores) {
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(track("many/" + std::to_string(i) + ".mp3", {"A", "T", "", i}));
    Edit(files.back(), "New " + std::to_string(i));
  }
  Recorder rec;
  for (const TrackOutcome &o : WriteTracks(db_, files)) ASSERT_TRUE(o.status.ok() && o.record.ok());
  SCOPED_TRACE(rec.All());
  const long syncfs = rec.Find("syncfs");
  ASSERT_GE(syncfs, 0);
  EXPECT_EQ(rec.Find("syncfs", syncfs + 1), -1);  // one file system, one syncfs
  EXPECT_LT(rec.Find("history.sync"), rec.Find("tag.write"));
  EXPECT_EQ(rec.Find("tag.sync"), -1);
  EXPECT_LT(rec.FindLast("tag.write"), syncfs);
  EXPECT_GT(rec.Find("store.write"), syncfs);
  EXPECT_LT(rec.FindLast("store.sync"), rec.FindLast("history.write"));
  EXPECT_EQ(rec.FindLast("history.sync"), static_cast<long>(rec.events.size()) - 1);
}

TEST_F(FileHistory, MoveSyncsTheHistoryTheNewFoldersAndBothFoldersBeforeTheStore) {
  const std::string file = track("in/x.mp3", {"Art", "Tit", "Alb", 2});
  dir("base");
  MoveOptions options;
  options.move = true;
  options.base = path("base");
  std::vector<PlannedMove> plan;
  // With move set and rename not, the plan changes the folder and keeps the name: artist "Art" and
  // album "Alb" give base/Art/Alb/x.mp3. Only base exists so far, so the run has two folders to
  // create.
  ASSERT_TRUE(PlanMoves(db_, {MoveSourceOf(Stored(file))}, options, &plan).ok());
  Recorder rec;
  const MoveOutcome outcome = RunMove(db_, plan[0], options);
  ASSERT_TRUE(outcome.moved);
  SCOPED_TRACE(rec.All());
  const std::string to = path("base/Art/Alb/x.mp3");
  EXPECT_EQ(outcome.to, to);
  const long journal_sync = rec.Find("history.sync");
  const long mkdir_artist = rec.Find("mkdir " + path("base/Art"));
  const long mkdir_album = rec.Find("mkdir " + path("base/Art/Alb"));
  const long rename = rec.Find("rename " + file + " " + to);
  ASSERT_GE(journal_sync, 0);
  ASSERT_GE(rename, 0);
  // The history is on the disk before the first change to the folders, so a run that ends at a
  // later step still leaves a record of the move.
  EXPECT_LT(journal_sync, mkdir_artist);
  // A new folder's name is synced in its parent before anything goes into it.
  EXPECT_EQ(rec.events[mkdir_artist + 1], "syncdir " + path("base"));
  EXPECT_EQ(rec.events[mkdir_album + 1], "syncdir " + path("base/Art"));
  EXPECT_LT(mkdir_album, rename);
  // The rename, then the new folder, then the old one, then the store.
  EXPECT_EQ(rec.events[rename + 1], "syncdir " + path("base/Art/Alb"));
  // The order of the two syncs matters. Were the old folder synced first, a power cut could keep
  // the removal of the old name and lose the new one. The exact indexes also show that nothing
  // happens in between.
  EXPECT_EQ(rec.events[rename + 2], "syncdir " + path("in"));
  // The store follows last, so it does not name a path that the disk could still lose.
  EXPECT_GT(rec.Find("store.write"), rename + 2);
  EXPECT_TRUE(stored(to));
  EXPECT_FALSE(stored(file));
}

TEST_F(FileHistory, PermanentDeleteUnlinksThenSyncsTheFolderBeforeTheStoreForgets) {
  const std::string file = track("d/x.mp3", {"A", "T", "", 1});
  Recorder rec;
  // The true asks for a permanent delete, which unlinks the file. The round trip test below passes
  // false and gets its files back.
  const DeleteOutcome outcome = DeleteTrackFile(db_, file, true);
  ASSERT_TRUE(outcome.file.ok());
  SCOPED_TRACE(rec.All());
  const long unlink = rec.Find("unlink " + file);
  EXPECT_LT(rec.Find("history.sync"), unlink);
  EXPECT_EQ(rec.events[unlink + 1], "syncdir " + path("d"));
  EXPECT_GT(rec.Find("store.write"), unlink + 1);
  EXPECT_FALSE(stored(file));
  // Listed, but it cannot be undone.
  std::vector<HistoryBatch> batches;
  ASSERT_TRUE(ListHistory(db_, 0, &batches).ok());
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_FALSE(batches[0].undoable);
  // Batch 0 stands for no particular batch but leaves the choice to UndoBatch. The only batch here
  // cannot be undone, so there is nothing to choose and the answer is kNotFound.
  EXPECT_EQ(UndoBatch(db_, 0).status.code, StatusCode::kNotFound);
}

// The files have no tag, so writing one makes them longer, and that is where the full disk
// strikes. A partly written tag has to be cut off again for the files to compare equal.
TEST_F(FileHistory, AFullDiskLeavesFilesWithoutATagByteForByteAndCountsHonestly) {
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(Untagged("f" + std::to_string(i) + ".mp3"));
    Edit(files.back(), "Title " + std::to_string(i));
  }
  const std::map<std::string, std::string> before = Files();
  Recorder rec;
  rec.full_disk = true;
  for (off_t room : {0, 50}) {  // no byte fits; part of the tag fits
    SCOPED_TRACE(room);
    // The three files are cut copies of the same source and have the same length, so one limit
    // serves them all. With room 0 the first byte of the tag already fails. With room 50, 50 of
    // its 128 bytes reach the file before the error.
    rec.full_at = static_cast<off_t>(before.at(files[0]).size()) + room;
    const std::vector<TrackOutcome> outcomes = WriteTracks(db_, files);
    EXPECT_EQ(Files(), before);
    int failed = 0;
    for (const TrackOutcome &o : outcomes) {
      if (o.status.code == StatusCode::kFileFailed) ++failed;
      EXPECT_NE(o.status.text.find("No space left on device"), std::string::npos) << o.status.text;
    }
    EXPECT_EQ(failed, 3);
    // The tracks still count as not written. That keeps the edits for a later try, and the second
    // round of this loop depends on it to have something to write.
    for (const std::string &f : files) EXPECT_EQ(Stored(f).synchronized, 0);
  }
}

// Each operation, undone after a restart, gives back every file byte for byte at its path and
// the tracks as they were read from them; undoing the undo brings the change back.
TEST_F(FileHistory, UndoRoundTripsEveryOperationByteForByteAfterARestart) {
  const std::string stand_in = std::string(TV_STAND_INS) + "/stand_in_encoder.sh";
  const std::string calls = trashaside::Home() + "/calls";  // outside the files compared
  dbtest::fs::create_directories(calls);
  const struct {
    const char *name;
    // Each change gets the same three kinds of file: f[0] with a tag made from the given fields,
    // f[1] without a tag, and f[2] with both an ID3v2.3 and an ID3v1 tag.
    std::function<void(const std::vector<std::string> &)> change;
  } cases[] = {
      {"write", [this](const std::vector<std::string> &f) {
         Edit(f[0], "Other title");
         Edit(f[1], "Title for an untagged file");
         for (const TrackOutcome &o : WriteTracks(db_, f)) ASSERT_TRUE(o.status.ok()) << o.status.text;
       }},
      {"fill", [this](const std::vector<std::string> &f) {
         FillOptions options;
         options.replace = true;
         FillTracks(db_, {f[2]}, options, nullptr);
         // Filling changes the stored track only, so the write that follows is what changes the
         // file and gives the undo something to take back.
         ASSERT_EQ(Stored(f[2]).synchronized, 0);
         ASSERT_TRUE(WriteTrack(db_, f[2]).ok());
       }},
      {"move", [this](const std::vector<std::string> &f) {
         MoveOptions options;
         // Both options together change the name and the folder of each file, so the undo has to
         // restore both parts of the path.
         options.rename = options.move = true;
         options.base = dir("moved");
         std::vector<MoveSource> sources;
         for (const std::string &p : f) sources.push_back(MoveSourceOf(Stored(p)));
         std::vector<PlannedMove> plan;
         ASSERT_TRUE(PlanMoves(db_, sources, options, &plan).ok());
         RunMoves(db_, plan, options, nullptr, [](size_t, const PlannedMove &, const MoveOutcome &o) {
           EXPECT_TRUE(o.moved) << o.status.text;
         });
       }},
      {"re-encode", [&](const std::vector<std::string> &f) {
         MoveOptions options;
         options.reEncode = true;
         options.encoder = {stand_in, "strip", calls};
         std::vector<PlannedMove> plan;
         ASSERT_TRUE(PlanMoves(db_, {MoveSourceOf(Stored(f[0]))}, options, &plan).ok());
         const MoveOutcome o = RunMove(db_, plan[0], options);
         EXPECT_TRUE(o.problems.empty()) << (o.problems.empty() ? "" : o.problems[0].text);
       }},
      {"delete", [this](const std::vector<std::string> &f) {
         // The false keeps the delete from being permanent; only then does the undo have bytes to
         // bring back.
         for (const TrackOutcome &o : DeleteTrackFiles(db_, f, false)) ASSERT_TRUE(o.status.ok()) << o.status.text;
       }},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case works in a folder of its own, while Files() also covers those of earlier cases.
    // An undo that touched files outside its batch would therefore show up as well.
    const std::string folder = "case" + std::to_string(n++);
    const std::vector<std::string> files = {track(folder + "/a.mp3", {"A", "T", "Alb", 1}),
                                            Untagged(folder + "/b.mp3"),
                                            put("id3v2.3-and-id3v1.mp3", folder + "/c.mp3")};
    ID3DB_ITEM item{};
    id3db_set_file(&item, files[2].c_str());
    ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);
    const std::map<std::string, std::string> before = Files();
    std::vector<ID3DB_ITEM> tracks;
    for (const std::string &f : files) tracks.push_back(Stored(f));

    c.change(files);
    const std::map<std::string, std::string> after = Files();
    // A failed ASSERT inside a change ends only that lambda. This check stops the test when
    // nothing was changed, since an undo would then prove nothing.
    ASSERT_NE(after, before);
    // After reopening, the undo can rely only on what is on the disk, not on anything kept in
    // memory by the run that made the change.
    Restart();
    const UndoReport undo = UndoBatch(db_, 0);
    ASSERT_TRUE(undo.status.ok()) << undo.status.text;
    // The message reads skipped[0], which is possible because it is evaluated only when the
    // expectation fails, and then the list has an entry.
    EXPECT_TRUE(undo.skipped.empty()) << undo.skipped[0].first << ": " << undo.skipped[0].second.text;
    EXPECT_EQ(Files(), before);
    for (size_t i = 0; i < files.size(); ++i) {
      const ID3DB_ITEM now = Stored(files[i]);
      EXPECT_STREQ(now.title, tracks[i].title);
      EXPECT_EQ(now.size, tracks[i].size);
      EXPECT_EQ(now.synchronized, 255);
    }
    // The undo is a batch of its own: undoing it brings the change back.
    Restart();
    const UndoReport redo = UndoBatch(db_, undo.undo_batch);
    ASSERT_TRUE(redo.status.ok()) << redo.status.text;
    EXPECT_EQ(Files(), after);
    // Undoing the redo is a third step back and forth, and it leaves this case's files as they
    // were before the next case starts.
    ASSERT_TRUE(UndoBatch(db_, redo.undo_batch).status.ok());
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(FileHistory, UndoLeavesAFileChangedSinceAsItIsAndSaysSo) {
  const std::string a = track("a.mp3", {"A", "One", "", 1});
  const std::string b = track("b.mp3", {"B", "Two", "", 2});
  Edit(a, "New A");
  Edit(b, "New B");
  for (const TrackOutcome &o : WriteTracks(db_, {a, b})) ASSERT_TRUE(o.status.ok());
  // Another program retags b since.
  IDEAL3_ID3V1 other{};
  std::snprintf(other.title, sizeof other.title, "Someone else");
  // Writes straight to the file, past the database and its history, so b no longer has the tag
  // that batch 1 recorded for it.
  ASSERT_EQ(IDeal3_write_ID3v1(b.c_str(), &other, 1), 0);
  const std::string b_now = bytes(b);
  const UndoReport report = UndoBatch(db_, 0);
  ASSERT_TRUE(report.status.ok());
  // A skipped file does not make the whole undo fail: the status is ok, a counts as done, and b is
  // listed with its reason.
  EXPECT_EQ(report.done, 1u);
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].first, b);
  EXPECT_EQ(report.skipped[0].second.code, StatusCode::kChanged);
  EXPECT_EQ(report.skipped[0].second.text, "the file changed since batch 1 wrote its tag; left as it is");
  EXPECT_EQ(bytes(b), b_now);
  EXPECT_STREQ(Stored(a).title, "One");
  // A batch undone is not undone twice.
  EXPECT_EQ(UndoBatch(db_, 1).status.text, "batch 1 was undone already (by batch 2)");
}

TEST_F(FileHistory, AMoveWhoseNameIsTakenAtTheRunIsUndoneFromWhereTheFileWent) {
  const std::string file = track("x.mp3", {"A", "T", "", 0});
  MoveOptions options;
  options.rename = true;
  std::vector<PlannedMove> plan;
  ASSERT_TRUE(PlanMoves(db_, {MoveSourceOf(Stored(file))}, options, &plan).ok());
  ASSERT_EQ(plan[0].to, path("A - T.mp3"));
  // Takes the planned name after the planning and before the run. RunMove then goes on to "A - T
  // (1).mp3", so the history must hold the path really used: an undo from the planned one would
  // move the other file.
  WriteText(path("A - T.mp3"), "came in between");
  const std::string original = bytes(file);
  ASSERT_EQ(RunMove(db_, plan[0], options).to, path("A - T (1).mp3"));
  const UndoReport report = UndoBatch(db_, 0);
  EXPECT_EQ(report.done, 1u);
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(bytes(file), original);
  EXPECT_EQ(bytes(path("A - T.mp3")), "came in between");
}

// What a kill leaves in a move to another file system between the rename of the synced copy
// and the unlink of its source (the file at both paths), and before that rename (a temporary
// copy beside the target): the next undo completes the move first, then takes it back.
TEST_F(FileHistory, AMoveCutShortIsCompletedBeforeItIsUndone) {
  const std::string from = track("in/x.mp3", {"A", "T", "", 1});
  const std::string to = dir("out") + "/x.mp3";
  const std::string original = bytes(from);
  ::History history(HistoryPathFor(store_));
  HistoryBatch batch;
  ASSERT_TRUE(history.Begin(HistoryOp::kMove, &batch).ok());
  FileChange c;
  c.kind = ChangeKind::kMove;
  c.path = from;
  c.to = to;
  uint64_t size = 0;
  ASSERT_EQ(IDeal3_read_tag_block(from.c_str(), c.new_tag, &size), 0);
  c.has_tag = c.had_tag = true;
  std::memcpy(c.old_tag, c.new_tag, 128);
  c.size_after = size;
  batch.changes = {c};
  ASSERT_TRUE(history.Append(batch).ok());
  WriteText(to, original);
  // The copy a move across file systems left under its own name goes; the user's files beside
  // the target, whatever their names, stay.
  WriteText(CopyNameFor(to), original.substr(0, 100));
  WriteText(to + ".backup", original.substr(0, 100));
  WriteText(to + ".Ab3xZ9", original.substr(0, 100));
  ASSERT_TRUE(RepairUnfinished(db_).ok());
  EXPECT_FALSE(exists(from));
  EXPECT_FALSE(exists(CopyNameFor(to)));
  EXPECT_EQ(bytes(to + ".backup"), original.substr(0, 100));
  EXPECT_EQ(bytes(to + ".Ab3xZ9"), original.substr(0, 100));
  EXPECT_EQ(bytes(to), original);
  EXPECT_TRUE(stored(to));
  EXPECT_FALSE(stored(from));
  // Finished now: a second repair changes nothing, and the undo moves the file back.
  WriteText(from, original);
  ASSERT_TRUE(RepairUnfinished(db_).ok());
  EXPECT_TRUE(exists(from));
  ASSERT_EQ(::unlink(from.c_str()), 0);
  const UndoReport undo = UndoBatch(db_, 0);
  EXPECT_EQ(undo.done, 1u);
  EXPECT_EQ(bytes(from), original);
  EXPECT_FALSE(exists(to));
  EXPECT_TRUE(stored(from));
}

TEST_F(FileHistory, TheJournalIgnoresATornTailAndCutsItAtTheNextAppend) {
  const std::string a = track("a.mp3", {"A", "One", "", 1});
  Edit(a, "Two");
  ASSERT_TRUE(WriteTrack(db_, a).ok());
  const std::string journal = HistoryPathFor(store_);
  const std::string whole = bytes(journal);
  ASSERT_EQ(whole.compare(0, 16, "tuneVox history\n"), 0);
  // A second batch's record cut short, then one with a damaged byte.
  Edit(a, "Three");
  ASSERT_TRUE(WriteTrack(db_, a).ok());
  const std::string two = bytes(journal);
  std::string flipped = two.substr(0, whole.size() + 40);
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  for (const std::string &damaged : {two.substr(0, whole.size() + 40), flipped}) {
    WriteText(journal, damaged);
    std::vector<HistoryBatch> batches;
    ASSERT_TRUE(ListHistory(db_, 0, &batches).ok());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].id, 1u);
  }
  // The next batch goes where the damage began.
  Edit(a, "Four");
  ASSERT_TRUE(WriteTrack(db_, a).ok());
  std::vector<HistoryBatch> batches;
  ASSERT_TRUE(ListHistory(db_, 0, &batches).ok());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].id, 2u);
  EXPECT_EQ(bytes(journal).size(), two.size());
  EXPECT_EQ(bytes(journal).compare(0, whole.size(), whole), 0);
}

TEST_F(FileHistory, TheJournalKeepsTheNewestWholeBatchesWithinItsLimit) {
  const std::string a = track("a.mp3", {"A", "One", "", 1});
  const std::string journal = HistoryPathFor(store_);
  // One batch of one file is a record of 12 + 29 + 282 + 2 + path + 2 bytes.
  const size_t record = 12 + 29 + 282 + 2 + a.size() + 2;
  ::History history(journal, 16 + 3 * record);
  // The limit is the header and exactly three records, so the fourth and the fifth append each
  // push out the oldest batch. Batches 3, 4 and 5 remain, and the numbers go on rising although
  // the first ones are gone.
  for (uint64_t i = 1; i <= 5; ++i) {
    HistoryBatch batch;
    ASSERT_TRUE(history.Begin(HistoryOp::kWrite, &batch).ok());
    FileChange c;
    c.path = a;
    batch.changes = {c};
    ASSERT_TRUE(history.Append(batch).ok());
  }
  std::vector<HistoryBatch> batches;
  ASSERT_TRUE(history.Load(&batches).ok());
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].id, 3u);
  EXPECT_EQ(batches[2].id, 5u);
  EXPECT_EQ(bytes(journal).size(), 16 + 3 * record);
  ASSERT_TRUE(history.Clear().ok());
  // Clearing removes the file itself and does not leave one with only a header.
  EXPECT_FALSE(exists(journal));
}

}  // namespace

// A re-encoding cut short after the original went to the Trash and before the encoder's file
// took its name: the next command brings the original back to its name.
TEST_F(FileHistory, AReEncodingCutShortGetsItsOriginalBackFromTheTrash) {
  const std::string file = track("in/x.mp3", {"A", "T", "", 1});
  const std::string original = bytes(file);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  ::History history(HistoryPathFor(store_));
  HistoryBatch batch;
  ASSERT_TRUE(history.Begin(HistoryOp::kMove, &batch).ok());
  FileChange c;
  c.kind = ChangeKind::kReplace;
  c.path = file;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  batch.changes = {c};
  ASSERT_TRUE(history.Append(batch).ok());
  FileIdentity identity;
  ASSERT_TRUE(TrashFile(file, &identity).ok());
  ASSERT_FALSE(exists(file));
  RepairReport report;
  ASSERT_TRUE(RepairUnfinished(db_, &report).ok());
  EXPECT_EQ(report.files, 1u);
  EXPECT_EQ(bytes(file), original);
  EXPECT_TRUE(stored(file));
  std::string in_trash, info;
  EXPECT_FALSE(TrashFinder().Find(file, identity, &in_trash, &info));
}
