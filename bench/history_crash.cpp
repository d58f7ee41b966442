// tv_history_crash CLI TREE ROUNDS
//
// Kills the real tool with SIGKILL at random instants of `write --all` over every file of TREE
// (each given a pending edit first; the odd files have no tag, so their tags are appended) and
// of `undo` of such a write, then checks what the kill left:
//   - torn: a file that holds neither exactly its old last bytes and length nor the new tag;
//   - disagreeing: after a rescan, a track that neither agrees with its file's tag nor still
//     holds its edit, pending;
//   - after an undo was killed, undoing again must put every file back (left: files that did
//     not get their old bytes back).
// The database is TREE/../id3db.lgo. Prints one line per round and the totals; exit status 1
// when anything was torn, disagreeing or left.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "id3db.h"
#include "ideal3.h"
#include "killed_run.h"
#include "tracks.h"

namespace fs = std::filesystem;

namespace {

std::string g_cli, g_store;

// A file's last 128 bytes and its length.
struct Tail;
Tail TailOf(const std::string &file);
bool operator==(const Tail &a, const Tail &b);

// Runs the tool. With `watch` given, waits until one of those files changes (the run has come
// to the files), then kills the tool after `kill_after` milliseconds (never, when negative);
// `*phase` (may be null) receives the time from that change to the tool's end. Returns the
// time the tool ran, in milliseconds.
double RunTool(const std::vector<std::string> &args, const std::vector<std::string> &watch = {},
               double kill_after = -1, double *phase = nullptr);
struct Tail {
  uint64_t size = 0;
  unsigned char bytes[128] = {};
};
bool operator==(const Tail &a, const Tail &b) {
  return a.size == b.size && std::memcmp(a.bytes, b.bytes, 128) == 0;
}

Tail TailOf(const std::string &file) {
  Tail t;
  IDeal3_read_tag_block(file.c_str(), t.bytes, &t.size);
  return t;
}

double RunTool(const std::vector<std::string> &args, const std::vector<std::string> &watch, double kill_after,
               double *phase) {
  std::vector<Tail> before;
  for (const std::string &f : watch) before.push_back(TailOf(f));
  std::function<bool()> changed;
  if (!watch.empty())
    changed = [&] {
      for (size_t i = 0; i < watch.size(); ++i)
        if (!(TailOf(watch[i]) == before[i])) return true;
      return false;
    };
  return sweep::RunTool(g_cli, g_store, args, changed, std::chrono::microseconds(200), kill_after, phase);
}

std::string NewestBatch() { return sweep::NewestBatch(g_cli, g_store); }

std::vector<std::string> Files(const std::string &tree) {
  std::vector<std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(tree))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Gives every file a pending edit of its title; the titles the edits gave.
std::vector<std::string> EditAll(const std::vector<std::string> &files, int round) {
  ID3DB *db = id3db_open(g_store.c_str(), ID3DB_INDEX_FILE);
  std::vector<std::string> titles;
  for (size_t i = 0; i < files.size(); ++i) {
    TrackEdit edit;
    edit.title = "R" + std::to_string(round) + " " + std::to_string(i);
    titles.push_back(*edit.title);
    EditTrack(db, files[i], edit, nullptr);
  }
  id3db_close(db);
  return titles;
}

// Files that hold neither their `old` nor their `now` last bytes.
int Torn(const std::vector<std::string> &files, const std::vector<Tail> &old, const std::vector<Tail> &now,
         int *as_old) {
  int torn = 0;
  *as_old = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const Tail t = TailOf(files[i]);
    if (t == old[i])
      ++*as_old;
    else if (!(t == now[i]))
      ++torn;
  }
  return torn;
}

// Tracks that neither agree with their file's tag nor hold the edit `pending` still pending.
int Disagreeing(const std::vector<std::string> &files, const std::vector<std::string> &pending) {
  ID3DB *db = id3db_open(g_store.c_str(), ID3DB_INDEX_FILE | ID3DB_READ_ONLY);
  int bad = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    ID3DB_ITEM item{};
    IDEAL3_ID3V1 tag{};
    const bool tagged = IDeal3_read_ID3v1(files[i].c_str(), &tag) == 0;
    if (!(id3db_find(db, files[i].c_str(), &item) & 0xFF)) {
      ++bad;
      continue;
    }
    const bool agrees = item.synchronized && std::strcmp(item.title, tagged ? tag.title : "") == 0;
    const bool waits = !item.synchronized && !pending.empty() && pending[i] == item.title;
    if (!agrees && !waits) ++bad;
  }
  id3db_close(db);
  return bad;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tv_history_crash CLI TREE ROUNDS\n");
    return 2;
  }
  g_cli = argv[1];
  const std::string tree = fs::absolute(argv[2]).string();
  const int rounds = std::atoi(argv[3]);
  g_store = fs::path(tree).parent_path().string() + "/id3db.lgo";
  const std::vector<std::string> files = Files(tree);
  // The odd files lose their tag: their new tag is appended.
  for (size_t i = 1; i < files.size(); i += 2) {
    const Tail t = TailOf(files[i]);
    if (std::memcmp(t.bytes, "TAG", 3) == 0 && truncate(files[i].c_str(), static_cast<off_t>(t.size - 128)) != 0) return 1;
  }
  RunTool({"scan", tree});
  std::mt19937 random(12345);

  // Eight files spread over the tree tell when a run has come to the files. One write and one
  // undo run to their end give how long the changes to files last.
  std::vector<std::string> watch;
  for (size_t i = 0; i < 8 && i < files.size(); ++i) watch.push_back(files[i * files.size() / 8]);
  EditAll(files, 0);
  double write_phase = 0, undo_phase = 0;
  const double write_ms = RunTool({"write", "--all"}, watch, -1, &write_phase);
  const double undo_ms = RunTool({"undo"}, watch, -1, &undo_phase);
  std::printf("%zu files: write --all %.0f ms (files changing for the last %.0f ms), undo %.0f ms (%.0f ms); %d rounds\n",
              files.size(), write_ms, write_phase, undo_ms, undo_phase, rounds);

  int torn_total = 0, bad_total = 0, left_total = 0;
  for (int round = 1; round <= rounds; ++round) {
    const bool undo = round % 2 == 0;
    std::vector<Tail> old, now;
    for (const std::string &f : files) old.push_back(TailOf(f));
    const std::vector<std::string> titles = EditAll(files, round);
    std::vector<std::string> pending = titles;
    std::string written_batch;
    if (undo) {
      RunTool({"write", "--all"});
      written_batch = NewestBatch();
      for (const std::string &f : files) now.push_back(TailOf(f));
      std::swap(old, now);  // the undo takes the files from the written tags back to the old ones
      pending.clear();
    }
    // The kill falls at a random instant of the stretch of the run that changes the files (from
    // the first file seen changed to 20 % beyond the whole run's end).
    const double phase = undo ? undo_phase : write_phase;
    const double at = std::uniform_real_distribution<double>(0, 1.2 * phase)(random);
    RunTool({undo ? "undo" : "write", undo ? "--" : "--all"}, watch, at);
    if (!undo) {
      // A file counts as new when it holds a tag with the edit's title and the length the
      // write gives it (its old one, or 128 bytes more when it had no tag).
      now.clear();
      for (size_t i = 0; i < files.size(); ++i) {
        Tail t = TailOf(files[i]);
        IDEAL3_ID3V1 tag{};
        const bool is_new = IDeal3_read_ID3v1(files[i].c_str(), &tag) == 0 && titles[i] == tag.title &&
                            t.size == old[i].size + (std::memcmp(old[i].bytes, "TAG", 3) == 0 ? 0 : 128);
        now.push_back(is_new ? t : Tail{});
      }
    }
    int as_old = 0;
    const int torn = Torn(files, old, now, &as_old);
    RunTool({"scan", tree});
    const int bad = Disagreeing(files, pending);
    int left = 0;
    if (undo) {
      // Undoing again completes an undo cut short: every file gets back the bytes it had before
      // the write (`now` after the swap).
      RunTool({"undo", written_batch});
      for (size_t i = 0; i < files.size(); ++i)
        if (!(TailOf(files[i]) == now[i])) ++left;
    } else {
      RunTool({"write", "--all"});  // the next round starts with nothing pending
    }
    std::printf("round %2d %-5s killed %6.1f ms into the files: %5d old, %5d new, %d torn, %d disagreeing, %d left\n", round,
                undo ? "undo" : "write", at, as_old, static_cast<int>(files.size()) - as_old - torn, torn, bad, left);
    std::fflush(stdout);
    torn_total += torn;
    bad_total += bad;
    left_total += left;
  }
  std::printf("total: %d torn, %d disagreeing, %d not put back by a second undo\n", torn_total, bad_total, left_total);
  return torn_total || bad_total || left_total ? 1 : 0;
}
