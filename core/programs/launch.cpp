/*
 * Splits a configured command line into words and runs programs from word lists through
 * posix_spawnp, with no shell between. The three ways to start one share Spawn and differ in who
 * collects the child: StartCommand puts its process id on a locked list, RunCommand blocks until
 * the end, and RunCommandUntil polls and hands the child to that list when told to stop. The list
 * is only worked off when StartCommand or RunCommandUntil is called, so an ended child stays a
 * zombie until then.
 */
#include "launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

extern char **environ;

// Walks the bytes once with a three-state machine; quotes switch state without ending the word, so
// a"b c"'' d gives the two words "ab c" and "d". The words gather in `out` and are swapped in only
// on success, which keeps `words` empty after a failure.
bool SplitCommandLine(const std::string &line, std::vector<std::string> &words, std::string &error) {
  words.clear();
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;  // a word is open, also an empty one made by "" or ''
  enum { PLAIN, SINGLE, DOUBLE } state = PLAIN;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    switch (state) {
      case PLAIN:
        if (c == ' ' || c == '\t' || c == '\n') {
          if (inWord) out.push_back(word);
          word.clear();
          inWord = false;
        } else if (c == '\'') {
          state = SINGLE;
          inWord = true;
        } else if (c == '"') {
          state = DOUBLE;
          inWord = true;
        } else if (c == '\\') {
          if (i + 1 == line.size()) {
            error = "the command line ends with a backslash";
            return false;
          }
          ++i;
          if (line[i] != '\n') {  // backslash-newline joins lines
            word += line[i];
            inWord = true;
          }
        } else {
          word += c;
          inWord = true;
        }
        break;
      case SINGLE:
        if (c == '\'')
          state = PLAIN;
        else
          word += c;
        break;
      case DOUBLE:
        if (c == '"') {
          // A backslash before any other character falls through to the last branch and stays in
          // the word: "a\b" in double quotes keeps all three characters.
          state = PLAIN;
        } else if (c == '\\' && i + 1 < line.size() &&
                   (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' ||
                    line[i + 1] == '`' || line[i + 1] == '\n')) {
          ++i;
          if (line[i] != '\n') word += line[i];
        } else {
          word += c;
        }
        break;
    }
  }
  if (state != PLAIN) {
    error = state == SINGLE ? "a single quote is not closed" : "a double quote is not closed";
    return false;
  }
  if (inWord) out.push_back(word);
  words.swap(out);
  error.clear();
  return true;
}

namespace {

// The NULL-terminated argument array posix_spawnp takes, pointing into `argv`: every word
// reaches the program byte for byte.
std::vector<char *> ArgumentArray(const std::vector<std::string> &argv) {
  // The pointers hold only while `argv` lives unchanged. The cast is there because posix_spawnp
  // wants char *const[], though it does not write to the strings.
  std::vector<char *> array;
  array.reserve(argv.size() + 1);
  for (const std::string &word : argv) array.push_back(const_cast<char *>(word.c_str()));
  array.push_back(nullptr);
  return array;
}

// Processes started without waiting, reaped once they end so that none stays a zombie. The
// window starts players from a thread of its own, so the list is guarded.
std::vector<pid_t> &Started() {
  static std::vector<pid_t> started;
  return started;
}
std::mutex &StartedLock() {
  static std::mutex lock;
  return lock;
}

// Takes the lock itself, so a caller must not hold it: the mutex is not recursive.
void ReapStarted() {
  std::lock_guard<std::mutex> guard(StartedLock());
  std::vector<pid_t> &started = Started();
  for (size_t i = 0; i < started.size();) {
    int status = 0;
    const pid_t done = ::waitpid(started[i], &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so the entry goes too. The last entry
    // fills the gap and `i` stays, so that the moved one is checked next.
    if (done == started[i] || (done < 0 && errno == ECHILD)) {
      started[i] = started.back();
      started.pop_back();
    } else {
      ++i;
    }
  }
}

// The exit code of an ended process, 128 + the signal's number when a signal ended it.
int ExitCode(const std::vector<std::string> &argv, int status, std::string *error) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (error) *error = argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
  return 128 + WTERMSIG(status);
}

pid_t Spawn(const std::vector<std::string> &argv, std::string *error) {
  std::vector<char *> array = ArgumentArray(argv);
  pid_t pid = 0;
  // The error number is the return value, not errno, hence strerror(code) below.
  const int code = ::posix_spawnp(&pid, array[0], nullptr, nullptr, array.data(), environ);
  if (code != 0) {
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(code);
    return 0;
  }
  return pid;
}

}  // namespace

long StartCommand(const std::vector<std::string> &argv, std::string *error) {
  ReapStarted();
  if (argv.empty()) {
    if (error) *error = "no program to start";
    return 0;
  }
  const pid_t pid = Spawn(argv, error);
  if (pid > 0) {
    std::lock_guard<std::mutex> guard(StartedLock());
    Started().push_back(pid);
  }
  return pid;
}

int RunCommand(const std::vector<std::string> &argv, std::string *error) {
  if (argv.empty()) {
    if (error) *error = "no program to run";
    return -1;
  }
  const pid_t pid = Spawn(argv, error);
  if (pid <= 0) return -1;
  int status = 0;
  pid_t done;
  // A signal handled during the wait interrupts it without the child having ended, so the wait is
  // repeated.
  while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done != pid) {
    if (error) *error = std::string("lost track of ") + argv[0] + ": " + std::strerror(errno);
    return -1;
  }
  return ExitCode(argv, status, error);
}

int RunCommandUntil(const std::vector<std::string> &argv, const std::function<bool()> &stop,
                    std::string *error) {
  if (argv.empty()) {
    if (error) *error = "no program to run";
    return -1;
  }
  ReapStarted();
  const pid_t pid = Spawn(argv, error);
  if (pid <= 0) return -1;
  for (;;) {
    int status = 0;
    // WNOHANG gives 0 while the child still runs, which passes both tests below and leads on to
    // `stop`.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitCode(argv, status, error);
    if (done < 0 && errno != EINTR) {
      if (error) *error = std::string("lost track of ") + argv[0] + ": " + std::strerror(errno);
      return -1;
    }
    // Asked only after the check above, so a command found ended returns its exit code even if
    // `stop` would now say yes. An empty `stop` means polling to the end.
    if (stop && stop()) {
      std::lock_guard<std::mutex> guard(StartedLock());
      Started().push_back(pid);  // reaped by a later start once it ended
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
