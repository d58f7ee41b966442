// lego: the record store. The file format, the invariants and what a crash leaves are
// described in lego.h.
#include "lego.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bytes.h"
#include "lego_internal.h"
#include "wut.h"

// Address poisoning for AddressSanitizer builds: memory the store keeps but no longer uses.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TUNEVOX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#else
#define TUNEVOX_POISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

const unsigned char kMagic[4] = {'L', 'E', 'G', 'O'};
// Bytes a walk over the file reads at once; the walk then finds most chains in memory.
constexpr size_t kWindowBytes = size_t(1) << 20;
constexpr size_t kFirstWindowBytes = size_t(1) << 14;
// Bytes of gathered records a session keeps before it writes them (see lego_begin_session).
constexpr size_t kTailBytes = size_t(64) << 10;
// First blocks a session keeps waiting for one sync before lego_flush writes them.
constexpr size_t kCommitBatch = 1024;
// Bytes a writer reads at once when a rewrite needs the block it replaces (see read_held_block).
constexpr size_t kAheadBytes = size_t(64) << 10;

// The block most recently chosen for writing, shared by every store of the process.
uint32_t g_chosen_bid = 0;

uint32_t get_u32(const unsigned char *p) { return bytes_get_be32(p); }
void put_u32(unsigned char *p, uint32_t v) { bytes_put_be32(p, v); }

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// ---- The store's hold on its file ----

struct Hold {
  int fd = -1;  // a writer's descriptor, open and locked from opening to lego_free
  dev_t dev = 0;
  ino_t ino = 0;
  // A writer's file length as its own writes leave it, gathered blocks counted (the store is
  // the only writer, so it needs not ask).
  int64_t length = 0;
  bool session = false;
  bool unsynced = false;  // written since the last sync
  // Records gathered in a session: their blocks, in bid order from tail_start on.
  int64_t tail_start = 0;
  std::vector<unsigned char> tail;
  std::vector<uint32_t> tail_records;  // the gathered records' first bids
  std::vector<uint32_t> dropped;       // gathered records that could not reach the file
  // Continuation blocks of versions replaced or deleted: still in use until a sync has put
  // what replaced them on the disk, then zeroed and freed.
  std::vector<uint32_t> retired;
  // In a session, the first blocks of records of several blocks that replace others, waiting
  // for one sync to put their new continuation blocks on the disk first (see write_record).
  struct Commit {
    uint32_t bid;
    std::vector<unsigned char> block, old;
    std::vector<uint32_t> retiring;
  };
  std::vector<Commit> commits;
  std::unordered_set<uint32_t> waiting;  // the bids of the waiting commits
  // Continuation blocks that more than one readable record's chain reached when the index was
  // built (damage no write made), with the number of chains beyond the first: such a block is
  // freed only once the last of them lets it go.
  std::unordered_map<uint32_t, uint32_t> shared;
  // Room a write reuses from one record to the next.
  std::vector<unsigned char> blocks;
  std::vector<uint32_t> chain;
  // Blocks [ahead_first, ahead_first + ahead_count) of the file as read ahead for rewrites,
  // which mostly come in the order of the file (a rescan); every write of the store keeps
  // this copy equal to the file or forgets it.
  std::vector<unsigned char> ahead;
  uint32_t ahead_first = 0;
  uint32_t ahead_count = 0;
};

Hold *hold_of(const LEGO *store) { return static_cast<Hold *>(store->file); }
bool is_writer(const LEGO *store) { return !store->read_only && hold_of(store) && hold_of(store)->fd >= 0; }

void fail(LEGO *store, int error) { store->error = error ? error : EIO; }

size_t bloc_bytes(const LEGO *store) { return size_t(store->block_size) + LEGO_BLOCK_HEADER_SIZE; }

// Whether the store's path still names the file it holds: an operation on a store whose
// file was removed or replaced fails instead of writing into a file nobody will open again.
bool names_its_file(LEGO *store) {
  const Hold *hold = hold_of(store);
  struct stat st {};
  if (::stat(store->path, &st) != 0) {
    fail(store, errno);
    return false;
  }
  if (st.st_dev != hold->dev || st.st_ino != hold->ino) {
    fail(store, ESTALE);
    return false;
  }
  return true;
}

// The file for one operation: a writer's held descriptor, or a reader's own opening.
class OpFile {
 public:
  explicit OpFile(LEGO *store) {
    if (is_writer(store)) {
      fd_ = hold_of(store)->fd;
      return;
    }
    fd_ = lego_file_calls().open(store->path, O_RDONLY, 0);
    owned_ = fd_ >= 0;
    if (fd_ < 0) fail(store, errno);
  }
  OpFile(const OpFile &) = delete;
  OpFile &operator=(const OpFile &) = delete;
  ~OpFile() {
    if (owned_) lego_file_calls().close(fd_);
  }
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// The file's length: a writer's own count, or asked of the file.
int64_t length_of(const LEGO *store, int fd) {
  if (is_writer(store)) return hold_of(store)->length;
  return lego_file_calls().size(fd);
}

// Complete blocks in a file of `length` bytes.
uint32_t whole_blocks(const LEGO *store, int64_t length) {
  if (length <= LEGO_HEADER_SIZE) return 0;
  return uint32_t(std::min<uint64_t>(uint64_t(length - LEGO_HEADER_SIZE) / bloc_bytes(store), UINT32_MAX));
}

// Blocks the file reaches into, a trailing partial block counted: new blocks go after it.
uint64_t reached_blocks(const LEGO *store, int64_t length) {
  if (length <= LEGO_HEADER_SIZE) return 0;
  const uint64_t size = bloc_bytes(store);
  return (uint64_t(length - LEGO_HEADER_SIZE) + size - 1) / size;
}

// ---- Block headers ----

struct BlocHead {
  uint32_t record_length;
  uint32_t next_bid;
  uint32_t flags;

  bool in_use() const { return (flags & 1u) != 0; }
  bool first() const { return in_use() && record_length != 0; }
  bool continuation() const { return in_use() && record_length == 0; }
};

BlocHead head_of(const unsigned char *block) {
  return BlocHead{get_u32(block), get_u32(block + 4), get_u32(block + 8)};
}

uint64_t blocks_needed(uint32_t length, uint32_t block_size) {
  return (uint64_t(length) + block_size - 1) / block_size;
}

bool read_block(int fd, const LEGO *store, uint32_t bid, unsigned char *buffer) {
  if (bid == 0) return false;
  const size_t size = bloc_bytes(store);
  return lego_file_calls().pread(fd, buffer, size, lego_bloc_offset(store->block_size, bid)) == int64_t(size);
}

// ---- The free-block set: bids stored in the payload pointer itself ----

void *bid_payload(uint32_t bid) { return reinterpret_cast<void *>(uintptr_t(bid)); }
uint32_t payload_bid(const void *payload) { return uint32_t(reinterpret_cast<uintptr_t>(payload)); }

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

void release_record(const LEGO *store, void *record) {
  if (store->release)
    store->release(record);
  else
    std::free(record);
}

// A record the store unpacked for itself: handed back to the store's release callback unless
// it is taken out to be returned.
class Unpacked {
 public:
  Unpacked(const LEGO *store, void *record) : store_(store), record_(record) {}
  Unpacked(const Unpacked &) = delete;
  Unpacked &operator=(const Unpacked &) = delete;
  ~Unpacked() {
    if (record_) release_record(store_, record_);
  }
  void *get() const { return record_; }
  // Releases the record held and holds `record` instead.
  void reset(void *record) {
    if (record_) release_record(store_, record_);
    record_ = record;
  }
  void *take() {
    void *record = record_;
    record_ = nullptr;
    return record;
  }

 private:
  const LEGO *store_;
  void *record_;
};

// Blocks of one open file as a walk over it meets them. Blocks met in the walk are read a
// window at a time, so a walk over the whole file reads it sequentially; blocks a chain leads
// to come from that window when they lie in it and are otherwise read one by one.
class BlockSource {
 public:
  BlockSource(int fd, const LEGO *store, uint32_t blocks)
      : fd_(fd), store_(store), size_(bloc_bytes(store)), blocks_(blocks) {}

  uint32_t blocks() const { return blocks_; }
  int fd() const { return fd_; }

  // Block `bid` of a walk upward (the window then reaches ahead of it) or downward (behind it).
  const unsigned char *walk(uint32_t bid, bool upward) {
    if (bid == 0 || bid > blocks_) return nullptr;
    if (in_window(bid)) return window_.data() + size_t(bid - first_) * size_;
    // The window starts small and doubles with each refill, so that a search that stops at
    // an early match does not read a whole window it never looks at.
    const uint32_t capacity = uint32_t(std::max<size_t>(1, window_bytes_ / size_));
    window_bytes_ = std::min(window_bytes_ * 2, kWindowBytes);
    uint32_t first, count;
    if (upward) {
      first = bid;
      count = std::min<uint32_t>(capacity, blocks_ - bid + 1);
    } else {
      first = bid > capacity ? bid - capacity + 1 : 1;
      count = bid - first + 1;
    }
    window_.resize(size_t(count) * size_);
    const int64_t got =
        lego_file_calls().pread(fd_, window_.data(), window_.size(), lego_bloc_offset(store_->block_size, first));
    first_ = first;
    count_ = got > 0 ? uint32_t(uint64_t(got) / size_) : 0;
    if (!in_window(bid)) return nullptr;
    return window_.data() + size_t(bid - first_) * size_;
  }

  // Block `bid` as a chain leads to it; the window is left as it is.
  const unsigned char *fetch(uint32_t bid) {
    if (bid == 0 || bid > blocks_) return nullptr;
    if (in_window(bid)) return window_.data() + size_t(bid - first_) * size_;
    single_.resize(size_);
    read_alone_ = true;
    if (!read_block(fd_, store_, bid, single_.data())) return nullptr;
    return single_.data();
  }
  // Whether a block was read on its own, outside the window, since the last call.
  bool read_alone() {
    const bool alone = read_alone_;
    read_alone_ = false;
    return alone;
  }

 private:
  bool in_window(uint32_t bid) const { return count_ != 0 && bid >= first_ && bid - first_ < count_; }

  int fd_;
  const LEGO *store_;
  size_t size_;
  uint32_t blocks_;
  std::vector<unsigned char> window_;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
  size_t window_bytes_ = kFirstWindowBytes;
  std::vector<unsigned char> single_;
  bool read_alone_ = false;
};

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
                       std::vector<unsigned char> &bytes, std::vector<uint32_t> *chain = nullptr) {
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
    const uint32_t next = get_u32(block + 4);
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

// ---- The walk over the file ----
//
// Search (lego_match), fetch (lego_fetch_records) and the index build walk the file block by
// block with this one class, so they agree on what a block is:
//   - a first block whose chain reads and whose stored form unpacks: a record;
//   - a first block that does not read or unpack: an unreadable record (damage);
//   - a block in use with record_length 0: a continuation block, passed over here;
//   - a block not in use whose bytes are all zero: free, and put into the free-block set;
//   - a block not in use holding any other byte: dirty, never put into the free-block set
//     (only a writer's index build zeroes it, and frees it then).
class Walker {
 public:
  enum Kind { kEnd, kRecord, kUnreadable, kContinuation, kFree, kDirty };

  // `chain` (may be null) receives the continuation blocks of each record read.
  Walker(LEGO *store, int fd, int64_t length, std::vector<uint32_t> *chain = nullptr)
      : store_(store), source_(fd, store, whole_blocks(store, length)), chain_(chain), record_(store, nullptr) {}
  Walker(const Walker &) = delete;
  Walker &operator=(const Walker &) = delete;

  uint32_t blocks() const { return source_.blocks(); }

  // What block `bid` is, met walking upward or downward; kEnd past either end of the file or
  // when the block cannot be read. After kRecord, record() is the unpacked record.
  Kind step(uint32_t bid, bool upward) {
    release();
    const unsigned char *block = source_.walk(bid, upward);
    if (!block) return kEnd;
    const BlocHead head = head_of(block);
    if (head.first()) {
      if (!read_record_bytes(source_, store_, bid, block, bytes_, chain_)) return kUnreadable;
      void *record = store_->unpack(bytes_.data(), uint32_t(bytes_.size()));
      if (!record) return kUnreadable;
      record_.reset(record);
      return kRecord;
    }
    if (head.in_use()) return kContinuation;
    const size_t size = bloc_bytes(store_);
    if (std::any_of(block, block + size, [](unsigned char b) { return b != 0; })) return kDirty;
    free_set_add(store_, bid);
    return kFree;
  }

  const Unpacked &record() const { return record_; }
  void *take() { return record_.take(); }

 private:
  void release() { record_.reset(nullptr); }

  LEGO *store_;
  BlockSource source_;
  std::vector<uint32_t> *chain_;
  std::vector<unsigned char> bytes_;
  Unpacked record_;
};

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

void drop_from_indexes(LEGO *store, uint32_t bid);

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

// Zeroes and frees the retired blocks; those that cannot be zeroed stay in use (a later
// opening for writing reclaims them).
void clear_retired(LEGO *store) {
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

// The bids of a new chain of `count` blocks: `first` (kept or chosen by the caller), then the
// lowest free bids, then bids past the end. Free bids taken leave the free set; `taken` lists
// them so that a failed write can give them back.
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
  put_u32(block, k == 0 ? length : 0);
  put_u32(block + 4, k + 1 < chain.size() ? chain[k + 1] : 0);
  put_u32(block + 8, 1);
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

// ---- Index entries ----
//
// An entry is one piece of memory holding its node in each tree. The by_key node comes first,
// so the entry is known by that node's address; the by_bid node's payload is that address.
// The store links, unlinks and frees these nodes itself: they are never handed to
// baobab_free, which frees nodes one by one.
//
// An entry added by a write is allocated on its own. The entries of an index being built from
// the file are cut from large blocks, many to an allocation: one allocation per block instead
// of one per record, and blocks large enough for the system to back with whole huge pages, so
// that a large index does not take one page fault per few dozen entries. A block is freed
// with the last of its entries.

struct EntryBlock {
  size_t live;  // entries cut from this block and not yet released
};

struct IndexEntry {
  BAOBAB by_key;  // payload: &entry
  BAOBAB by_bid;  // payload: &by_key
  LEGO_INDEX_NODE entry;
  EntryBlock *block;  // the block the entry was cut from; null for an entry on its own
};

static_assert(std::is_standard_layout<IndexEntry>::value && offsetof(IndexEntry, by_key) == 0,
              "an entry is known by the address of its by_key node");

void init_entry(IndexEntry *e, LEGO_INDEX *index, uint32_t bid, void *key, EntryBlock *block) {
  e->by_key = BAOBAB{&e->entry, nullptr, nullptr, nullptr, 1};
  e->by_bid = BAOBAB{&e->by_key, nullptr, nullptr, nullptr, 1};
  e->entry = LEGO_INDEX_NODE{index, bid, key};
  e->block = block;
}

IndexEntry *new_entry(LEGO_INDEX *index, uint32_t bid, void *key) {
  IndexEntry *e = new IndexEntry;
  init_entry(e, index, bid, key, nullptr);
  return e;
}

// Hands out the entries of one index build from blocks that grow fourfold from 16 KiB up to
// one huge page (2 MiB, aligned to it); the blocks then belong to their entries.
class EntryArena {
 public:
  EntryArena() = default;
  EntryArena(const EntryArena &) = delete;
  EntryArena &operator=(const EntryArena &) = delete;

  // A new entry; throws std::bad_alloc when no block can be had.
  IndexEntry *make(LEGO_INDEX *index, uint32_t bid, void *key) {
    if (!block_ || used_ == capacity_) grow();
    IndexEntry *e = reinterpret_cast<IndexEntry *>(reinterpret_cast<unsigned char *>(block_) + kHeader) + used_++;
    init_entry(e, index, bid, key, block_);
    ++block_->live;
    return e;
  }

 private:
  static constexpr size_t kHeader = 64;  // the block's EntryBlock, padded
  static constexpr size_t kHugePage = size_t(2) << 20;

  void grow() {
    void *memory;
    if (bytes_ < kHugePage) {
      memory = std::malloc(bytes_);
    } else {
      memory = std::aligned_alloc(kHugePage, kHugePage);
      // A hint only: without huge pages the block is backed by small ones as usual.
      if (memory) madvise(memory, kHugePage, MADV_HUGEPAGE);
    }
    if (!memory) throw std::bad_alloc();
    block_ = new (memory) EntryBlock{0};
    used_ = 0;
    capacity_ = (std::min(bytes_, kHugePage) - kHeader) / sizeof(IndexEntry);
    bytes_ = std::min(bytes_ * 4, kHugePage);
  }

  EntryBlock *block_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t bytes_ = size_t(16) << 10;
};

IndexEntry *entry_at(BAOBAB *by_key_node) { return reinterpret_cast<IndexEntry *>(by_key_node); }

// Frees the entry's memory (not its key): its own, or its share of its block.
void drop_entry(IndexEntry *e) {
  EntryBlock *block = e->block;
  if (!block) {
    delete e;
    return;
  }
  e->~IndexEntry();
  TUNEVOX_POISON(e, sizeof *e);  // a released entry of a live block is off limits as well
  if (--block->live == 0) std::free(block);
}

// Releases the entry's key (through the index's release_key) and the entry with its nodes.
void lego_free_index_nod(IndexEntry *e) {
  if (e->entry.index->release_key) e->entry.index->release_key(e->entry.key);
  drop_entry(e);
}

struct MatchContext {
  LEGO_MATCH match;
  void *user;
};

const LEGO_INDEX_NODE *entry_of(const void *by_key_payload) {
  return static_cast<const LEGO_INDEX_NODE *>(by_key_payload);
}
const LEGO_INDEX_NODE *entry_of_node(const void *by_key_node) {
  return entry_of(static_cast<const BAOBAB *>(by_key_node)->data);
}

int compare_u32(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int lego_compare_index_nod(const void *a, const void *b) {
  const LEGO_INDEX_NODE *x = entry_of(a);
  return x->index->compare(x->key, entry_of(b)->key);
}

int lego_find_index_nod(const void *key, const void *b) {
  const LEGO_INDEX_NODE *y = entry_of(b);
  return y->index->compare(key, y->key);
}

int lego_compare_bid_nod(const void *a, const void *b) {
  return compare_u32(entry_of_node(a)->bid, entry_of_node(b)->bid);
}

int lego_find_bid_nod(const void *key, const void *b) {
  return compare_u32(payload_bid(key), entry_of_node(b)->bid);
}

int lego_compare_index(const void *a, const void *b) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int lego_match_key(void *user, void *payload) {
  const MatchContext *context = static_cast<const MatchContext *>(user);
  return context->match ? context->match(context->user, entry_of(payload)->key) : 0;
}

// Frees every entry of the index; keys are released in pre-order of by_key (a node before
// its subtrees), entries bottom-up, without recursion. Both trees are empty afterwards.
void free_entries(LEGO_INDEX *index) {
  BAOBAB *n = index->by_key;
  index->by_key = nullptr;
  index->hint = nullptr;
  index->by_bid = nullptr;  // its nodes are part of the entries
  index->entries = 0;
  if (!n) return;
  BAOBAB *const top = n;
  const auto release_key = [index](BAOBAB *node) {
    if (index->release_key) index->release_key(entry_at(node)->entry.key);
  };
  release_key(n);
  for (;;) {
    BAOBAB *child = n->left ? n->left : n->right;
    if (child) {
      child->parent = n;
      n = child;
      release_key(n);
      continue;
    }
    BAOBAB *p = n == top ? nullptr : n->parent;
    drop_entry(entry_at(n));
    if (!p) break;
    if (p->left == n) {
      p->left = nullptr;
    } else {
      p->right = nullptr;
    }
    n = p;
  }
}

void release_index(void *payload) { lego_internal_free_index(static_cast<LEGO_INDEX *>(payload)); }

// Links a new entry into both trees; an entry refused because its bid has one already is
// released with its key. Each tree is given its last node as the place to try first: an
// entry that goes after every other (a new record at the end of the file, keys added in key
// order) is then placed with one comparison instead of one per level.
void link_entry(LEGO_INDEX *index, IndexEntry *e) {
  BAOBAB *hint = index->hint ? index->hint : baobab_match_last(index->by_key, nullptr, nullptr);
  index->hint = nullptr;
  baobab_insert_hint(&index->by_key, &e->by_key, hint, lego_compare_index_nod, 0);
  if (baobab_insert_hint(&index->by_bid, &e->by_bid, baobab_match_last(index->by_bid, nullptr, nullptr),
                         lego_compare_bid_nod, static_cast<char>(-1)) == 0) {
    baobab_remove(&index->by_key, &e->by_key, lego_compare_index_nod);
    lego_free_index_nod(e);
    return;
  }
  ++index->entries;
}

// Whether the index may hold an entry under `bid`: not when the bid lies past its last one,
// as a new record's bid at the end of the file does.
bool may_hold_bid(const LEGO_INDEX *index, uint32_t bid) {
  const BAOBAB *last = baobab_match_last(index->by_bid, nullptr, nullptr);
  return last && entry_of_node(last->data)->bid >= bid;
}

// Adds the entry (bid, key); the key belongs to the index from here on.
void add_entry(LEGO_INDEX *index, uint32_t bid, void *key) { link_entry(index, new_entry(index, bid, key)); }

// Puts by_key nodes in key order, equal keys keeping their order: a bottom-up merge sort,
// which stays within the list whatever the caller's comparison answers (a comparison that
// gives no consistent order only makes the result unsorted).
void sort_by_key(std::vector<BAOBAB *> &nodes) {
  const size_t n = nodes.size();
  std::vector<BAOBAB *> merged(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t first = 0; first < n; first += 2 * width) {
      const size_t middle = std::min(first + width, n), end = std::min(first + 2 * width, n);
      size_t i = first, j = middle, k = first;
      while (i < middle && j < end)
        merged[k++] = lego_compare_index_nod(nodes[j]->data, nodes[i]->data) < 0 ? nodes[j++] : nodes[i++];
      while (i < middle) merged[k++] = nodes[i++];
      while (j < end) merged[k++] = nodes[j++];
    }
    nodes.swap(merged);
  }
}

// The entries of an index being built from the file, in bid order, until they are linked into
// its trees; entries still here when the building is abandoned are released.
class PendingEntries {
 public:
  // `expected`: about how many entries will come, to make room once.
  explicit PendingEntries(size_t expected) { nodes_.reserve(expected); }
  PendingEntries(const PendingEntries &) = delete;
  PendingEntries &operator=(const PendingEntries &) = delete;
  ~PendingEntries() {
    for (BAOBAB *n : nodes_) lego_free_index_nod(entry_at(n));
  }

  void add(LEGO_INDEX *index, uint32_t bid, void *key) {
    // Room first: when an allocation fails, the key is released here and nothing is lost.
    try {
      if (nodes_.size() == nodes_.capacity()) nodes_.reserve(std::max<size_t>(1024, 2 * nodes_.size()));
      nodes_.push_back(&arena_.make(index, bid, key)->by_key);
    } catch (...) {
      if (index->release_key) index->release_key(key);
      throw;
    }
  }

  // Links every entry into the index's trees, which are empty. The walk gives the entries in
  // ascending bid order, and the keys of a file written in key order are sorted already: the
  // trees are then made straight from the list, with one key comparison per entry to check
  // the order. Other keys are put in order first; a stable sort keeps equal keys in bid
  // order, the order in which they are added.
  void link(LEGO_INDEX *index) {
    // The same list serves both trees: it names each entry's by_bid node for the first.
    for (BAOBAB *&n : nodes_) n = &entry_at(n)->by_bid;
    const bool by_bid = baobab_build(&index->by_bid, nodes_.data(), nodes_.size(), lego_compare_bid_nod,
                                     static_cast<char>(-1)) != 0;
    for (BAOBAB *&n : nodes_) n = static_cast<BAOBAB *>(n->data);
    if (!by_bid) {
      add_one_by_one(index);
      return;
    }
    index->entries += uint32_t(nodes_.size());
    if (baobab_build(&index->by_key, nodes_.data(), nodes_.size(), lego_compare_index_nod, 0) == 0) {
      sort_by_key(nodes_);
      if (baobab_build(&index->by_key, nodes_.data(), nodes_.size(), lego_compare_index_nod, 0) == 0) {
        // A comparison that gives no consistent order: each entry goes where the descent leads.
        for (BAOBAB *n : nodes_) baobab_insert(&index->by_key, n, lego_compare_index_nod, 0);
      }
    }
    nodes_.clear();
  }

 private:
  // Bids that do not ascend cannot come from the walk; should they, every entry is linked as
  // a write links it.
  void add_one_by_one(LEGO_INDEX *index) {
    std::vector<BAOBAB *> entries;
    entries.swap(nodes_);
    for (BAOBAB *n : entries) link_entry(index, entry_at(n));
  }

  EntryArena arena_;
  std::vector<BAOBAB *> nodes_;  // the entries' by_key nodes; the entry is known by this node
};

void set_cursor(LEGO_CURSOR *cursor, BAOBAB *node, bool with_key) {
  cursor->node = node;
  cursor->bid = node ? entry_of(node->data)->bid : 0;
  if (node && with_key) cursor->key = entry_of(node->data)->key;
}


void drop_from_indexes(LEGO *store, uint32_t bid) {
  LEGO_RECORD_PAIR pair{nullptr, bid};
  baobab_fetch(store->indexes, lego_index_remove, &pair);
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

// Writes the header of a new store into `fd` (a file that is empty or holds a cut header)
// and puts it on the disk.
bool write_header(int fd, const char *signature, uint32_t block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  unsigned char header[LEGO_HEADER_SIZE];
  lego_render_header(signature, block_size, header);
  return io.pwrite(fd, header, sizeof header, 0) == int64_t(sizeof header) && io.truncate(fd, sizeof header) == 0 &&
         io.sync(fd) == 0;
}

// Puts the folder's entry for a file just created on the disk as well: 0, or the errno of the
// opening or the sync that failed.
int sync_folder_of(const char *path) {
  const char *slash = std::strrchr(path, '/');
  const std::string folder = slash == path ? std::string("/") : std::string(path, size_t(slash ? slash - path : 0));
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno ? errno : EIO;
  const int result = lego_file_calls().sync_folder(fd) == 0 ? 0 : (errno ? errno : EIO);
  ::close(fd);
  return result;
}

// The LEGO_OPEN_ result for a header lego_check_header refused.
int header_refusal(int header) {
  if (header == -4) return LEGO_OPEN_CANNOT_OPEN;
  return header == -5 ? LEGO_OPEN_DAMAGED : LEGO_OPEN_NOT_A_STORE;
}

struct Opened {
  int fd = -1;
  int result = LEGO_OPEN_OK;
  int error = 0;
  uint32_t block_size = 0;
};

// Opens and locks the store file for writing, creating it when it is missing or empty.
Opened open_writer(const char *path, const char *signature, uint32_t block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  Opened out;
  const auto give_up = [&](int result, int error) {
    if (out.fd >= 0) io.close(out.fd);
    out.fd = -1;
    out.result = result;
    out.error = error;
    return out;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool created = false;
    out.fd = io.open(path, O_RDWR, 0);
    if (out.fd < 0 && errno == ENOENT) {
      out.fd = io.open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
      if (out.fd < 0 && errno == EEXIST) continue;  // made by another meanwhile: open that one
      if (out.fd < 0) return give_up(LEGO_OPEN_CANNOT_CREATE, errno);
      created = true;
    } else if (out.fd < 0) {
      return give_up(LEGO_OPEN_CANNOT_OPEN, errno);
    }
    if (io.lock(out.fd) != 0) {
      const int error = errno;
      return give_up(error == EWOULDBLOCK ? LEGO_OPEN_IN_USE : LEGO_OPEN_CANNOT_OPEN, error);
    }
    uint32_t size = 0;
    const int header = lego_check_header(out.fd, signature, &size);
    if (header == 0) {
      out.block_size = size;
      return out;
    }
    if (header != 1) return give_up(header_refusal(header), EINVAL);
    // A new store: the file was missing or is empty.
    if (block_size == 0 || block_size > LEGO_MAX_BLOCK_SIZE) {
      if (created) ::unlink(path);
      return give_up(LEGO_OPEN_BAD_ARGUMENT, EINVAL);
    }
    if (!write_header(out.fd, signature, block_size)) {
      const int error = errno ? errno : EIO;
      // Nothing half made stays behind: a file this opening made goes, another is emptied.
      if (created)
        ::unlink(path);
      else
        io.truncate(out.fd, 0);
      return give_up(LEGO_OPEN_CANNOT_CREATE, error);
    }
    // A store whose name may not survive a power cut is not made: the file goes, as when its
    // header could not be written.
    if (created) {
      if (const int error = sync_folder_of(path)) {
        ::unlink(path);
        return give_up(LEGO_OPEN_CANNOT_CREATE, error);
      }
    }
    out.block_size = block_size;
    out.result = LEGO_OPEN_CREATED;
    return out;
  }
  return give_up(LEGO_OPEN_CANNOT_OPEN, EEXIST);
}

// Reads the header of the store file for a reader; an empty file is a new store.
Opened open_reader(const char *path, const char *signature, uint32_t block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  Opened out;
  const int fd = io.open(path, O_RDONLY, 0);
  if (fd < 0) {
    out.result = LEGO_OPEN_CANNOT_OPEN;
    out.error = errno;
    return out;
  }
  uint32_t size = 0;
  const int header = lego_check_header(fd, signature, &size);
  io.close(fd);
  if (header == 0) {
    out.block_size = size;
  } else if (header == 1 && block_size > 0 && block_size <= LEGO_MAX_BLOCK_SIZE) {
    out.block_size = block_size;
  } else if (header == 1) {
    out.result = LEGO_OPEN_BAD_ARGUMENT;
  } else {
    out.result = header_refusal(header);
    out.error = EINVAL;
  }
  return out;
}

}  // namespace

// ---- Header ----

void lego_render_header(const char *signature, uint32_t block_size, unsigned char out[LEGO_HEADER_SIZE]) {
  std::memset(out, 0, LEGO_HEADER_SIZE);
  std::memcpy(out, kMagic, sizeof kMagic);
  std::memcpy(out + 4, signature, strnlen(signature, LEGO_SIGNATURE_SIZE));
  put_u32(out + 4 + LEGO_SIGNATURE_SIZE, block_size);
}

int lego_check_header(int fd, const char *signature, uint32_t *block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  const int64_t length = io.size(fd);
  if (length < 0) return -4;
  if (length == 0) return 1;
  unsigned char header[LEGO_HEADER_SIZE];
  const int64_t got = io.pread(fd, header, sizeof header, 0);
  if (got < 0) return -4;
  if (got < int64_t(sizeof header)) {
    // Bytes that begin as this program's header but stop short of 40 are a store cut short:
    // damaged, never a new store, since whatever it held is gone; anything else is not a store.
    if (std::memcmp(header, kMagic, std::min<size_t>(size_t(got), sizeof kMagic)) != 0) return -1;
    if (got <= 4) return -5;
    // The signature as far as it got; the block size bytes that may follow tell nothing.
    const size_t text = std::min(size_t(got) - 4, size_t(LEGO_SIGNATURE_SIZE));
    char expected[LEGO_SIGNATURE_SIZE] = {};
    std::memcpy(expected, signature, strnlen(signature, LEGO_SIGNATURE_SIZE));
    return std::memcmp(header + 4, expected, text) == 0 ? -5 : -1;
  }
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return -2;
  if (std::strncmp(reinterpret_cast<const char *>(header) + 4, signature, LEGO_SIGNATURE_SIZE) != 0) return -2;
  const uint32_t size = get_u32(header + 4 + LEGO_SIGNATURE_SIZE);
  if (size == 0 || size > LEGO_MAX_BLOCK_SIZE) return -3;
  *block_size = size;
  return 0;
}

uint32_t lego_last_chosen_bid() { return g_chosen_bid; }

int lego_compare_bid(const void *a, const void *b) { return compare_u32(payload_bid(a), payload_bid(b)); }

// ---- Public record operations ----

LEGO *lego_open(const char *path, const char *signature, uint32_t *block_size, LEGO_UNPACK unpack, LEGO_PACK pack,
                LEGO_RELEASE release, int flags, int *result, int *error) {
  const auto refuse = [&](int why, int errno_value) -> LEGO * {
    if (result) *result = why;
    if (error) *error = errno_value;
    return nullptr;
  };
  if (!path || !signature || !block_size || !unpack || !pack) return refuse(LEGO_OPEN_BAD_ARGUMENT, EINVAL);
  char full[LEGO_PATH_SIZE];
  if (std::strlen(path) >= sizeof full) return refuse(LEGO_OPEN_BAD_ARGUMENT, ENAMETOOLONG);
  std::strcpy(full, path);
  if (!wut_full_path(full)) return refuse(LEGO_OPEN_BAD_ARGUMENT, ENAMETOOLONG);

  const bool read_only = flags & LEGO_READ_ONLY;
  const Opened opened = read_only ? open_reader(full, signature, *block_size) : open_writer(full, signature, *block_size);
  if (opened.result < 0) return refuse(opened.result, opened.error);

  auto hold = std::make_unique<Hold>();
  if (!read_only) {
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0) {
      const int why = errno;
      lego_file_calls().close(opened.fd);
      return refuse(LEGO_OPEN_CANNOT_OPEN, why);
    }
    hold->fd = opened.fd;
    hold->dev = st.st_dev;
    hold->ino = st.st_ino;
    hold->length = lego_file_calls().size(opened.fd);
  }
  *block_size = opened.block_size;
  LEGO *store = new LEGO{};
  std::memcpy(store->path, full, sizeof full);
  std::memcpy(store->signature, signature, strnlen(signature, LEGO_SIGNATURE_SIZE));
  store->block_size = opened.block_size;
  store->unpack = unpack;
  store->pack = pack;
  store->release = release;
  store->read_only = read_only ? 255 : 0;
  store->file = hold.release();
  if (result) *result = opened.result;
  if (error) *error = 0;
  return store;
}

LEGO *lego_new(const char *path, const char *signature, uint32_t *block_size, LEGO_UNPACK unpack, LEGO_PACK pack,
               LEGO_RELEASE release) {
  return lego_open(path, signature, block_size, unpack, pack, release, 0, nullptr, nullptr);
}

int lego_free(LEGO *store) {
  if (!store) return -1;
  std::unique_ptr<Hold> hold(hold_of(store));
  bool ok = true;
  if (is_writer(store)) {
    if (hold->session)
      ok = lego_end_session(store) != 0;
    else
      ok = sync_all(store);
    lego_file_calls().close(hold->fd);  // the lock goes with it
  }
  store->file = nullptr;
  baobab_free(&store->indexes, release_index);
  baobab_free(&store->free_blocks, nullptr);
  const int error = store->error;
  delete store;
  if (ok) return -1;
  errno = error ? error : EIO;
  return 0;
}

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

int lego_failed_step(const LEGO *store) { return store ? store->failed_step : LEGO_STEP_NONE; }

int lego_error(const LEGO *store) { return store ? store->error : 0; }

const char *lego_path(const LEGO *store) { return store ? store->path : ""; }
int lego_read_only(const LEGO *store) { return store && store->read_only ? -1 : 0; }
uint32_t lego_unreadable(const LEGO *store) { return store ? store->unreadable : 0; }
uint32_t lego_reclaimed(const LEGO *store) { return store ? store->reclaimed : 0; }
uint32_t lego_cut(const LEGO *store) { return store ? store->cut : 0; }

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

int lego_sync(LEGO *store) {
  if (!store || !is_writer(store)) return 0;
  return sync_all(store) ? -1 : 0;
}

int lego_end_session(LEGO *store) {
  if (!store || !is_writer(store) || !hold_of(store)->session) return 0;
  Hold *hold = hold_of(store);
  bool ok = lego_flush(store, nullptr, nullptr) != 0;
  ok = sync_all(store) && ok;
  hold->session = false;
  return names_its_file(store) && ok ? -1 : 0;
}

// ---- Indexes ----

unsigned char lego_index_insert(void *index, void *pair) {
  LEGO_INDEX *target = static_cast<LEGO_INDEX *>(index);
  const LEGO_RECORD_PAIR *p = static_cast<const LEGO_RECORD_PAIR *>(pair);
  add_entry(target, p->bid, target->get_key(p->record));
  return 0xFF;
}

unsigned char lego_index_remove(void *index, void *pair) {
  LEGO_INDEX *target = static_cast<LEGO_INDEX *>(index);
  const LEGO_RECORD_PAIR *p = static_cast<const LEGO_RECORD_PAIR *>(pair);
  if (!may_hold_bid(target, p->bid)) return 0xFF;
  BAOBAB *by_bid = baobab_find(target->by_bid, lego_find_bid_nod, bid_payload(p->bid));
  if (!by_bid) return 0xFF;
  target->hint = nullptr;  // the node it names may be the one released here
  baobab_remove(&target->by_bid, by_bid, lego_compare_bid_nod);
  BAOBAB *by_key = static_cast<BAOBAB *>(by_bid->data);
  baobab_remove(&target->by_key, by_key, lego_compare_index_nod);
  lego_free_index_nod(entry_at(by_key));
  --target->entries;
  return 0xFF;
}

void lego_internal_free_index(LEGO_INDEX *index) {
  free_entries(index);
  delete index;
}

namespace {

// What a walk over the whole file finds that a crash or damage left: first blocks whose
// record does not read, continuation blocks no readable record reaches, free blocks that are
// not all zero, and a partial block at the end.
struct Damage {
  std::vector<uint32_t> blocks;  // to be zeroed: bad first blocks and dirty free blocks
  std::vector<uint32_t> continuations;
  std::vector<uint32_t> reached;  // by bid: how many readable records' chains reach it
  uint32_t unreadable = 0;
  int64_t partial = 0;  // bytes of a trailing partial block
};

// Zeroes and frees the damaged blocks, cuts a partial tail off and syncs; the counts go to
// the store.
void reclaim(LEGO *store, Damage &damage, uint32_t blocks) {
  Hold *hold = hold_of(store);
  for (uint32_t bid : damage.continuations) {
    if (bid >= damage.reached.size()) continue;
    if (!damage.reached[bid])
      damage.blocks.push_back(bid);
    else if (damage.reached[bid] > 1)
      hold->shared[bid] = damage.reached[bid] - 1;
  }
  uint32_t zeroed = 0;
  for (uint32_t bid : damage.blocks)
    if (zero_block(store, bid)) {
      free_set_add(store, bid);
      ++zeroed;
    }
  uint32_t cut = 0;
  if (damage.partial) {
    const int64_t whole = lego_bloc_offset(store->block_size, blocks + 1);
    hold_of(store)->ahead_count = 0;
    if (lego_file_calls().truncate(hold_of(store)->fd, whole) == 0) {
      hold_of(store)->length = whole;
      hold_of(store)->unsynced = true;
      cut = uint32_t(damage.partial);
    } else {
      fail(store, errno);
    }
  }
  if (zeroed || cut) sync_file(store);
  store->reclaimed = zeroed;
  store->cut = cut;
}

}  // namespace

namespace {

// The index build: one walk over the file, an entry for each readable record; a writer's
// build then reclaims what the walk found damaged.
LEGO_INDEX *build_index(LEGO *store, LEGO_GET_KEY get_key, LEGO_COMPARE_KEY compare, LEGO_RELEASE_KEY release_key) {
  const bool writer = is_writer(store);
  if (writer) settle_writes(store);
  OpFile file(store);
  if (!file) return nullptr;
  std::unique_ptr<LEGO_INDEX, void (*)(LEGO_INDEX *)> index(
      new LEGO_INDEX{store, get_key, compare, release_key, nullptr, nullptr, nullptr, 0}, lego_internal_free_index);
  const int64_t length = length_of(store, file.fd());
  std::vector<uint32_t> chain;
  Walker walker(store, file.fd(), length, &chain);
  Damage damage;
  damage.reached.assign(size_t(walker.blocks()) + 1, 0);
  if (length > LEGO_HEADER_SIZE) damage.partial = (length - LEGO_HEADER_SIZE) % int64_t(bloc_bytes(store));
  // Most records of a store fit in a block or two: room for one entry a block, up to a bound.
  PendingEntries entries(std::min<size_t>(walker.blocks(), size_t(1) << 20));
  for (uint32_t bid = 1; bid <= walker.blocks(); ++bid) {
    switch (walker.step(bid, true)) {
      case Walker::kEnd:
        bid = walker.blocks();  // the file could not be read further
        break;
      case Walker::kRecord:
        entries.add(index.get(), bid, get_key(walker.record().get()));
        for (uint32_t b : chain) ++damage.reached[b];
        break;
      case Walker::kUnreadable:
        // A record that cannot be read gets no entry: get_key never sees a missing record.
        ++damage.unreadable;
        damage.blocks.push_back(bid);
        break;
      case Walker::kContinuation:
        damage.continuations.push_back(bid);
        break;
      case Walker::kDirty:
        damage.blocks.push_back(bid);
        break;
      case Walker::kFree:
        break;
    }
  }
  store->unreadable = damage.unreadable;
  if (writer) reclaim(store, damage, walker.blocks());
  entries.link(index.get());
  BAOBAB *node = baobab_new(index.get());
  if (!node) throw std::bad_alloc();
  baobab_insert(&store->indexes, node, lego_compare_index, static_cast<char>(-1));
  return index.release();
}

}  // namespace

LEGO_INDEX *lego_new_index(LEGO *store, LEGO_GET_KEY get_key, LEGO_COMPARE_KEY compare,
                           LEGO_RELEASE_KEY release_key) {
  if (!store || !get_key || !compare || !ready(store)) return nullptr;
  // Memory that runs out while the index is built: no index, and nothing of it is kept.
  try {
    return build_index(store, get_key, compare, release_key);
  } catch (const std::bad_alloc &) {
    fail(store, ENOMEM);
    return nullptr;
  }
}

uint32_t lego_index_entries(const LEGO_INDEX *index) { return index ? index->entries : 0; }

void lego_free_index(LEGO_INDEX *index) {
  if (!index) return;
  LEGO *store = index->store;
  BAOBAB *node = baobab_find(store->indexes, lego_compare_index, index);
  if (node) {
    node = baobab_remove(&store->indexes, node, lego_compare_index);
    baobab_free(&node, nullptr);
  }
  lego_internal_free_index(index);
}

uint32_t lego_find(LEGO_INDEX *index, LEGO_CURSOR *cursor, const void *key, int next) {
  if (!index || !cursor) return 0;
  BAOBAB *found;
  if (next && cursor->node) {
    // The entries after the cursor's, in key order, that compare equal to the key. The tree
    // balances itself, so equal keys are not all in the right subtree: the walk goes by order.
    const int side = index->compare(key, entry_of(cursor->node->data)->key);
    if (side == 0) {
      found = baobab_match_next(cursor->node, nullptr, nullptr);
      if (found && index->compare(key, entry_of(found->data)->key) != 0) found = nullptr;
    } else if (side > 0) {
      found = baobab_find(index->by_key, lego_find_index_nod, key);
    } else {
      found = nullptr;
    }
  } else {
    BAOBAB *before = nullptr;
    found = baobab_find_before(index->by_key, lego_find_index_nod, key, &before);
    index->hint = found ? nullptr : before;
  }
  set_cursor(cursor, found, true);
  return cursor->bid;
}

uint32_t lego_find_at_least(LEGO_INDEX *index, LEGO_CURSOR *cursor, const void *key) {
  if (!index || !cursor) return 0;
  BAOBAB *found = nullptr;
  for (BAOBAB *node = index->by_key; node;) {
    if (index->compare(key, entry_of(node->data)->key) <= 0) {
      found = node;
      node = node->left;
    } else {
      node = node->right;
    }
  }
  set_cursor(cursor, found, true);
  return cursor->bid;
}

uint32_t lego_match_index(LEGO_INDEX *index, LEGO_CURSOR *cursor, LEGO_MATCH match, void *user,
                          int mode) {
  if (!index || !cursor) return 0;
  MatchContext context{match, user};
  BAOBAB *found;
  if (mode == LEGO_LAST) {
    found = baobab_match_last(index->by_key, lego_match_key, &context);
  } else if (mode == LEGO_NEXT && cursor->node) {
    found = baobab_match_next(cursor->node, lego_match_key, &context);
  } else if (mode == LEGO_PREVIOUS && cursor->node) {
    found = baobab_match_previous(cursor->node, lego_match_key, &context);
  } else {
    found = baobab_match_first(index->by_key, lego_match_key, &context);
  }
  set_cursor(cursor, found, true);
  return cursor->bid;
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
  // A walk from either end counts afresh the records that do not read.
  if (mode == LEGO_FIRST || mode == LEGO_LAST || *scan_bid == 0) store->unreadable = 0;
  for (;; bid = upward ? bid + 1 : bid - 1) {
    *scan_bid = bid;
    switch (walker.step(bid, upward)) {
      case Walker::kEnd:
        *scan_bid = 0;
        return nullptr;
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
  Walker walker(store, file.fd(), length_of(store, file.fd()));
  store->unreadable = 0;
  for (uint32_t bid = 1; bid <= walker.blocks(); ++bid) {
    switch (walker.step(bid, true)) {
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
  return -1;
}
