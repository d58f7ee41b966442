// lego walk: reading a record's chain, and the one walk over the file that search, fetch and
// the index build share. Part of the store's internals (see lego_internal.h).
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "lego_internal.h"

namespace lego {

// Bytes a walk over the file reads at once; the walk then finds most chains in memory.
constexpr size_t kWindowBytes = size_t(1) << 20;
constexpr size_t kFirstWindowBytes = size_t(1) << 14;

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

inline void release_record(const LEGO *store, void *record) {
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
                       std::vector<unsigned char> &bytes, std::vector<uint32_t> *chain = nullptr);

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

// Counts what a whole walk meets besides records (see lego_stray): dirty free blocks,
// continuation blocks no readable chain reaches, and a partial block at the end. Give chain()
// to the Walker and tell met() every block the walk steps on.
class StrayCount {
 public:
  StrayCount(const LEGO *store, int64_t length)
      : reached_(size_t(whole_blocks(store, length)) + 1, 0),
        partial_(length > LEGO_HEADER_SIZE && (length - LEGO_HEADER_SIZE) % int64_t(bloc_bytes(store)) != 0) {}

  std::vector<uint32_t> *chain() { return &chain_; }
  void met(Walker::Kind kind, uint32_t bid) {
    switch (kind) {
      case Walker::kRecord:
        for (uint32_t b : chain_)
          if (b < reached_.size()) reached_[b] = 1;
        break;
      case Walker::kContinuation:
        continuations_.push_back(bid);
        break;
      case Walker::kDirty:
        ++dirty_;
        break;
      default:
        break;
    }
  }
  // The count once the walk reached the end of the file.
  uint32_t total() const {
    uint32_t stray = dirty_ + (partial_ ? 1 : 0);
    for (uint32_t b : continuations_)
      if (!reached_[b]) ++stray;
    return stray;
  }

 private:
  std::vector<uint32_t> chain_;
  std::vector<unsigned char> reached_;
  std::vector<uint32_t> continuations_;
  uint32_t dirty_ = 0;
  bool partial_;
};

}  // namespace lego
