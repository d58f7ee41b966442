// tv_bench_duplicates TREE WORKDIR
//
// Times the search for duplicates on a tree made by `tv_gen_tree OUTDIR COUNT SEED DUPLICATES`
// (every file's audio its own, DUPLICATES files in 100 copies of another's), each figure
// beside a baseline measured in the same run:
//   - by audio, against a plain loop that reads each candidate file once, whole (open, read in
//     64 KiB pieces, close): the candidates are the files the search opened, those whose stored
//     stream facts they share with another track; it prints how many there are, and how many it
//     read whole;
//   - by tags, against a search of a pattern that matches nothing over the same store (one
//     pass, as bench_db measures it).
// Each figure is the best of three runs. The database is made as WORKDIR/id3db.lgo by a scan.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "duplicates.h"
#include "id3db.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()> &work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double best(const std::function<void()> &work) {
  double b = 1e30;
  for (int r = 0; r < 3; ++r) b = std::min(b, seconds_of(work));
  return b;
}

void line(const char *what, double value, const char *base_name, double base, const char *target) {
  printf("%-40s %9.3f s   %-34s %9.3f s   ratio %5.2f   %s\n", what, value, base_name, base,
         base > 0 ? value / base : 0.0, target);
}

// The baseline: each file read once, whole.
long long read_all(const std::vector<std::string> &files) {
  static unsigned char buffer[65536];
  long long bytes = 0;
  for (const std::string &f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes += n;
    ::close(fd);
  }
  return bytes;
}

int visit_nothing(void *, const ID3DB_ITEM *) { return -1; }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tv_bench_duplicates TREE WORKDIR\n");
    return 2;
  }
  const std::string tree = argv[1], store = std::string(argv[2]) + "/" + ID3DB_FILE_NAME;
  ::unlink(store.c_str());
  ID3DB *writer = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
  if (!writer) return 1;
  const int stored = id3db_scan(writer, tree.c_str());
  id3db_close(writer);
  printf("%d tracks stored\n", stored);

  ID3DB *db = id3db_open(store.c_str(), ID3DB_READ_ONLY);
  if (!db) return 1;

  // By audio; the files it opens are the candidates.
  DuplicateResult audio;
  std::set<std::string> opened;
  DuplicateOptions by_audio;
  read_all({});
  const double audio_s = best([&] {
    opened.clear();
    audio = FindDuplicates(db, by_audio, [&opened](long, const std::string &where) {
      if (!where.empty()) opened.insert(where);  // the walk over the store names none
      return true;
    });
  });
  const std::vector<std::string> candidates(opened.begin(), opened.end());
  long long bytes = 0;
  const double base_s = best([&] { bytes = read_all(candidates); });
  long files = 0;
  for (const DuplicateGroup &g : audio.groups) files += static_cast<long>(g.files.size());
  printf("by audio: %ld tracks, %ld groups of %ld files; %ld candidates (sharing stream facts), "
         "%zu files opened, %ld read whole (sharing a byte count), %ld read again; %lld bytes in the candidates\n",
         audio.stats.tracks, static_cast<long>(audio.groups.size()), files, audio.stats.candidates, candidates.size(),
         audio.stats.hashed, audio.stats.reread, bytes);
  line("duplicates --by audio", audio_s, "reading the candidates once", base_s, "target <= 2");

  // By tags, beside a search that matches nothing.
  DuplicateResult tags;
  DuplicateOptions by_tags;
  by_tags.by = DuplicateBy::kTags;
  const double tags_s = best([&] { tags = FindDuplicates(db, by_tags, nullptr); });
  const double search_s = best([&] {
    id3db_search(db, "no track has this", ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, -1, visit_nothing, nullptr);
  });
  files = 0;
  for (const DuplicateGroup &g : tags.groups) files += static_cast<long>(g.files.size());
  printf("by tags: %ld groups of %ld files\n", static_cast<long>(tags.groups.size()), files);
  line("duplicates --by tags", tags_s, "search matching nothing", search_s, "target <= 1.5");
  by_tags.ignoreBrackets = true;
  const double brackets_s = best([&] { tags = FindDuplicates(db, by_tags, nullptr); });
  line("    with --ignore-brackets", brackets_s, "search matching nothing", search_s, "");
  id3db_close(db);
  return 0;
}
