// tv_bench_store [N ...]
//
// Times the record store for N records (default: 10 000 and 100 000) of 200 to 400 bytes,
// keyed by file paths written in sorted order, in a store of block size 256:
//   - writing the N records with one index open;
//   - opening an index over them;
//   - a full scan whose predicate refuses every record;
//   - rewriting every tenth record with another length;
//   - deleting another tenth.
// Beside each figure: the time to read the whole store file sequentially, and for the writes
// the time to write the same number of blocks with one fflush per block, both measured in
// the same run. The index opening and the scan are measured in fresh processes (this
// program run with --read-only FILE), best of five, as a program that opens its store meets
// them. Then the growth of each figure from the smallest to the largest N, and the
// ratios the store is meant to keep. Works in a temporary folder it removes afterwards.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lego.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBlockSize = 256;
constexpr size_t kBlockBytes = kBlockSize + LEGO_BLOCK_HEADER_SIZE;
constexpr int kRounds = 5;

double seconds_of(const std::function<void()> &work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void *unpack(const unsigned char *bytes, uint32_t length) {
  char *text = static_cast<char *>(malloc(length + 1));
  memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}
int pack(const void *record, unsigned char **bytes) {
  const size_t length = strlen(static_cast<const char *>(record));
  *bytes = static_cast<unsigned char *>(malloc(length));
  memcpy(*bytes, record, length);
  return int(length);
}
void *get_key(const void *record) {
  const char *text = static_cast<const char *>(record);
  return strndup(text, size_t(strchr(text, '|') - text));
}
int compare(const void *a, const void *b) { return strcasecmp(static_cast<const char *>(a), static_cast<const char *>(b)); }
int refuse(void *, const void *) { return 1; }

// Record i: its path (in sorted order with i) and filler up to `length` bytes.
std::string record(size_t i, size_t length) {
  char path[96];
  snprintf(path, sizeof path, "/home/music/Artist %05zu/Album %03zu/%02zu - Track %07zu.mp3|", i / 120, i / 12 % 1000,
           i % 12 + 1, i);
  std::string text = path;
  while (text.size() < length) text += char('a' + text.size() % 26);
  text.resize(length);
  return text;
}
size_t first_length(size_t i) { return 200 + (i * 7919) % 201; }
size_t blocks_of(size_t length) { return (length + kBlockSize - 1) / kBlockSize; }

double read_file_seconds(const std::string &path) {
  static std::vector<unsigned char> buffer(size_t(1) << 20);
  return seconds_of([&] {
    FILE *file = fopen(path.c_str(), "rb");
    size_t total = 0;
    while (size_t got = fread(buffer.data(), 1, buffer.size(), file)) total += got;
    fclose(file);
    if (total == 0) fprintf(stderr, "empty store file\n");
  });
}

// Writes `blocks` blocks one after another, flushing after each.
// The baseline of a write figure: the same number of blocks, each with one positioned write
// as the store writes a block, then one sync, as a store session ends.
double write_blocks_seconds(const std::string &path, size_t blocks) {
  std::vector<unsigned char> block(kBlockBytes, 'b');
  const double seconds = seconds_of([&] {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (size_t i = 0; i < blocks; ++i)
      if (pwrite(fd, block.data(), block.size(), off_t(i * block.size())) != ssize_t(block.size())) perror("pwrite");
    fdatasync(fd);
    close(fd);
  });
  remove(path.c_str());
  return seconds;
}

struct ReadOnly {
  double index, scan, read_before_index, read_before_scan;
};

// Opens the store at `path`, times a full scan and then opening an index, each beside a
// sequential read of the file.
ReadOnly read_only(const std::string &path) {
  uint32_t block_size = kBlockSize;
  LEGO *store = lego_open(path.c_str(), "tuneVox store benchmark", &block_size, unpack, pack, free, LEGO_READ_ONLY,
                          nullptr, nullptr);
  if (!store) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    exit(1);
  }
  ReadOnly r{};
  r.read_before_scan = read_file_seconds(path);
  r.scan = seconds_of([&] {
    uint32_t scan = 0;
    if (lego_match(store, &scan, refuse, nullptr, LEGO_FIRST)) fprintf(stderr, "scan accepted a record\n");
  });
  r.read_before_index = read_file_seconds(path);
  LEGO_INDEX *index = nullptr;
  r.index = seconds_of([&] { index = lego_new_index(store, get_key, compare, free); });
  if (!index) fprintf(stderr, "no index\n");
  lego_free(store);
  return r;
}

std::string g_self;  // this program, to run read_only in a fresh process

ReadOnly read_only_in_child(const std::string &path) {
  const std::string command = "'" + g_self + "' --read-only '" + path + "'";
  FILE *child = popen(command.c_str(), "r");
  ReadOnly r{};
  if (!child || fscanf(child, "%lf %lf %lf %lf", &r.index, &r.scan, &r.read_before_index, &r.read_before_scan) != 4) {
    fprintf(stderr, "the measuring process failed\n");
    exit(1);
  }
  pclose(child);
  return r;
}

struct Figure {
  const char *name;
  double seconds;
  double read_seconds;
  double write_seconds;  // 0: not a write
};

std::vector<Figure> run(size_t n, const std::string &dir) {
  const std::string path = dir + "/bench.lgo", scratch = dir + "/baseline.bin";
  remove(path.c_str());
  std::vector<Figure> figures;
  uint32_t block_size = kBlockSize;
  LEGO *store = lego_new(path.c_str(), "tuneVox store benchmark", &block_size, unpack, pack, free);
  if (!store) {
    fprintf(stderr, "cannot create %s\n", path.c_str());
    exit(1);
  }
  LEGO_INDEX *index = lego_new_index(store, get_key, compare, free);

  std::vector<std::string> records(n);
  std::vector<uint32_t> bids(n, 0);
  size_t blocks = 0;
  for (size_t i = 0; i < n; ++i) {
    records[i] = record(i, first_length(i));
    blocks += blocks_of(records[i].size());
  }
  // Writes run in a session, as a scan runs them: one sync at its end, not one per record.
  double seconds = seconds_of([&] {
    lego_begin_session(store);
    for (size_t i = 0; i < n; ++i)
      if (!(lego_write(store, &bids[i], records[i].c_str()) & 0xFF)) fprintf(stderr, "write %zu failed\n", i);
    if (!(lego_end_session(store) & 0xFF)) fprintf(stderr, "session failed\n");
  });
  figures.push_back({"write N records, index open", seconds, read_file_seconds(path), write_blocks_seconds(scratch, blocks)});

  // The figures that only read are measured in fresh processes (best of a few), as a
  // program opening its store meets them: in this process the allocator still holds what the
  // writes above left, and that would be timed along with the store.
  ReadOnly best{1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < kRounds; ++round) {
    const ReadOnly r = read_only_in_child(path);
    best.index = std::min(best.index, r.index);
    best.scan = std::min(best.scan, r.scan);
    best.read_before_index = std::min(best.read_before_index, r.read_before_index);
    best.read_before_scan = std::min(best.read_before_scan, r.read_before_scan);
  }
  figures.push_back({"open an index", best.index, best.read_before_index, 0});
  figures.push_back({"full scan, nothing accepted", best.scan, best.read_before_scan, 0});

  // Every tenth record gets the length mirrored in 200..400: two blocks become one and back.
  blocks = 0;
  for (size_t i = 0; i < n; i += 10) {
    const std::string old = records[i];
    records[i] = record(i, 600 - first_length(i) + (first_length(i) == 300 ? 1 : 0));
    blocks += blocks_of(old.size()) + blocks_of(records[i].size());
  }
  seconds = seconds_of([&] {
    lego_begin_session(store);
    for (size_t i = 0; i < n; i += 10)
      if (!(lego_write(store, &bids[i], records[i].c_str()) & 0xFF)) fprintf(stderr, "rewrite %zu failed\n", i);
    lego_end_session(store);
  });
  figures.push_back({"rewrite 10% (other lengths)", seconds, read_file_seconds(path), write_blocks_seconds(scratch, blocks)});

  blocks = 0;
  for (size_t i = 5; i < n; i += 10) blocks += blocks_of(records[i].size());
  seconds = seconds_of([&] {
    lego_begin_session(store);
    for (size_t i = 5; i < n; i += 10)
      if (!(lego_delete(store, bids[i]) & 0xFF)) fprintf(stderr, "delete %zu failed\n", i);
    lego_end_session(store);
  });
  figures.push_back({"delete 10%", seconds, read_file_seconds(path), write_blocks_seconds(scratch, blocks)});

  // The index must still hold every record left.
  LEGO_CURSOR cursor{};
  size_t entries = 0;
  for (uint32_t bid = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_FIRST); bid;
       bid = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_NEXT))
    ++entries;
  if (entries != n - n / 10) fprintf(stderr, "index holds %zu entries, expected %zu\n", entries, n - n / 10);
  lego_free(store);
  remove(path.c_str());
  return figures;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--read-only") {
    const ReadOnly r = read_only(argv[2]);
    printf("%.9f %.9f %.9f %.9f\n", r.index, r.scan, r.read_before_index, r.read_before_scan);
    return 0;
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    perror("readlink");
    return 1;
  }
  self[length] = '\0';
  g_self = self;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(size_t(strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {10000, 100000};
  char pattern[] = "/tmp/tv-bench-store-XXXXXX";
  if (!mkdtemp(pattern)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;

  std::vector<std::vector<Figure>> all;
  for (size_t n : sizes) {
    all.push_back(run(n, dir));
    printf("\nN = %zu records of 200..400 bytes, block size %u\n", n, kBlockSize);
    printf("  %-30s %10s %14s %7s %14s %7s\n", "operation", "ms", "read file ms", "ratio", "write same ms", "ratio");
    for (const Figure &f : all.back()) {
      printf("  %-30s %10.1f %14.2f %7.1f", f.name, f.seconds * 1e3, f.read_seconds * 1e3, f.seconds / f.read_seconds);
      if (f.write_seconds > 0)
        printf(" %14.1f %7.2f\n", f.write_seconds * 1e3, f.seconds / f.write_seconds);
      else
        printf(" %14s %7s\n", "-", "-");
    }
  }
  rmdir(dir.c_str());

  int status = 0;
  if (all.size() >= 2) {
    const auto &small = all.front(), &large = all.back();
    const double scale = double(sizes.back()) / double(sizes.front());
    printf("\nGrowth from N = %zu to N = %zu (%.0fx the records; target: at most %.0fx)\n", sizes.front(),
           sizes.back(), scale, scale * 1.2);
    for (size_t i = 0; i < small.size(); ++i) {
      const double growth = large[i].seconds / small[i].seconds;
      const bool ok = growth <= scale * 1.2;
      printf("  %-30s %7.1fx %s\n", small[i].name, growth, ok ? "ok" : "OVER");
      if (!ok) status = 2;
    }
  }
  const auto &last = all.back();
  const double index_vs_scan = last[1].seconds / last[2].seconds;
  const double scan_vs_read = last[2].seconds / last[2].read_seconds;
  printf("\nAt N = %zu: opening an index / full scan = %.2f (target at most 2): %s\n", sizes.back(), index_vs_scan,
         index_vs_scan <= 2 ? "ok" : "OVER");
  printf("At N = %zu: full scan / reading the file = %.2f (target at most 4): %s\n", sizes.back(), scan_vs_read,
         scan_vs_read <= 4 ? "ok" : "OVER");
  if (index_vs_scan > 2 || scan_vs_read > 4) status = 2;
  return status;
}
