// tunevox-cli verify run as a program: its lines per problem and per clean file, the exit
// statuses, JSON, --all, and the results kept beside the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "db_test_util.h"

namespace {

using namespace dbtest;
using namespace clitest;

// Puts one file without problems and one with 1200 bytes of junk before its first frame into
// music/. clean_ and junk_ keep what put() returned, and the expected lines use these as the file
// names although the arguments are relative paths.
class CliVerify : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    clean_ = put("xing-vbr-id3v1.mp3", "music/clean.mp3");
    junk_ = put("junk-with-false-sync-then-xing-vbr.mp3", "music/junk.mp3");
  }
  Outcome run(const std::vector<std::string> &args) { return RunTool(TV_CLI, root_, args); }
  std::string clean_, junk_;
};

// One file with a problem makes the status 1 even when another is ok. The lines come in the order
// of the arguments. The end of a range is exclusive, so bytes 0-1200 are 1200 bytes.
TEST_F(CliVerify, OneLinePerProblemOrOkAndTheStatusSaysWhetherAllWereClean) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"verify", "music/clean.mp3"}, 0, clean_ + "\tok\n"},
      {{"verify", "music/junk.mp3", "music/clean.mp3"},
       1,
       junk_ + "\tjunk\t1200 bytes before the first frame (bytes 0-1200)\n" + clean_ + "\tok\n"},
  };
  for (const Case &c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Status 2 is for a command line that makes no sense: no file, --all together with a file, or an
// unknown option. A file that is not there gives 1 instead.
TEST_F(CliVerify, UsageErrorsAndFilesThatCannotBeRead) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"verify"}, {"verify", "--all", "music/clean.mp3"}, {"verify", "--bogus", "x"}}) {
    EXPECT_EQ(run(args).status, 2);
  }
  // The missing file comes first, to show that the run goes on to the next one. The complaint goes
  // to stderr and leaves stdout with the result lines.
  const Outcome r = run({"verify", "music/none.mp3", "music/clean.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, clean_ + "\tok\n");
  EXPECT_NE(r.err.find(path("music/none.mp3") + ": no such file"), std::string::npos) << r.err;
}

// The whole line is compared, so the order of the keys and the three decimals of the seconds are
// part of what is tested.
TEST_F(CliVerify, JsonGivesTheLengthRateAndEachProblemWithItsRange) {
  const Outcome r = run({"verify", "--json", "--decode", "music/junk.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"file\":\"" + junk_ +
                       "\",\"ok\":false,\"audio\":true,\"frames\":40,\"seconds\":1.045,\"kbps\":38,\"vbr\":true,"
                       "\"decoded\":true,\"problems\":[{\"kind\":\"junk\",\"begin\":0,\"end\":1200,"
                       "\"detail\":\"1200 bytes before the first frame\",\"note\":false}]}\n");
}

// The tracks come from the scan, so the scan must succeed before --all has anything to check;
// hence ASSERT for it and EXPECT for the rest.
TEST_F(CliVerify, AllChecksTheStoredTracksAndKeepsTheResultsBesideTheDatabase) {
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  const Outcome r = run({"verify", "--all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, clean_ + "\tok\n" + junk_ + "\tjunk\t1200 bytes before the first frame (bytes 0-1200)\n");
  EXPECT_FALSE(read_bytes(path("id3db.checks")).empty());
  EXPECT_EQ(run({"verify", "--all"}).out, r.out);  // the same from the kept results
}

}  // namespace

namespace {

TEST_F(CliVerify, RepairSaysWhatEachFileGetsAndUndoTakesItBack) {
  const std::string cut = put("xing-vbr-cut-at-40-percent.mp3", "music/cut.mp3");
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  // The bytes are taken before any repair, because the undo at the end is judged against them.
  const std::string before = slurp(cut), junk_before = slurp(junk_);

  const Outcome dry = run({"repair", "--dry-run", "--all"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const std::string plan = cut + "\tcut the last frame, cut short (67 bytes)\n" + cut +
                           "\tXing header: frame count 232 to 89, byte count 20515 to 8139\n" + junk_ +
                           "\tcut 1200 bytes before the first frame\n";
  EXPECT_EQ(dry.out, plan);
  // A dry run prints the plan but leaves the file as it was.
  EXPECT_EQ(slurp(cut), before);

  const Outcome done = run({"repair", "--all"});
  EXPECT_EQ(done.status, 0) << done.err;
  // The plan has three lines but two files, since the cut file gets both a shorter end and a new
  // Xing header; the total counts files.
  EXPECT_EQ(done.out, plan + "2 files repaired (batch 1)\n");
  EXPECT_EQ(run({"verify", "--all"}).status, 0);
  EXPECT_EQ(run({"history", "--files", "1"}).out, "audio\t" + cut + "\naudio\t" + junk_ + "\n");
  // A second repair finds nothing, so repairing is not repeated on files already mended.
  EXPECT_EQ(run({"repair", "--all"}).out, "nothing to repair\n");

  EXPECT_EQ(run({"undo"}).status, 0);
  EXPECT_TRUE(slurp(cut) == before);
  EXPECT_TRUE(slurp(junk_) == junk_before);
  EXPECT_EQ(run({"repair", "music/none.mp3"}).status, 1);
  EXPECT_EQ(run({"repair"}).status, 2);
}

}  // namespace
