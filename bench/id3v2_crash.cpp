// tv_id3v2_crash CLI TREE ROUNDS
//
// Kills the real tool with SIGKILL at random instants of `write --all` over every file of TREE,
// each with an ID3v2.3 tag (bench/id3v2_prefix.h, with a 6 KB picture after the title, so that
// a tag written in place spans pages) and a pending edit of its title that makes the tag grow:
// the even files have 1 KB of padding (written in place), the odd ones none before each round
// (written through a new file). Then runs `write --all` again (the next command, which repairs
// what the kill left and writes what is still pending) and counts:
//   - torn: a file that holds neither its old bytes nor the new title in both tags with its
//     audio and other ID3v2 texts unchanged (counted right after the kill too, for the repair);
//   - lost: a file that is gone;
//   - disagreeing: a track whose store record says written but whose file holds another title,
//     or that is still pending after the second write.
// Every third round kills `undo` of a whole write instead, then undoes again, and counts the
// files that did not get their bytes back.
// The database is TREE/../id3db.lgo. Prints one line per round and the totals; exit status 1
// when anything was torn, lost or disagreeing after the next command.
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
#include "id3v2.h"
#include "id3v2_edit.h"
#include "id3v2_prefix.h"
#include "ideal3.h"
#include "killed_run.h"
#include "tracks.h"

namespace fs = std::filesystem;

namespace {

std::string g_cli, g_store;

std::string Bytes(const std::string &file) {
  std::string out;
  FILE *f = std::fopen(file.c_str(), "rb");
  if (!f) return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// The audio of a file's bytes: between its ID3v2 tag and its ID3v1 tag.
std::string Audio(const std::string &bytes) {
  uint64_t total = 0;
  int version = 0;
  if (bytes.size() < 138 ||
      IDeal3_ID3v2_header(reinterpret_cast<const unsigned char *>(bytes.data()), &total, &version) != 0)
    total = 0;
  if (total + 128 > bytes.size()) return std::string();
  return bytes.substr(total, bytes.size() - total - 128);
}

// A file's identity and time of change, to see when a run has come to the files.
struct Seen {
  ino_t ino = 0;
  struct timespec mtime = {};
  bool operator==(const Seen &o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
Seen SeenOf(const std::string &file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return Seen{st.st_ino, st.st_mtim};
}

// Runs the tool. With `watch` given, waits until one of those files changes, then kills the
// tool `kill_after` milliseconds later (never, when negative); `*phase` (may be null) receives
// the time from that change to the tool's end.
double RunTool(const std::vector<std::string> &args, const std::vector<std::string> &watch = {},
               double kill_after = -1, double *phase = nullptr) {
  std::vector<Seen> before;
  for (const std::string &f : watch) before.push_back(SeenOf(f));
  std::function<bool()> changed;
  if (!watch.empty())
    changed = [&] {
      for (size_t i = 0; i < watch.size(); ++i)
        if (!(SeenOf(watch[i]) == before[i])) return true;
      return false;
    };
  return sweep::RunTool(g_cli, g_store, args, changed, std::chrono::microseconds(100), kill_after, phase);
}

std::string NewestBatch() { return sweep::NewestBatch(g_cli, g_store); }

enum class State { kOld, kNew, kTorn, kLost };

State StateOf(const std::string &file, const std::string &old, const std::string &title) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return State::kLost;
  const std::string now = Bytes(file);
  if (now == old) return State::kOld;
  IDEAL3_ID3V1 v1{};
  IDEAL3_ID3V2_TEXT v2{}, was{};
  const std::string scratch = file + ".was";
  {
    FILE *f = std::fopen(scratch.c_str(), "wb");
    std::fwrite(old.data(), 1, old.size(), f);
    std::fclose(f);
  }
  const bool old_read = IDeal3_read_ID3v2_text(scratch.c_str(), &was) == 0;
  ::unlink(scratch.c_str());
  if (IDeal3_read_ID3v1(file.c_str(), &v1) != 0 || title != v1.title) return State::kTorn;
  if (IDeal3_read_ID3v2_text(file.c_str(), &v2) != 0 || !old_read || title != v2.title) return State::kTorn;
  if (std::strcmp(v2.artist, was.artist) != 0 || std::strcmp(v2.album, was.album) != 0 ||
      std::strcmp(v2.track, was.track) != 0)
    return State::kTorn;
  return Audio(now) == Audio(old) && !Audio(now).empty() ? State::kNew : State::kTorn;
}

// Takes a file's ID3v2 tag off and gives it a new one from its ID3v1 tag with `padding`.
bool Retag(const std::string &file, size_t padding) {
  const std::string bytes = Bytes(file);
  uint64_t total = 0;
  int version = 0;
  if (IDeal3_ID3v2_header(reinterpret_cast<const unsigned char *>(bytes.data()), &total, &version) != 0) total = 0;
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  std::fwrite(bytes.data() + total, 1, bytes.size() - total, f);
  std::fclose(f);
  return bench::AddId3v2(file, padding, 6000);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tv_id3v2_crash CLI TREE ROUNDS\n");
    return 2;
  }
  g_cli = argv[1];
  const std::string tree = fs::absolute(argv[2]).string();
  const int rounds = std::atoi(argv[3]);
  g_store = fs::path(tree).parent_path().string() + "/id3db.lgo";
  std::vector<std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(tree))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  for (size_t i = 0; i < files.size(); ++i)
    if (!Retag(files[i], i % 2 ? 0 : 1024)) return 1;
  RunTool({"scan", tree});
  std::mt19937 random(4242);

  // One whole write, half of it through new files, gives how long a run lasts.

  const auto edit_all = [&](int round) {
    ID3DB *db = id3db_open(g_store.c_str(), ID3DB_INDEX_FILE);
    std::vector<std::string> titles;
    for (size_t i = 0; i < files.size(); ++i) {
      TrackEdit edit;
      // Longer every round: the tag grows.
      edit.title = "R" + std::to_string(round) + " " + std::to_string(i) + " " + std::string(static_cast<size_t>(round % 12), '+');
      titles.push_back(*edit.title);
      EditTrack(db, files[i], edit, nullptr);
    }
    id3db_close(db);
    return titles;
  };
  for (size_t i = 1; i < files.size(); i += 2)
    if (!Retag(files[i], 0)) return 1;
  RunTool({"scan", tree});
  std::vector<std::string> watch;  // spread over the tree
  for (size_t i = 0; i < 8 && i < files.size(); ++i) watch.push_back(files[i * files.size() / 8]);
  edit_all(0);
  double phase = 0;
  const double whole_ms = RunTool({"write", "--all"}, watch, -1, &phase);
  std::printf("%zu files: write --all %.0f ms (files changing for the last %.0f ms); %d rounds\n", files.size(), whole_ms,
              phase, rounds);

  int torn_total = 0, lost_total = 0, bad_total = 0, torn_killed = 0, left_total = 0;
  for (int round = 1; round <= rounds; ++round) {
    if (round % 3 == 0) {
      // An undo of a whole write, killed; undoing again must give every file its bytes back.
      static double undo_phase = 0;
      if (undo_phase == 0) {  // how long an undo changes files, from a whole one
        edit_all(1000 + round);
        RunTool({"write", "--all"});
        RunTool({"undo", NewestBatch()}, watch, -1, &undo_phase);
      }
      for (size_t i = 1; i < files.size(); i += 2)
        if (!Retag(files[i], 0)) return 1;
      RunTool({"scan", tree});
      std::vector<std::string> old, now;
      for (const std::string &f : files) old.push_back(Bytes(f));
      edit_all(round);
      RunTool({"write", "--all"});
      const std::string target = NewestBatch();
      for (const std::string &f : files) now.push_back(Bytes(f));
      const double at = std::uniform_real_distribution<double>(0, 1.1 * undo_phase)(random);
      RunTool({"undo", target}, watch, at);
      int torn_now = 0, as_old = 0;
      for (size_t i = 0; i < files.size(); ++i) {
        const std::string b = Bytes(files[i]);
        as_old += b == old[i];
        torn_now += b != old[i] && b != now[i];
      }
      RunTool({"undo", target});  // completes the undo cut short
      int left = 0;
      for (size_t i = 0; i < files.size(); ++i) left += Bytes(files[i]) != old[i];
      std::printf("round %2d undo killed %6.1f ms into the files: %4d back, %d torn right after the kill; after undoing "
                  "again: %d not back\n",
                  round, at, as_old, torn_now, left);
      std::fflush(stdout);
      torn_killed += torn_now;
      left_total += left;
      continue;
    }
    for (size_t i = 1; i < files.size(); i += 2)
      if (!Retag(files[i], 0)) return 1;  // the odd files need a new file again
    RunTool({"scan", tree});
    std::vector<std::string> old;
    for (const std::string &f : files) old.push_back(Bytes(f));
    const std::vector<std::string> titles = edit_all(round);
    const double at = std::uniform_real_distribution<double>(0, 1.1 * phase)(random);
    RunTool({"write", "--all"}, watch, at);
    int as_old = 0, as_new = 0, torn_now = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const State s = StateOf(files[i], old[i], titles[i]);
      as_old += s == State::kOld;
      as_new += s == State::kNew;
      torn_now += s == State::kTorn || s == State::kLost;
    }
    // The next command repairs, then writes what is still pending.
    RunTool({"write", "--all"});
    int torn = 0, lost = 0, bad = 0;
    ID3DB *db = id3db_open(g_store.c_str(), ID3DB_INDEX_FILE | ID3DB_READ_ONLY);
    for (size_t i = 0; i < files.size(); ++i) {
      const State s = StateOf(files[i], old[i], titles[i]);
      torn += s == State::kTorn;
      lost += s == State::kLost;
      ID3DB_ITEM item{};
      IDEAL3_ID3V1 v1{};
      const bool found = id3db_find(db, files[i].c_str(), &item) & 0xFF;
      const bool read = IDeal3_read_ID3v1(files[i].c_str(), &v1) == 0;
      if (!found || !read || !item.synchronized || std::strcmp(item.title, v1.title) != 0 || s != State::kNew) ++bad;
    }
    id3db_close(db);
    std::printf("round %2d killed %6.1f ms into the files: %4d old, %4d new, %d torn right after the kill; after the next write: "
                "%d torn, %d lost, %d disagreeing\n",
                round, at, as_old, as_new, torn_now, torn, lost, bad);
    std::fflush(stdout);
    torn_killed += torn_now;
    torn_total += torn;
    lost_total += lost;
    bad_total += bad;
  }
  std::printf("total: %d torn right after the kills; after the next write %d torn, %d lost, %d disagreeing; %d not "
              "back after a second undo\n",
              torn_killed, torn_total, lost_total, bad_total, left_total);
  return torn_total || lost_total || bad_total || left_total ? 1 : 0;
}
