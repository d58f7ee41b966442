// Editing, writing, deleting and removing tracks, and starting players, below the window.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "core_fixture.h"
#include "id3v2_sync.h"
#include "lego_internal.h"
#include "stand_in_calls.h"
#include "tag_text.h"
#include "tracks.h"

namespace {

using coretest::CoreTest;
using coretest::Tags;

// Takes tracks through their life below the window: an edit goes into the store and marks the
// track pending, and a write carries the stored texts into the file's tag and clears the mark.
// Undo, deletion and removal are checked around these two steps, and the last tests start player
// programs. A synchronized value of 0 stands for pending and 255 for written, so many checks set
// that field beside the bytes of the file or of the store. Outcomes often have two parts, one for
// the file and one for the database, which can differ.
class Tracks : public CoreTest {};

TEST_F(Tracks, AnEditIsStoredAtOnceAndPendingAndLeavesTheFile) {
  const std::string file = track("a.mp3", {"Abba", "Waterloo", "Gold", 1});
  const std::string before = bytes(file);
  TrackEdit edit;
  // The artist field holds 30 bytes, so the text ends after "than th", both in the returned record
  // and in the store.
  edit.artist = std::string("ABBA and a name longer than thirty bytes");
  edit.track = 70000;  // kept in 16 bits: 4464
  ID3DB_ITEM out{};
  ASSERT_TRUE(EditTrack(db_, file, edit, &out).ok());
  EXPECT_STREQ(out.artist, "ABBA and a name longer than th");
  EXPECT_EQ(out.track, 4464);
  EXPECT_EQ(out.synchronized, 0);
  ID3DB_ITEM stored_track{};
  ASSERT_TRUE(stored(file, &stored_track));
  EXPECT_STREQ(stored_track.artist, "ABBA and a name longer than th");
  EXPECT_STREQ(stored_track.title, "Waterloo");
  // 4464 is 17 times 256 plus 112, so 112 is stored. The record handed back by the edit still says
  // 4464, which is why the two are checked apart.
  EXPECT_EQ(stored_track.track, 4464 & 0xFF);  // the store keeps the low 8 bits
  EXPECT_EQ(stored_track.synchronized, 0);
  EXPECT_EQ(bytes(file), before);

  TrackEdit second;  // a second edit keeps the first
  second.title = std::string("Mamma Mia");
  // This edit names just the title. The artist comes from the stored record, so edits add up
  // instead of replacing one another.
  ASSERT_TRUE(EditTrack(db_, file, second, &out).ok());
  EXPECT_STREQ(out.artist, "ABBA and a name longer than th");
  EXPECT_STREQ(out.title, "Mamma Mia");
}

TEST_F(Tracks, AnEditThatChangesNoFieldStoresNothingAndLeavesTheTrackWritten) {
  const std::string file = track("same.mp3", {"Abba", "Waterloo", "Gold", 1});
  // An empty pair of braces leaves that field out of the edit, which is not the same as an empty
  // text: the last case sets the comment to empty and still changes nothing.
  const struct {
    const char *what;
    TrackEdit edit;
  } cases[] = {
      {"the same texts and track", TrackEdit{std::string("Waterloo"), std::string("Abba"), std::string("Gold"), {}, 1, {}}},
      {"blanks at the end aside", TrackEdit{std::string("Waterloo   "), {}, {}, {}, {}, {}}},
      {"an empty comment as stored", TrackEdit{{}, {}, {}, std::string(""), {}, {}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing the store file's bytes shows that nothing was written at all; reading the track
    // back could not tell an equal rewrite from no write.
    const std::string store_before = bytes(store_);
    ID3DB_ITEM out{}, before{};
    ASSERT_TRUE(EditTrack(db_, file, c.edit, &out, &before).ok());
    EXPECT_EQ(out.synchronized, 255);
    EXPECT_EQ(before.synchronized, 255);
    EXPECT_EQ(bytes(store_), store_before);  // nothing written
  }
  // One field that changes among equal ones: the track is pending, the equal fields as they were.
  ID3DB_ITEM out{};
  ASSERT_TRUE(EditTrack(db_, file, TrackEdit{std::string("Waterloo"), std::string("ABBA"), {}, {}, 1, {}}, &out).ok());
  EXPECT_EQ(out.synchronized, 0);
  EXPECT_STREQ(out.artist, "ABBA");
}

// Typed texts become bytes of the database's set, cut between two characters.
TEST_F(Tracks, AnEditInAMultibyteSetIsNeverCutInsideACharacter) {
  const std::string file = track("a.mp3", {"Abba", "Waterloo", "Gold", 1});
  // The edit is given no character set of its own, so the set has to be put into the database
  // before it for the cut to respect two-byte characters.
  ASSERT_EQ(id3db_set_tag_charset(db_, ID3DB_CHARSET_SHIFT_JIS), -1);
  std::string kanji;
  for (int i = 0; i < 16; ++i) kanji += "\xe6\x9d\xb1";  // 東, two bytes in Shift-JIS
  // The outer blanks are dropped first. Then x and 14 kanji take 1 + 28 = 29 bytes; a fifteenth
  // would need 31 and does not fit into 30, so one byte stays unused.
  const TagTextBytes title = TagTextFromUtf8(ID3DB_CHARSET_SHIFT_JIS, " x" + kanji + " ", TagTextWidth(ID3DB_CHARSET_SHIFT_JIS, false));
  EXPECT_TRUE(title.cut);
  EXPECT_FALSE(title.replaced);
  EXPECT_EQ(title.bytes.size(), 29u);  // "x" and 14 kanji
  TrackEdit edit;
  edit.title = title.bytes;
  std::string comment = "x";
  // Beside a track number a comment has 28 bytes. The fourteenth kanji would take bytes 28 and 29,
  // so the cut falls back to 27: x and 13 whole kanji.
  for (int i = 0; i < 15; ++i) comment += "\x93\x8c";  // 31 bytes: cut to 27, not inside the 14th kanji
  edit.comment = comment;
  ID3DB_ITEM out{};
  ASSERT_TRUE(EditTrack(db_, file, edit, &out).ok());
  EXPECT_EQ(std::string(out.title), title.bytes);
  EXPECT_EQ(std::string(out.comment), comment.substr(0, 27));
  // A kanji here is three bytes in UTF-8 but two in Shift-JIS, hence 13 * 3 for the same 13
  // characters.
  EXPECT_EQ(TagTextToUtf8(ID3DB_CHARSET_SHIFT_JIS, out.comment), "x" + kanji.substr(0, 13 * 3));
}

TEST_F(Tracks, AnEditOfATrackNotInTheDatabaseStoresNothing) {
  TrackEdit edit;
  edit.title = std::string("T");
  ID3DB_ITEM out{};
  const Status status = EditTrack(db_, path("none.mp3"), edit, &out);
  EXPECT_EQ(status.code, StatusCode::kNotFound);
  EXPECT_EQ(status.text, "not in the database");
  // The record handed back carries the edit even though nothing was stored, so callers must go by
  // the status and not by this record.
  EXPECT_STREQ(out.title, "T");
  EXPECT_FALSE(stored(path("none.mp3")));
  EXPECT_EQ(EditTrack(db_, std::string(300, 'x'), edit, &out).code, StatusCode::kTooLong);
  EXPECT_STREQ(out.title, "T");
}

// Edits are taken back last first, each to the stored track as it was before it, pending or
// not as it was then; the file is never touched.
TEST_F(Tracks, UndoTakesEditsBackLastFirst) {
  const std::string a = track("a.mp3", {"Abba", "Waterloo", "Gold", 1});
  const std::string b = track("b.mp3", {"Cher", "Believe", "", 2});
  const std::string file_before = bytes(a);
  ID3DB_ITEM original_a{}, original_b{};
  ASSERT_TRUE(stored(a, &original_a));
  ASSERT_TRUE(stored(b, &original_b));
  EditHistory history;
  // The record as it was before the edit is what undo needs, so it is recorded only once the edit
  // succeeded. A failed ASSERT leaves just this lambda, not the test; the size check after the
  // three edits catches a step that was not recorded.
  const auto edit = [&](const std::string &file, TrackEdit change) {
    ID3DB_ITEM before{};
    ASSERT_TRUE(EditTrack(db_, file, change, nullptr, &before).ok());
    history.Record(before);
  };
  TrackEdit artist, title, track;
  artist.artist = std::string("ABBA");
  title.title = std::string("SOS");
  track.track = 9;
  edit(a, artist);
  edit(b, track);
  edit(a, title);
  ASSERT_EQ(history.Size(), 3u);

  std::vector<ID3DB_ITEM> out;
  ID3DB_ITEM now{};
  ASSERT_TRUE(history.Undo(db_, &out).ok());  // the title of a
  ASSERT_TRUE(stored(a, &now));
  EXPECT_STREQ(now.title, "Waterloo");
  EXPECT_STREQ(now.artist, "ABBA");
  EXPECT_EQ(now.synchronized, 0) << "still pending: the artist edit is not taken back";
  ASSERT_EQ(out.size(), 1u);
  // The whole structs are compared byte by byte, so a field that undo forgot shows up without
  // being named here.
  EXPECT_EQ(std::memcmp(&out[0], &now, sizeof now), 0);
  ASSERT_TRUE(history.Undo(db_, &out).ok());  // the track of b
  ASSERT_TRUE(stored(b, &now));
  EXPECT_EQ(std::memcmp(&now, &original_b, sizeof now), 0);
  ASSERT_TRUE(history.Undo(db_, &out).ok());  // the artist of a
  ASSERT_TRUE(stored(a, &now));
  EXPECT_EQ(std::memcmp(&now, &original_a, sizeof now), 0);
  EXPECT_EQ(now.synchronized, 255);
  EXPECT_TRUE(history.Empty());
  EXPECT_EQ(history.Undo(db_, &out).text, "nothing to undo");
  EXPECT_EQ(bytes(a), file_before);

  edit(a, artist);  // a track gone from the database since its edit
  ASSERT_TRUE(RemoveTrack(db_, a).ok());
  // The step is used up even though it could not be applied, so a vanished track does not block
  // the undo of older steps.
  EXPECT_EQ(history.Undo(db_, &out).code, StatusCode::kNotFound);
  EXPECT_TRUE(history.Empty());

  // Recording beyond the depth does not make the history grow: five steps too many still leave
  // kDepth.
  for (size_t i = 0; i < EditHistory::kDepth + 5; ++i) history.Record(original_b);
  EXPECT_EQ(history.Size(), EditHistory::kDepth);
}

// One edit of several tracks (one album name for an album) is one step: one undo takes every
// track of it back, also when one of them has left the database since.
TEST_F(Tracks, AnEditOfSeveralTracksIsTakenBackAsOneStep) {
  const std::string a = track("a.mp3", {"Abba", "Waterloo", "Gold", 1});
  const std::string b = track("b.mp3", {"Abba", "SOS", "Gold", 2});
  const std::string c = track("c.mp3", {"Abba", "Fernando", "Gold", 3});
  ID3DB_ITEM original_a{}, original_b{};
  ASSERT_TRUE(stored(a, &original_a));
  ASSERT_TRUE(stored(b, &original_b));
  EditHistory history;
  TrackEdit album;
  album.album = std::string("Arrival");
  std::vector<ID3DB_ITEM> before;
  // The earlier states are gathered first and recorded together after the loop. Recorded one at a
  // time, they would be three steps and need three undos.
  for (const std::string &file : {a, b, c}) {
    ID3DB_ITEM was{};
    ASSERT_TRUE(EditTrack(db_, file, album, nullptr, &was).ok());
    before.push_back(was);
  }
  history.Record(before);
  history.Record(std::vector<ID3DB_ITEM>{});  // an edit that stored nothing is no step
  ASSERT_EQ(history.Size(), 1u);
  ASSERT_TRUE(RemoveTrack(db_, c).ok());

  std::vector<ID3DB_ITEM> out;
  // The status reports the track that is gone, yet the other two were restored and are in the
  // output. A caller that shows the result must use the output even when the status is not ok.
  EXPECT_EQ(history.Undo(db_, &out).code, StatusCode::kNotFound);
  ASSERT_EQ(out.size(), 2u);
  ID3DB_ITEM now{};
  ASSERT_TRUE(stored(a, &now));
  EXPECT_EQ(std::memcmp(&now, &original_a, sizeof now), 0);
  ASSERT_TRUE(stored(b, &now));
  EXPECT_EQ(std::memcmp(&now, &original_b, sizeof now), 0);
  EXPECT_TRUE(history.Empty());
}

TEST(TrackNumbers, ReadLikeAtoiInSixteenBits) {
  // Reading stops at the first character that is no digit, and text without a number gives 0.
  // 70000 minus 65536 is 4464. The last value fits no long; the largest long has its low 16 bits
  // all set, which reads as -1.
  const struct {
    const char *text;
    int16_t value;
  } cases[] = {{" 7", 7}, {"", 0}, {"  ", 0}, {"abc", 0}, {"12abc", 12}, {"70000", 4464}, {"-1", -1}, {"99999999999999999999", -1}};
  for (const auto &c : cases) EXPECT_EQ(TrackNumberOf(c.text), c.value) << c.text;
}

TEST_F(Tracks, WritingPutsTheStoredTagIntoTheFile) {
  const std::string file = track("a.mp3", {"Abba", "Waterloo", "Gold", 1});
  TrackEdit edit;
  edit.title = std::string("Written");
  edit.comment = std::string("a comment of thirty characters");
  ASSERT_TRUE(EditTrack(db_, file, edit, nullptr).ok());
  ID3DB_ITEM out{};
  ASSERT_TRUE(WriteTrack(db_, file, &out).ok());
  EXPECT_EQ(out.synchronized, 255);
  IDEAL3_ID3V1 tag{};
  // The tag is read straight from the file, past the store, to prove what was written. This call
  // returns 0 for success, while the id3db calls return -1.
  ASSERT_EQ(IDeal3_read_ID3v1(file.c_str(), &tag), 0);
  EXPECT_STREQ(tag.title, "Written");
  EXPECT_STREQ(tag.artist, "Abba");
  EXPECT_STREQ(tag.comment, "a comment of thirty characte");  // 28 beside a track number
  EXPECT_EQ(tag.track, 1);
  // The edit says nothing about a genre, so the write has to carry over what the file already
  // holds.
  EXPECT_EQ(tag.genre, 17);  // the file's genre is kept
  ID3DB_ITEM stored_track{};
  ASSERT_TRUE(stored(file, &stored_track));
  EXPECT_EQ(stored_track.synchronized, 255);
}

TEST_F(Tracks, WritingFailsWithItsReasonAndTheTrackStaysPending) {
  const std::string file = track("gone.mp3", {"A", "T", "", 1});
  ASSERT_TRUE(EditTrack(db_, file, TrackEdit{std::string("New"), {}, {}, {}, {}, {}}, nullptr).ok());
  // The file goes after the edit, so the store still knows the track and the write fails at the
  // file. The track must stay pending for a later attempt.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  const Status status = WriteTrack(db_, file);
  EXPECT_EQ(status.code, StatusCode::kFileFailed);
  EXPECT_EQ(status.text, "cannot write the tag into the file: No such file or directory");
  ID3DB_ITEM stored_track{};
  ASSERT_TRUE(stored(file, &stored_track));
  EXPECT_EQ(stored_track.synchronized, 0);
  EXPECT_EQ(WriteTrack(db_, path("never.mp3")).code, StatusCode::kNotFound);
}

// The store's syncs fail with EIO while armed; everything else goes to the system.
struct FailingStoreSync {
  // Copies the system's table and swaps just the sync call, so reads and writes still work. The
  // installed pointer leads into this object, which therefore has to outlive its use as the table.
  FailingStoreSync() {
    calls_ = lego_system_calls();
    calls_.sync = [](int fd) {
      // The lambda captures nothing, so the switch it reads has to be static.
      if (!armed) return lego_system_calls().sync(fd);
      errno = EIO;
      return -1;
    };
    lego_set_file_calls(&calls_);
  }
  // Takes the table out before the object that holds it goes away, also when a failed ASSERT
  // leaves the test early. Disarming keeps the static switch from leaking into a later test.
  ~FailingStoreSync() {
    lego_set_file_calls(nullptr);
    armed = false;
  }
  static inline bool armed = false;
  LEGO_FILE_CALLS calls_{};
};

TEST_F(Tracks, AWriteThatCannotBeStoredOrSyncedSaysWhatHolds) {
  const std::string file = track("a.mp3", {"A", "T", "", 1});
  ASSERT_TRUE(EditTrack(db_, file, TrackEdit{std::string("New"), {}, {}, {}, {}, {}}, nullptr).ok());
  {
    // Lives just for this block, so the edit and the write further down sync normally again.
    FailingStoreSync failing;
    FailingStoreSync::armed = true;
    // The tag reached the file, so status is ok while record carries the store's trouble. Folding
    // both into one status would hide that the file has changed.
    const TrackOutcome o = WriteTracks(db_, {file}).front();
    EXPECT_TRUE(o.status.ok()) << o.status.text;
    EXPECT_EQ(o.record.code, StatusCode::kStoreFailed);
    EXPECT_NE(o.record.text.find("stored as written, but the database could not be synced to the disk: "
                                 "Input/output error"),
              std::string::npos)
        << o.record.text;
  }
  IDEAL3_ID3V1 tag{};
  ASSERT_EQ(IDeal3_read_ID3v1(file.c_str(), &tag), 0);
  EXPECT_STREQ(tag.title, "New");
  ID3DB_ITEM back{};
  ASSERT_TRUE(stored(file, &back));
  EXPECT_EQ(back.synchronized, 255);  // it reads back as written, as said

  // A file cut below a tag's length: the tag layer's reason reaches the caller.
  ASSERT_TRUE(EditTrack(db_, file, TrackEdit{std::string("Newer"), {}, {}, {}, {}, {}}, nullptr).ok());
  // An ID3v1 tag takes the last 128 bytes of a file, so 100 bytes cannot hold one.
  ASSERT_EQ(::truncate(file.c_str(), 100), 0);
  const Status cut = WriteTrack(db_, file);
  EXPECT_EQ(cut.text, "cannot write the tag into the file: the file is shorter than 128 bytes");
}

TEST_F(Tracks, OnlyPendingTracksAreWrittenAndTheOthersCounted) {
  const std::string pending = track("pending.mp3", {"A", "Old", "", 1});
  const std::string written = track("written.mp3", {"B", "Kept", "", 2});
  ASSERT_TRUE(EditTrack(db_, pending, TrackEdit{std::string("New"), {}, {}, {}, {}, {}}, nullptr).ok());
  const std::string written_bytes = bytes(written);
  ID3DB_ITEM a{}, b{};
  ASSERT_TRUE(stored(pending, &a));
  ASSERT_TRUE(stored(written, &b));
  long current = -1;
  // The first record has synchronized 0 and is written; the second has 255 and is counted in
  // current, whose seed of -1 shows that the count is really set.
  const std::vector<TrackOutcome> outcomes = WritePendingTags(db_, {a, b}, Id3v2Mode::kNever, &current);
  EXPECT_EQ(current, 1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].path, pending);
  EXPECT_TRUE(outcomes[0].status.ok() && outcomes[0].record.ok());
  IDEAL3_ID3V1 tag{};
  ASSERT_EQ(IDeal3_read_ID3v1(pending.c_str(), &tag), 0);
  EXPECT_STREQ(tag.title, "New");
  EXPECT_EQ(bytes(written), written_bytes);  // not written again
}

TEST_F(Tracks, DeletingRemovesTheFileThenItsTrack) {
  const std::string file = track("a.mp3", {"A", "T", "", 1});
  DeleteOutcome outcome = DeleteTrackFile(db_, file);
  EXPECT_TRUE(outcome.file.ok());
  EXPECT_TRUE(outcome.record.ok());
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(stored(file));

  // A file that cannot be removed keeps its track; a removed file without a track says so.
  const std::string kept = track("kept.mp3", {"A", "T", "", 1});
  ASSERT_EQ(::unlink(kept.c_str()), 0);
  // The file is removed before its track. If that fails, the track stays, so the database does not
  // lose a track on a failed deletion.
  outcome = DeleteTrackFile(db_, kept);
  EXPECT_EQ(outcome.file.code, StatusCode::kFileFailed);
  EXPECT_EQ(outcome.file.text, "cannot remove the file: No such file or directory");
  EXPECT_TRUE(stored(kept));
  // This file is put into the folder but not stored, so the removal succeeds while the record part
  // reports that there was no track.
  const std::string loose = put("cbr-mpeg1-44k-joint.mp3", "loose.mp3");
  outcome = DeleteTrackFile(db_, loose);
  EXPECT_TRUE(outcome.file.ok());
  EXPECT_EQ(outcome.record.code, StatusCode::kNotFound);
}

TEST_F(Tracks, RemovingDropsTheTrackAndKeepsTheFile) {
  const std::string file = track("a.mp3", {"A", "T", "", 1});
  EXPECT_TRUE(RemoveTrack(db_, file).ok());
  EXPECT_TRUE(exists(file));
  EXPECT_FALSE(stored(file));
  EXPECT_EQ(RemoveTrack(db_, file).code, StatusCode::kNotFound);
}

TEST_F(Tracks, PlayingStartsThePlayerForTheFirstFileAndEnqueuesTheOthers) {
  const std::string calls = dir("calls");
  const std::string stand_in = std::string(TV_STAND_INS) + "/stand_in_record.sh";
  std::vector<std::string> play, enqueue;
  // The single quotes keep a folder name with blanks as one word when the command line is split.
  ASSERT_TRUE(CommandWords("'" + stand_in + "' '" + calls + "' play", &play).ok());
  ASSERT_TRUE(CommandWords("'" + stand_in + "' '" + calls + "' enqueue", &enqueue).ok());
  // A blank, a leading dash and a double quote: the names must reach the player as single,
  // unchanged arguments, which the recorded calls below prove.
  const std::vector<std::string> files = {"/a b.mp3", "-c.mp3", "/d\"e.mp3"};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(PlayFiles(play, enqueue, files, std::chrono::milliseconds(300)).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  std::vector<std::vector<std::string>> seen;
  // A player may still be writing its record when PlayFiles returns, so this waits for three
  // calls, about ten seconds at most, instead of reading once.
  for (int i = 0; i < 1000 && standin::ReadCalls(calls).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const standin::Call &call : standin::ReadCalls(calls)) seen.push_back(call.args);
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                      {"play", "/a b.mp3"}, {"enqueue", "-c.mp3"}, {"enqueue", "/d\"e.mp3"}}));
}

// Each enqueue call has ended before the next one starts, so the player gets the files in
// their order whatever each call takes.
TEST_F(Tracks, EnqueueCallsRunOneAfterAnother) {
  const std::string log = path("log");
  // With sh -c the word after the script is $0, here the log, and the file added to the command is
  // $1. If calls overlapped, "begin 2" would land before "end 1 slow".
  const std::vector<std::string> enqueue = {
      "sh", "-c", "echo begin \"$1\" >> \"$0\"; case $1 in *slow*) sleep 0.3;; esac; echo end \"$1\" >> \"$0\"", log};
  std::vector<size_t> progress;
  const PlayerRun run = RunPlayerSteps(EnqueueSteps(enqueue, {"1 slow", "2", "3 slow", "4"}), nullptr,
                                       [&](size_t done) { progress.push_back(done); });
  EXPECT_TRUE(run.status.ok()) << run.status.text;
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.done, 4u);
  EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3, 4}));
  EXPECT_EQ(bytes(log), "begin 1 slow\nend 1 slow\nbegin 2\nend 2\nbegin 3 slow\nend 3 slow\nbegin 4\nend 4\n");
}

// A failing call is said and the others are still made; a stop ends the run, leaving the call
// that runs to end on its own.
TEST_F(Tracks, PlayerRunsSayTheFirstFailureAndStopWhenAsked) {
  // The added file name becomes $0 and so the exit code: the calls end with 0, 3, 4 and 0. The
  // status keeps the 3, the later 4 does not replace it, and all four are counted as done.
  const PlayerRun failing =
      RunPlayerSteps(EnqueueSteps({"sh", "-c", "exit $0"}, {"0", "3", "4", "0"}), nullptr, nullptr);
  EXPECT_EQ(failing.done, 4u);
  EXPECT_EQ(failing.status.text, "sh ended with exit code 3");

  const std::string pid_file = path("pid");
  // The process number is written under another name and then moved, so the file is complete once
  // it exists. The exec makes sleep keep that same number.
  const std::vector<std::string> hanging = {"sh", "-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 60", pid_file};
  // The stop turns true once the first call has written its file, so it arrives while that call
  // runs; the call still counts as done, and the second is not started.
  const PlayerRun stopped = RunPlayerSteps(EnqueueSteps(hanging, {"a", "b"}), [&] { return exists(pid_file); }, nullptr);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.done, 1u);
  EXPECT_TRUE(stopped.status.ok());
  const pid_t pid = static_cast<pid_t>(std::atol(bytes(pid_file).c_str()));
  // Guards the kill calls below: a number of 0 or less would address a process group or many
  // processes instead of the one started here.
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and just asks whether the process exists. The real kill after it keeps
  // the sleep from outliving the test by a minute.
  EXPECT_EQ(::kill(pid, 0), 0) << "the running call was left alone";
  ::kill(pid, SIGKILL);

  // A stop asked during the pause after the play call: nothing is enqueued.
  bool asked = false;
  // The progress call after the play step asks for the stop, so it is already set when the pause
  // of 30 seconds begins. A count of 1 shows that no enqueue call followed.
  const PlayerRun paused = RunPlayerSteps(PlaySteps({"true"}, {"false"}, {"a", "b"}, std::chrono::seconds(30)),
                                          [&] { return asked; }, [&](size_t) { asked = true; });
  EXPECT_TRUE(paused.stopped);
  EXPECT_EQ(paused.done, 1u);
}

TEST(CommandLines, WordsOrTheReason) {
  std::vector<std::string> words;
  EXPECT_TRUE(CommandWords("lame --quiet -V 2", &words).ok());
  EXPECT_EQ(words, (std::vector<std::string>{"lame", "--quiet", "-V", "2"}));
  const Status empty = CommandWords("  ", &words);
  EXPECT_EQ(empty.code, StatusCode::kBadCommand);
  EXPECT_EQ(empty.text, "names no program");
  EXPECT_EQ(CommandWords("a 'b", &words).text, "cannot be used: a single quote is not closed");
  EXPECT_EQ(PlayerCall({"vlc", "-q"}, "/x y.mp3"), (std::vector<std::string>{"vlc", "-q", "/x y.mp3"}));
  // The reason names the program as well as the system's error, so a mistyped player command can
  // be recognised from the message.
  const Status missing = EnqueueFiles({"/no/such/player"}, {"/a.mp3"});
  EXPECT_EQ(missing.text, "cannot start /no/such/player: No such file or directory");
}

}  // namespace
