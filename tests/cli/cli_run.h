// Running tunevox-cli as a program from a test: in a folder, without a shell, with its output
// and its errors caught whole.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db_test_util.h"

extern char **environ;

namespace clitest {

struct Outcome {
  int status;
  std::string out, err;
};

inline std::string slurp(const std::string &path) {
  const std::vector<unsigned char> b = dbtest::read_bytes(path);
  return std::string(b.begin(), b.end());
}

// Runs the tool at `tool` with these arguments in the folder `folder`. `env` adds to (or
// replaces in) the tool's environment; `input` is its standard input.
inline Outcome RunTool(const char *tool, const std::string &folder, const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {}, const std::string &input = "/dev/null") {
  std::vector<char *> argv = {const_cast<char *>(tool)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string &mine : env)
      if (entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0) replaced = true;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char *> envp;
  for (std::string &e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const std::string out = folder + "/.out", err = folder + "/.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome r{-1, "", ""};
  if (posix_spawn(&pid, tool, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = slurp(out);
  r.err = slurp(err);
  unlink(out.c_str());
  unlink(err.c_str());
  return r;
}

}  // namespace clitest
