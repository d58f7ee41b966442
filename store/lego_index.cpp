// lego indexes: entries by key and by bid over the records of a store, built by one walk over
// the file and kept up to date by every write and delete.
#include <errno.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "lego_walk.h"

// Address poisoning for AddressSanitizer builds: memory the store keeps but no longer uses.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TUNEVOX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#else
#define TUNEVOX_POISON(address, size) ((void)(address), (void)(size))
#endif

namespace lego {
namespace {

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


}  // namespace

void drop_from_indexes(LEGO *store, uint32_t bid) {
  LEGO_RECORD_PAIR pair{nullptr, bid};
  baobab_fetch(store->indexes, lego_index_remove, &pair);
}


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
  StrayCount stray(store, length);
  const std::vector<uint32_t> &chain = *stray.chain();
  Walker walker(store, file.fd(), length, stray.chain());
  Damage damage;
  damage.reached.assign(size_t(walker.blocks()) + 1, 0);
  if (length > LEGO_HEADER_SIZE) damage.partial = (length - LEGO_HEADER_SIZE) % int64_t(bloc_bytes(store));
  // Most records of a store fit in a block or two: room for one entry a block, up to a bound.
  PendingEntries entries(std::min<size_t>(walker.blocks(), size_t(1) << 20));
  for (uint32_t bid = 1; bid <= walker.blocks(); ++bid) {
    const Walker::Kind kind = walker.step(bid, true);
    stray.met(kind, bid);
    switch (kind) {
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
  store->stray = writer ? 0 : stray.total();  // a writer's reclaim leaves none
  if (writer) reclaim(store, damage, walker.blocks());
  entries.link(index.get());
  BAOBAB *node = baobab_new(index.get());
  if (!node) throw std::bad_alloc();
  baobab_insert(&store->indexes, node, lego_compare_index, static_cast<char>(-1));
  return index.release();
}

}  // namespace
}  // namespace lego

using namespace lego;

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

const void *lego_index_key(const LEGO_INDEX *index, uint32_t bid) {
  if (!index || bid == 0) return nullptr;
  const BAOBAB *by_bid = baobab_find(index->by_bid, lego_find_bid_nod, bid_payload(bid));
  return by_bid ? entry_of_node(by_bid->data)->key : nullptr;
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

