// tv_bench_fields TREE WORKDIR CLI
//
// The views over a whole collection, on the tracks of TREE (made by tv_gen_tree) scanned by the
// tool CLI into a database under WORKDIR:
//   - export: `CLI export --format m3u8 .` to a file beside the baseline `CLI search .` to a
//     file (target <= 1.5x), each the best of three runs;
//   - search as you type: a title typed a key at a time, each key a whole search through
//     SearchTracks (the call the window makes; the first 1000 tracks by path, the window's
//     default row limit, and again with no limit), beside one search alone: a whole pass of
//     id3db_search in the store's order that copies every match (target <= 0.2 s a key).
// Run it pinned (taskset) to measure a given number of cores; bench/run_fields.sh does both.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "search.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the tool with standard output into `out`; the wall time, or -1 when it failed.
double RunTool(const std::string &cli, const std::vector<std::string> &args, const std::string &out) {
  std::vector<char *> argv = {const_cast<char *>(cli.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  int status = -1;
  if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  const double took = Seconds(start);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double BestOf3(const std::string &cli, const std::vector<std::string> &args, const std::string &out) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double t = RunTool(cli, args, out);
    if (t < 0) return -1;
    best = std::min(best, t);
  }
  return best;
}

const char *Met(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tv_bench_fields TREE WORKDIR CLI\n");
    return 2;
  }
  const std::string tree = argv[1], work = argv[2], cli = argv[3], db = work + "/id3db.lgo";
  if (RunTool(cli, {"--db", db, "scan", tree}, "/dev/null") < 0) {
    std::fprintf(stderr, "tv_bench_fields: the scan of %s failed\n", tree.c_str());
    return 1;
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("tv_bench_fields: %s (%ld cores online; pinning is the caller's)\n", tree.c_str(), cores);

  const double search = BestOf3(cli, {"--db", db, "search", "."}, work + "/search.txt");
  const double exported = BestOf3(cli, {"--db", db, "export", "--format", "m3u8", "."}, work + "/list.m3u8");
  if (search < 0 || exported < 0) {
    std::fprintf(stderr, "tv_bench_fields: a run of the tool failed\n");
    return 1;
  }
  std::printf("export m3u8:   baseline search . to a file %.3f s, export %.3f s = %.2fx (target <= 1.5x): %s\n",
              search, exported, exported / search, Met(exported <= 1.5 * search));

  ID3DB *d = id3db_open(db.c_str(), ID3DB_INDEX_FILE);
  if (!d) {
    std::fprintf(stderr, "tv_bench_fields: cannot open %s\n", db.c_str());
    return 1;
  }
  const int fields = ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN;
  // One search alone: one whole pass over the store through id3db_search, in the store's
  // order, each match counted and copied (what a search costs before any order is made).
  double alone = 1e9;
  long alone_found = 0;
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point start = Clock::now();
    std::vector<ID3DB_ITEM> found;
    alone_found = id3db_search(
        d, "title", fields, -1,
        [](void *user, const ID3DB_ITEM *t) -> int {
          static_cast<std::vector<ID3DB_ITEM> *>(user)->push_back(*t);
          return -1;
        },
        &found);
    alone = std::min(alone, Seconds(start));
  }
  const std::string typed = "Title 0042-07";
  for (const long limit : {1000L, -1L}) {
    double worst = 0;
    std::printf("search as you type (limit %s), baseline one search alone %.3f s (%ld tracks):\n",
                limit < 0 ? "none" : "1000", alone, alone_found);
    for (size_t n = 1; n <= typed.size(); ++n) {
      const std::string pattern = typed.substr(0, n);
      SearchResult result;
      const Clock::time_point start = Clock::now();
      const Status status = SearchTracks(d, pattern, fields, limit, &result);
      const double took = Seconds(start);
      worst = std::max(worst, took);
      std::printf("  %-14s %.3f s  %ld matched%s\n", ("'" + pattern + "'").c_str(), took, result.matched,
                  status.ok() ? "" : " (failed)");
    }
    std::printf("  slowest key %.3f s (target <= 0.2 s): %s\n", worst, Met(worst <= 0.2));
  }
  id3db_close(d);
  return 0;
}
