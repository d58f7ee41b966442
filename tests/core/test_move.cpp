// The rename/move plan and its run: a plan is exactly what the run then does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core_fixture.h"
#include "lego_internal.h"
#include "move.h"
#include "rename_names.h"

namespace {

using coretest::CoreTest;
using coretest::Tags;

// The helpers form a chain: source() turns a stored track into a MoveSource, plan() hands those to
// PlanMoves, and plan_then_run() passes the resulting plan to RunMoves. Files must therefore be in
// the database before a helper gets their paths.
class Move : public CoreTest {
 protected:
  // A path that is not stored fails the expectation but does not end the test: the zeroed item is
  // still converted, so later failures may only follow from this one.
  MoveSource source(const std::string &file) {
    ID3DB_ITEM item{};
    EXPECT_TRUE(stored(file, &item)) << file;
    return MoveSourceOf(item);
  }
  std::vector<MoveSource> sources(const std::vector<std::string> &files) {
    std::vector<MoveSource> out;
    for (const std::string &f : files) out.push_back(source(f));
    return out;
  }
  std::vector<PlannedMove> plan(const std::vector<std::string> &files, const MoveOptions &options) {
    std::vector<PlannedMove> planned;
    EXPECT_TRUE(PlanMoves(db_, sources(files), options, &planned).ok());
    return planned;
  }
  // Plans, checks the plan changed nothing, runs it: every file goes where the plan said.
  std::vector<MoveOutcome> plan_then_run(const std::vector<std::string> &files, const MoveOptions &options,
                                         std::vector<PlannedMove> *planned_out = nullptr) {
    const std::vector<PlannedMove> planned = plan(files, options);
    std::vector<bool> there;
    for (const std::string &f : files) there.push_back(exists(f));
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(exists(files[i]), there[i]) << "the plan changed " << files[i];
    std::vector<MoveOutcome> outcomes;
    // RunMoves reports each file through the callback. The index must equal the number of outcomes
    // gathered so far, which proves that reports come in plan order with none skipped or repeated.
    RunMoves(db_, planned, options, nullptr,
             [&](size_t i, const PlannedMove &move, const MoveOutcome &outcome) {
               EXPECT_EQ(i, outcomes.size());
               // A moved file must end exactly at its planned target, and one that stayed must
               // report its old path. A test that takes the target away after planning cannot use
               // this helper, because the run then rightly ends at another name.
               if (outcome.moved) EXPECT_EQ(outcome.to, move.to) << move.from;
               else EXPECT_EQ(outcome.to, move.from);
               outcomes.push_back(outcome);
             });
    if (planned_out) *planned_out = planned;
    return outcomes;
  }
};

// Each case runs in its own pair of folders, so a name taken by one case cannot add a number to
// the name of another. The targets are written out in full rather than built with the naming
// functions, so a change in those shows up here.
TEST_F(Move, NamesAndFoldersFollowTheOptions) {
  const struct {
    const char *what;
    Tags tags;
    bool rename, move, artist, album;
    std::string target;  // under the base folder when moving, else beside the file
  } cases[] = {
      {"rename only", {"Foo Band", "Bar", "Baz", 3}, true, false, true, true, "Foo Band - Bar.mp3"},
      {"folders and track", {"Foo Band", "Bar", "Baz", 3}, true, true, true, true, "Foo Band/Baz/Foo Band [03] Bar.mp3"},
      {"track 255", {"Foo Band", "Bar", "Baz", 255}, true, true, true, true, "Foo Band/Baz/Foo Band - Bar.mp3"},
      {"no album folder", {"Foo Band", "Bar", "Baz", 3}, true, true, true, false, "Foo Band/Foo Band - Bar.mp3"},
      // ".." makes no folder level but still counts as an album: the track number is kept.
      {"odd characters", {"Who: Me?", "What/Now", "..", 4}, true, true, true, true, "Who Me/Who Me [04] WhatNow.mp3"},
      {"accents as UTF-8", {"Beyonc\xe9", "Halo", "", 1}, true, false, true, true, "Beyonc\xc3\xa9 - Halo.mp3"},
      {"trailing blanks do not count", {"A  ", "T \t", "", 0}, true, false, true, true, "A - T.mp3"},
      {"move only", {"Foo", "Bar", "Baz", 3}, false, true, false, false, "song.mp3"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The counter goes up while the base folder is named, so the track line below uses n - 1. The
    // first case gets src0, base0 and src0/song.MP3.
    const std::string folder = dir("src" + std::to_string(n));
    const std::string base = dir("base" + std::to_string(n++));
    // The source ends in upper-case ".MP3" while all targets end in ".mp3". Even the move-only
    // case, which takes no name from the tags, turns src7/song.MP3 into base7/song.mp3.
    const std::string file = track("src" + std::to_string(n - 1) + "/song.MP3", c.tags);
    const std::string before = bytes(file);
    MoveOptions options;
    options.rename = c.rename;
    options.move = c.move;
    // The slash at the end must not show up in the result: the expected path below joins base and
    // target with a single one.
    options.base = base + "/";
    options.artistFolder = c.artist;
    options.albumFolder = c.album;
    const std::vector<MoveOutcome> outcomes = plan_then_run({file}, options);
    ASSERT_EQ(outcomes.size(), 1u);
    const std::string to = (c.move ? base : folder) + "/" + c.target;
    EXPECT_TRUE(outcomes[0].moved);
    EXPECT_EQ(outcomes[0].to, to);
    EXPECT_TRUE(outcomes[0].problems.empty());
    // The contents are compared whole, since a rename or move without re-encoding must not touch a
    // byte, tag included.
    EXPECT_TRUE(bytes(to) == before) << to;
    EXPECT_FALSE(exists(file));
    // The database has to follow the file: the old path is no longer stored and the new path is,
    // so no search can show a track under a name that is gone.
    EXPECT_FALSE(stored(file));
    ID3DB_ITEM moved{};
    ASSERT_TRUE(stored(to, &moved));
    EXPECT_TRUE(outcomes[0].read);
    EXPECT_STREQ(outcomes[0].track.file, to.c_str());
    // 255 marks a stored track as in step with its file, where a pending edit has 0. Moving must
    // not make a track look edited.
    EXPECT_EQ(moved.synchronized, 255);
  }
}

// The track a run hands back is the one the store holds: a tag without a track number (-1 as
// read) comes back as the store keeps it, 255, as every later search shows it.
// Names are made from the tags read in the database's character set.
TEST_F(Move, NamesReadTheTagsInTheDatabasesCharacterSet) {
  const std::string base = dir("base");
  // "Кино", "Группа крови", "Звезда" in Windows-1251.
  const std::string file = track("src/song.mp3", {"\xca\xe8\xed\xee", "\xc3\xf0\xf3\xef\xef\xe0 \xea\xf0\xee\xe2\xe8",
                                                  "\xc7\xe2\xe5\xe7\xe4\xe0", 8});
  ASSERT_EQ(id3db_set_tag_charset(db_, ID3DB_CHARSET_WINDOWS_1251), -1);
  MoveOptions options;
  options.rename = options.move = true;
  options.base = base;
  const std::vector<PlannedMove> planned = plan({file}, options);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].to, base + "/Кино/Звезда/Кино [08] Группа крови.mp3");
}

// The track a run hands back is the one the store holds: a tag without a track number (-1 as
// read) comes back as the store keeps it, 255, as every later search shows it.
TEST_F(Move, TheTrackHandedBackIsTheOneStored) {
  const std::string file = put("cbr-mpeg1-44k-joint.mp3", "src/song.mp3");
  IDEAL3_ID3V1 tag{};
  std::snprintf(tag.artist, sizeof tag.artist, "%s", "Foo");
  // The text fills all 30 bytes of the ID3v1 comment. ID3v1.1 needs the last two of them for a
  // zero byte and the track number, so a shorter comment would not give the tag without a number
  // that this test needs.
  std::snprintf(tag.comment, sizeof tag.comment, "%s", "a comment of thirty characters");
  ASSERT_EQ(IDeal3_write_ID3v1(file.c_str(), &tag, 0), 0);  // ID3v1.0: no track number
  ID3DB_ITEM item{};
  id3db_set_file(&item, file.c_str());
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);
  // The item in memory still says -1 after the store call. Without this difference from the stored
  // 255 the test would prove nothing.
  ASSERT_EQ(item.track, -1);
  MoveOptions options;
  options.rename = true;
  const std::vector<MoveOutcome> outcomes = plan_then_run({file}, options);
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].read);
  ID3DB_ITEM held{};
  ASSERT_TRUE(stored(outcomes[0].to, &held));
  EXPECT_EQ(outcomes[0].track.track, 255);
  // memcmp looks at every byte of the struct, also those after the end of each string, so the item
  // handed back may hold no leftovers there. The item read for comparison starts zeroed for the
  // same reason.
  EXPECT_EQ(std::memcmp(&outcomes[0].track, &held, sizeof held), 0);
}

// Files of one run take account of each other: two with the same tags get two names, and a
// name freed by an earlier file is free for a later one.
TEST_F(Move, ARunWhoseTracksCannotReachTheDiskSaysSo) {
  const std::string file = track("song.mp3", {"Foo", "Bar", "Baz", 3});
  MoveOptions options;
  options.rename = true;
  const std::vector<PlannedMove> planned = plan({file}, options);
  static LEGO_FILE_CALLS calls;
  calls = lego_system_calls();
  calls.sync = [](int) {
    errno = EIO;
    return -1;
  };
  lego_set_file_calls(&calls);
  bool moved = false;
  const Status stored = RunMoves(db_, planned, options, nullptr,
                                 [&](size_t, const PlannedMove &, const MoveOutcome &o) { moved = o.moved; });
  lego_set_file_calls(nullptr);
  EXPECT_TRUE(moved);
  EXPECT_TRUE(exists(path("Foo - Bar.mp3")));
  EXPECT_EQ(stored.code, StatusCode::kStoreFailed);
  EXPECT_EQ(stored.text, "the files were moved, but the database could not put their tracks on the disk: "
                         "Input/output error; scanning their folders again brings them back");
}

// Files of one run take account of each other: two with the same tags get two names, and a
// name freed by an earlier file is free for a later one.
TEST_F(Move, APlanCountsTheFilesBeforeIt) {
  const std::string first = track("one.mp3", {"Foo", "Bar", "", 1});
  const std::string second = track("two.mp3", {"Foo", "Bar", "", 1});
  const std::string taken = track("Foo - Bar.mp3", {"Other", "Name", "", 1});  // moves away first
  MoveOptions options;
  options.rename = true;
  std::vector<PlannedMove> planned;
  // The order of the list decides the names. The file holding "Foo - Bar.mp3" leaves for "Other -
  // Name.mp3", so the next one gets the freed name, and the third finds it claimed again and gets
  // " (1)". With the first file listed last, the name would still be held when the others are
  // planned.
  const std::vector<MoveOutcome> outcomes = plan_then_run({taken, first, second}, options, &planned);
  EXPECT_EQ(planned[0].to, path("Other - Name.mp3"));
  EXPECT_EQ(planned[1].to, path("Foo - Bar.mp3"));
  EXPECT_EQ(planned[2].to, path("Foo - Bar (1).mp3"));
  // The number is one above the suffix in the name: " (1)" goes with 2.
  EXPECT_EQ(planned[2].number, 2);
  for (const MoveOutcome &o : outcomes) EXPECT_TRUE(o.moved) << o.to;
}

TEST_F(Move, TakenNamesGetTheNextFreeNumberAndAFileWithItsNameStays) {
  const std::string file = track("song.mp3", {"Foo", "Bar", "", 1});
  // Files on the disk hold the plain name and " (1)", so the search has to go on to " (2)".
  put("cbr-mpeg1-44k-joint.mp3", "Foo - Bar.mp3");
  put("cbr-mpeg1-44k-joint.mp3", "Foo - Bar (1).mp3");
  // This file already has the name its tags give. It must not count as an obstacle to itself, or
  // it would become "Abc - Def (1).mp3"; it keeps its path and still counts as moved.
  const std::string named = track("Abc - Def.mp3", {"Abc", "Def", "", 1});
  // Another stored file's path in other letter case is another file: it takes nothing.
  const std::string other = track("x - y.mp3", {"x", "y", "", 7});
  const std::string cased = track("cased.mp3", {"X", "Y", "", 1});
  MoveOptions options;
  options.rename = true;
  const std::vector<MoveOutcome> outcomes = plan_then_run({file, named, cased}, options);
  EXPECT_EQ(outcomes[0].to, path("Foo - Bar (2).mp3"));
  EXPECT_EQ(outcomes[1].to, named);
  EXPECT_TRUE(outcomes[1].moved);
  EXPECT_EQ(outcomes[2].to, path("X - Y.mp3"));
  ID3DB_ITEM kept{};
  // The two tracks have different numbers, 7 and 1, so a lookup that ignored letter case and
  // overwrote or removed the wrong record would be seen here.
  ASSERT_TRUE(stored(other, &kept));
  EXPECT_EQ(kept.track, 7);
}

TEST_F(Move, AFolderLevelThatCannotBeMadeIsLeftOutWithANote) {
  const std::string base = dir("base");
  // A plain file holds the name of the artist folder, so mkdir cannot make a folder there and the
  // artist level is dropped.
  std::ofstream(base + "/Foo Band") << "a file, not a folder";
  const std::string file = track("a.mp3", {"Foo Band", "Bar", "Baz", 3});
  MoveOptions options;
  options.rename = options.move = true;
  options.base = base;
  std::vector<PlannedMove> planned;
  const std::vector<MoveOutcome> outcomes = plan_then_run({file}, options, &planned);
  ASSERT_EQ(planned[0].notes.size(), 1u);
  EXPECT_EQ(planned[0].notes[0].text, "cannot create the folder \"" + base + "/Foo Band\": File exists");
  // Only the album level is left, directly under the base: base/Foo Band/Baz becomes base/Baz. The
  // file name is unaffected and still carries the artist and the track number.
  EXPECT_EQ(planned[0].folders, std::vector<std::string>{base + "/Baz"});
  EXPECT_EQ(outcomes[0].to, base + "/Baz/Foo Band [03] Bar.mp3");
  struct stat st;
  EXPECT_TRUE(::stat((base + "/Baz").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// A symbolic link below the base folder is never followed: a level with a link's name is left
// out with a note, as a file's is, and nothing reaches the folder it points to. The base folder
// itself may be a link: the user named it.
TEST_F(Move, ALinkBelowTheBaseFolderIsNotFollowed) {
  const struct {
    const char *what;
    const char *link;     // below the base folder, pointing to "elsewhere"
    const char *pattern;  // empty: the fixed names
    const char *target;   // below the base folder
  } cases[] = {
      {"artist level", "Foo Band", "", "Baz/Foo Band [03] Bar.mp3"},
      {"album level", "Foo Band/Baz", "", "Foo Band/Foo Band [03] Bar.mp3"},
      {"a pattern's level", "Foo Band/Baz", "%a/%l/%t", "Foo Band/Bar.mp3"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string run = "run" + std::to_string(n++);
    const std::string base = dir(run + "/base"), elsewhere = dir(run + "/elsewhere");
    dbtest::fs::create_directories(dbtest::fs::path(base + "/" + c.link).parent_path());
    ASSERT_EQ(::symlink(elsewhere.c_str(), (base + "/" + c.link).c_str()), 0);
    const std::string file = track(run + "/a.mp3", {"Foo Band", "Bar", "Baz", 3});
    MoveOptions options;
    options.rename = options.move = true;
    options.base = base;
    options.pattern = c.pattern;
    std::vector<PlannedMove> planned;
    const std::vector<MoveOutcome> outcomes = plan_then_run({file}, options, &planned);
    ASSERT_EQ(planned[0].notes.size(), 1u);
    EXPECT_EQ(planned[0].notes[0].text, "cannot create the folder \"" + base + "/" + c.link +
                                            "\": a symbolic link has its name, which a move does not follow");
    EXPECT_TRUE(outcomes[0].moved) << outcomes[0].status.text;
    EXPECT_EQ(outcomes[0].to, base + "/" + c.target);
    EXPECT_TRUE(exists(base + "/" + c.target));
    EXPECT_TRUE(dbtest::fs::is_empty(elsewhere));
  }

  // The base folder named through a link: the levels are made in the folder it points to.
  const std::string real = dir("real"), linked = path("linked");
  ASSERT_EQ(::symlink(real.c_str(), linked.c_str()), 0);
  const std::string file = track("b.mp3", {"Foo Band", "Bar", "Baz", 3});
  MoveOptions options;
  options.rename = options.move = true;
  options.base = linked;
  std::vector<PlannedMove> planned;
  const std::vector<MoveOutcome> outcomes = plan_then_run({file}, options, &planned);
  EXPECT_TRUE(planned[0].notes.empty());
  EXPECT_EQ(outcomes[0].to, linked + "/Foo Band/Baz/Foo Band [03] Bar.mp3");
  EXPECT_TRUE(exists(real + "/Foo Band/Baz/Foo Band [03] Bar.mp3"));
}

// A level that became a symbolic link between the plan and the run, a folder that was there
// or one the plan makes: the run checks again and the file stays where it is.
TEST_F(Move, ALevelThatBecameALinkAfterThePlanStopsTheMove) {
  for (const bool was_there : {true, false}) {
    SCOPED_TRACE(was_there ? "a folder that was there" : "a folder the plan makes");
    const std::string run = was_there ? "there" : "made";
    const std::string base = dir(run + "/base"), elsewhere = dir(run + "/elsewhere");
    if (was_there) dir(run + "/base/Foo Band");
    const std::string file = track(run + "/a.mp3", {"Foo Band", "Bar", "Baz", 3});
    MoveOptions options;
    options.rename = options.move = true;
    options.base = base;
    const std::vector<PlannedMove> planned = plan({file}, options);
    ASSERT_TRUE(planned[0].notes.empty());
    EXPECT_EQ(planned[0].levels, (std::vector<std::string>{base + "/Foo Band", base + "/Foo Band/Baz"}));
    dbtest::fs::remove_all(base + "/Foo Band");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (base + "/Foo Band").c_str()), 0);
    const MoveOutcome outcome = RunMove(db_, planned[0], options);
    EXPECT_FALSE(outcome.moved);
    EXPECT_EQ(outcome.status.text, "cannot create the folder \"" + base +
                                       "/Foo Band\": a symbolic link has its name, which a move does not follow");
    EXPECT_TRUE(exists(file));
    EXPECT_TRUE(stored(file));
    EXPECT_TRUE(dbtest::fs::is_empty(elsewhere));
  }
}

TEST_F(Move, WhatIsNotMovedSaysWhy) {
  const std::string file = track("a.mp3", {"A", "T", "", 1});
  MoveOptions options;
  options.move = true;
  std::vector<PlannedMove> planned;
  EXPECT_EQ(PlanMoves(db_, sources({file}), options, &planned).code, StatusCode::kNoBaseFolder);
  EXPECT_TRUE(planned.empty());
  // A base folder that is not there plans nothing (no folder level is left out for it).
  options.base = path("nowhere");
  const Status missing = PlanMoves(db_, sources({file}), options, &planned);
  EXPECT_EQ(missing.code, StatusCode::kNoBaseFolder);
  EXPECT_EQ(missing.text, "there is no folder " + path("nowhere") + " to move the files to");
  EXPECT_TRUE(planned.empty());

  std::string base = dir("base");
  while (base.size() < 256) base = dir(base.substr(root_.size() + 1) + "/" + std::string(20, 'd'));
  options.base = base;
  options.artistFolder = options.albumFolder = false;
  std::vector<MoveOutcome> outcomes = plan_then_run({file}, options, &planned);
  EXPECT_EQ(planned[0].status.code, StatusCode::kTooLong);
  EXPECT_FALSE(outcomes[0].moved);
  EXPECT_EQ(outcomes[0].status.code, StatusCode::kTooLong);
  EXPECT_TRUE(exists(file));
  EXPECT_TRUE(stored(file));

  const std::string gone = track("gone.mp3", {"G", "T", "", 1});
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  MoveOptions rename;
  rename.rename = true;
  outcomes = plan_then_run({gone}, rename);
  EXPECT_FALSE(outcomes[0].moved);
  EXPECT_EQ(outcomes[0].status.text, "cannot move the file: No such file or directory");
  EXPECT_TRUE(stored(gone));
}

// A name taken between the plan and the run is never written over: the run takes the next.
TEST_F(Move, ANameTakenAfterThePlanIsNotWrittenOver) {
  const std::string file = track("a.mp3", {"A", "T", "", 1});
  MoveOptions options;
  options.rename = true;
  // Plan and run are called separately here, to get a moment in between where another file can
  // take the planned name.
  const std::vector<PlannedMove> planned = plan({file}, options);
  ASSERT_EQ(planned[0].to, path("A - T.mp3"));
  std::ofstream(path("A - T.mp3")) << "came in between";
  const MoveOutcome outcome = RunMove(db_, planned[0], options);
  EXPECT_TRUE(outcome.moved);
  // The outcome, not the plan, tells where the file went: the plan says "A - T.mp3", the result is
  // "A - T (1).mp3". Callers that need the real path must read it from the outcome.
  EXPECT_EQ(outcome.to, path("A - T (1).mp3"));
  EXPECT_EQ(bytes(path("A - T.mp3")), "came in between");
}

// A script plays the encoder, and its first argument picks how it behaves. The cases cover a
// usable result, an exit code other than 0, and an encoder whose output is no MP3 stream; only the
// first may replace the file.
TEST_F(Move, ReEncodingReplacesTheFileOnlyWithAnMp3Stream) {
  const std::string stand_in = std::string(TV_STAND_INS) + "/stand_in_encoder.sh";
  const struct {
    const char *mode;
    bool replaced;
    const char *problem;
  } cases[] = {
      {"strip", true, nullptr},
      {"fail", false, "the encoder ended with exit code 3; the file was not re-encoded"},
      {"garbage", false, "the encoder wrote no MP3 stream to \"%T\"; the file was not re-encoded"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string folder = "f" + std::to_string(n++);
    dir(folder);
    const std::string calls = dir(folder + "/calls");
    const std::string file = track(folder + "/x.mp3", {"Foo", "Bar", "", 1});
    const std::string before = bytes(file);
    MoveOptions options;
    options.reEncode = true;
    // The command is given as separate words, so a blank in one of the paths does not split it.
    options.encoder = {stand_in, c.mode, calls};
    // Neither rename nor move is set, so the planned target is the file's own path. It counts as
    // moved in all three cases: a failed encoder is a problem noted beside the move, not a failed
    // move.
    const std::vector<MoveOutcome> outcomes = plan_then_run({file}, options);
    ASSERT_TRUE(outcomes[0].moved);
    // The encoder's output goes to a numbered name with its own extension beside the file: x.mp3
    // gives "x (1).tmp3".
    const std::string temp = path(folder + "/x (1).tmp3");
    // The last byte of an ID3v1 tag is the genre. The tag put back equals the old one except for
    // that byte, which becomes 255, so the comparison swaps it and expects all else unchanged.
    if (c.replaced) {
      // The stripped output got the stored tag back.
      EXPECT_TRUE(bytes(file) == before.substr(0, before.size() - 1) + '\xff');
      EXPECT_TRUE(outcomes[0].problems.empty());
      EXPECT_FALSE(exists(temp));
    } else {
      EXPECT_TRUE(bytes(file) == before);
      ASSERT_EQ(outcomes[0].problems.size(), 1u);
      std::string expected = c.problem;
      // %T stands for the temporary path, which differs per case folder and so cannot be written
      // in the table. The message for the exit code has no such mark, so find() returns npos and
      // the text is used as it is.
      const size_t at = expected.find("%T");
      if (at != std::string::npos) expected.replace(at, 2, temp);
      EXPECT_EQ(outcomes[0].problems[0].text, expected);
      EXPECT_EQ(outcomes[0].problems[0].code, StatusCode::kEncoderFailed);
    }
    EXPECT_TRUE(stored(file));
  }
}

}  // namespace
