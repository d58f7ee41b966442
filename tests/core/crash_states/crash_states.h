// The states a power cut can leave of a recorded command, under the only rules a file system
// promises:
//   - the tree before the command is durable;
//   - a file's data and length are durable once the file was synced (fdatasync, fsync) or its
//     file system synced (syncfs); until then each 4096-byte page holds any of the versions it
//     had since (the pages of one write in any order), and the length any of the lengths it had
//     (a new length without its data reads as zeros);
//   - a create, rename, link, unlink or mkdir is durable once every folder it changed was synced
//     (its folder's fsync, or a syncfs); until then it was made or not; a rename is atomic.
// Three kinds of states: every in-order prefix of the operations (also the first pages of a
// write of several pages cut short), every writeback cut of a file's unsynced pages in rising
// order at each barrier and at the end, and a sample, seeded, of reorderings of what was not
// yet durable. States that make the same tree count once.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_ops.h"

namespace crash {

// Which of the operations reached the disk.
struct Choice {
  size_t cut = 0;                                        // operations [0, cut) were made
  size_t partial = 0;                                    // and the first `partial` pages of operation `cut` (a write)
  std::set<size_t> skipped;                              // name operations not on the disk
  std::map<std::pair<int, uint64_t>, size_t> page_time;  // (file, page) -> its version (absent: the newest)
  std::map<int, size_t> length_time;                     // file -> its length's version (absent: the newest)
};

// What the disk holds in one state.
struct Model {
  std::map<std::string, int> names;  // path -> file
  std::set<std::string> folders;
  std::map<int, std::string> contents;  // file -> bytes, for the files with a name
};

struct CrashState {
  const char *origin = "";  // "in order", "writeback", "reordered"
  std::string words;        // which operations and pages reached the disk, briefly
  Choice choice;
  uint64_t hash = 0;  // of the tree it makes
};

struct Enumeration {
  std::vector<CrashState> states;                     // distinct trees, in-order ones first
  size_t in_order = 0, writeback = 0, reordered = 0;  // distinct states of each kind
  size_t candidates = 0;                              // before the duplicates were dropped
};

class CrashStates {
 public:
  explicit CrashStates(const Recording &recording);

  // Every state (see above) with at most `samples` reorderings drawn with `seed`.
  Enumeration Enumerate(size_t samples, uint64_t seed) const;
  // What the disk holds after the choice.
  Model Apply(const Choice &choice) const;
  // Every operation made and on the disk.
  Model Final() const;
  uint64_t Hash(const Model &model) const;

  // Writes the model's tree below the wiped root. The history at `journal` names the files
  // sent to the Trash by their inode numbers; those of the recorded run are put in place of the
  // new tree's ones (a whole record's checksum made again; a torn one left torn).
  void Materialise(const Model &model, const std::string &journal) const;

 private:
  struct Event {
    size_t op;
    int file;
    bool cut;  // a truncation to `length`; else `bytes` at `at`, within page `page`
    uint64_t page, at, length;
    std::string bytes;
  };
  const std::string &Base(int file) const;
  uint64_t LengthAt(int file, size_t time) const;
  std::string PageAt(int file, uint64_t page, size_t time) const;
  std::string Content(int file, const Choice &choice, size_t time) const;
  // The version of the file's data on the disk for sure at the cut (an event time).
  size_t DurableTime(int file, size_t cut) const;
  bool NameDurable(size_t op, size_t cut) const;
  bool Touches(const Event &e, uint64_t page) const;
  // The versions page `page` of the file may hold at the cut: the durable one, then one after
  // each event since.
  std::vector<size_t> PageVersions(int file, uint64_t page, size_t cut, size_t time) const;
  std::vector<size_t> LengthVersions(int file, size_t cut, size_t time) const;
  std::vector<uint64_t> PagesWritten(int file, size_t cut, size_t time) const;
  std::string Words(const Choice &choice, const char *origin) const;

  const Recording &rec_;
  std::vector<Event> events_;
  std::vector<size_t> first_;                  // op -> its first event (size ops + 1)
  std::vector<std::vector<size_t>> of_file_;   // file -> its events
  std::vector<std::vector<size_t>> barriers_;  // file -> the ops that make its data durable
  std::vector<size_t> durable_at_;             // name op -> the op after which it is durable
};

}  // namespace crash
