// lego writing: blocks written in crash order, records written and deleted, syncs, and the
// free-block set. The order and what a crash leaves are described in lego.h.
#include <errno.h>

#include <algorithm>
#include <cstring>

#include "lego_walk.h"

namespace lego {
namespace {

// Bytes a writer reads at once when a rewrite needs the block it replaces (see read_held_block).
constexpr size_t kAheadBytes = size_t(64) << 10;

// The block most recently chosen for writing, shared by every store of the process.
uint32_t g_chosen_bid = 0;

}  // namespace

// ---- The free-block set: bids stored in the payload pointer itself ----

void free_set_add(LEGO *store, uint32_t bid) {
  BAOBAB *node = baobab_new(bid_payload(bid));
  if (baobab_insert(&store->free_blocks, node, lego_compare_bid, static_cast<char>(-1)) == 0)
    baobab_free(&node, nullptr);
}

void free_set_remove(LEGO *store, uint32_t bid) {
  BAOBAB *node = baobab_find(store->free_blocks, lego_compare_bid, bid_payload(bid));
  if (!node) return;
  node = baobab_remove(&store->free_blocks, node, lego_compare_bid);
  baobab_free(&node, nullptr);
}

uint32_t lowest_free(const LEGO *store) {
  const BAOBAB *lowest = baobab_match_first(store->free_blocks, nullptr, nullptr);
  return lowest ? payload_bid(lowest->data) : 0;
}

// ---- Writing ----

// Writes one whole block at its place (not gathered).
bool write_block(LEGO *store, uint32_t bid, const unsigned char *block) {
  Hold *hold = hold_of(store);
  const size_t size = bloc_bytes(store);
  const int64_t offset = lego_bloc_offset(store->block_size, bid);
  const int64_t put = lego_file_calls().pwrite(hold->fd, block, size, offset);
  hold->unsynced = true;
  if (hold->ahead_count != 0 && bid >= hold->ahead_first && bid - hold->ahead_first < hold->ahead_count) {
    if (put == int64_t(size))
      std::memcpy(hold->ahead.data() + size_t(bid - hold->ahead_first) * size, block, size);
    else
      hold->ahead_count = 0;  // the block is now what a short write left: read it again
  }
  if (put != int64_t(size)) {
    fail(store, errno);
    // A write that stopped short past the end still made the file longer.
    if (put > 0) hold->length = std::max(hold->length, offset + put);
    return false;
  }
  hold->length = std::max(hold->length, offset + int64_t(size));
  return true;
}

bool zero_block(LEGO *store, uint32_t bid) {
  const std::vector<unsigned char> zeros(bloc_bytes(store), 0);
  return write_block(store, bid, zeros.data());
}

// Cuts the file back to `length` bytes (blocks of a write that did not complete).
void cut_back(LEGO *store, int64_t length) {
  Hold *hold = hold_of(store);
  if (hold->length <= length) return;
  hold->ahead_count = 0;
  if (lego_file_calls().truncate(hold->fd, length) == 0)
    hold->length = length;
  else
    fail(store, errno);
}

// Zeroes and frees the retired blocks; those that cannot be zeroed stay in use (a later
// opening for writing reclaims them).
static void clear_retired(LEGO *store) {
  Hold *hold = hold_of(store);
  std::vector<uint32_t> retired;
  retired.swap(hold->retired);
  for (uint32_t bid : retired)
    if (zero_block(store, bid)) free_set_add(store, bid);
}

// Hands the continuation blocks of a version replaced or deleted to the retired list; a block
// another record still reaches stays where it is.
void retire(LEGO *store, const std::vector<uint32_t> &bids) {
  Hold *hold = hold_of(store);
  for (uint32_t bid : bids) {
    const auto other = hold->shared.find(bid);
    if (other == hold->shared.end()) {
      hold->retired.push_back(bid);
    } else if (--other->second == 0) {
      hold->shared.erase(other);
    }
  }
}

bool sync_file(LEGO *store) {
  Hold *hold = hold_of(store);
  if (!hold->unsynced) return true;
  if (lego_file_calls().sync(hold->fd) != 0) {
    fail(store, errno);
    return false;
  }
  hold->unsynced = false;
  return true;
}

// Everything written so far in the file, before anything reads it.
bool settle_writes(LEGO *store) {
  bool ok = flush_tail(store);
  return commit_queued(store) && ok;
}

// Gathered blocks, a sync, then the retired blocks cleared and synced in turn.
bool sync_all(LEGO *store) {
  bool ok = settle_writes(store);
  ok = sync_file(store) && ok;
  if (ok && !hold_of(store)->retired.empty()) {
    clear_retired(store);
    ok = sync_file(store);
  }
  return ok;
}

// The bids of a new chain of `count` blocks into `chain`: `first` (kept or chosen by the
// caller), then the lowest free bids, then bids past the end. Free bids taken leave the free
// set; `taken` lists them so that a failed write can give them back. False when bids ran out.
bool choose_chain(LEGO *store, uint32_t first, uint64_t count, int64_t length, std::vector<uint32_t> &chain,
                  std::vector<uint32_t> &taken) {
  chain.assign(1, first);
  uint64_t end = std::max<uint64_t>(reached_blocks(store, length), first);
  while (chain.size() < count) {
    uint32_t next = lowest_free(store);
    if (next) {
      free_set_remove(store, next);
      taken.push_back(next);
    } else {
      if (end + 1 > UINT32_MAX) return false;
      next = uint32_t(++end);
    }
    chain.push_back(next);
    g_chosen_bid = next;
  }
  return true;
}

enum class WriteOutcome { kWritten, kUnchanged, kFailed, kRefused };

// A writer's read of block `bid` for a rewrite. Rewrites mostly follow the order of the file
// (a rescan stores its tracks in the order the scan before stored them), so the blocks from
// `bid` on are read in one call and the next rewrites find theirs in that copy.
bool read_held_block(LEGO *store, uint32_t bid, unsigned char *buffer) {
  Hold *hold = hold_of(store);
  const size_t size = bloc_bytes(store);
  if (hold->ahead_count == 0 || bid < hold->ahead_first || bid - hold->ahead_first >= hold->ahead_count) {
    hold->ahead_count = 0;
    const uint32_t whole = whole_blocks(store, hold->length);
    if (bid == 0 || bid > whole) return read_block(hold->fd, store, bid, buffer);
    const uint32_t count = std::min<uint32_t>(whole - bid + 1, uint32_t(std::max<size_t>(1, kAheadBytes / size)));
    hold->ahead.resize(size_t(count) * size);
    const int64_t got =
        lego_file_calls().pread(hold->fd, hold->ahead.data(), hold->ahead.size(), lego_bloc_offset(store->block_size, bid));
    if (got < int64_t(size)) return read_block(hold->fd, store, bid, buffer);
    hold->ahead_first = bid;
    hold->ahead_count = uint32_t(uint64_t(got) / size);
  }
  std::memcpy(buffer, hold->ahead.data() + size_t(bid - hold->ahead_first) * size, size);
  return true;
}

// Whether the record whose first block is `first` holds exactly `bytes`; `rest` is the payload
// of its continuation blocks, in chain order, as own_continuations collected it.
bool holds_same(const LEGO *store, const unsigned char *first, const std::vector<unsigned char> &rest,
                const unsigned char *bytes, uint32_t length) {
  if (head_of(first).record_length != length) return false;
  const uint32_t in_first = std::min(store->block_size, length);
  if (std::memcmp(first + LEGO_BLOCK_HEADER_SIZE, bytes, in_first) != 0) return false;
  const uint32_t in_rest = length - in_first;
  return in_rest == 0 || (rest.size() >= in_rest && std::memcmp(rest.data(), bytes + in_first, in_rest) == 0);
}

// Builds block k of a record's chain in `block`.
void render_block(const LEGO *store, const std::vector<uint32_t> &chain, size_t k, const unsigned char *bytes,
                  uint32_t length, unsigned char *block) {
  const uint32_t block_size = store->block_size;
  const uint32_t placed = uint32_t(k) * block_size;
  const uint32_t chunk = std::min(block_size, length - placed);
  put_u32(block + kLengthOffset, k == 0 ? length : 0);
  put_u32(block + kNextOffset, k + 1 < chain.size() ? chain[k + 1] : 0);
  put_u32(block + kFlagsOffset, kInUse);
  std::memcpy(block + LEGO_BLOCK_HEADER_SIZE, bytes + placed, chunk);
  std::memset(block + LEGO_BLOCK_HEADER_SIZE + chunk, 0, block_size - chunk);
}

// The continuation blocks of the record at `bid` (whose first block is `first`), as far as
// the chain is sound and no further than the length needs; `whole` tells whether it was.
// `payload` (may be null) receives what those blocks carry, block after block.
std::vector<uint32_t> own_continuations(int fd, const LEGO *store, const unsigned char *first, bool *whole,
                                        std::vector<unsigned char> *payload = nullptr) {
  std::vector<uint32_t> bids;
  const BlocHead head = head_of(first);
  const uint64_t needed = blocks_needed(head.record_length, store->block_size);
  if (needed <= 1) {  // most records: one block, nothing to read
    *whole = head.next_bid == 0;
    return bids;
  }
  std::vector<unsigned char> block(bloc_bytes(store));
  uint32_t next = head.next_bid;
  *whole = false;
  while (bids.size() + 1 < needed) {
    if (next == 0 || !read_block(fd, store, next, block.data()) || !head_of(block.data()).continuation()) return bids;
    bids.push_back(next);
    if (payload) payload->insert(payload->end(), block.begin() + LEGO_BLOCK_HEADER_SIZE, block.end());
    next = head_of(block.data()).next_bid;
  }
  *whole = next == 0;
  return bids;
}

// Writes the stored form under *bid (0: a new record). kUnchanged when the record there
// already holds exactly these bytes: nothing is written and nothing moves. kRefused when
// nothing was touched because no block can hold the record: the caller's bid names a block
// that is not a record's first block nor free (a continuation block, a trailing partial
// block, a block past the end of the file), or no bid can be chosen. On kFailed the file holds what it held before (as
// far as the system lets a write be undone).
WriteOutcome write_record(LEGO *store, uint32_t *bid, const unsigned char *bytes, uint32_t length) {
  Hold *hold = hold_of(store);
  const size_t size = bloc_bytes(store);
  const uint64_t needed = blocks_needed(length, store->block_size);
  if (needed == 0 || needed > UINT32_MAX) return WriteOutcome::kRefused;
  // Gathered blocks go to the file before anything else is read or written, and once there
  // are enough of them: the record about to be placed is then placed after what the file holds.
  if (hold->session && hold->tail.size() >= kTailBytes) flush_tail(store);

  std::vector<unsigned char> old_first;  // the version being replaced, to put back on failure
  std::vector<uint32_t> retiring;        // its continuation blocks
  std::vector<uint32_t> taken;           // free bids taken by this write
  uint32_t first = *bid;
  if (first != 0) {
    flush_tail(store);
    if (is_queued(store, first)) commit_queued(store);
    old_first.resize(size);
    if (!read_held_block(store, first, old_first.data())) return WriteOutcome::kRefused;
    const BlocHead head = head_of(old_first.data());
    if (head.continuation()) return WriteOutcome::kRefused;
    if (head.first()) {
      bool whole;
      std::vector<unsigned char> rest;
      retiring = own_continuations(hold->fd, store, old_first.data(), &whole, &rest);
      if (whole && holds_same(store, old_first.data(), rest, bytes, length)) return WriteOutcome::kUnchanged;
    } else {
      free_set_remove(store, first);  // a free block taken again
      taken.push_back(first);
    }
  } else {
    first = lowest_free(store);
    if (first) {
      free_set_remove(store, first);
      taken.push_back(first);
    } else {
      const uint64_t end = reached_blocks(store, hold->length) + 1;
      if (end > UINT32_MAX) return WriteOutcome::kRefused;
      first = uint32_t(end);
    }
    *bid = first;
  }
  g_chosen_bid = first;
  const int64_t length_before = hold->length;
  std::vector<uint32_t> &chain = hold->chain;
  const auto give_back = [&]() {
    for (uint32_t b : taken) free_set_add(store, b);
  };
  if (!choose_chain(store, first, needed, hold->length, chain, taken)) {
    give_back();
    return WriteOutcome::kRefused;
  }

  std::vector<unsigned char> &blocks = hold->blocks;
  blocks.resize(size * chain.size());
  for (size_t k = 0; k < chain.size(); ++k) render_block(store, chain, k, bytes, length, blocks.data() + k * size);

  // In a session a new record whose blocks all lie just past the end is gathered.
  const uint64_t end_bid = reached_blocks(store, hold->length);
  bool appended = hold->session && old_first.empty() && taken.empty() && first == end_bid + 1;
  for (size_t k = 1; appended && k < chain.size(); ++k) appended = chain[k] == first + k;
  if (appended) {
    if (hold->tail.empty()) hold->tail_start = lego_bloc_offset(store->block_size, first);
    hold->tail.insert(hold->tail.end(), blocks.begin(), blocks.end());
    hold->tail_records.push_back(first);
    hold->length = lego_bloc_offset(store->block_size, first) + int64_t(blocks.size());
    return WriteOutcome::kWritten;
  }

  flush_tail(store);
  // The continuation blocks first: no chain reaches them until the first block is written.
  std::vector<uint32_t> written;
  const auto undo = [&]() {
    for (uint32_t b : written)
      if (lego_bloc_offset(store->block_size, b) < length_before && !zero_block(store, b))
        taken.erase(std::remove(taken.begin(), taken.end(), b), taken.end());  // stays in use
    cut_back(store, length_before);
    give_back();
  };
  for (size_t k = 1; k < chain.size(); ++k) {
    if (!write_block(store, chain[k], blocks.data() + k * size)) {
      written.push_back(chain[k]);
      undo();
      return WriteOutcome::kFailed;
    }
    written.push_back(chain[k]);
  }
  // Replacing a record by one of several blocks: those blocks reach the disk before the first
  // block that leads to them, so that a power cut leaves the old version or the new one. In a
  // session the first block waits for the next flush, which syncs once for many records; the
  // old version stays current (and whole) until then.
  if (chain.size() > 1 && !old_first.empty() && head_of(old_first.data()).first()) {
    if (hold->session) {
      hold->commits.push_back(Hold::Commit{first, std::vector<unsigned char>(blocks.begin(), blocks.begin() + long(size)),
                                           old_first, retiring});
      hold->waiting.insert(first);
      return WriteOutcome::kWritten;
    }
    if (!sync_file(store)) {
      undo();
      return WriteOutcome::kFailed;
    }
  }
  if (!write_block(store, first, blocks.data())) {
    // Put the replaced version back (or the free block's zeros) over a first block that may
    // have been written in part.
    if (!old_first.empty())
      write_block(store, first, old_first.data());
    else if (lego_bloc_offset(store->block_size, first) < length_before)
      zero_block(store, first);
    undo();
    return WriteOutcome::kFailed;
  }
  retire(store, retiring);
  return WriteOutcome::kWritten;
}

// Deletes the record at `bid`: its first block is zeroed (the record is gone from then on), its
// continuation blocks are retired. -1 when its chain was whole, 0 when the record was not
// there or its chain was damaged (what could be reached is freed all the same).
int delete_record(LEGO *store, uint32_t bid) {
  Hold *hold = hold_of(store);
  flush_tail(store);
  if (is_queued(store, bid)) commit_queued(store);
  std::vector<unsigned char> block(bloc_bytes(store));
  if (!read_block(hold->fd, store, bid, block.data())) return 0;
  if (!head_of(block.data()).first()) return 0;
  bool whole;
  const std::vector<uint32_t> continuations = own_continuations(hold->fd, store, block.data(), &whole);
  if (!zero_block(store, bid)) {
    write_block(store, bid, block.data());  // a zeroing that stopped short: the record back
    return 0;
  }
  free_set_add(store, bid);
  retire(store, continuations);
  return whole ? -1 : 0;
}

// Before an operation of a writer: gathered blocks are in the file before anything reads it,
// and outside a session the path must still name the file.
bool ready(LEGO *store) {
  if (!is_writer(store)) return true;
  if (!hold_of(store)->session && !names_its_file(store)) return false;
  return true;
}

// After a write or delete outside a session: everything on the disk.
bool settle(LEGO *store, bool ok) {
  if (hold_of(store)->session) return ok;
  return sync_all(store) && ok;
}

// The result of a write or delete that changed the file as asked (or found nothing to change):
// -1 once it is on the disk, else 0 with the failure told as a sync's.
int settled(LEGO *store) {
  if (settle(store, true)) {
    store->failed_step = LEGO_STEP_NONE;
    return -1;
  }
  store->failed_step = LEGO_STEP_SYNC;
  return 0;
}

}  // namespace lego

using namespace lego;

uint32_t lego_last_chosen_bid() { return g_chosen_bid; }


int lego_compare_bid(const void *a, const void *b) { return compare_u32(payload_bid(a), payload_bid(b)); }


int lego_write(LEGO *store, uint32_t *bid, const void *record) {
  if (!store || !bid) return 0;
  store->failed_step = LEGO_STEP_WRITE;  // until it is known to have gone further
  if (!is_writer(store)) {
    fail(store, EBADF);
    return 0;
  }
  // Packing comes first: a record that cannot be packed changes nothing, not even the record
  // it was to replace.
  unsigned char *raw = nullptr;
  const int length = store->pack(record, &raw);
  const MallocBytes bytes(raw);
  if (length <= 0 || !raw || !ready(store)) return 0;
  const uint32_t given = *bid;
  const WriteOutcome outcome = write_record(store, bid, bytes.get(), uint32_t(length));
  if (outcome == WriteOutcome::kUnchanged) return settled(store);
  if (outcome != WriteOutcome::kWritten) {
    // Nothing changed: the record it was to replace (if any) is still current, indexes included.
    *bid = given;
    settle(store, false);
    store->failed_step = LEGO_STEP_WRITE;
    return 0;
  }
  LEGO_RECORD_PAIR pair{record, *bid};
  baobab_fetch(store->indexes, lego_index_remove, &pair);
  baobab_fetch(store->indexes, lego_index_insert, &pair);
  return settled(store);
}

int lego_delete(LEGO *store, uint32_t bid) {
  if (!store || bid == 0) return 0;
  store->failed_step = LEGO_STEP_WRITE;  // until it is known to have gone further
  if (!is_writer(store)) {
    fail(store, EBADF);
    return 0;
  }
  if (!ready(store)) return 0;
  const int result = delete_record(store, bid);
  drop_from_indexes(store, bid);
  if (!result) {
    settle(store, false);
    store->failed_step = LEGO_STEP_WRITE;
    return 0;
  }
  return settled(store);
}

int lego_sync(LEGO *store) {
  if (!store || !is_writer(store)) return 0;
  return sync_all(store) ? -1 : 0;
}

int lego_failed_step(const LEGO *store) { return store ? store->failed_step : LEGO_STEP_NONE; }

int lego_error(const LEGO *store) { return store ? store->error : 0; }

