// lego sessions: a run of writes (a scan) whose new records are gathered and written a few dozen
// at once, whose first blocks replacing others wait for one sync, and that ends with one sync.
#include <errno.h>

#include <algorithm>
#include <cstring>

#include "lego_walk.h"

namespace lego {
namespace {

// First blocks a session keeps waiting for one sync before lego_flush writes them.
constexpr size_t kCommitBatch = 1024;

}  // namespace

// Writes the gathered records. When that fails, the file is cut back to where they began and
// the records are dropped (from the indexes too) and kept in `dropped` for lego_flush to name.
bool flush_tail(LEGO *store) {
  Hold *hold = hold_of(store);
  if (hold->tail.empty()) return true;
  // Gathered blocks lie past what the file held when the copy read ahead was taken, unless the
  // file was cut back since (which forgets the copy); forgotten all the same if they meet it.
  if (hold->ahead_count != 0 &&
      hold->tail_start < lego_bloc_offset(store->block_size, hold->ahead_first + hold->ahead_count))
    hold->ahead_count = 0;
  const int64_t put = lego_file_calls().pwrite(hold->fd, hold->tail.data(), hold->tail.size(), hold->tail_start);
  hold->unsynced = true;
  bool ok = put == int64_t(hold->tail.size());
  std::vector<uint32_t> records;
  records.swap(hold->tail_records);
  hold->tail.clear();
  if (!ok) {
    fail(store, errno);
    if (lego_file_calls().truncate(hold->fd, hold->tail_start) == 0) {
      hold->length = hold->tail_start;
    } else {
      // The blocks that did reach the file stay where they are, counted, never written over.
      hold->length = hold->tail_start + std::max<int64_t>(put, 0);
    }
    for (uint32_t bid : records) {
      drop_from_indexes(store, bid);
      hold->dropped.push_back(bid);
    }
  }
  return ok;
}

bool is_queued(const LEGO *store, uint32_t bid) {
  const Hold *hold = hold_of(store);
  return hold->waiting.count(bid) && std::any_of(hold->commits.begin(), hold->commits.end(),
                                                 [bid](const Hold::Commit &c) { return c.bid == bid; });
}

// Writes the waiting first blocks after one sync. A first block that cannot be written gets
// its old version back, in the file and in the indexes, and its record is named as dropped.
bool commit_queued(LEGO *store) {
  Hold *hold = hold_of(store);
  if (hold->commits.empty()) return true;
  bool ok = sync_file(store);
  std::vector<Hold::Commit> commits;
  commits.swap(hold->commits);
  for (Hold::Commit &c : commits) {
    hold->waiting.erase(c.bid);
    if (write_block(store, c.bid, c.block.data())) {
      retire(store, c.retiring);
      continue;
    }
    ok = false;
    write_block(store, c.bid, c.old.data());
    drop_from_indexes(store, c.bid);
    BlockSource source(hold->fd, store, whole_blocks(store, hold->length));
    std::vector<unsigned char> bytes;
    if (read_record_bytes(source, store, c.bid, c.old.data(), bytes)) {
      const Unpacked record(store, store->unpack(bytes.data(), uint32_t(bytes.size())));
      if (record.get()) {
        LEGO_RECORD_PAIR pair{record.get(), c.bid};
        baobab_fetch(store->indexes, lego_index_insert, &pair);
      }
    }
    hold->dropped.push_back(c.bid);
  }
  return ok;
}

}  // namespace lego

using namespace lego;

int lego_begin_session(LEGO *store) {
  if (!store || !is_writer(store)) return 0;
  Hold *hold = hold_of(store);
  if (hold->session) return -1;
  if (!names_its_file(store)) return 0;
  hold->session = true;
  return -1;
}

int lego_flush(LEGO *store, LEGO_DROPPED dropped, void *user) {
  if (!store || !is_writer(store)) return 0;
  Hold *hold = hold_of(store);
  flush_tail(store);
  if (hold->commits.size() >= kCommitBatch) commit_queued(store);
  std::vector<uint32_t> lost;
  lost.swap(hold->dropped);
  if (dropped)
    for (uint32_t bid : lost) dropped(user, bid);
  return lost.empty() ? -1 : 0;
}

int lego_settle(LEGO *store) {
  if (!store || !is_writer(store)) return 0;
  return settle_writes(store) ? -1 : 0;
}

int lego_pending(const LEGO *store, uint32_t bid) {
  if (!store || !is_writer(store)) return 0;
  const Hold *hold = hold_of(store);
  // Gathered records lie past the file's end, from the first gathered block on.
  if (!hold->tail.empty() && lego_bloc_offset(store->block_size, bid) >= hold->tail_start) return -1;
  return hold->waiting.count(bid) ? -1 : 0;
}

int lego_end_session(LEGO *store) {
  if (!store || !is_writer(store) || !hold_of(store)->session) return 0;
  Hold *hold = hold_of(store);
  bool ok = lego_flush(store, nullptr, nullptr) != 0;
  ok = sync_all(store) && ok;
  hold->session = false;
  return names_its_file(store) && ok ? -1 : 0;
}

