// tunevox-cli duplicates run as a program: the groups it prints, in text and JSON, its options,
// and what it says of files it cannot read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "db_test_util.h"

extern char **environ;

namespace {

using namespace dbtest;
using namespace clitest;

class CliDuplicates : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    put("cbr-mpeg1-44k-joint.mp3", "music/a.mp3");
    put("cbr-mpeg1-44k-joint.mp3", "music/sub/-copy\tof a.mp3");
    put("xing-vbr-id3v1.mp3", "music/sub/vbr.mp3");
    put("xing-vbr-id3v1.mp3", "other/vbr again.mp3");
    ASSERT_EQ(run({"scan", "music"}).status, 0);
    ASSERT_EQ(run({"scan", "other"}).status, 0);
  }
  // Runs the tool in the scratch folder, without a shell.
  Outcome run(const std::vector<std::string> &args) { return RunTool(TV_CLI, root_, args); }
};

TEST_F(CliDuplicates, SameAudioGroupsOneAfterAnotherWithTheKeptFileMarked) {
  const Outcome r = run({"duplicates"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string m = path("music"), o = path("other");
  EXPECT_EQ(r.out, "keep\t64 kbps\tCBR\t0:01\t8359\t" + m + "/a.mp3\n"
                   "\t64 kbps\tCBR\t0:01\t8359\t" + m + "/sub/-copy\\tof a.mp3\n"
                   "\n"
                   "keep\t38 kbps\tVBR\t0:01\t5462\t" + m + "/sub/vbr.mp3\n"
                   "\t38 kbps\tVBR\t0:01\t5462\t" + o + "/vbr again.mp3\n");
  // Only the tracks under the folder count: the VBR copy in "other" is no longer a twin.
  EXPECT_EQ(run({"duplicates", "--under", "music"}).out,
            "keep\t64 kbps\tCBR\t0:01\t8359\t" + m + "/a.mp3\n"
            "\t64 kbps\tCBR\t0:01\t8359\t" + m + "/sub/-copy\\tof a.mp3\n");
  EXPECT_EQ(run({"duplicates", "--by", "audio", "--under", "music/sub/"}).out, "");
  EXPECT_EQ(run({"duplicates", "--under", "other"}).out, "");
}

TEST_F(CliDuplicates, SameSongByTagsAndJson) {
  ASSERT_EQ(run({"edit", "music/a.mp3", "--artist", "Abba", "--title", "Waterloo"}).status, 0);
  ASSERT_EQ(run({"edit", "music/sub/vbr.mp3", "--artist", "ABBA", "--title", "Waterloo (Live)"}).status, 0);
  EXPECT_EQ(run({"duplicates", "--by", "tags"}).out, "");
  const Outcome r = run({"duplicates", "--by", "tags", "--ignore-brackets", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The highest bit rate is kept; one object per group and line.
  const std::string m = path("music");
  EXPECT_EQ(r.out.find("{\"by\":\"tags\",\"files\":[{\"keep\":true,\"file\":\"" + m + "/a.mp3\","), 0u) << r.out;
  EXPECT_NE(r.out.find("},{\"keep\":false,\"file\":\"" + m + "/sub/vbr.mp3\","), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

TEST_F(CliDuplicates, UsageErrorsAndFilesThatCannotBeRead) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"duplicates", "--by"}, {"duplicates", "--by", "name"}, {"duplicates", "music"},
        {"duplicates", "--ignore-brackets"}, {"duplicates", "--under"}, {"duplicates", "--fast"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "");
  }
  ASSERT_EQ(unlink(path("other/vbr again.mp3").c_str()), 0);
  const Outcome r = run({"duplicates"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("keep\t64 kbps"), 0u);
  EXPECT_EQ(r.out.find("vbr"), std::string::npos);
  EXPECT_EQ(r.err, "tunevox-cli: " + path("other/vbr again.mp3") +
                       ": cannot open the file: No such file or directory; left out\n");
}

}  // namespace
