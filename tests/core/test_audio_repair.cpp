// Repairs of the audio: each kind the repair takes on, with independent readers (mutagen's
// length, ffprobe's frame count) agreeing after it, undo giving the bytes back, a file changed
// since its plan left alone, and what is never repaired.
#include "audio_repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core_fixture.h"
#include "file_batch.h"
#include "history.h"
#include "mpeg_walk.h"
#include "undo.h"

namespace {

std::string Shell(const std::string &command) {
  std::string out;
  if (FILE *p = ::popen(command.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The playing time mutagen gives the file, in seconds.
double MutagenLength(const std::string &file) {
  return std::atof(
      Shell("/usr/bin/python3 -c 'import sys, mutagen.mp3; print(mutagen.mp3.MP3(sys.argv[1]).info.length)' '" + file + "'")
          .c_str());
}

// The count of audio frames ffprobe reads (the Xing frame is not one).
long FfprobeFrames(const std::string &file) {
  return std::atol(Shell("ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames "
                       "-of default=nokey=1:noprint_wrappers=1 '" + file + "'")
                       .c_str());
}

MpegWalk WalkOf(const std::string &file) {
  MpegWalk w;
  EXPECT_EQ(mpeg_walk_file(file.c_str(), &w), 0);
  return w;
}

std::string Kinds(const MpegWalk &w) {
  std::string text;
  for (const MpegProblem &p : w.problems)
    if (!p.note) text += std::string(mpeg_problem_name(p.kind)) + " ";
  return text;
}

class AudioRepair : public coretest::CoreTest {
 protected:
  // A fixture put below the scratch folder and stored as a track.
  std::string stored_copy(const char *fixture, const std::string &relative) {
    const std::string file = put(fixture, relative);
    ID3DB_ITEM item{};
    id3db_set_file(&item, file.c_str());
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1) << file;
    return file;
  }
  // An encoded stream of `seconds` of a varying signal, made by lame with these options.
  std::string encoded(const std::string &relative, const std::string &options, int seconds) {
    const std::string wav = path("signal.wav");
    const std::string sox_free = "/usr/bin/python3 -c \"import math,struct,wave,random\nw=wave.open('" + wav +
                                 "','wb');w.setnchannels(1);w.setsampwidth(2);w.setframerate(44100)\nrandom.seed(3)\n"
                                 "w.writeframes(b''.join(struct.pack('<h',int(9000*math.sin(i*(0.02+0.01*((i//44100)%4)))"
                                 "+(6000*(random.random()-0.5) if (i//22050)%3==0 else 0))) for i in range(44100*" +
                                 std::to_string(seconds) + ")))\"";
    EXPECT_EQ(std::system(sox_free.c_str()), 0);
    const std::string file = path(relative);
    dbtest::fs::create_directories(dbtest::fs::path(file).parent_path());
    EXPECT_EQ(std::system(("lame --quiet " + options + " '" + wav + "' '" + file + "'").c_str()), 0);
    ID3DB_ITEM item{};
    id3db_set_file(&item, file.c_str());
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1) << file;
    return file;
  }
  AudioRepairReport repair(const std::vector<std::string> &files) {
    std::vector<AudioRepairPlan> plans;
    for (const std::string &f : files) plans.push_back(PlanAudioRepair(f));
    return RepairAudio(db_, plans);
  }
};

TEST_F(AudioRepair, EachRepairLeavesAStreamTheReadersAgreeOnAndUndoGivesTheBytesBack) {
  struct Case {
    const char *name;
    std::function<std::string()> make;
    const char *before;  // the problems the walk finds
    bool in_place;
  };
  const Case cases[] = {
      {"a Xing header whose counts outlive a cut, and the cut last frame",
       [&] { return stored_copy("xing-vbr-cut-at-40-percent.mp3", "a/cut.mp3"); }, "vbr-header vbr-header truncated ",
       false},
      {"junk before the first frame", [&] { return stored_copy("junk-with-false-sync-then-xing-vbr.mp3", "a/junk.mp3"); },
       "junk ", false},
      {"a Xing header without a frame count (shown as 0:00)",
       [&] { return stored_copy("xing-without-frame-count-vbr-mono.mp3", "a/nocount.mp3"); }, "vbr-header ", true},
      {"a varying rate without a header", [&] { return encoded("a/plain-vbr.mp3", "-V 5 -t", 12); }, "no-vbr-header ",
       false},
      {"an Info header on a varying rate",
       [&] {
         const std::string f = encoded("a/info.mp3", "-V 5", 12);
         const MpegWalk w = WalkOf(f);
         std::vector<unsigned char> b = dbtest::read_bytes(f);
         std::memcpy(b.data() + w.length_header.field_pos, "Info", 4);
         dbtest::write_bytes(f, b);
         return f;
       },
       "vbr-header ", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.make();
    const std::string before = bytes(file);
    EXPECT_EQ(Kinds(WalkOf(file)), c.before);
    const AudioRepairPlan plan = PlanAudioRepair(file);
    ASSERT_TRUE(plan.status.ok()) << plan.status.text;
    ASSERT_TRUE(plan.needed());
    EXPECT_FALSE(plan.fixes.empty());
    EXPECT_EQ(plan.change.audio_edits.size() == 1 &&
                  plan.change.audio_edits[0].old_bytes.size() == plan.change.audio_edits[0].new_bytes.size(),
              c.in_place);
    const AudioRepairReport done = RepairAudio(db_, {plan});
    ASSERT_TRUE(done.status.ok()) << done.status.text;
    EXPECT_EQ(done.repaired, 1u);
    EXPECT_TRUE(done.failed.empty());

    const MpegWalk after = WalkOf(file);
    EXPECT_EQ(Kinds(after), "");
    // Both readers trim what the encoder's own tag says it added at the ends (its delay and
    // padding, up to a few frames; a repair leaves that tag as the encoder wrote it).
    EXPECT_NEAR(MutagenLength(file), after.seconds, 0.1);
    EXPECT_NEAR(FfprobeFrames(file), static_cast<long>(after.frames), 2);
    ID3DB_ITEM item{};
    ASSERT_TRUE(stored(file, &item));
    EXPECT_EQ(item.length, static_cast<uint32_t>(std::lround(after.seconds)));
    EXPECT_EQ(item.size, bytes(file).size());

    const UndoReport undone = UndoBatch(db_, done.batch);
    ASSERT_TRUE(undone.status.ok()) << undone.status.text;
    EXPECT_EQ(undone.done, 1u);
    EXPECT_TRUE(bytes(file) == before);
    ASSERT_TRUE(stored(file, &item));
    EXPECT_EQ(item.size, before.size());
  }
}

TEST_F(AudioRepair, WhatNoRepairTakesOnIsToldAndLeftAlone) {
  const std::string file = stored_copy("cbr-mpeg1-44k-joint.mp3", "a/damaged.mp3");
  std::vector<unsigned char> b = dbtest::read_bytes(file);
  const MpegWalk w = WalkOf(file);
  for (uint64_t p = w.frame_positions[10]; p < w.frame_positions[12]; p += 4) b[p] = 0xFF, b[p + 1] = 0xEA;
  dbtest::write_bytes(file, b);
  const AudioRepairPlan plan = PlanAudioRepair(file);
  EXPECT_TRUE(plan.status.ok());
  EXPECT_FALSE(plan.needed());
  ASSERT_EQ(plan.left.size(), 1u);
  EXPECT_EQ(plan.left[0].rfind("lost-sync: ", 0), 0u) << plan.left[0];
  const AudioRepairReport done = RepairAudio(db_, {plan});
  EXPECT_EQ(done.batch, 0u);
  EXPECT_TRUE(bytes(file) == std::string(b.begin(), b.end()));

  const AudioRepairPlan clean = PlanAudioRepair(stored_copy("xing-vbr-id3v1.mp3", "a/clean.mp3"));
  EXPECT_FALSE(clean.needed());
  EXPECT_TRUE(clean.left.empty());
  EXPECT_EQ(PlanAudioRepair(path("a/none.mp3")).status.code, StatusCode::kFileFailed);
}

TEST_F(AudioRepair, AFileChangedSinceItsPlanIsLeftAsItIs) {
  for (const char *fixture : {"junk-with-false-sync-then-xing-vbr.mp3", "xing-without-frame-count-vbr-mono.mp3"}) {
    SCOPED_TRACE(fixture);
    const std::string file = stored_copy(fixture, std::string("b/") + fixture);
    const AudioRepairPlan plan = PlanAudioRepair(file);
    ASSERT_TRUE(plan.needed());
    std::vector<unsigned char> b = dbtest::read_bytes(file);
    b[b.size() / 2] ^= 0x01;  // another program changed a byte of the audio
    dbtest::write_bytes(file, b);
    const AudioRepairReport done = RepairAudio(db_, {plan});
    ASSERT_EQ(done.failed.size(), 1u);
    EXPECT_EQ(done.failed[0].second.code, StatusCode::kChanged);
    EXPECT_TRUE(bytes(file) == std::string(b.begin(), b.end()));
    EXPECT_FALSE(exists(file + ".tunevox-new"));
  }
}

TEST_F(AudioRepair, ARepairCutShortIsMadeWholeByTheNextCommand) {
  // A repair in place torn: some of its bytes new, the rest old. The next command's repair puts
  // the old bytes back from the journal alone.
  const std::string file = stored_copy("xing-without-frame-count-vbr-mono.mp3", "c/torn.mp3");
  const std::string before = bytes(file);
  const AudioRepairPlan plan = PlanAudioRepair(file);
  ASSERT_TRUE(plan.needed());
  {
    History history(HistoryPathOf(db_));
    HistoryBatch batch;
    batch.id = 1;
    batch.op = HistoryOp::kRepair;
    batch.changes = {plan.change};
    ASSERT_TRUE(history.Append(batch).ok());
  }
  const FileChange::AudioEdit &e = plan.change.audio_edits[0];
  std::vector<unsigned char> torn = dbtest::read_bytes(file);
  // Its first page's first bytes reached the disk, not the rest: the new flags and frame count,
  // not the fields they move.
  for (size_t i = 0; i < 16; ++i) torn[e.pos + i] = static_cast<unsigned char>(e.new_bytes[i]);
  dbtest::write_bytes(file, torn);
  EXPECT_EQ(FilesInTheMiddle(HistoryPathOf(db_)), std::vector<std::string>{file});
  RepairReport report;
  ASSERT_TRUE(RepairUnfinished(db_, &report).ok());
  EXPECT_EQ(report.files, 1u);
  EXPECT_TRUE(bytes(file) == before);

  // A rewrite through a new file cut short before its rename: the new file goes.
  const std::string junk = stored_copy("junk-with-false-sync-then-xing-vbr.mp3", "c/junk.mp3");
  const std::string junk_before = bytes(junk);
  const AudioRepairPlan rewrite = PlanAudioRepair(junk);
  ASSERT_TRUE(rewrite.needed());
  {
    History history(HistoryPathOf(db_));
    HistoryBatch batch;
    batch.id = 2;
    batch.op = HistoryOp::kRepair;
    batch.changes = {rewrite.change};
    ASSERT_TRUE(history.Append(batch).ok());
  }
  dbtest::write_bytes(junk + ".tunevox-new", std::vector<unsigned char>(100, 0xFF));
  ASSERT_TRUE(RepairUnfinished(db_, &report).ok());
  EXPECT_FALSE(exists(junk + ".tunevox-new"));
  EXPECT_TRUE(bytes(junk) == junk_before);
}

}  // namespace

namespace {

// mp3val, another checker, as an oracle: where the walk finds a kind of problem, mp3val warns of
// the same thing, and where the walk finds the file clean, mp3val gives no warning of these.
TEST_F(AudioRepair, AnotherCheckerWarnsOfTheSameProblems) {
  struct Oracle {
    MpegProblemKind kind;
    const char *warning;  // mp3val's words for it
  } const oracles[] = {
      {MpegProblemKind::kJunk, "Garbage at the beginning of the file"},
      {MpegProblemKind::kTruncated, "truncated or there is garbage at the end"},
      {MpegProblemKind::kNoVbrHeader, "VBR detected, but no VBR header is present"},
      {MpegProblemKind::kVbrHeader, "Wrong number of MPEG frames specified in Xing header"},
  };
  const std::vector<std::string> files = {
      stored_copy("cbr-mpeg1-44k-joint.mp3", "m/clean.mp3"),
      stored_copy("junk-with-false-sync-then-xing-vbr.mp3", "m/junk.mp3"),
      stored_copy("xing-vbr-cut-at-40-percent.mp3", "m/cut.mp3"),
      encoded("m/plain-vbr.mp3", "-V 5 -t", 3),
  };
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    const std::string said = Shell("mp3val '" + file + "' 2>&1");
    const MpegWalk w = WalkOf(file);
    for (const Oracle &o : oracles) {
      bool found = false;
      for (const MpegProblem &p : w.problems) found = found || p.kind == o.kind;
      EXPECT_EQ(said.find(o.warning) != std::string::npos, found) << o.warning << "\n" << said;
    }
  }
}

}  // namespace
