// Running the real tool for the kill sweeps: a run that is killed once it has come to the
// user's files, and the newest batch of the history.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sweep {

// Runs `cli --db store ARGS...` with its output thrown away. With `changed` given, polls it
// every `poll` until it says the run has come to the files, then kills the tool with SIGKILL
// after `kill_after` milliseconds (never, when negative); `*phase` (may be null) receives the
// time from that change to the tool's end. Returns the time the tool ran, in milliseconds.
inline double RunTool(const std::string &cli, const std::string &store, const std::vector<std::string> &args,
                      const std::function<bool()> &changed, std::chrono::microseconds poll, double kill_after,
                      double *phase) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> argv = {const_cast<char *>(cli.c_str()), const_cast<char *>("--db"),
                                const_cast<char *>(store.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(cli.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  auto changed_at = std::chrono::steady_clock::now();
  if (changed) {
    bool seen = false;
    while (!seen && !ended) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      seen = changed();
      if (!seen) std::this_thread::sleep_for(poll);
    }
    changed_at = std::chrono::steady_clock::now();
    if (!ended && kill_after >= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(kill_after * 1000)));
      kill(pid, SIGKILL);
    }
  }
  if (!ended) waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (phase) *phase = std::chrono::duration<double, std::milli>(end - changed_at).count();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The number of the newest batch of the history, as `history --json --limit 1` says it.
inline std::string NewestBatch(const std::string &cli, const std::string &store) {
  const std::string command = "'" + cli + "' --db '" + store + "' history --json --limit 1";
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  const size_t at = out.find("\"batch\":");
  return at == std::string::npos ? "" : std::to_string(std::atoll(out.c_str() + at + 8));
}

}  // namespace sweep
