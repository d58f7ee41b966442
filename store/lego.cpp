// lego: the record store. The file format and the invariants are described in lego.h.
#include "lego.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "bytes.h"
#include "lego_internal.h"
#include "wut.h"

#include <sys/mman.h>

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

// The block most recently chosen for writing, shared by every store of the process: the
// successor rule of the block choice compares against it.
uint32_t g_chosen_bid = 0;

uint32_t get_u32(const unsigned char *p) { return bytes_get_be32(p); }
void put_u32(unsigned char *p, uint32_t v) { bytes_put_be32(p, v); }

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// The store file for the length of one operation: owned (closed on destruction) unless it is
// the file a session holds.
class File {
 public:
  File() = default;
  File(FILE *file, bool owned) : file_(file), owned_(owned) {}
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() { reset(); }

  FILE *get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  void reset() {
    if (file_ && owned_) lego_file_calls().close(file_);
    file_ = nullptr;
  }

 private:
  FILE *file_ = nullptr;
  bool owned_ = false;
};

// What a store holds while a session keeps its file open. The store is then the only one
// moving the stream, so it knows where the stream stands and how long the file is, and saves
// the seeks that would tell it.
struct Session {
  FILE *file = nullptr;
  // The file's length, as the store's own writes leave it (blocks still in the stream's
  // buffer counted); -1 when it must be asked for.
  int64_t length = -1;
  // Where the stream stands after the last block written, when nothing has moved it since: a
  // block written there needs no seek, and stays in the buffer with the ones before it.
  int64_t write_end = -1;
  std::unique_ptr<char[]> buffer;  // the stream's buffer
};

// Bytes of the stream buffer of a session: blocks written one after another go to the file a
// few at once. Larger is not better: a block read after a seek fills the whole buffer.
constexpr size_t kSessionBufferBytes = size_t(4) << 10;

Session *session_of(const LEGO *store, FILE *file) {
  Session *session = static_cast<Session *>(store->session);
  return session && session->file == file ? session : nullptr;
}

// After a failed call the stream and the file are in doubt: both are asked for again.
void forget_position(Session *session) {
  if (!session) return;
  session->length = -1;
  session->write_end = -1;
}

File open_store_file(const LEGO *store, const char *mode) {
  if (store->session) return File(static_cast<Session *>(store->session)->file, false);
  return File(lego_file_calls().open(store->path, mode), true);
}

// Moves the stream of the store's file to `offset`.
bool seek_to(FILE *file, const LEGO *store, int64_t offset) {
  Session *session = session_of(store, file);
  if (session) session->write_end = -1;
  if (lego_file_calls().seek(file, offset, SEEK_SET) == 0) return true;
  forget_position(session);
  return false;
}

size_t bloc_bytes(const LEGO *store) { return size_t(store->block_size) + LEGO_BLOCK_HEADER_SIZE; }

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
  void *take() {
    void *record = record_;
    record_ = nullptr;
    return record;
  }

 private:
  const LEGO *store_;
  void *record_;
};

int64_t file_length(FILE *file) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  if (io.seek(file, 0, SEEK_END) != 0) return -1;
  return io.tell(file);
}

// The length of the store's file: asked of the file, or in a session the length known since.
int64_t store_file_length(FILE *file, const LEGO *store) {
  Session *session = session_of(store, file);
  if (session && session->length >= 0) return session->length;
  if (session) session->write_end = -1;
  const int64_t length = file_length(file);
  if (session) session->length = length;
  return length;
}

// Blocks of one open file as a walk over it meets them. Blocks met in the walk are read a
// window at a time, so a walk over the whole file reads it sequentially; blocks a chain leads
// to come from that window when they lie in it and are otherwise read one by one.
class BlockSource {
 public:
  BlockSource(FILE *file, const LEGO *store)
      : file_(file), store_(store), size_(bloc_bytes(store)), blocks_(lego_get_last_bid(file, store)) {}

  uint32_t blocks() const { return blocks_; }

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
    count_ = 0;
    window_.resize(size_t(count) * size_);
    if (!seek_to(file_, store_, lego_bloc_offset(store_->block_size, first))) return nullptr;
    const size_t got = lego_file_calls().read(window_.data(), window_.size(), file_);
    first_ = first;
    count_ = uint32_t(got / size_);
    if (!in_window(bid)) return nullptr;
    return window_.data() + size_t(bid - first_) * size_;
  }

  // Block `bid` as a chain leads to it; the window is left as it is.
  const unsigned char *fetch(uint32_t bid) {
    if (bid == 0 || bid > blocks_) return nullptr;
    if (in_window(bid)) return window_.data() + size_t(bid - first_) * size_;
    single_.resize(size_);
    if (!lego_read_bloc(file_, store_, bid, single_.data())) return nullptr;
    return single_.data();
  }

 private:
  bool in_window(uint32_t bid) const { return count_ != 0 && bid >= first_ && bid - first_ < count_; }

  FILE *file_;
  const LEGO *store_;
  size_t size_;
  uint32_t blocks_;
  std::vector<unsigned char> window_;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
  size_t window_bytes_ = kFirstWindowBytes;
  std::vector<unsigned char> single_;
};

// The stored bytes of the record whose first block (already read) is `first`, or an empty
// result when the chain is damaged: it must consist of exactly the ceil(L / B) blocks the
// length needs, every one after the first a continuation block within the file, and the
// last one must end it. A loop can never end, so it fails the same test; no more than
// record_length bytes are ever copied.
bool read_record_bytes(BlockSource &source, const LEGO *store, const unsigned char *first,
                       std::vector<unsigned char> &bytes) {
  const BlocHead head = head_of(first);
  if (!head.first()) return false;
  const uint32_t block_size = store->block_size;
  const uint32_t length = head.record_length;
  if (blocks_needed(length, block_size) > source.blocks()) return false;
  bytes.resize(length);
  uint32_t placed = 0;
  const unsigned char *block = first;
  for (;;) {
    const uint32_t chunk = std::min(block_size, length - placed);
    std::memcpy(bytes.data() + placed, block + LEGO_BLOCK_HEADER_SIZE, chunk);
    placed += chunk;
    const uint32_t next = get_u32(block + 4);
    if (placed == length) return next == 0;
    if (next == 0) return false;
    block = source.fetch(next);
    if (!block || !head_of(block).continuation()) return false;
  }
}

void *read_record(BlockSource &source, const LEGO *store, const unsigned char *first) {
  std::vector<unsigned char> bytes;
  if (!read_record_bytes(source, store, first, bytes)) return nullptr;
  return store->unpack(bytes.data(), uint32_t(bytes.size()));
}

enum class WriteOutcome { kWritten, kFailed, kRefused };

// Writes the stored form under *bid (0: a new record). kRefused when nothing was touched
// because no block can hold the record: the caller's bid names a block that is not a
// record's first block nor free (a continuation block, a trailing partial block, a block past
// the end of the file), or no bid can be chosen.
WriteOutcome write_record(FILE *file, LEGO *store, uint32_t *bid, const unsigned char *bytes,
                          uint32_t length) {
  const uint32_t block_size = store->block_size;
  std::vector<unsigned char> block(bloc_bytes(store));
  uint32_t current = *bid;
  if (current != 0) {
    if (!lego_read_bloc(file, store, current, block.data())) return WriteOutcome::kRefused;
    const BlocHead head = head_of(block.data());
    if (head.continuation()) return WriteOutcome::kRefused;
    // The replaced record's blocks become free for the new chain; a damaged old chain is
    // freed as far as it is sound and the write goes on at the same bid.
    if (head.first()) lego_internal_delete(file, store, current);
    g_chosen_bid = current;
  } else {
    current = lego_internal_get_empty_bid(file, store, 0);
    if (current == 0) return WriteOutcome::kRefused;
    *bid = current;
  }

  unsigned char *data = block.data() + LEGO_BLOCK_HEADER_SIZE;
  put_u32(block.data(), length);
  put_u32(block.data() + 8, 1);
  uint32_t placed = 0;
  for (;;) {
    const uint32_t chunk = std::min(block_size, length - placed);
    uint32_t next = 0;
    if (length - placed > chunk) {
      next = lego_internal_get_empty_bid(file, store, 1);
      if (next == 0) return WriteOutcome::kFailed;
    }
    put_u32(block.data() + 4, next);
    std::memcpy(data, bytes + placed, chunk);
    std::memset(data + chunk, 0, block_size - chunk);
    if (!lego_write_bloc(file, store, current, block.data())) return WriteOutcome::kFailed;
    free_set_remove(store, current);
    placed += chunk;
    if (next == 0) return WriteOutcome::kWritten;
    put_u32(block.data(), 0);
    current = next;
  }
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
  }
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

}  // namespace

// ---- Header ----

int lego_read_header(const char *path, const char *signature, uint32_t *block_size) {
  File file(lego_file_calls().open(path, "rb"), true);
  if (!file) return 1;
  unsigned char header[LEGO_HEADER_SIZE];
  if (lego_file_calls().read(header, sizeof header, file.get()) != sizeof header) return -1;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return -2;
  if (std::strncmp(reinterpret_cast<const char *>(header) + 4, signature, LEGO_SIGNATURE_SIZE) != 0)
    return -2;
  const uint32_t size = get_u32(header + 4 + LEGO_SIGNATURE_SIZE);
  if (size == 0 || size > LEGO_MAX_BLOCK_SIZE) return -3;
  *block_size = size;
  return 0;
}

int lego_write_header(const char *path, const char *signature, uint32_t block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  // "x": only a file that does not exist yet is created; an existing file that merely could
  // not be read is never emptied.
  FILE *raw = io.open(path, "wbx");
  if (!raw) return -1;
  unsigned char header[LEGO_HEADER_SIZE] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  std::memcpy(header + 4, signature, strnlen(signature, LEGO_SIGNATURE_SIZE));
  put_u32(header + 4 + LEGO_SIGNATURE_SIZE, block_size);
  bool ok = io.write(header, sizeof header, raw) == sizeof header;
  ok = io.flush(raw) == 0 && ok;
  ok = io.close(raw) == 0 && ok;
  return ok ? 0 : -1;
}

// ---- Blocks ----

int lego_read_bloc(FILE *file, const LEGO *store, uint32_t bid, unsigned char *buffer) {
  if (bid == 0) return 0;
  if (!seek_to(file, store, lego_bloc_offset(store->block_size, bid))) return 0;
  const size_t size = bloc_bytes(store);
  return lego_file_calls().read(buffer, size, file) == size ? -1 : 0;
}

// Outside a session every block is flushed as it is written. In a session a block written
// where the last one ended goes into the stream's buffer after it, without a seek; the buffer
// goes to the file when it is full, when the stream is moved (any read or seek), and when the
// session ends.
int lego_write_bloc(FILE *file, const LEGO *store, uint32_t bid, const unsigned char *buffer) {
  if (bid == 0) return 0;
  const LEGO_FILE_CALLS &io = lego_file_calls();
  Session *session = session_of(store, file);
  const int64_t offset = lego_bloc_offset(store->block_size, bid);
  if (!(session && session->write_end == offset) && !seek_to(file, store, offset)) return 0;
  const size_t size = bloc_bytes(store);
  if (io.write(buffer, size, file) != size) {
    forget_position(session);
    return 0;
  }
  if (!session) return io.flush(file) == 0 ? -1 : 0;
  session->write_end = offset + int64_t(size);
  if (session->length >= 0) session->length = std::max(session->length, session->write_end);
  return -1;
}

uint32_t lego_get_last_bid(FILE *file, const LEGO *store) {
  const int64_t length = store_file_length(file, store);
  if (length <= LEGO_HEADER_SIZE) return 0;
  const uint64_t blocks = uint64_t(length - LEGO_HEADER_SIZE) / bloc_bytes(store);
  return uint32_t(std::min<uint64_t>(blocks, UINT32_MAX));
}

int64_t lego_get_end_bid(FILE *file, const LEGO *store) {
  const int64_t length = store_file_length(file, store);
  if (length < 0) return -1;
  if (length <= LEGO_HEADER_SIZE) return 0;
  const uint64_t size = bloc_bytes(store);
  return int64_t((uint64_t(length - LEGO_HEADER_SIZE) + size - 1) / size);
}

uint32_t lego_internal_get_empty_bid(FILE *file, LEGO *store, int successor) {
  BAOBAB *lowest = baobab_match_first(store->free_blocks, nullptr, nullptr);
  if (successor && lowest && payload_bid(lowest->data) == g_chosen_bid)
    lowest = baobab_match_next(lowest, nullptr, nullptr);
  uint64_t chosen;
  if (lowest) {
    chosen = payload_bid(lowest->data);
  } else {
    // Past the end; a trailing partial block counts as occupied, so nothing is placed over
    // what it holds.
    const int64_t end = lego_get_end_bid(file, store);
    if (end < 0) return 0;
    chosen = uint64_t(end) + 1;
    if (successor && chosen == g_chosen_bid) ++chosen;
    if (chosen > UINT32_MAX) return 0;
  }
  g_chosen_bid = uint32_t(chosen);
  return g_chosen_bid;
}

uint32_t lego_last_chosen_bid() { return g_chosen_bid; }

int lego_compare_bid(const void *a, const void *b) { return compare_u32(payload_bid(a), payload_bid(b)); }

// ---- Records on an open file ----

void *lego_internal_read(FILE *file, LEGO *store, uint32_t bid) {
  BlockSource source(file, store);
  const unsigned char *first = source.fetch(bid);
  return first ? read_record(source, store, first) : nullptr;
}

int lego_internal_write(FILE *file, LEGO *store, uint32_t *bid, const unsigned char *bytes,
                        uint32_t length) {
  if (length == 0) return 0;
  return write_record(file, store, bid, bytes, length) == WriteOutcome::kWritten ? -1 : 0;
}

int lego_internal_delete(FILE *file, LEGO *store, uint32_t bid) {
  if (bid == 0) return 0;
  std::vector<unsigned char> block(bloc_bytes(store));
  if (!lego_read_bloc(file, store, bid, block.data())) return 0;
  BlocHead head = head_of(block.data());
  if (!head.first()) return 0;
  // Only the blocks the record's length needs are freed: a chain that runs on, turns into a
  // block that is not a continuation or leaves the file ends the walk, and what lies beyond
  // may belong to another record.
  const uint64_t needed = blocks_needed(head.record_length, store->block_size);
  const std::vector<unsigned char> zeros(block.size(), 0);
  uint32_t current = bid;
  for (uint64_t count = 1;; ++count) {
    const uint32_t next = head.next_bid;
    if (!lego_write_bloc(file, store, current, zeros.data())) return 0;
    free_set_add(store, current);
    if (next == 0) return count == needed ? -1 : 0;
    if (count >= needed) return 0;
    if (!lego_read_bloc(file, store, next, block.data())) return 0;
    head = head_of(block.data());
    if (!head.continuation()) return 0;
    current = next;
  }
}

// ---- Public record operations ----

LEGO *lego_new(const char *path, const char *signature, uint32_t *block_size, LEGO_UNPACK unpack,
               LEGO_PACK pack, LEGO_RELEASE release) {
  if (!path || !signature || !block_size || !unpack || !pack) return nullptr;
  char full[LEGO_PATH_SIZE];
  if (std::strlen(path) >= sizeof full) return nullptr;
  std::strcpy(full, path);
  if (!wut_full_path(full)) return nullptr;

  uint32_t size = 0;
  switch (lego_read_header(full, signature, &size)) {
    case 0:
      break;
    case 1:
      size = *block_size;
      if (size == 0 || size > LEGO_MAX_BLOCK_SIZE) return nullptr;
      if (lego_write_header(full, signature, size) != 0) return nullptr;
      break;
    default:
      return nullptr;
  }
  *block_size = size;

  LEGO *store = new LEGO{};
  std::memcpy(store->path, full, sizeof full);
  std::memcpy(store->signature, signature, strnlen(signature, LEGO_SIGNATURE_SIZE));
  store->block_size = size;
  store->unpack = unpack;
  store->pack = pack;
  store->release = release;
  return store;
}

void lego_free(LEGO *store) {
  if (!store) return;
  lego_end_session(store);
  baobab_free(&store->indexes, release_index);
  baobab_free(&store->free_blocks, nullptr);
  delete store;
}

void *lego_read(LEGO *store, uint32_t bid) {
  if (!store || bid == 0) return nullptr;
  File file = open_store_file(store, "rb");
  if (!file) return nullptr;
  return lego_internal_read(file.get(), store, bid);
}

int lego_write(LEGO *store, uint32_t *bid, const void *record) {
  if (!store || !bid) return 0;
  // Packing comes first: a record that cannot be packed changes nothing, not even the record
  // it was to replace.
  unsigned char *raw = nullptr;
  const int length = store->pack(record, &raw);
  const MallocBytes bytes(raw);
  if (length <= 0 || !raw) return 0;

  File file = open_store_file(store, "r+b");
  if (!file) return 0;
  const WriteOutcome outcome = write_record(file.get(), store, bid, bytes.get(), uint32_t(length));
  file.reset();
  if (outcome == WriteOutcome::kRefused) return 0;
  // Whatever the outcome, the record's entries now stand under its bid: the blocks written so
  // far are in use under it.
  LEGO_RECORD_PAIR pair{record, *bid};
  baobab_fetch(store->indexes, lego_index_remove, &pair);
  baobab_fetch(store->indexes, lego_index_insert, &pair);
  return outcome == WriteOutcome::kWritten ? -1 : 0;
}

int lego_delete(LEGO *store, uint32_t bid) {
  if (!store || bid == 0) return 0;
  File file = open_store_file(store, "r+b");
  if (!file) return 0;
  const int result = lego_internal_delete(file.get(), store, bid);
  file.reset();
  LEGO_RECORD_PAIR pair{nullptr, bid};
  baobab_fetch(store->indexes, lego_index_remove, &pair);
  return result;
}

int lego_begin_session(LEGO *store) {
  if (!store) return 0;
  if (store->session) return -1;
  auto session = std::make_unique<Session>();
  session->file = lego_file_calls().open(store->path, "r+b");
  if (!session->file) return 0;
  session->buffer.reset(new char[kSessionBufferBytes]);
  std::setvbuf(session->file, session->buffer.get(), _IOFBF, kSessionBufferBytes);
  store->session = session.release();
  return -1;
}

int lego_end_session(LEGO *store) {
  if (!store || !store->session) return 0;
  std::unique_ptr<Session> session(static_cast<Session *>(store->session));
  store->session = nullptr;
  const LEGO_FILE_CALLS &io = lego_file_calls();
  const bool flushed = io.flush(session->file) == 0;
  const bool closed = io.close(session->file) == 0;
  return flushed && closed ? -1 : 0;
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
  return 0xFF;
}

void lego_internal_free_index(LEGO_INDEX *index) {
  free_entries(index);
  delete index;
}

LEGO_INDEX *lego_new_index(LEGO *store, LEGO_GET_KEY get_key, LEGO_COMPARE_KEY compare,
                           LEGO_RELEASE_KEY release_key) {
  if (!store || !get_key || !compare) return nullptr;
  File file = open_store_file(store, "rb");
  if (!file) return nullptr;
  std::unique_ptr<LEGO_INDEX, void (*)(LEGO_INDEX *)> index(
      new LEGO_INDEX{store, get_key, compare, release_key, nullptr, nullptr, nullptr}, lego_internal_free_index);
  BlockSource source(file.get(), store);
  std::vector<unsigned char> bytes;
  // Most records of a store fit in a block or two: room for one entry a block, up to a bound.
  PendingEntries entries(std::min<size_t>(source.blocks(), size_t(1) << 20));
  for (uint32_t bid = 1; bid <= source.blocks(); ++bid) {
    const unsigned char *block = source.walk(bid, true);
    if (!block) break;
    const BlocHead head = head_of(block);
    if (head.first()) {
      // A record that cannot be read gets no entry: get_key never sees a missing record.
      if (!read_record_bytes(source, store, block, bytes)) continue;
      const Unpacked record(store, store->unpack(bytes.data(), uint32_t(bytes.size())));
      if (record.get()) entries.add(index.get(), bid, get_key(record.get()));
    } else if (!head.in_use()) {
      free_set_add(store, bid);
    }
  }
  file.reset();
  entries.link(index.get());
  BAOBAB *node = baobab_new(index.get());
  baobab_insert(&store->indexes, node, lego_compare_index, static_cast<char>(-1));
  return index.release();
}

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
  set_cursor(cursor, found, false);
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
  if (!store || !scan_bid) return nullptr;
  File file = open_store_file(store, "rb");
  if (!file) return nullptr;
  BlockSource source(file.get(), store);
  uint32_t bid;
  bool upward;
  switch (mode) {
    case LEGO_NEXT:
      upward = true;
      bid = *scan_bid ? *scan_bid + 1 : 1;
      break;
    case LEGO_PREVIOUS:
      upward = false;
      bid = *scan_bid ? *scan_bid - 1 : source.blocks();
      break;
    case LEGO_LAST:
      upward = false;
      bid = source.blocks();
      break;
    default:
      upward = true;
      bid = 1;
      break;
  }
  std::vector<unsigned char> bytes;
  for (;; bid = upward ? bid + 1 : bid - 1) {
    *scan_bid = bid;
    const unsigned char *block = source.walk(bid, upward);
    if (!block) {
      *scan_bid = 0;
      return nullptr;
    }
    const BlocHead head = head_of(block);
    if (head.first()) {
      // A record that cannot be read is passed over, with or without a predicate.
      if (!read_record_bytes(source, store, block, bytes)) continue;
      Unpacked record(store, store->unpack(bytes.data(), uint32_t(bytes.size())));
      if (record.get() && (!match || match(user, record.get()) == 0)) return record.take();
    } else if (!head.in_use()) {
      free_set_add(store, bid);
    }
  }
}

int lego_fetch_records(LEGO *store, LEGO_MATCH match, LEGO_VISIT_RECORD visit, void *user) {
  if (!store || !visit) return 0;
  File file = open_store_file(store, "rb");
  if (!file) return 0;
  BlockSource source(file.get(), store);
  std::vector<unsigned char> bytes;
  for (uint32_t bid = 1; bid <= source.blocks(); ++bid) {
    const unsigned char *block = source.walk(bid, true);
    if (!block) return 0;  // the file could not be read to its end
    const BlocHead head = head_of(block);
    if (head.first()) {
      // A record that cannot be read is passed over, with or without a predicate.
      if (!read_record_bytes(source, store, block, bytes)) continue;
      const Unpacked record(store, store->unpack(bytes.data(), uint32_t(bytes.size())));
      if (!record.get() || (match && match(user, record.get()) != 0)) continue;
      if (!(visit(user, bid, record.get()) & 0xFF)) return -1;
    } else if (!head.in_use()) {
      free_set_add(store, bid);
    }
  }
  return -1;
}
