// lego walk: reading records, searching the file from either end, and fetching every record in
// one pass. The rules a walk follows are in lego_walk.h; the format in lego.h.
#include "lego_walk.h"

#include <cstring>

namespace lego {

// The stored bytes of the record whose first block (already read) is `first`, or false when
// the chain is damaged: it must consist of exactly the ceil(L / B) blocks the length needs,
// every one after the first a continuation block within the file, and the last one must end
// it. A loop can never end, so it fails the same test; no more than record_length bytes are
// ever copied. `chain` (may be null) receives the continuation blocks. A reader, whose file a
// writer may change meanwhile, reads the first block of a chain again at the end when the
// chain was not all read at once, and takes the record only when it is unchanged: a rewrite
// writes its first block last, and clears the blocks of the version it replaced only a sync
// later, so a first block unchanged across the chain's reads leads to its own blocks.
bool read_record_bytes(BlockSource &source, const LEGO *store, uint32_t bid, const unsigned char *first,
                       std::vector<unsigned char> &bytes, std::vector<uint32_t> *chain) {
  const BlocHead head = head_of(first);
  if (!head.first()) return false;
  const uint32_t block_size = store->block_size;
  const uint32_t length = head.record_length;
  if (blocks_needed(length, block_size) > source.blocks()) return false;
  if (chain) chain->clear();
  bytes.resize(length);
  uint32_t placed = 0;
  const unsigned char *block = first;
  std::vector<unsigned char> head_copy;
  source.read_alone();
  for (;;) {
    const uint32_t chunk = std::min(block_size, length - placed);
    std::memcpy(bytes.data() + placed, block + LEGO_BLOCK_HEADER_SIZE, chunk);
    placed += chunk;
    const uint32_t next = head_of(block).next_bid;
    if (placed == length) {
      if (next != 0) return false;
      break;
    }
    if (next == 0) return false;
    if (head_copy.empty() && !is_writer(store))
      head_copy.assign(first, first + LEGO_BLOCK_HEADER_SIZE + std::min(block_size, length));
    block = source.fetch(next);
    if (!block || !head_of(block).continuation()) return false;
    if (chain) chain->push_back(next);
  }
  if (head_copy.empty() || !source.read_alone()) return true;
  std::vector<unsigned char> again(bloc_bytes(store));
  return read_block(source.fd(), store, bid, again.data()) &&
         std::equal(head_copy.begin(), head_copy.end(), again.begin());
}

}  // namespace lego

using namespace lego;

void *lego_read(LEGO *store, uint32_t bid) {
  if (!store || bid == 0 || !ready(store)) return nullptr;
  if (is_writer(store)) settle_writes(store);
  OpFile file(store);
  if (!file) return nullptr;
  BlockSource source(file.fd(), store, whole_blocks(store, length_of(store, file.fd())));
  const unsigned char *first = source.fetch(bid);
  if (!first) return nullptr;
  std::vector<unsigned char> bytes;
  if (!read_record_bytes(source, store, bid, first, bytes)) return nullptr;
  return store->unpack(bytes.data(), uint32_t(bytes.size()));
}

void *lego_match(LEGO *store, uint32_t *scan_bid, LEGO_MATCH match, void *user, int mode) {
  if (!store || !scan_bid || !ready(store)) return nullptr;
  if (is_writer(store)) settle_writes(store);
  OpFile file(store);
  if (!file) return nullptr;
  Walker walker(store, file.fd(), length_of(store, file.fd()));
  uint32_t bid;
  bool upward;
  switch (mode) {
    case LEGO_NEXT:
      upward = true;
      bid = *scan_bid ? *scan_bid + 1 : 1;
      break;
    case LEGO_PREVIOUS:
      upward = false;
      bid = *scan_bid ? *scan_bid - 1 : walker.blocks();
      break;
    case LEGO_LAST:
      upward = false;
      bid = walker.blocks();
      break;
    default:
      upward = true;
      bid = 1;
      break;
  }
  // A walk from either end counts afresh the records that do not read and the blocks marked
  // free that are not zero; a walk that reaches the end counts a partial block found there.
  if (mode == LEGO_FIRST || mode == LEGO_LAST || *scan_bid == 0) {
    store->unreadable = 0;
    store->stray = 0;
  }
  const int64_t length = length_of(store, file.fd());
  const bool partial = length > LEGO_HEADER_SIZE && (length - LEGO_HEADER_SIZE) % int64_t(bloc_bytes(store)) != 0;
  for (;; bid = upward ? bid + 1 : bid - 1) {
    *scan_bid = bid;
    switch (walker.step(bid, upward)) {
      case Walker::kEnd:
        if (upward && partial && bid == walker.blocks() + 1) ++store->stray;
        *scan_bid = 0;
        return nullptr;
      case Walker::kDirty:
        ++store->stray;
        break;
      case Walker::kRecord:
        if (!match || match(user, walker.record().get()) == 0) return walker.take();
        break;
      case Walker::kUnreadable:
        // A record that cannot be read is passed over, with or without a predicate, and counted.
        ++store->unreadable;
        break;
      default:
        break;
    }
  }
}

int lego_fetch_records(LEGO *store, LEGO_MATCH match, LEGO_VISIT_RECORD visit, void *user) {
  if (!store || !visit || !ready(store)) return 0;
  if (is_writer(store)) settle_writes(store);
  OpFile file(store);
  if (!file) return 0;
  const int64_t length = length_of(store, file.fd());
  StrayCount stray(store, length);
  Walker walker(store, file.fd(), length, stray.chain());
  store->unreadable = 0;
  store->stray = 0;
  for (uint32_t bid = 1; bid <= walker.blocks(); ++bid) {
    const Walker::Kind kind = walker.step(bid, true);
    stray.met(kind, bid);
    switch (kind) {
      case Walker::kEnd:
        return 0;  // the file could not be read to its end
      case Walker::kRecord:
        if (match && match(user, walker.record().get()) != 0) break;
        if (!(visit(user, bid, walker.record().get()) & 0xFF)) return -1;
        break;
      case Walker::kUnreadable:
        // A record that cannot be read is passed over, with or without a predicate, and counted.
        ++store->unreadable;
        break;
      default:
        break;
    }
  }
  store->stray = stray.total();
  return -1;
}
