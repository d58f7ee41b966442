// tunevox-cli history run as a program on journals as the disk and other hands leave them: the
// batches of a newer version and damaged records in its list, the paths of a batch, the repair,
// and what it says of a journal it cannot use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "db_test_util.h"
#include "journal_bytes.h"
#include "trash_aside.h"

extern char **environ;

namespace {

using namespace dbtest;
using namespace clitest;
using namespace journaltest;

void spill(const std::string &path, const std::string &text) {
  write_bytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// Each line of `history` without its time (the second field).
std::string WithoutTimes(const std::string &listing) {
  std::string out;
  for (size_t at = 0; at < listing.size();) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    const size_t first = line.find('\t'), second = first == std::string::npos ? first : line.find('\t', first + 1);
    out += (second == std::string::npos ? line : line.substr(0, first) + line.substr(second)) + "\n";
    at = end + 1;
  }
  return out;
}

class CliHistory : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ASSERT_TRUE(trashaside::kSet);
    song_ = put("cbr-mpeg1-44k-joint.mp3", "music/a.mp3");
    ASSERT_EQ(run({"scan", "music"}).status, 0);
  }
  // Runs the tool in the scratch folder, without a shell.
  Outcome run(const std::vector<std::string> &args) { return RunTool(TV_CLI, root_, args); }
  // An edit of the title written into the file: one batch.
  void Write(const std::string &title) {
    ASSERT_EQ(run({"edit", song_, "--title", title}).status, 0);
    ASSERT_EQ(run({"write", "--all"}).out, "1 tag written\n");
  }
  std::string journal() const { return path("id3db.history"); }

  std::string song_;
};

TEST_F(CliHistory, ListsBatchesOfANewerVersionAndDamagedRecordsAndRepairsTheJournal) {
  for (const char *title : {"One", "Two", "Three", "Four"}) Write(title);
  std::string bytes = slurp(journal());
  const std::vector<Span> records = Records(bytes);
  // Each write: its record, then the one that says it ended.
  ASSERT_EQ(records.size(), 8u);
  std::string second = PayloadOf(bytes, records[2]);
  second[29] = 9;  // a change of a kind this version does not know
  bytes[records[4].offset + 50] ^= 4;
  bytes = bytes.substr(0, records[2].offset) + Record(second) + bytes.substr(records[3].offset);
  spill(journal(), bytes);
  const std::string damaged = "damaged record at offset " + std::to_string(records[4].offset) + "\n";

  const Outcome listed = run({"history"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // Batch 3 is known by its ending record alone: its changes were in the damaged part.
  EXPECT_EQ(WithoutTimes(listed.out), "4\twrite\t1 file\tcan be undone\n3\twrite\t0 files\tcannot be undone\n" + damaged +
                                          "2\twrite\t? files\tmade by a newer tuneVox\n"
                                          "1\twrite\t1 file\tcan be undone\n");
  const Outcome json = run({"history", "--json"});
  EXPECT_NE(json.out.find("\"operation\":\"write\",\"files\":null,\"undoable\":false,\"newer\":true}\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\n{\"damaged\":true,\"offset\":" + std::to_string(records[4].offset) + "}\n"),
            std::string::npos)
      << json.out;
  const Outcome files = run({"history", "--files", "2"});
  EXPECT_EQ(files.status, 1);
  EXPECT_EQ(files.err, "tunevox-cli: batch 2 was made by a newer tuneVox: its changes cannot be read here\n");

  // The next write goes after every record: the damaged one and the newer one stay listed.
  Write("Five");
  EXPECT_EQ(slurp(journal()).compare(0, bytes.size(), bytes), 0);
  EXPECT_EQ(WithoutTimes(run({"history", "--limit", "3"}).out), "5\twrite\t1 file\tcan be undone\n"
                                                                "4\twrite\t1 file\tcan be undone\n"
                                                                "3\twrite\t0 files\tcannot be undone\n");
  const Outcome repaired = run({"history", "--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_EQ(repaired.out, "history repaired: 9 records kept, 1 damaged part left out\n");
  EXPECT_EQ(WithoutTimes(run({"history"}).out), "5\twrite\t1 file\tcan be undone\n"
                                                "4\twrite\t1 file\tcan be undone\n"
                                                "3\twrite\t0 files\tcannot be undone\n"
                                                "2\twrite\t? files\tmade by a newer tuneVox\n"
                                                "1\twrite\t1 file\tcan be undone\n");
}

TEST_F(CliHistory, FilesListsThePathsABatchTouched) {
  Write("One");
  ASSERT_EQ(run({"move", "--rename", "--pattern", "%t", song_}).status, 0);
  const std::string moved = path("music/One.mp3");
  ASSERT_EQ(access(moved.c_str(), F_OK), 0);
  EXPECT_EQ(run({"history", "--files", "1"}).out, "tag\t" + song_ + "\n");
  EXPECT_EQ(run({"history", "--files", "2"}).out, "move\t" + song_ + "\t" + moved + "\n");
  const Outcome json = run({"history", "--json", "--files"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"operation\":\"move\",\"files\":[{\"kind\":\"move\",\"path\":\"" + song_ + "\",\"to\":\"" +
                          moved + "\"}],\"file_count\":1,\"undoable\":true}\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"operation\":\"write\",\"files\":[{\"kind\":\"tag\",\"path\":\"" + song_ +
                          "\"}],\"file_count\":1,\"undoable\":true}\n"),
            std::string::npos)
      << json.out;
  const Outcome one = run({"history", "--json", "--files", "1"});
  EXPECT_EQ(one.out.find('\n') + 1, one.out.size());  // batch 1 alone
  EXPECT_EQ(one.out.compare(0, 11, "{\"batch\":1,"), 0) << one.out;
  // Without --files the count stays where it was.
  EXPECT_NE(run({"history", "--json"}).out.find("\"operation\":\"move\",\"files\":1,\"undoable\":true}\n"),
            std::string::npos);

  const Outcome missing = run({"history", "--files", "9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tunevox-cli: no batch 9 in the history\n");
  const Outcome bare = run({"history", "--files"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.err, "tunevox-cli: history: --files needs BATCH, or --json\nTry 'tunevox-cli --help'.\n");
}

// A journal the tool cannot use is refused by every command that needs it, with the way out.
TEST_F(CliHistory, AJournalItCannotUseSaysHowToRecover) {
  Write("One");
  Write("Two");
  const std::string good = slurp(journal());
  const std::string damaged_header =
      "tunevox-cli: the history file's header is damaged: tunevox-cli history --repair keeps every record that "
      "reads, tunevox-cli history --clear empties it\n";
  const std::string other_store =
      "tunevox-cli: the history file belongs to another database (it was made beside another store file): "
      "tunevox-cli history --clear empties it\n";
  std::string bad = good;
  bad[2] = 'X';
  spill(journal(), bad);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"history"}, {"undo"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, damaged_header) << args[0];
  }
  ASSERT_EQ(run({"edit", song_, "--title", "Three"}).status, 0);
  const std::string tagged = slurp(song_);
  const Outcome write = run({"write", "--all"});
  EXPECT_EQ(write.status, 1);
  EXPECT_NE(write.err.find("nothing written: the history file's header is damaged"), std::string::npos) << write.err;
  EXPECT_EQ(slurp(song_), tagged);
  EXPECT_EQ(slurp(journal()), bad);
  EXPECT_EQ(run({"history", "--repair"}).out, "history repaired: 4 records kept, 0 damaged parts left out\n");
  EXPECT_EQ(slurp(journal()), good);

  // Beside another database: refused until cleared.
  const std::string other = path("other");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(run({"--db", "other/id3db.lgo", "scan", "music"}).status, 0);
  spill(other + "/id3db.history", good);
  const Outcome refused = run({"--db", "other/id3db.lgo", "history"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, other_store);
  EXPECT_EQ(run({"--db", "other/id3db.lgo", "history", "--repair"}).err, other_store);
  EXPECT_EQ(run({"--db", "other/id3db.lgo", "history", "--clear"}).out, "history cleared\n");
  EXPECT_EQ(run({"--db", "other/id3db.lgo", "history"}).out, "");
}

}  // namespace
