// Arbitrary bytes as the journal's file (id3db.history in a scratch folder). Every reading must
// end with a result, never a crash; a journal that reads must take a small batch (under a small
// limit, so that the oldest batches are dropped by a rewrite too), and after it every batch that
// read before still reads, with as many changes and the same version mark, unless the limit
// dropped it (only the oldest ones go); a journal that does not read is left as it was. With the
// last byte odd the journal is one of a store file beside it (an older version's journal is
// then bound by its append: the file is written again); with it even, of its path alone.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "file_calls.h"
#include "history.h"

namespace {

constexpr uint64_t kLimit = 2048;

void Check(bool holds, const char *what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_history: %s\n", what);
  std::abort();
}

const std::string &Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/tv-fuzz-history-XXXXXX";
    const char *made = ::mkdtemp(tmpl);
    if (!made) std::abort();
    const std::string f = made;
    static const std::string *kept = new std::string(f);  // outlives the static strings
    std::atexit([] {
      for (const char *name : {"/id3db.history", "/id3db.history.new", "/id3db.lgo"}) ::unlink((*kept + name).c_str());
      ::rmdir(kept->c_str());
    });
    FILE *store = std::fopen((f + "/id3db.lgo").c_str(), "wb");  // stands for the store: only its facts count
    if (!store) std::abort();
    std::fclose(store);
    // Syncs take milliseconds each: what they guarantee is not what is fuzzed here.
    static CoreFileCalls calls{};
    calls.sync = [](int) { return 0; };
    calls.sync_folder = [](const char *) { return 0; };
    SetCoreFileCalls(&calls);
    return f;
  }();
  return folder;
}

std::string Bytes(const std::string &path) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
  std::fclose(f);
  return out;
}

void Spill(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

struct Seen {
  size_t changes;
  bool newer;
};

// The batches a listing names, by number (a damaged part is no batch).
bool Batches(const History &h, std::map<uint64_t, Seen> *out, std::vector<uint64_t> *order) {
  std::vector<HistoryBatch> entries;
  if (!h.List(&entries).ok()) return false;
  out->clear();
  order->clear();
  for (const HistoryBatch &b : entries) {
    if (b.damaged) continue;
    Check(!out->count(b.id), "a batch listed twice");
    (*out)[b.id] = {b.changes.size(), b.newer};
    order->push_back(b.id);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &folder = Folder();
  const std::string path = folder + "/id3db.history";
  Spill(path, data, size);
  const bool with_store = size > 0 && (data[size - 1] & 1);
  History h = with_store ? History(HistoryPlace{path, folder + "/id3db.lgo"}, kLimit) : History(path, kLimit);

  std::map<uint64_t, Seen> before;
  std::vector<uint64_t> order;
  const bool reads = Batches(h, &before, &order);
  std::vector<HistoryBatch> whole;
  const Status loaded = h.Load(&whole);
  HistoryBatch newest;
  const Status newest_read = h.LoadNewest(&newest);
  HistoryBatch next;
  const Status begun = h.Begin(HistoryOp::kWrite, &next);
  if (!reads) {
    // Not a journal, a damaged header or another store's: nothing reads, nothing is written.
    Check(!loaded.ok() && !begun.ok(), "a journal that does not list, loaded");
    next.id = 1;
    next.changes.resize(1);
    next.changes[0].path = "/m/a.mp3";
    Check(!h.Append(next).ok(), "a journal that does not list took a batch");
    Check(Bytes(path) == std::string(reinterpret_cast<const char *>(data), size), "a journal that does not list changed");
    HistoryRepair report;
    if (h.Repair(&report).ok() && Bytes(path).size() > 0) {
      std::vector<HistoryBatch> after;
      Check(History(path, kLimit).List(&after).ok(), "a repaired journal does not list");
      for (const HistoryBatch &b : after) Check(!b.damaged, "a repaired journal holds a damaged part");
    }
    return 0;
  }
  if (loaded.ok()) {
    for (const HistoryBatch &b : whole) {
      Check(before.count(b.id) && !before[b.id].newer, "Load gave a batch the listing did not");
      Check(before[b.id].changes == b.changes.size(), "Load and the listing disagree on a batch's changes");
    }
  }
  uint64_t last = 0;
  for (const auto &b : before) last = std::max(last, b.first);
  Check(!newest_read.ok() || newest.id == last, "LoadNewest missed the newest batch");
  if (!begun.ok()) {
    Check(last == ~0ull || begun.text.find("memory") != std::string::npos, "Begin refused a journal that lists");
    return 0;
  }
  Check(next.id == last + 1, "Begin did not give the next number");

  struct stat st;
  const ino_t inode_before = ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  FileChange c;
  c.kind = ChangeKind::kMove;
  c.path = "/m/a.mp3";
  c.to = "/m/b.mp3";
  next.changes = {c};
  const Status appended = h.Append(next);
  if (!appended.ok()) return 0;  // out of memory, or the disk
  // A rewrite (the limit's, or the binding of an older version's journal) puts a new file in place.
  const bool rewritten = ::stat(path.c_str(), &st) == 0 && st.st_ino != inode_before;

  History again = with_store ? History(HistoryPlace{path, folder + "/id3db.lgo"}, kLimit) : History(path, kLimit);
  std::map<uint64_t, Seen> after;
  std::vector<uint64_t> after_order;
  Check(Batches(again, &after, &after_order), "a journal that took a batch does not list");
  Check(after.count(next.id) && after[next.id].changes == 1 && !after[next.id].newer, "the new batch does not read");
  for (const auto &b : before) {
    if (!after.count(b.first)) {
      Check(rewritten, "a batch that read before was lost");
      continue;
    }
    Check(after[b.first].changes == b.second.changes && after[b.first].newer == b.second.newer,
          "a batch reads otherwise after an append");
  }
  // What the limit drops are the oldest batches: those kept are the newest of those before.
  size_t kept = 0;
  for (uint64_t id : order) kept += after.count(id);
  for (size_t i = order.size() - kept; i < order.size(); ++i)
    Check(after.count(order[i]) != 0, "the limit dropped a batch newer than one it kept");
  return 0;
}
