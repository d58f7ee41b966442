// tunevox-cli revert run as a program: pending edits dropped for what the files hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "db_test_util.h"

namespace {

using namespace dbtest;
using namespace clitest;

// Checks that revert drops edits that were stored but not yet written, for the tracks named or for
// all pending ones, and leaves the music files alone. SetUp scans two tracks and gives each a new
// title without writing it, so every test starts with both pending. Each command is a new process
// that finds the edits in the scratch folder's database, so later steps of a test build on earlier
// ones.
class CliRevert : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    a_ = put("cbr-mpeg1-44k-joint.mp3", "music/a.mp3");
    b_ = put("cbr-mpeg1-44k-joint.mp3", "music/b.mp3");
    ASSERT_EQ(run({"scan", "music"}).status, 0);
    ASSERT_EQ(run({"edit", a_, "--title", "Typed A"}).status, 0);
    ASSERT_EQ(run({"edit", b_, "--title", "Typed B"}).status, 0);
  }
  Outcome run(const std::vector<std::string> &args) { return RunTool(TV_CLI, root_, args); }
  std::string a_, b_;
};

TEST_F(CliRevert, RevertsTheNamedTracksOrAllPendingOnesAndLeavesTheFiles) {
  // Taken after the edit and before the revert, to show that the file's bytes stay the same.
  const std::string fileA = slurp(a_);
  const Outcome one = run({"revert", a_});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "1 track reverted\n");
  EXPECT_EQ(run({"pending"}).out.find(a_), std::string::npos);
  EXPECT_NE(run({"pending"}).out.find("Typed B"), std::string::npos);
  EXPECT_EQ(slurp(a_), fileA);

  // A track with nothing left to drop is counted apart from the reverted ones.
  const Outcome again = run({"revert", a_});
  EXPECT_EQ(again.out, "0 tracks reverted, 1 not pending\n");
  // Only b is still pending, so the count is 1 and not 2.
  const Outcome all = run({"revert", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "1 track reverted\n");
  EXPECT_EQ(run({"pending"}).out, "");
}

TEST_F(CliRevert, UsageErrorsAndUnknownPaths) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char *err;
  } cases[] = {
      {{"revert"}, 2, "tunevox-cli: revert: give PATH... or --all\n"},
      {{"revert", "--all", "x.mp3"}, 2, "tunevox-cli: revert: give PATH... or --all\n"},
      {{"revert", "--fast", "x.mp3"}, 2, "tunevox-cli: revert: unknown option '--fast'\n"},
  };
  for (const auto &c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status);
    // Compares just the beginning, as long as the expected line, so text after it does not matter.
    EXPECT_EQ(o.err.substr(0, std::string(c.err).size()), c.err);
  }
  // The unknown path comes first, to show that it makes the status 1 without stopping the revert
  // of a.mp3.
  const Outcome missing = run({"revert", root_ + "/music/none.mp3", a_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tunevox-cli: not in the database: " + root_ + "/music/none.mp3\n");
  EXPECT_EQ(missing.out, "1 track reverted\n");  // the other one still is
}

}  // namespace
