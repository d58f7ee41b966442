// tv_bench_history TREE WORKDIR
//
// Times writing pending tags into every file of a tree made by tv_gen_tree, the way the tool's
// `write --all` does (every file's old tag into the history, synced; each tag written and its
// file synced; all tracks stored in one store session), beside a baseline measured in the same
// run: the same tag writes and the same store session without the history and without syncing
// the files. Then times the undo of that batch (every file checked, its old tag put back and
// synced, its track stored). The database is made as WORKDIR/id3db.lgo (removed first) and the
// Trash and settings are kept under WORKDIR (HOME). Two rounds; each figure is the best of its
// two. First, the memory of reading a history of 2 000 changes of files with 200 KB ID3v2 tags
// (WORKDIR/memory.history): the peak (max RSS) of a process that lists it, as `history` does,
// against the target of 64 MB, and of one that reads it whole, as undo does.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history.h"
#include "id3db.h"
#include "ideal3_io.h"
#include "lego.h"
#include "tracks.h"
#include "undo.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::chrono::steady_clock::time_point &start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives every track a pending edit of its title ("<round> <i>").
void EditAll(ID3DB *db, const std::vector<std::string> &paths, const char *round) {
  for (size_t i = 0; i < paths.size(); ++i) {
    TrackEdit edit;
    edit.title = std::string(round) + " " + std::to_string(i);
    EditTrack(db, paths[i], edit, nullptr);
  }
}

// The peak memory (max RSS, in MB) of a child process that runs `body`; -1 when it failed.
double PeakOfChild(const std::function<bool()> &body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024;  // KB
}

// A history of one write of 2 000 files whose 200 KB ID3v2 tags each had 4 KB changed.
bool WriteLargeTagsHistory(const std::string &path) {
  fs::remove(path);
  History history(path, 1ull << 30);
  HistoryBatch batch;
  if (!history.Begin(HistoryOp::kWrite, &batch).ok()) return false;
  std::string old_bytes;
  for (int i = 0; old_bytes.size() < 4096; ++i) old_bytes += "TXXX old text of frame " + std::to_string(i) + "; ";
  old_bytes.resize(4096);
  for (int i = 0; i < 2000; ++i) {
    FileChange c;
    c.kind = ChangeKind::kTags;
    c.path = "/music/Artist " + std::to_string(i / 20) + "/Album/" + std::to_string(i % 20) + " - Title.mp3";
    c.had_tag = c.has_tag = true;
    c.size_after = 5u << 20;
    c.v2_old_size = c.v2_new_size = 200u << 10;
    c.v2_from = 100;
    c.v2_new_mid = old_bytes.size();
    c.v2_suffix = c.v2_new_size - c.v2_from - c.v2_new_mid;
    c.v2_old_bytes = old_bytes;
    batch.changes.push_back(std::move(c));
  }
  return history.Append(batch).ok() && history.Finish(batch).ok();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tv_bench_history TREE WORKDIR\n");
    return 2;
  }
  const std::string tree = fs::absolute(argv[1]).string(), work = fs::absolute(argv[2]).string();
  setenv("HOME", work.c_str(), 1);
  setenv("XDG_DATA_HOME", (work + "/.local/share").c_str(), 1);

  // Memory first, while this process is small (a child starts with its memory).
  const std::string large = work + "/memory.history";
  if (PeakOfChild([&] { return WriteLargeTagsHistory(large); }) < 0) return 1;
  const double baseline_mb = PeakOfChild([] { return true; });
  const double listing_mb = PeakOfChild([&] {
    std::vector<HistoryBatch> entries;
    return History(large).List(&entries).ok() && entries.size() == 1 && entries[0].changes.size() == 2000;
  });
  const double whole_mb = PeakOfChild([&] {
    std::vector<HistoryBatch> batches;
    return History(large).Load(&batches).ok() && batches.size() == 1 && batches[0].changes.size() == 2000;
  });
  std::printf("history of 2000 changes with 200 KB ID3v2 tags: %.2f MB\n",
              static_cast<double>(fs::file_size(large)) / (1 << 20));
  std::printf("  listing it (history):       peak %7.1f MB  (a process doing nothing: %.1f MB; target <= 64 MB: %s)\n",
              listing_mb, baseline_mb, listing_mb >= 0 && listing_mb <= 64 ? "met" : "NOT met");
  std::printf("  reading it whole (undo):    peak %7.1f MB\n", whole_mb);
  fs::remove(large);

  const std::string store = work + "/id3db.lgo";
  fs::remove(store);
  fs::remove(HistoryPathFor(store));
  ID3DB *db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
  if (!db) return 1;
  id3db_scan(db, tree.c_str());
  std::vector<std::string> paths;
  for (const auto &e : fs::recursive_directory_iterator(tree))
    if (e.is_regular_file()) paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  std::printf("%zu files\n", paths.size());

  // Two rounds, the best figure of each kept (the machine may be shared).
  double baseline = 1e9, durable = 1e9, undone = 1e9;
  size_t written = 0, put_back = 0, skipped = 0;
  for (int round = 0; round < 2; ++round) {
    // Baseline: the same writes, without the history and without syncing the files.
    EditAll(db, paths, "baseline");
    ideal3::IoOps no_sync{};
    no_sync.fdatasync = [](int) { return 0; };
    ideal3::set_io_ops(&no_sync);
    auto start = std::chrono::steady_clock::now();
    lego_begin_session(db->lego);
    for (const std::string &p : paths) {
      ID3DB_ITEM item{};
      id3db_set_file(&item, p.c_str());
      id3db_synchronize(db, ID3DB_LOAD | ID3DB_WRITE | ID3DB_STORE, &item);
    }
    lego_end_session(db->lego);
    baseline = std::min(baseline, Seconds(start));
    ideal3::set_io_ops(nullptr);

    // The tool's write: history, synced files, one store session.
    EditAll(db, paths, "durable");
    start = std::chrono::steady_clock::now();
    written = 0;
    for (const TrackOutcome &o : WriteTracks(db, paths)) written += o.status.ok() && o.record.ok();
    durable = std::min(durable, Seconds(start));

    start = std::chrono::steady_clock::now();
    const UndoReport undo = UndoBatch(db, 0);
    undone = std::min(undone, Seconds(start));
    put_back = undo.done;
    skipped = undo.skipped.size();
  }

  std::printf("write without history or sync (baseline): %8.3f s\n", baseline);
  std::printf("write --all with history and syncs:        %8.3f s  (%zu written; %.2f x the baseline, target <= 3)\n",
              durable, written, durable / baseline);
  std::printf("undo of that batch:                        %8.3f s  (%zu put back, %zu skipped; %.2f x the write, target <= 1)\n",
              undone, put_back, skipped, undone / durable);
  std::printf("history file: %.1f MB\n", static_cast<double>(fs::file_size(HistoryPathFor(store))) / (1 << 20));
  id3db_close(db);
  return 0;
}
