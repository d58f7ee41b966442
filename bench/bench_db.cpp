// tv_bench_db TREE WORKDIR
//
// Times the track database on a tree made by tv_gen_tree, each figure beside a baseline
// measured in the same run:
//   - a scan into an empty database with a reader per core, against a loop that reads each
//     file's first 4096 and last 128 bytes on a thread per core (each walking its share of the
//     top folders), and that loop against the same loop on one thread;
//   - the same scan again, nothing changed: the rescan reads no file (the last complete scan's
//     start and the files' sizes and ctimes tell it none changed), beside the first scan and
//     beside a full rescan that reads every file;
//   - a rescan after the tags of 1% of the files were rewritten (same size), beside the first
//     scan, with the count of tracks whose stored form changed (exactly those files);
//   - run as root: the scan, the rescan and a `find -printf '%s %C@'` walk of the tree each
//     from a cold page cache (dropped before each);
//   - both with one reader, against the one-thread loop, with a breakdown of where the time goes;
//   - the peak memory of a process that scans the tree and scans it again;
//   - a search that matches nothing and one that matches about 1% of the tracks, against a
//     loop that reads the store file and runs the compiled pattern over the four fields; each
//     also with the tags read as Windows-1251, beside the same search with the default set;
//   - opening the database with its index, and the peak memory of a process that does only
//     that, beside the peak of a process that does nothing.
// The database is made as WORKDIR/id3db.lgo (removed first).
//
// tv_bench_db --open DBFILE: opens DBFILE with its index and prints "seconds peak_kib".
// tv_bench_db --idle: prints "0 peak_kib" for the same program doing nothing.
// tv_bench_db --scan TREE DBFILE: scans TREE into DBFILE twice and prints "seconds peak_kib".
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "id3db.h"
#include "ideal3.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()> &work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_kib() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, "VmHWM:", 6)) kib = strtol(line + 6, nullptr, 10);
  fclose(f);
  return kib;
}

bool is_mp3(const char *name) {
  const size_t n = strlen(name);
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'm' && (name[n - 2] | 0x20) == 'p' &&
         name[n - 1] == '3';
}

// Visits every .mp3 file below `folder`, listing folders as the scan does.
void walk(const std::string &folder, const std::function<void(const std::string &)> &visit) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent *e = readdir(dir))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) entries.emplace_back(e->d_name, e->d_type);
  closedir(dir);
  for (const auto &e : entries) {
    const std::string path = folder + "/" + e.first;
    if (e.second == DT_DIR)
      walk(path, visit);
    else if (is_mp3(e.first.c_str()))
      visit(path);
  }
}

// The baseline of a scan: open each file, read its first 4096 and last 128 bytes, close.
int baseline_read(const std::string &tree) {
  int files = 0;
  walk(tree, [&](const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    unsigned char head[4096], tail[128];
    struct stat st {};
    if (fstat(fd, &st) == 0 && pread(fd, head, sizeof head, 0) >= 0 && st.st_size >= 128 &&
        pread(fd, tail, sizeof tail, st.st_size - 128) == 128)
      ++files;
    close(fd);
  });
  return files;
}

// The tag module's part of a scan: the walk and one IDeal3_read_file per file, nothing stored.
int read_only(const std::string &tree) {
  int files = 0;
  walk(tree, [&](const std::string &path) {
    IDEAL3_ID3V1 tag;
    IDEAL3_MPEG_INFO info;
    int tr = 0, ir = 0;
    if (IDeal3_read_file(path.c_str(), &tag, &tr, &info, &ir, 0) == 0 && tr >= 0 && ir >= 0) ++files;
  });
  return files;
}

// The all-cores baseline: one thread per core, each walking its share of the top folders and
// doing what baseline_read does for each file.
int baseline_read_all(const std::string &tree, unsigned threads) {
  std::vector<std::string> tops;
  DIR *dir = opendir(tree.c_str());
  if (!dir) return 0;
  while (const dirent *e = readdir(dir))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) tops.push_back(tree + "/" + e->d_name);
  closedir(dir);
  std::atomic<size_t> next{0};
  std::atomic<int> files{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      int mine = 0;
      for (size_t i; (i = next.fetch_add(1)) < tops.size();) {
        struct stat st {};
        if (stat(tops[i].c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          mine += baseline_read(tops[i]);
        } else if (is_mp3(tops[i].c_str())) {
          const int fd = open(tops[i].c_str(), O_RDONLY);
          if (fd >= 0) ++mine, close(fd);
        }
      }
      files += mine;
    });
  for (std::thread &t : pool) t.join();
  return files;
}

int listing_only(const std::string &tree) {
  int files = 0;
  walk(tree, [&](const std::string &) { ++files; });
  return files;
}

// The baseline of a search: read the store file in large pieces and run the compiled pattern
// over title, artist, album and path of each record, read in place from its blocks.
int baseline_search(const std::string &store, const char *pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_ICASE | REG_NOSUB) != 0) return -1;
  FILE *f = fopen(store.c_str(), "rb");
  if (!f) return -1;
  std::vector<unsigned char> file;
  unsigned char chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
  fclose(f);
  const size_t block = 12 + ID3DB_BLOCK_SIZE;
  const size_t blocks = file.size() < 40 ? 0 : (file.size() - 40) / block;
  auto be32 = [&](size_t at) { return bytes_get_be32(&file[at]); };
  int matches = 0;
  std::vector<char> record;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t at = 40 + b * block;
    const uint32_t length = be32(at);
    if (!(be32(at + 8) & 1) || length == 0) continue;
    record.clear();
    uint32_t next = static_cast<uint32_t>(b + 1);
    while (next && record.size() < length) {
      const size_t p = 40 + (next - 1) * block;
      if (next > blocks) break;
      const size_t take = std::min<size_t>(ID3DB_BLOCK_SIZE, length - record.size());
      record.insert(record.end(), file.begin() + p + 12, file.begin() + p + 12 + take);
      next = be32(p + 4);
    }
    record.push_back(0);
    const char *path = record.data();
    const char *title = path + strlen(path) + 1 + 21;
    const char *artist = title + strlen(title) + 1;
    const char *album = artist + strlen(artist) + 1;
    if (!regexec(&re, title, 0, nullptr, 0) || !regexec(&re, artist, 0, nullptr, 0) ||
        !regexec(&re, album, 0, nullptr, 0) || !regexec(&re, path, 0, nullptr, 0))
      ++matches;
  }
  regfree(&re);
  return matches;
}

int database_search(ID3DB *db, const char *pattern) {
  // One pass, as the window and the tool search; every match copied as the window keeps it.
  std::vector<ID3DB_ITEM> found;
  id3db_search(db, pattern, ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, -1,
               [](void *user, const ID3DB_ITEM *track) {
                 static_cast<std::vector<ID3DB_ITEM> *>(user)->push_back(*track);
                 return -1;
               },
               &found);
  return static_cast<int>(found.size());
}

// The search as it was made before: one id3db_match call per match, each reading the store
// again from its cursor (for comparison only).
int match_loop(ID3DB *db, const char *pattern) {
  ID3DB_ITEM item{};
  int matches = 0;
  for (int flags = 369; id3db_match(db, pattern, flags, &item); flags = 370) ++matches;
  return matches;
}

// Runs this program again with the arguments and returns its one line of output.
std::string run_self(const std::vector<std::string> &args) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  std::vector<char *> argv = {const_cast<char *>("/proc/self/exe")};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  std::string out;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) == 0) {
    close(fds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    waitpid(pid, nullptr, 0);
  } else {
    close(fds[1]);
  }
  close(fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  return out;
}

// Every stored track's path and title, in record order.
std::vector<std::pair<std::string, std::string>> titles_of(ID3DB *db) {
  std::vector<std::pair<std::string, std::string>> out;
  id3db_search(
      db, ".", ID3DB_FILE, -1,
      [](void *user, const ID3DB_ITEM *t) {
        static_cast<std::vector<std::pair<std::string, std::string>> *>(user)->emplace_back(t->file, t->title);
        return 1;
      },
      &out);
  return out;
}

// Rewrites the ID3v1 title of one file in a hundred (the file keeps its size); the paths.
std::vector<std::string> change_one_percent(const std::string &tree, int round) {
  std::vector<std::string> paths;
  int n = 0;
  walk(tree, [&](const std::string &path) {
    if (n++ % 100 != 0) return;
    IDEAL3_ID3V1 tag{};
    if (IDeal3_read_ID3v1(path.c_str(), &tag) != 0) return;
    snprintf(tag.title, sizeof tag.title, "Changed %d", round);
    if (IDeal3_write_ID3v1(path.c_str(), &tag, 1) == 0) paths.push_back(path);
  });
  return paths;
}

// Drops the page cache (root only); false when it cannot.
bool drop_caches() {
  sync();
  FILE *f = fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  const bool ok = fputs("3\n", f) >= 0;
  return fclose(f) == 0 && ok;
}

// The machine's load average over the last minute.
double load_average() {
  double load = -1;
  if (FILE *f = fopen("/proc/loadavg", "r")) {
    if (fscanf(f, "%lf", &load) != 1) load = -1;
    fclose(f);
  }
  return load;
}

void line(const char *what, double value, const char *base_name, double base, const char *target) {
  printf("%-44s %9.3f s   %-28s %9.3f s   ratio %5.2f   %s\n", what, value, base_name, base,
         base > 0 ? value / base : 0.0, target);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !strcmp(argv[1], "--open")) {
    ID3DB *db = nullptr;
    const double s = seconds_of([&] { db = id3db_open(argv[2], ID3DB_INDEX_FILE); });
    const long peak = peak_kib();
    printf("%.6f %ld\n", s, peak);
    id3db_close(db);
    return db ? 0 : 1;
  }
  if (argc == 4 && !strcmp(argv[1], "--scan")) {
    ID3DB *db = id3db_open(argv[3], ID3DB_INDEX_FILE);
    if (!db) return 1;
    const double s = seconds_of([&] {
      id3db_scan(db, argv[2]);
      id3db_scan(db, argv[2]);
    });
    printf("%.6f %ld\n", s, peak_kib());
    id3db_close(db);
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "--idle")) {
    printf("0 %ld\n", peak_kib());
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: tv_bench_db TREE WORKDIR   (TREE made by tv_gen_tree)\n");
    return 2;
  }
  const std::string tree = argv[1];
  const std::string store = std::string(argv[2]) + "/" + ID3DB_FILE_NAME;
  unlink(store.c_str());

  baseline_read(tree);  // warm the page cache so every pass below reads from memory
  read_only(tree);
  // The cores this process may run on (as a scan counts them), not all the machine has.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    cores = std::min(cores, static_cast<unsigned>(CPU_COUNT(&allowed)));
  // Each figure is the best of kRounds runs: other work on the machine only ever adds time.
  const int kRounds = 3;
  auto best = [&](const std::function<void()> &work) {
    double b = 1e30;
    for (int r = 0; r < kRounds; ++r) b = std::min(b, seconds_of(work));
    return b;
  };
  // Baselines and measured runs take turns, so that load from elsewhere falls on both alike.
  // A scan and a rescan run with a reader per core (as the window and the tool scan), then
  // with one reader.
  int files = 0, files_all = 0, stored = 0, restored = 0, stored_one = 0;
  double base_read = 1e30, base_all = 1e30, listing = 1e30, reading = 1e30;
  double scan = 1e30, rescan = 1e30, scan_one = 1e30, rescan_one = 1e30;
  double full_rescan = 1e30, changed_rescan = 1e30;
  size_t changed = 0, records_changed = 0, changed_stored_right = 0;
  const double load_before = load_average();
  for (int r = 0; r < kRounds; ++r) {
    base_read = std::min(base_read, seconds_of([&] { files = baseline_read(tree); }));
    base_all = std::min(base_all, seconds_of([&] { files_all = baseline_read_all(tree, cores); }));
    listing = std::min(listing, seconds_of([&] { listing_only(tree); }));
    reading = std::min(reading, seconds_of([&] { read_only(tree); }));
    for (int readers : {0, 1}) {
      unlink(store.c_str());
      ID3DB *db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
      if (!db) {
        fprintf(stderr, "cannot create %s\n", store.c_str());
        return 1;
      }
      id3db_set_scan_readers(db, readers);
      double &first = readers == 1 ? scan_one : scan;
      double &again = readers == 1 ? rescan_one : rescan;
      first = std::min(first, seconds_of([&] { (readers == 1 ? stored_one : stored) = id3db_scan(db, tree.c_str()); }));
      again = std::min(again, seconds_of([&] { restored = id3db_scan(db, tree.c_str()); }));
      if (readers == 0) {
        // A rescan that reads every file, then one after 1% of the files changed.
        id3db_set_full_scan(db, 1);
        full_rescan = std::min(full_rescan, seconds_of([&] { id3db_scan(db, tree.c_str()); }));
        id3db_set_full_scan(db, 0);
        const auto before = titles_of(db);
        const std::vector<std::string> paths = change_one_percent(tree, r);
        changed_rescan = std::min(changed_rescan, seconds_of([&] { id3db_scan(db, tree.c_str()); }));
        const auto after = titles_of(db);
        changed = paths.size();
        records_changed = 0;
        changed_stored_right = 0;
        char expected[32];
        snprintf(expected, sizeof expected, "Changed %d", r);
        for (size_t i = 0; i < before.size() && i < after.size(); ++i)
          if (before[i] != after[i]) {
            ++records_changed;
            if (after[i].second == expected) ++changed_stored_right;
          }
      }
      id3db_close(db);
    }
  }

  printf("tree %s: %d files; store %s; %u cores; best of %d runs\n\n", tree.c_str(), files, store.c_str(), cores,
         kRounds);
  char what[96];
  snprintf(what, sizeof what, "scan into an empty database, %u readers", cores);
  line(what, scan, "all-cores baseline read", base_all, "target <= 1.5");
  line("    all-cores baseline", base_all, "baseline read 4096+128", base_read, "(one reader per core)");
  line("same scan again, no file changed", rescan, "first scan", scan, "target <= 0.5");
  line("    a full rescan, every file read", full_rescan, "first scan", scan, "(reads as before)");
  snprintf(what, sizeof what, "rescan after %zu files (1%%) changed", changed);
  line(what, changed_rescan, "first scan", scan, "target <= 0.6");
  printf("    tracks whose stored form changed: %zu, of which %zu hold the new tag (files changed: %zu)\n",
         records_changed, changed_stored_right, changed);
  line("scan into an empty database, one reader", scan_one, "baseline read 4096+128", base_read, "(one core)");
  printf("    where the time goes on one reader: listing folders %.3f s, reading tags and streams %.3f s"
         " (walk included), storing and indexing %.3f s\n",
         listing, reading, scan_one - reading);
  line("same scan again, one reader", rescan_one, "first scan, one reader", scan_one, "(one core)");
  printf("    tracks stored: %d (one reader: %d), then %d; baselines read %d and %d files\n", stored, stored_one,
         restored, files, files_all);
  {
    // Peak memory of a process that scans the tree into a new database and scans it again.
    unlink(store.c_str());
    long scan_peak = 0, idle_peak = 0;
    sscanf(run_self({"--scan", tree, store}).c_str(), "%*f %ld", &scan_peak);
    sscanf(run_self({"--idle"}).c_str(), "%*f %ld", &idle_peak);
    printf("    peak memory: %ld KiB scanning and scanning again, %ld KiB doing nothing: %ld KiB for %d tracks"
           " (%.0f bytes a track; target <= 300)\n",
           scan_peak, idle_peak, scan_peak - idle_peak, stored,
           stored ? (scan_peak - idle_peak) * 1024.0 / stored : 0.0);
  }

  printf("    load average (1 min): %.2f before the runs, %.2f after\n", load_before, load_average());
  if (drop_caches()) {
    // From a cold page cache: a scan into a new database, its rescan, and a walk that reads
    // what the rescan needs of each file (size and ctime) and nothing more.
    unlink(store.c_str());
    unlink((std::string(argv[2]) + "/id3db.scans").c_str());
    ID3DB *cold = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
    if (!cold) return 1;
    drop_caches();
    const double cold_scan = seconds_of([&] { id3db_scan(cold, tree.c_str()); });
    drop_caches();
    const double cold_rescan = seconds_of([&] { id3db_scan(cold, tree.c_str()); });
    id3db_close(cold);
    drop_caches();
    const std::string find = "find '" + tree + "' -printf '%s %C@\\n' > /dev/null";
    const double cold_find = seconds_of([&] {
      if (std::system(find.c_str()) != 0) fprintf(stderr, "find failed\n");
    });
    line("cold cache: scan into an empty database", cold_scan, "cold find -printf '%s %C@'", cold_find, "");
    line("cold cache: rescan, no file changed", cold_rescan, "cold find -printf '%s %C@'", cold_find, "");
    line("    cold rescan", cold_rescan, "cold scan", cold_scan, "");
  } else {
    printf("    cold-cache figures need root (to drop the page cache): not measured\n");
  }

  ID3DB *db = id3db_open(store.c_str(), ID3DB_READ_ONLY);
  if (!db) return 1;
  const char *none = "no track has this";
  const char *one_percent = files >= 100000 ? "Artist 000[0-9]" : files >= 10000 ? "Artist 0000" : "Artist 0000 Title 0000-00-01";
  double search_none = 0;
  for (const char *pattern : {none, one_percent}) {
    int found = 0, base_found = 0, loop_found = 0, cp1251_found = 0;
    double base = 1e30, search = 1e30, loop = 1e30, cp1251 = 1e30;
    for (int r = 0; r < kRounds; ++r) {
      base = std::min(base, seconds_of([&] { base_found = baseline_search(store, pattern); }));
      search = std::min(search, seconds_of([&] { found = database_search(db, pattern); }));
      loop = std::min(loop, seconds_of([&] { loop_found = match_loop(db, pattern); }));
      // The same search with the tags read as Windows-1251 (the pattern in its bytes, its
      // letters folded by its table), in turn with the default set.
      id3db_set_tag_charset(db, ID3DB_CHARSET_WINDOWS_1251);
      cp1251 = std::min(cp1251, seconds_of([&] { cp1251_found = database_search(db, pattern); }));
      id3db_set_tag_charset(db, ID3DB_CHARSET_ISO_8859_1);
    }
    char what[96];
    snprintf(what, sizeof what, "search \"%s\" (%d found)", pattern, found);
    line(what, search, "baseline pattern over store", base, "target <= 2");
    if (found != base_found) printf("    baseline found %d\n", base_found);
    line("    the same search, tags in Windows-1251", cp1251, "the same in ISO-8859-1 (default)", search, "");
    if (cp1251_found != found) printf("    the Windows-1251 search found %d\n", cp1251_found);
    if (pattern == none) {
      search_none = search;
    } else {
      line("    the same search, 1% matching", search, "search matching nothing", search_none,
           "target <= 1.2 (one pass)");
      line("    one id3db_match call per match", loop, "the one-pass search", search, "(before)");
      if (loop_found != found) printf("    the match loop found %d\n", loop_found);
    }
  }
  id3db_close(db);

  double open_s = 1e30;
  long open_peak = 0, idle_peak = 0;
  for (int r = 0; r < kRounds; ++r) {
    double s = 0;
    sscanf(run_self({"--open", store}).c_str(), "%lf %ld", &s, &open_peak);
    open_s = std::min(open_s, s);
  }
  sscanf(run_self({"--idle"}).c_str(), "%*f %ld", &idle_peak);
  const double base_open = best([&] { baseline_search(store, none); });
  line("open with index", open_s, "baseline read of the store", base_open, "(for scale)");
  printf("    peak memory: %ld KiB opening the database, %ld KiB doing nothing: %ld KiB for %d tracks"
         " (%.0f bytes a track)\n",
         open_peak, idle_peak, open_peak - idle_peak, stored,
         stored ? (open_peak - idle_peak) * 1024.0 / stored : 0.0);
  return 0;
}
