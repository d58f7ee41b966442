// tv_bench_verify TREE WORKDIR CLI
//
// Checking the audio of a collection, on the .mp3 files below TREE scanned by the tool CLI into
// a database under WORKDIR, on the cores the process may run on (pin it with taskset):
//   - `CLI verify --all` with no kept results beside the read limit: one reader per core
//     reading every file whole (target <= 1.5x);
//   - `CLI verify --decode` with no kept results beside `mpg123 -t` (decoding to nothing) over
//     the same files spread over as many processes as cores (target <= 1.2x), both on the first
//     1000 files (by path): decoding every file takes minutes a core;
//   - a second `CLI verify --all` of the unchanged files beside the first (target <= 0.1x).
// Each figure is the best of three runs; bench/run_verify.sh makes a tree and runs both pinnings.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

pid_t Spawn(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs the commands at once and waits for all: the wall time, or -1 when one could not run or
// ended with a status above `most`.
double RunAll(const std::vector<std::vector<std::string>> &commands, int most) {
  const Clock::time_point start = Clock::now();
  std::vector<pid_t> pids;
  for (const auto &c : commands) pids.push_back(Spawn(c));
  bool ok = true;
  for (pid_t pid : pids) {
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > most) ok = false;
  }
  const double took = Seconds(start);
  return ok ? took : -1;
}

template <typename F>
double BestOf3(F run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double t = run();
    if (t < 0) return -1;
    best = std::min(best, t);
  }
  return best;
}

// One reader per core, each reading whole files until none is left.
double ReadLimit(const std::vector<std::string> &files, unsigned cores) {
  const Clock::time_point start = Clock::now();
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < cores; ++t)
    readers.emplace_back([&] {
      std::vector<char> buffer(1 << 20);
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        const int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t got;
        off_t at = 0;
        while ((got = pread(fd, buffer.data(), buffer.size(), at)) > 0) {
          at += got;
          bytes += static_cast<uint64_t>(got);
        }
        close(fd);
      }
    });
  for (std::thread &t : readers) t.join();
  return Seconds(start);
}

const char *Met(bool met) { return met ? "met" : "NOT met"; }

void Line(const char *what, double figure, double baseline, double target) {
  const double ratio = figure / baseline;
  std::printf("  %-44s %8.3f s   baseline %8.3f s   %5.2fx (target <= %.2fx) %s\n", what, figure, baseline, ratio,
              target, Met(ratio <= target));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tv_bench_verify TREE WORKDIR CLI\n");
    return 2;
  }
  const std::string tree = argv[1], work = argv[2], cli = argv[3], db = work + "/id3db.lgo",
                    kept = work + "/id3db.checks";
  std::vector<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(tree))
    if (entry.is_regular_file() && entry.path().extension() == ".mp3") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  cpu_set_t set;
  CPU_ZERO(&set);
  const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
  if (RunAll({{cli, "--db", db, "scan", tree}}, 0) < 0) {
    std::fprintf(stderr, "tv_bench_verify: the scan of %s failed\n", tree.c_str());
    return 1;
  }
  uint64_t total = 0;
  for (const std::string &f : files) total += fs::file_size(f);
  std::printf("tv_bench_verify: %zu files, %.1f MB, %u cores\n", files.size(), total / 1e6, cores);

  ReadLimit(files, cores);  // the page cache warmed
  const double limit = BestOf3([&] { return ReadLimit(files, cores); });
  const double first = BestOf3([&] {
    fs::remove(kept);
    return RunAll({{cli, "--db", db, "verify", "--all"}}, 1);
  });
  const double second = BestOf3([&] { return RunAll({{cli, "--db", db, "verify", "--all"}}, 1); });
  const size_t decoding = std::min<size_t>(files.size(), 1000);
  std::vector<std::vector<std::string>> decoders(cores, std::vector<std::string>{"mpg123", "-q", "-t"});
  std::vector<std::string> verify_decode = {cli, "--db", db, "verify", "--decode"};
  for (size_t i = 0; i < decoding; ++i) {
    decoders[i % cores].push_back(files[i]);
    verify_decode.push_back(files[i]);
  }
  // One run each: decoding is long enough to need no best of three.
  const double mpg123 = RunAll(decoders, 255);
  fs::remove(kept);
  const double decoded = RunAll({verify_decode}, 1);
  if (limit < 0 || first < 0 || second < 0 || mpg123 < 0 || decoded < 0) {
    std::fprintf(stderr, "tv_bench_verify: a run failed\n");
    return 1;
  }
  Line("verify --all (read limit)", first, limit, 1.5);
  Line("verify --decode, 1000 files (mpg123 -t, every core)", decoded, mpg123, 1.2);
  Line("verify --all again, unchanged (the first)", second, first, 0.1);
  return 0;
}
