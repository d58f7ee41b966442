// tv_bench_id3v2 TREE WORKDIR
//
// Times writing pending tags into every file of a tree made by tv_gen_tree after each file got
// an ID3v2.3 tag (bench/id3v2_prefix.h: four text frames, a private frame, a 2 KB picture), the
// way the tool's `write --all` does (WriteTracks: the history, the files, one store session):
//   - ID3v1 only (`--id3v2=never`): the baseline, measured in the same run;
//   - ID3v2 too, each new tag fitting in the old one's 1 KB of padding: in place;
//   - ID3v2 too, on the same files with their padding taken away: each tag grows past it and
//     goes through a new file.
// Each round gives every track a new title of another length ("<round> <i>"), so that the
// frames after the title move. Two rounds of the first two, the best of each kept; one of the
// third (its files then have padding again). The database is WORKDIR/id3db.lgo (removed first);
// the settings are kept under WORKDIR (HOME).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "history.h"
#include "id3db.h"
#include "id3v2_prefix.h"
#include "id3v2_edit.h"
#include "id3v2_sync.h"
#include "tracks.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::chrono::steady_clock::time_point &start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void EditAll(ID3DB *db, const std::vector<std::string> &paths, const std::string &round) {
  for (size_t i = 0; i < paths.size(); ++i) {
    TrackEdit edit;
    edit.title = round + " " + std::to_string(i);
    EditTrack(db, paths[i], edit, nullptr);
  }
}

double WriteAll(ID3DB *db, const std::vector<std::string> &paths, Id3v2Mode mode, size_t *written) {
  const auto start = std::chrono::steady_clock::now();
  *written = 0;
  for (const TrackOutcome &o : WriteTracks(db, paths, mode)) *written += o.status.ok() && o.record.ok();
  return Seconds(start);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tv_bench_id3v2 TREE WORKDIR\n");
    return 2;
  }
  const std::string tree = fs::absolute(argv[1]).string(), work = fs::absolute(argv[2]).string();
  setenv("HOME", work.c_str(), 1);
  setenv("XDG_DATA_HOME", (work + "/.local/share").c_str(), 1);
  std::vector<std::string> paths;
  for (const auto &e : fs::recursive_directory_iterator(tree))
    if (e.is_regular_file()) paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  for (const std::string &p : paths)
    if (!bench::AddId3v2(p, 1024, 2048)) {
      std::fprintf(stderr, "tv_bench_id3v2: cannot give %s an ID3v2 tag\n", p.c_str());
      return 1;
    }
  const std::string store = work + "/id3db.lgo";
  fs::remove(store);
  fs::remove(HistoryPathFor(store));
  ID3DB *db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
  if (!db) return 1;
  id3db_scan(db, tree.c_str());
  std::printf("%zu files with ID3v2.3 tags\n", paths.size());

  double never = 1e9, in_place = 1e9;
  size_t written_never = 0, written_v2 = 0, written_copy = 0;
  const char *titles[] = {"n", "in place", "nn", "in place 2"};  // lengths change every round
  for (int round = 0; round < 2; ++round) {
    EditAll(db, paths, titles[2 * round]);
    never = std::min(never, WriteAll(db, paths, Id3v2Mode::kNever, &written_never));
    EditAll(db, paths, titles[2 * round + 1]);
    in_place = std::min(in_place, WriteAll(db, paths, Id3v2Mode::kPresent, &written_v2));
  }
  const double history_mb = static_cast<double>(fs::file_size(HistoryPathFor(store))) / (1 << 20);

  // The same files without padding: every new tag outgrows the old one.
  id3db_close(db);
  for (const std::string &p : paths) {
    std::vector<unsigned char> region;
    uint64_t total = 0;
    int version = 0;
    unsigned char head[10];
    FILE *f = std::fopen(p.c_str(), "rb");
    const bool read = f && std::fread(head, 1, 10, f) == 10;
    if (f) std::fclose(f);
    if (!read || IDeal3_ID3v2_header(head, &total, &version) != 0) return 1;
    // Rebuilt from its ID3v1 tag with no padding.
    std::vector<unsigned char> bytes;
    f = std::fopen(p.c_str(), "rb");
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data() + total, 1, bytes.size() - total, f);
    std::fclose(f);
    if (!bench::AddId3v2(p, 0, 2048)) return 1;
  }
  fs::remove(store);
  fs::remove(HistoryPathFor(store));
  db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
  if (!db) return 1;
  id3db_scan(db, tree.c_str());
  EditAll(db, paths, "a longer title than before");
  const double copied = WriteAll(db, paths, Id3v2Mode::kPresent, &written_copy);

  std::printf("write --all, ID3v1 only (--id3v2=never, baseline): %8.3f s  (%zu written)\n", never, written_never);
  std::printf("write --all, ID3v2 in place:                        %8.3f s  (%zu written; %.2f x the baseline, target <= 2)\n",
              in_place, written_v2, in_place / never);
  std::printf("write --all, ID3v2 through new files:               %8.3f s  (%zu written; %.2f x the baseline)\n",
              copied, written_copy, copied / never);
  std::printf("history after the four in-place rounds: %.1f MB\n", history_mb);
  id3db_close(db);
  return 0;
}
