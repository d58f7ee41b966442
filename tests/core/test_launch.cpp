// Splitting configured command lines into words, and starting commands without a shell.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db_test_util.h"
#include "launch.h"
#include "stand_in_calls.h"

namespace {

using standin::Call;
using standin::ReadCalls;

// Waits (up to ten seconds) until `dir` holds `count` calls and returns them.
std::vector<Call> WaitForCalls(const std::string &dir, size_t count) {
  // A thousand rounds of 10 ms make the ten seconds. When they run out, the calls found so far are
  // returned, so the caller has to check the number itself.
  for (int i = 0; i < 1000 && ReadCalls(dir).size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ReadCalls(dir);
}

using Words = std::vector<std::string>;

TEST(SplitCommandLine, SplitsLikeAShellWithoutExpanding) {
  // In double quotes a backslash goes away before a quote or a dollar sign but stays before an x,
  // so \x keeps both characters. Empty quotes give an empty word when they stand alone and nothing
  // extra when joined to other text, as in a''b.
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
    // Both results start with old content to show that a successful split replaces the words and
    // clears the error.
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
  for (const auto &c : cases) {
    Words words{"left over"};
    std::string error;
    EXPECT_FALSE(SplitCommandLine(c.line, words, error)) << c.line;
    // After a refusal no words are left, not even the complete ones before the unfinished part, so
    // a caller cannot start half a command.
    EXPECT_TRUE(words.empty()) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

class Launch : public dbtest::ScratchTest {};

// Every argument arrives as the exact bytes given, whatever it holds.
TEST_F(Launch, ArgumentsArriveByteForByte) {
  const std::string calls = path("calls");
  ASSERT_EQ(::mkdir(calls.c_str(), 0777), 0);
  const Words odd = {"a b", "\"q\"", "'s'", "$HOME", ";", "\\", "-x", "\xff\xfe not UTF-8", ""};
  Words argv = {std::string(TV_STAND_INS) + "/stand_in_record.sh", calls};
  argv.insert(argv.end(), odd.begin(), odd.end());

  // StartCommand returns without waiting for the command, so its call has to be waited for.
  // RunCommand below returns after the end, and the calls can be read at once.
  EXPECT_GT(StartCommand(argv), 0);
  const std::vector<Call> started = WaitForCalls(calls, 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].args, odd);

  EXPECT_EQ(RunCommand(argv), 0);
  const std::vector<Call> ran = ReadCalls(calls);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1].args, odd);
}

TEST_F(Launch, ExitCodesAndProgramsThatCannotStart) {
  EXPECT_EQ(RunCommand({"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(RunCommand({"true"}), 0);
  std::string error;
  EXPECT_EQ(RunCommand({path("no such program")}, &error), -1);
  EXPECT_EQ(error, "cannot start " + path("no such program") + ": No such file or directory");
  // The two report a failed start differently: StartCommand returns 0, as it otherwise gives a
  // process number, and RunCommand returns -1, as 0 is a good exit code.
  EXPECT_EQ(StartCommand({path("no such program")}, &error), 0);
  // A command ended by a signal gives 128 plus its number, here 143 for SIGTERM, as a shell would
  // report it.
  EXPECT_EQ(RunCommand({"sh", "-c", "kill -TERM $$"}, &error), 128 + 15);
  EXPECT_EQ(error, "sh was ended by signal 15");
  EXPECT_EQ(RunCommand({}), -1);
  EXPECT_EQ(StartCommand({}), 0);
}

// A wait that is stopped ends at once and leaves the command running; an unstopped one is a
// RunCommand.
TEST_F(Launch, AWaitCanBeStopped) {
  std::string error;
  EXPECT_EQ(RunCommandUntil({"sh", "-c", "exit 5"}, [] { return false; }, &error), 5);
  EXPECT_EQ(RunCommandUntil({"/no/such/program"}, nullptr, &error), -1);
  EXPECT_EQ(error, "cannot start /no/such/program: No such file or directory");
  const std::string mark = path("started");
  int asked = 0;
  // The shell writes its process number to a temporary file and renames it, so the mark never
  // appears half written. The exec keeps that number for the sleep, which is therefore the process
  // checked below.
  EXPECT_EQ(RunCommandUntil({"sh", "-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 60", mark},
                            [&] { ++asked; return ::access(mark.c_str(), F_OK) == 0; }, &error),
            -2);
  EXPECT_GT(asked, 0);
  std::ifstream in(mark);
  long pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 is not delivered; the call only tells whether the process exists.
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "the command goes on";
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Started commands do not stay behind as zombies once they ended: a later start reaps them.
TEST_F(Launch, StartedCommandsAreReaped) {
  const long first = StartCommand({"true"});
  ASSERT_GT(first, 0);
  // Gives the first command time to end, so that the second start finds it ready to be reaped.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_GT(StartCommand({"true"}), 0);
  // Signal 0 still succeeds for a zombie, so the failure shows that the process was really reaped.
  EXPECT_EQ(::kill(static_cast<pid_t>(first), 0), -1);  // gone, not a zombie
}

}  // namespace
