// Putting pending tracks back to what their files hold, and the record of what an operation
// changed that the window's views follow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "changes.h"
#include "core_fixture.h"
#include "revert.h"
#include "tracks.h"

namespace {

using coretest::CoreTest;

// Pending tracks are made through EditTrack, the database's own edit path, so the stored row and
// the file's tag really differ when a test starts.
class Revert : public CoreTest {
 protected:
  // A track whose stored title and artist are edited away from its file's.
  std::string edited(const std::string &name) {
    const std::string file = track(name, {"Abba", "Waterloo", "Gold", 1});
    // Album and track number stay unset in the edit, so the row keeps Gold and 1.
    TrackEdit edit;
    edit.title = std::string("Typed");
    edit.artist = std::string("Someone");
    // EXPECT, not ASSERT: the ASSERT macros return without a value, which a function returning a
    // string cannot do.
    EXPECT_TRUE(EditTrack(db_, file, edit, nullptr).ok());
    return file;
  }
};

TEST_F(Revert, APendingTrackGetsItsFilesTagBackAndTheRevertIsOneStepOfUndo) {
  const std::string file = edited("a.mp3");
  const std::string bytesBefore = bytes(file);
  const std::vector<RevertOutcome> outcomes = RevertTracks(db_, {file});
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].status.ok()) << outcomes[0].status.text;
  EXPECT_TRUE(outcomes[0].reverted);
  // The outcome carries the row as it was before the revert, pending mark included; the undo below
  // depends on that.
  EXPECT_STREQ(outcomes[0].before.title, "Typed");
  EXPECT_EQ(outcomes[0].before.synchronized, 0);
  ID3DB_ITEM now{};
  ASSERT_TRUE(stored(file, &now));
  EXPECT_STREQ(now.title, "Waterloo");
  EXPECT_STREQ(now.artist, "Abba");
  EXPECT_STREQ(now.album, "Gold");
  EXPECT_EQ(now.track, 1);
  // 255 marks a row in step with its file, 0 one that is still pending.
  EXPECT_EQ(now.synchronized, 255);
  EXPECT_GT(now.length, 0u);  // the stream facts are read again too
  EXPECT_EQ(bytes(file), bytesBefore);  // the file is only read

  EditHistory history;
  // Undo puts back the whole row, not just its texts: the title is Typed again and the mark
  // returns to 0, while the file still says Waterloo.
  history.Record(std::vector<ID3DB_ITEM>{outcomes[0].before});
  std::vector<ID3DB_ITEM> undone;
  ASSERT_TRUE(history.Undo(db_, &undone).ok());
  ASSERT_TRUE(stored(file, &now));
  EXPECT_STREQ(now.title, "Typed");
  EXPECT_STREQ(now.artist, "Someone");
  EXPECT_EQ(now.synchronized, 0);
}

TEST_F(Revert, TracksNotPendingMissingOrUnreadableAreLeftAsStored) {
  const std::string inStep = track("b.mp3", {"Abba", "SOS", "Gold", 2});
  const std::string gone = edited("c.mp3");
  // Unlinked only after the edit was stored, so the row outlives its file. That gives kFileFailed,
  // whereas a path with no row gives kNotFound.
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  const std::string fine = edited("d.mp3");
  // The good track comes last to show that failures earlier in the list do not stop the ones after
  // them.
  const std::vector<RevertOutcome> outcomes = RevertTracks(db_, {inStep, path("nowhere.mp3"), gone, fine});
  ASSERT_EQ(outcomes.size(), 4u);
  // One row for each path, in the order passed above. A track that was not pending is kOk with
  // reverted false, so a good status alone does not mean that anything changed.
  const struct {
    StatusCode code;
    bool reverted;
    const char *title;  // stored afterwards; null: not stored
  } expected[] = {
      {StatusCode::kOk, false, "SOS"},
      {StatusCode::kNotFound, false, nullptr},
      {StatusCode::kFileFailed, false, "Typed"},
      {StatusCode::kOk, true, "Waterloo"},
  };
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(outcomes[i].path);
    EXPECT_EQ(outcomes[i].status.code, expected[i].code) << outcomes[i].status.text;
    EXPECT_EQ(outcomes[i].reverted, expected[i].reverted);
    ID3DB_ITEM now{};
    EXPECT_EQ(stored(outcomes[i].path, &now), expected[i].title != nullptr);
    if (expected[i].title) {
      EXPECT_STREQ(now.title, expected[i].title);
    }
  }
  ID3DB_ITEM kept{};
  ASSERT_TRUE(stored(gone, &kept));
  EXPECT_EQ(kept.synchronized, 0);  // still pending: nothing could replace its edits
}

TEST_F(Revert, PendingPathsListsEveryPendingTrackAndNoOther) {
  const std::string one = edited("e.mp3");
  track("f.mp3", {"Abba", "Fernando", "Gold", 3});
  const std::string two = edited("g.mp3");
  std::vector<std::string> paths;
  ASSERT_TRUE(PendingPaths(db_, &paths).ok());
  // Sorted so that the test does not depend on the order in which the paths are listed.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{one, two}));
}

// ---- The record of changes ----

FileChange Change(ChangeKind kind, const std::string &path, const std::string &to = "") {
  FileChange c;
  c.kind = kind;
  c.path = path;
  c.to = to;
  return c;
}

TEST(TrackChanges, AnUndoneBatchSaysWhatEachKindOfChangeDidToTheTracks) {
  HistoryBatch batch;
  batch.changes = {Change(ChangeKind::kTag, "/m/tag.mp3"),          Change(ChangeKind::kMove, "/m/a.mp3", "/n/a.mp3"),
                   Change(ChangeKind::kTrash, "/m/deleted.mp3"),     Change(ChangeKind::kRestore, "/m/back.mp3"),
                   Change(ChangeKind::kUnlink, "/m/gone.mp3"),       Change(ChangeKind::kMove, "/m/b.mp3", "/n/b.mp3"),
                   Change(ChangeKind::kTags, "/m/skipped.mp3")};
  // Failures are matched by where the file is now: the move of b from /m to /n failed to undo, so
  // it is named by /n/b.mp3, its target.
  const TrackChanges changes =
      ChangesOfUndo(batch, {{"/n/b.mp3", Status::Fail(StatusCode::kChanged, "changed since")},
                            {"/m/skipped.mp3", Status::Fail(StatusCode::kChanged, "changed since")}});
  using Moves = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(changes.moved, (Moves{{"/n/a.mp3", "/m/a.mp3"}}));  // back to where it was
  // Undoing turns each kind around: a trashed track comes back and is added, a restored one goes
  // and is dropped. The unlinked track appears in none of the lists checked here.
  EXPECT_EQ(changes.added, (std::vector<std::string>{"/m/deleted.mp3"}));
  EXPECT_EQ(changes.dropped, (std::vector<std::string>{"/m/back.mp3"}));
  EXPECT_EQ(changes.changed, (std::vector<std::string>{"/m/tag.mp3"}));
  EXPECT_EQ(changes.written, (std::vector<std::string>{"/m/tag.mp3"}));
  EXPECT_TRUE(changes.PathsChanged());
  EXPECT_FALSE(changes.everything);
}

TEST(TrackChanges, WritesDeletionsAndEditsNameOnlyTheTracksTheyChanged) {
  auto outcome = [](const std::string &path, StatusCode file, StatusCode record) {
    TrackOutcome o;
    o.path = path;
    o.status.code = file;
    o.record.code = record;
    return o;
  };
  // The first code is the file's result, the second the database record's; the three rows cover
  // both fine, file failed, and file done but record failed.
  const std::vector<TrackOutcome> outcomes = {outcome("/m/ok.mp3", StatusCode::kOk, StatusCode::kOk),
                                              outcome("/m/file.mp3", StatusCode::kFileFailed, StatusCode::kOk),
                                              outcome("/m/store.mp3", StatusCode::kOk, StatusCode::kStoreFailed)};
  const TrackChanges written = ChangesOfWrite(outcomes);
  EXPECT_EQ(written.changed, (std::vector<std::string>{"/m/ok.mp3", "/m/store.mp3"}));
  EXPECT_EQ(written.written, (std::vector<std::string>{"/m/ok.mp3"}));
  // The file of store.mp3 was written but its record was not stored, so it counts as changed and
  // pending, not as written. With file.mp3 nothing happened, so it is in no list.
  EXPECT_EQ(written.pending, (std::vector<std::string>{"/m/store.mp3"}));
  EXPECT_FALSE(written.PathsChanged());

  const TrackChanges deleted = ChangesOfDelete(outcomes);
  // A file that went is dropped, also when its track could not follow; one that stayed is not.
  EXPECT_EQ(deleted.dropped, (std::vector<std::string>{"/m/ok.mp3", "/m/store.mp3"}));
  EXPECT_TRUE(deleted.PathsChanged());

  // Zeroed items have synchronized 0, which makes the first one pending without setting it.
  ID3DB_ITEM edited{}, inStep{};
  id3db_set_file(&edited, "/m/e.mp3");
  id3db_set_file(&inStep, "/m/s.mp3");
  inStep.synchronized = 255;
  TrackChanges edits = ChangesOfTracks({edited, inStep});
  EXPECT_EQ(edits.pending, (std::vector<std::string>{"/m/e.mp3"}));
  EXPECT_EQ(edits.changed, (std::vector<std::string>{"/m/e.mp3", "/m/s.mp3"}));
  EXPECT_TRUE(edits.written.empty());  // back in step, but its file did not change
  ASSERT_EQ(edits.stored.size(), 2u);
  EXPECT_STREQ(edits.stored[1].file, "/m/s.mp3");
  EXPECT_FALSE(edits.PathsChanged());
  // Merging brings in the dropped paths, which is what turns PathsChanged from false to true.
  edits.Merge(deleted);
  EXPECT_TRUE(edits.PathsChanged());
  EXPECT_TRUE(TrackChanges{}.Empty());
}

}  // namespace
