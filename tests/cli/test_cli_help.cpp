// tunevox-cli's help: the whole usage, one command's part of it, and the errors of asking for
// a command that does not exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "db_test_util.h"

namespace {

using namespace dbtest;
using namespace clitest;

const char kScanBlock[] =
    "  scan [--full] FOLDER bring the database in step with FOLDER and everything below it:\n"
    "                       read and store every .mp3 file (edits not yet written are kept;\n"
    "                       a file unchanged since the last complete scan is not read again,\n"
    "                       unless --full), then drop the tracks whose files are gone from\n"
    "                       folders it could list; files left out are listed on standard\n"
    "                       error with the reason;\n"
    "                       Ctrl-C stops it, keeping what was stored (exit status 130, 143\n"
    "                       for SIGTERM)\n";

const char kPendingBlock[] =
    "  pending [--json]     list the tracks edited but not yet written into their files,\n"
    "                       as search lists them\n";

const char kPatterns[] =
    "\n"
    "PATTERNS: %a artist, %t title, %l album, %n track, %N track with two digits,\n"
    "  %y year, %c comment, %% a percent sign, %* (tag-from-name) a part that gives no\n"
    "  field; '/' separates folders; the .mp3 ending is not part of a pattern.\n";

const char kTagFromNameBlock[] =
    "  tag-from-name PATTERN [--dry-run] [--json] PATH... | --all\n"
    "                       read tags out of the end of each path (see PATTERNS): every\n"
    "                       field the pattern names becomes an edit; a path it does not\n"
    "                       match is named on standard error and changes nothing\n";

const char kHelpBlock[] =
    "  help [COMMAND]       show this text, or only COMMAND's part of it (as\n"
    "                       COMMAND --help does)\n";

class CliHelp : public ScratchTest {
 protected:
  // Runs the tool with a settings file whose tag character set is unknown: help must read no
  // setting (and no database) to answer.
  Outcome run(const std::vector<std::string> &args) {
    write_bytes(path(".tunevox"), {'T', 'a', 'g', 'C', 'h', 'a', 'r', 's', 'e', 't', '=', 'x', '\n'});
    return RunTool(TV_CLI, root_, args, {"HOME=" + root_});
  }
  bool db_exists() const { return access(path(ID3DB_FILE_NAME).c_str(), F_OK) == 0; }
};

TEST_F(CliHelp, ACommandsHelpIsItsBlockOfTheUsage) {
  const struct {
    const char *command;
    std::string text;
  } cases[] = {
      {"scan", kScanBlock},
      {"pending", kPendingBlock},
      {"tag-from-name", std::string(kTagFromNameBlock) + kPatterns},  // names the patterns: they follow
      {"help", kHelpBlock},
  };
  for (const auto &c : cases) {
    const std::vector<std::vector<std::string>> asked = {
        {"help", c.command},
        {c.command, "--help"},
        {"--db", "elsewhere.lgo", c.command, "--json", "--help", "x"},  // --help wins over the rest
    };
    for (const std::vector<std::string> &args : asked) {
      const Outcome r = run(args);
      EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
      EXPECT_EQ(r.out, c.text) << args[0] << " " << args[1];
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_FALSE(db_exists());
}

// The whole usage is made of the commands' blocks: every block a command's help prints stands
// in it, one after the other, in the order of the commands.
TEST_F(CliHelp, TheWholeUsageIsTheCommandsBlocksInOrder) {
  const Outcome whole = run({"--help"});
  ASSERT_EQ(whole.status, 0);
  EXPECT_EQ(run({"help"}).out, whole.out);

  const std::string start = "\ncommands:\n", end = "\n\nPATTERNS:";
  const size_t from = whole.out.find(start), to = whole.out.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string commands = whole.out.substr(from + start.size(), to + 1 - from - start.size());

  std::string joined;
  std::vector<std::string> names;
  size_t line = 0;
  while (line < commands.size()) {
    const size_t next = commands.find('\n', line) + 1;
    // A block starts with "  NAME"; a second line of the same NAME's synopsis stays in it.
    if (commands.compare(line, 2, "  ") == 0 && commands[line + 2] != ' ') {
      const std::string name = commands.substr(line + 2, commands.find(' ', line + 2) - line - 2);
      if (names.empty() || names.back() != name) {
        names.push_back(name);
        const Outcome one = run({"help", name});
        EXPECT_EQ(one.status, 0) << name;
        // The patterns' paragraph a block brings along is not part of the block.
        std::string block = one.out;
        const size_t patterns = block.rfind(kPatterns);
        if (patterns != std::string::npos && patterns + sizeof kPatterns - 1 == block.size()) block.resize(patterns);
        joined += block;
      }
    }
    line = next;
  }
  EXPECT_EQ(joined, commands);
  EXPECT_EQ(names.front(), "scan");
  EXPECT_EQ(names.back(), "help");
}

TEST_F(CliHelp, HelpOfAnUnknownCommandIsAUsageError) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"help", "frobnicate"}, "tunevox-cli: help: unknown command 'frobnicate'"},
      {{"help", "--json"}, "tunevox-cli: help: unknown command '--json'"},
      {{"help", "scan", "search"}, "tunevox-cli: help: too many arguments"},
      {{"frobnicate", "--help"}, "tunevox-cli: unknown command 'frobnicate'"},
      {{"Scan", "--help"}, "tunevox-cli: unknown command 'Scan'"},
  };
  for (const auto &c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "\nTry 'tunevox-cli --help'.\n");
  }
  EXPECT_FALSE(db_exists());
}

// After "--", "--help" is an argument like any other: here a pattern, searched for in a
// database that is not there.
TEST_F(CliHelp, HelpAfterTheEndOfOptionsIsAnArgument) {
  const Outcome r = run({"--tag-charset", "latin1", "search", "--", "--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no database"), std::string::npos) << r.err;
}

}  // namespace
