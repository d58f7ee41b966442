// Splitting configured command lines into words, and starting commands without a shell.
#include <string>
#include <vector>

#include "files_fixture.h"
#include "launch.h"

namespace {

using Words = std::vector<std::string>;

// Quotes and backslashes are removed while the pieces they touch stay one word: 'it'\''s' is a
// quoted it, an escaped quote and a quoted s, which join to it's. An empty pair of quotes standing
// alone still yields an empty word, but a blank line yields none.
TEST(SplitCommandLine, SplitsLikeAShellWithoutExpanding) {
  const struct {
    const char *line;
    Words words;
  } cases[] = {
      {"vlc --one-instance", {"vlc", "--one-instance"}},
      {"  vlc \t -q\n", {"vlc", "-q"}},
      {"\"/opt/My Player/play\" -q", {"/opt/My Player/play", "-q"}},
      {"a 'b c' \"d \\\"e\\\" \\$f \\x\" g\\ h", {"a", "b c", "d \"e\" $f \\x", "g h"}},
      {"a''b \"\" ''", {"ab", "", ""}},
      {"p 'it'\\''s'", {"p", "it's"}},
      {"x;rm -rf ~ $HOME `id` | y > z &", {"x;rm", "-rf", "~", "$HOME", "`id`", "|", "y", ">", "z", "&"}},
      {"a\\\nb", {"ab"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto &c : cases) {
    // Both outputs start filled, so a call that appended to them or left them untouched would
    // fail.
    Words words{"left over"};
    std::string error = "left over";
    EXPECT_TRUE(SplitCommandLine(c.line, words, error)) << c.line;
    EXPECT_EQ(words, c.words) << c.line;
    EXPECT_EQ(error, "") << c.line;
  }
}

TEST(SplitCommandLine, RefusesUnfinishedLines) {
  const struct {
    const char *line;
    const char *error;
  } cases[] = {
      {"player 'file", "a single quote is not closed"},
      {"player \"file", "a double quote is not closed"},
      {"player \"a\\\"", "a double quote is not closed"},
      {"player \\", "the command line ends with a backslash"},
  };
  // In the third case the backslash makes the second double quote part of the word, so the first
  // one is never closed.
  for (const auto &c : cases) {
    Words words{"left over"};
    std::string error;
    EXPECT_FALSE(SplitCommandLine(c.line, words, error)) << c.line;
    // A refused line leaves no partial words, not even the leading "player".
    EXPECT_TRUE(words.empty()) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

class Launch : public filestest::FilesTest {};

// Every argument arrives as the exact bytes given, whatever it holds.
TEST_F(Launch, ArgumentsArriveByteForByte) {
  const std::string calls = filestest::MakeDir(PathIn("calls"));
  const Words odd = {"a b", "\"q\"", "'s'", "$HOME", ";", "\\", "-x", "\xff\xfe not UTF-8", ""};
  // The script takes its first argument as the folder to record into; only what follows it shows
  // up in args.
  Words argv = {filestest::DataDir() + "/stand_in_record.sh", calls};
  argv.insert(argv.end(), odd.begin(), odd.end());

  EXPECT_GT(StartCommand(argv), 0);
  const std::vector<filestest::Call> started = filestest::WaitForCalls(calls, 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].args, odd);

  // RunCommand returns the exit code, so the program has ended and its record can be read without
  // waiting.
  EXPECT_EQ(RunCommand(argv), 0);
  const std::vector<filestest::Call> ran = filestest::ReadCalls(calls);
  // The record of the StartCommand call above is still in the folder, so this run is the second
  // entry.
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1].args, odd);
}

TEST_F(Launch, ExitCodesAndProgramsThatCannotStart) {
  EXPECT_EQ(RunCommand({"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(RunCommand({"true"}), 0);
  EXPECT_NE(RunCommand({PathIn("no such program")}), 0);
  // With no program to run, the two differ: RunCommand gives -1, since 0 is a successful exit,
  // while StartCommand gives 0, as a started command yields a positive number.
  EXPECT_EQ(RunCommand({}), -1);
  EXPECT_EQ(StartCommand({}), 0);
}

}  // namespace
