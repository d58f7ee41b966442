// tv_bench_tags [DIR] [ROUNDS]
//
// Times reading the ID3v1 tag and the stream facts of every .mp3 file under DIR (by default a
// fresh tree of 10 000 files made like tv_gen_tree's, removed afterwards), beside a baseline
// measured in the same run: a plain loop that opens each file, reads its first 4096 and last
// 128 bytes and closes it. The three loops run one after the other, ROUNDS times (default 7)
// after one untimed warm-up round; the medians and their ratios to the baseline are printed.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ideal3.h"

int tv_gen_tree(const char *outdir, long count, uint64_t seed);  // gen_tree.cpp

namespace {

bool ends_with_mp3(const char *name) {
  const size_t n = std::strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".mp3") == 0;
}

void collect(const std::string &dir, std::vector<std::string> &out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> subdirs;
  while (const dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      subdirs.push_back(path);
    else if (S_ISREG(st.st_mode) && ends_with_mp3(e->d_name))
      out.push_back(path);
  }
  closedir(d);
  for (const std::string &s : subdirs) collect(s, out);
}

// The baseline: what any reader of tag and stream must at least do.
uint64_t plain_reads(const std::vector<std::string> &files) {
  uint64_t sum = 0;
  unsigned char head[4096], tail[128];
  for (const std::string &f : files) {
    const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t h = read(fd, head, sizeof head);
    ssize_t t = -1;
    if (lseek(fd, -128, SEEK_END) >= 0) t = read(fd, tail, sizeof tail);
    close(fd);
    if (h > 0) sum += head[0];
    if (t == 128) sum += tail[127];
  }
  return sum;
}

uint64_t one_opening(const std::vector<std::string> &files) {
  uint64_t sum = 0;
  for (const std::string &f : files) {
    IDEAL3_ID3V1 tag;
    IDEAL3_MPEG_INFO info;
    int tr = 0, ir = 0;
    if (IDeal3_read_file(f.c_str(), &tag, &tr, &info, &ir, 0) == 0) sum += info.frames + tag.genre;
  }
  return sum;
}

uint64_t two_readers(const std::vector<std::string> &files) {
  uint64_t sum = 0;
  for (const std::string &f : files) {
    IDEAL3_ID3V1 tag;
    IDEAL3_MPEG_INFO info;
    if (IDeal3_read_ID3v1(f.c_str(), &tag) >= 0) sum += tag.genre;
    if (IDeal3_read_MPEG_info(f.c_str(), &info, 0) == 0) sum += info.frames;
  }
  return sum;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir;
  std::string made;  // a tree this run made, removed at the end
  int rounds = 7;
  if (argc > 1 && std::strcmp(argv[1], "-") != 0) {
    dir = argv[1];
  } else {
    char tmpl[] = "/tmp/tv_bench_tags_XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("tv_bench_tags: mkdtemp");
      return 1;
    }
    made = dir = tmpl;
    std::printf("making 10000 files in %s\n", dir.c_str());
    if (tv_gen_tree(dir.c_str(), 10000, 1) != 0) return 1;
  }
  if (argc > 2) rounds = std::max(1, std::atoi(argv[2]));

  std::vector<std::string> files;
  collect(dir, files);
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "tv_bench_tags: no .mp3 files under %s\n", dir.c_str());
    return 1;
  }

  struct Loop {
    const char *name;
    std::function<uint64_t(const std::vector<std::string> &)> run;
    std::vector<double> ms;
    uint64_t check = 0;
  };
  std::vector<Loop> loops = {
      {"baseline: open, read 4096 + last 128, close", plain_reads, {}, 0},
      {"IDeal3_read_file", one_opening, {}, 0},
      {"IDeal3_read_ID3v1 + IDeal3_read_MPEG_info", two_readers, {}, 0},
  };
  for (Loop &l : loops) l.check = l.run(files);  // warm-up: files in the page cache
  for (int r = 0; r < rounds; ++r) {
    for (Loop &l : loops) {
      const auto t0 = std::chrono::steady_clock::now();
      const uint64_t check = l.run(files);
      const auto t1 = std::chrono::steady_clock::now();
      if (check != l.check)
        std::fprintf(stderr, "tv_bench_tags: %s gave different results\n", l.name);
      l.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }

  const double base = median(loops[0].ms);
  std::printf("%zu files, %d rounds, medians:\n", files.size(), rounds);
  for (const Loop &l : loops) {
    const double m = median(l.ms);
    std::printf("  %-45s %9.2f ms  %7.2f us/file  x%.2f of baseline\n", l.name, m,
                m * 1000 / static_cast<double>(files.size()), m / base);
  }
  const double ratio = median(loops[1].ms) / base;
  std::printf("IDeal3_read_file / baseline = %.2f (target: at most 1.50) %s\n", ratio,
              ratio <= 1.5 ? "ok" : "OVER TARGET");

  if (!made.empty()) {
    nftw(
        made.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  return 0;
}
