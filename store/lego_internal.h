// lego internals: the store's records of an open store and index, the file-call seam, and the
// operations the public functions are built from, shared by the store's files:
//   lego_format.h   the bytes of the file (header, block header, offsets)
//   lego_io.cpp     the file calls (the seam below)
//   lego_open.cpp   opening, creating, locking, the header, closing
//   lego_walk.cpp   reading records and the one walk over the file (search, fetch, index build)
//   lego_write.cpp  writing, deleting and syncing in crash order; the free-block set
//   lego_session.cpp  sessions: gathered records, waiting first blocks, one sync
//   lego_index.cpp  key indexes: entries, their arena, building, lookups
//   lego_recover.cpp  reclaiming what a crash or damage left, for a writer's index
//   lego_check.cpp  the checker
// Only the store itself and its tests include this header.
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lego.h"
#include "lego_format.h"

struct LEGO {
  char path[LEGO_PATH_SIZE];          // absolute path of the store file
  char signature[LEGO_SIGNATURE_SIZE];
  uint32_t block_size;
  LEGO_UNPACK unpack;
  LEGO_PACK pack;
  LEGO_RELEASE release;
  BAOBAB *free_blocks;  // bids known to be free (payload: the bid itself), no duplicates
  BAOBAB *indexes;      // the LEGO_INDEX open on this store, by address
  void *file;           // the store's hold on its file (private to the store)
  unsigned char read_only;  // 255: opened with LEGO_READ_ONLY; writes and deletes fail
  int error;                // errno of the last failed file call, 0 when none
  // Records that do not read (damage), as the last index built on the store, or the scan
  // (lego_match) walking from one end, met them; and, for a writer's index, the blocks it
  // zeroed and the bytes of a partial block it cut off the end.
  uint32_t unreadable;
  uint32_t reclaimed;
  uint32_t cut;
  // Blocks the last whole walk met that hold bytes no readable record accounts for: blocks
  // marked free that are not zero, continuation blocks no readable chain reaches, and a
  // partial block at the end (counted as one).
  uint32_t stray;
  int failed_step;  // LEGO_STEP_ of the last lego_write or lego_delete
};

struct LEGO_INDEX {
  LEGO *store;
  LEGO_GET_KEY get_key;
  LEGO_COMPARE_KEY compare;
  LEGO_RELEASE_KEY release_key;  // may be null
  BAOBAB *by_bid;                // payload: the entry's node in by_key; by bid, no duplicates
  BAOBAB *by_key;                // payload: LEGO_INDEX_NODE; by key, equal keys in insertion order
  // The by_key node after which the key last sought in vain by lego_find would go, or null:
  // where the next entry added is tried first (a lookup then a write of the same key).
  BAOBAB *hint;
  uint32_t entries;  // how many entries the index holds
};

struct LEGO_INDEX_NODE {
  LEGO_INDEX *index;
  uint32_t bid;
  void *key;
};


// ---- The file calls the store makes ----
//
// Every byte the store reads or writes goes through these, so a test can make the Nth write
// fail or stop short, make the disk full, or kill the writer between two calls. They follow
// the system calls they stand for: -1 with errno set on failure; open gives a descriptor,
// pread and pwrite the number of bytes moved (fewer than asked only at the end of the file or
// on an error, never because of a signal), size the file's length, lock 0 when the exclusive
// lock was taken and -1 (errno EWOULDBLOCK) when another open file holds it.
struct LEGO_FILE_CALLS {
  int (*open)(const char *path, int flags, int mode);
  int64_t (*pread)(int fd, void *buffer, size_t size, int64_t offset);
  int64_t (*pwrite)(int fd, const void *buffer, size_t size, int64_t offset);
  int (*sync)(int fd);  // the file's data on the disk (fdatasync)
  int (*truncate)(int fd, int64_t length);
  int64_t (*size)(int fd);
  int (*lock)(int fd);  // exclusive, never waits
  int (*close)(int fd);
  int (*sync_folder)(int fd);  // a folder's entries on the disk (fsync), after a file was made in it
};

// The calls in force; lego_set_file_calls(null) goes back to the system's.
const LEGO_FILE_CALLS &lego_file_calls();
void lego_set_file_calls(const LEGO_FILE_CALLS *calls);
// The system's calls, for a test seam to forward to.
const LEGO_FILE_CALLS &lego_system_calls();

// ---- Header ----

// 0 valid (block size stored at the address); 1 the file is empty; -1 fewer than 40 bytes
// that are not the start of a header; -2 the magic or the signature differs; -3 the block size
// is 0 or above the cap; -4 the header cannot be read; -5 fewer than 40 bytes that begin as a
// header of this signature (a store cut short).
int lego_check_header(int fd, const char *signature, uint32_t *block_size);
// The 40 bytes of a store header.
void lego_render_header(const char *signature, uint32_t block_size, unsigned char out[LEGO_HEADER_SIZE]);

// ---- Blocks ----

// The process-wide last chosen bid.
uint32_t lego_last_chosen_bid();
int lego_compare_bid(const void *a, const void *b);

// ---- Index maintenance (visitors over the store's index tree) ----

struct LEGO_RECORD_PAIR {
  const void *record;
  uint32_t bid;
};
unsigned char lego_index_insert(void *index, void *pair);
unsigned char lego_index_remove(void *index, void *pair);
void lego_internal_free_index(LEGO_INDEX *index);

namespace lego {

// Bytes of gathered records a session keeps before it writes them (see lego_begin_session).
constexpr size_t kTailBytes = size_t(64) << 10;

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

inline int compare_u32(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

inline Hold *hold_of(const LEGO *store) { return static_cast<Hold *>(store->file); }
inline bool is_writer(const LEGO *store) { return !store->read_only && hold_of(store) && hold_of(store)->fd >= 0; }

// Keeps the errno of a failed file call (EIO when none was set).
inline void fail(LEGO *store, int error) { store->error = error ? error : EIO; }

inline size_t bloc_bytes(const LEGO *store) { return size_t(store->block_size) + LEGO_BLOCK_HEADER_SIZE; }

// The file's length: a writer's own count, or asked of the file.
inline int64_t length_of(const LEGO *store, int fd) {
  if (is_writer(store)) return hold_of(store)->length;
  return lego_file_calls().size(fd);
}

// Complete blocks in a file of `length` bytes.
inline uint32_t whole_blocks(const LEGO *store, int64_t length) {
  if (length <= LEGO_HEADER_SIZE) return 0;
  const uint64_t blocks = uint64_t(length - LEGO_HEADER_SIZE) / bloc_bytes(store);
  return blocks > UINT32_MAX ? UINT32_MAX : uint32_t(blocks);
}

// Blocks the file reaches into, a trailing partial block counted: new blocks go after it.
inline uint64_t reached_blocks(const LEGO *store, int64_t length) {
  if (length <= LEGO_HEADER_SIZE) return 0;
  const uint64_t size = bloc_bytes(store);
  return (uint64_t(length - LEGO_HEADER_SIZE) + size - 1) / size;
}

// Reads block `bid` whole into `buffer`; false when it is not all there.
inline bool read_block(int fd, const LEGO *store, uint32_t bid, unsigned char *buffer) {
  if (bid == 0) return false;
  const size_t size = bloc_bytes(store);
  return lego_file_calls().pread(fd, buffer, size, lego_bloc_offset(store->block_size, bid)) == int64_t(size);
}

// ---- Opening (lego_open.cpp) ----

// Whether the store's path still names the file it holds: an operation on a store whose
// file was removed or replaced fails instead of writing into a file nobody will open again.
bool names_its_file(LEGO *store);

// ---- The free-block set (lego_write.cpp): bids stored in the payload pointer itself ----

inline void *bid_payload(uint32_t bid) { return reinterpret_cast<void *>(uintptr_t(bid)); }
inline uint32_t payload_bid(const void *payload) { return uint32_t(reinterpret_cast<uintptr_t>(payload)); }
void free_set_add(LEGO *store, uint32_t bid);
void free_set_remove(LEGO *store, uint32_t bid);
uint32_t lowest_free(const LEGO *store);

// ---- Writing and syncing (lego_write.cpp) ----

// Before an operation of a writer: outside a session the path must still name the file.
bool ready(LEGO *store);
// After a write or delete outside a session: everything on the disk.
bool settle(LEGO *store, bool ok);
// The result of a write or delete that changed the file as asked (or found nothing to change):
// -1 once it is on the disk, else 0 with the failure told as a sync's.
int settled(LEGO *store);
bool write_block(LEGO *store, uint32_t bid, const unsigned char *block);
bool zero_block(LEGO *store, uint32_t bid);
bool sync_file(LEGO *store);
// Everything written so far in the file (gathered blocks, waiting first blocks), before
// anything reads it.
bool settle_writes(LEGO *store);
// Gathered blocks, a sync, then the retired blocks cleared and synced in turn.
bool sync_all(LEGO *store);

// ---- Sessions (lego_session.cpp) ----

// Writes the gathered records. When that fails, the file is cut back to where they began and
// the records are dropped (from the indexes too) and kept in `dropped` for lego_flush to name.
bool flush_tail(LEGO *store);
// Whether the first block of `bid` waits in a session for its sync.
bool is_queued(const LEGO *store, uint32_t bid);
// Writes the waiting first blocks after one sync. A first block that cannot be written gets
// its old version back, in the file and in the indexes, and its record is named as dropped.
bool commit_queued(LEGO *store);
// Hands the continuation blocks of a version replaced or deleted to the retired list; a block
// another record still reaches stays where it is.
void retire(LEGO *store, const std::vector<uint32_t> &bids);

// ---- Indexes (lego_index.cpp) ----

// Drops the entries under `bid` from every index open on the store.
void drop_from_indexes(LEGO *store, uint32_t bid);

// ---- Recovery (lego_recover.cpp) ----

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
void reclaim(LEGO *store, Damage &damage, uint32_t blocks);

}  // namespace lego
