// lego: variable-length records in one file of fixed-size blocks, with key indexes.
//
// File format (every number unsigned 32-bit big-endian):
//
//   Header, 40 bytes
//     offset  size  content
//     0       4     magic "LEGO"
//     4       32    signature text, NUL-padded; a text of 32 characters or more is cut to 32
//     36      4     block size B
//
//   Block n (n = 1, 2, ...; 0 means "no block") at offset 40 + (n - 1) * (B + 12):
//     0       4     record_length: the record's length in its first block, 0 in every other
//     4       4     next_bid: the next block of the same record, 0 in the last one
//     8       4     flags: 1 in every block of a record (bit 0: in use), 0 in a free block
//     12      B     data: the record's bytes carried here, then NUL bytes up to B
//
//   A record of L bytes takes ceil(L / B) blocks chained by next_bid; block k of the chain
//   carries the bytes k*B up to min((k+1)*B, L). A record is named by its bid, the number of
//   its first block, which stays the same when the record is rewritten.
//
// Invariants (checked by lego_check):
//   - every block is a first block (in use, record_length != 0), a continuation block reached
//     by exactly one chain, or all zero bytes (free);
//   - the free-block set in memory holds only bids of zero blocks;
//   - every open index has exactly one entry per readable record, under its bid.
//
// Opening. A store is opened for writing (lego_new, lego_open) or read-only (lego_open with
// LEGO_READ_ONLY). A writer holds the file open from opening to lego_free, with an exclusive
// lock on it (flock): a second writer, in this process or another, is refused at once
// (LEGO_OPEN_IN_USE) and changes nothing. Readers take no lock and never wait: they open the
// file for each operation and close it again. A missing file, or an empty one, is a new store:
// a writer creates the file (exclusively), writes its header with one write, syncs it and then
// its folder; a store that could not be created so leaves no file behind; a reader sees an
// empty store without writing. A file of 1 to 39 bytes is never a new store: bytes that begin
// as a header are a store cut short (LEGO_OPEN_DAMAGED), others a foreign file.
// Results: -1 success, 0 failure (callers test the low byte); handles and records: null on failure.
//
// Writes and what a crash leaves. Each block goes to the file with one positioned write, never
// through a stream buffer. A record's continuation blocks are written before its first block,
// which is written last: that write makes the new version current. The continuation blocks of
// the version it replaces (or of a deleted record) are cleared only after the next sync has put
// the new first block on the disk. So whatever instant the writer dies at, every record whole
// before the interrupted operation reads back whole (a rewritten one in its old or its new
// version); what a kill can leave is continuation blocks no chain reaches, a first block whose
// record does not read, or a partial block at the end. The first index built on a store opened
// for writing reclaims all of these (zeroed and freed, a partial tail cut off) and says how many
// in `unreadable`, `reclaimed` and `cut`. A record of several blocks that replaces another is
// preceded by a sync, so a power cut cannot put the new first block on the disk before the
// blocks it leads to. Outside a session every write and delete ends with a sync; in a session
// lego_end_session syncs once.
//
// Block choice: a record's first new block is the lowest bid of the free-block set, else the
// first bid past the end of the file; each further block of its chain is the lowest free bid
// other than the block in hand, else the first bid past the end that is not the block in hand.
// The last bid chosen is kept process-wide. A rewritten record keeps its first bid; the blocks
// of the version it replaces are not reused by the rewrite itself (they are still current until
// it is done).
//
// Bytes on disk are never trusted:
//   - a header with another magic or signature, fewer than 40 bytes (but not none), or a block
//     size of 0 or above 1 MiB is refused at opening and the file is left as it is;
//   - a record reads only when its chain is exactly the ceil(L / B) blocks its length needs,
//     every block after the first a continuation block inside the file, the last one ending
//     the chain; anything else (a loop, a chain that runs on or ends short, leads into a free
//     block, into another record's first block or past the end) reads as null, and no more
//     than record_length bytes are ever copied;
//   - a reader that meets a record of several blocks reads its first block again after the
//     chain and passes the record over when it changed meanwhile, so a record being rewritten
//     by a writer is never handed out as a mix of two versions;
//   - scans and index building pass over a record that does not read (or that unpack
//     refuses): no callback ever sees a missing record;
//   - a delete clears the first block and then only continuation blocks, no more than the
//     record's length needs; a damaged chain stops there (result 0) and leaves what lies beyond;
//   - a trailing partial block counts as occupied until it is reclaimed: new blocks go after it;
//   - a rewrite under a bid that names a continuation block, a partial block or a block past
//     the end is refused and changes nothing (indexes included);
//   - a rewrite whose stored form is the bytes the record already holds (a whole chain)
//     writes nothing and moves nothing, and succeeds: a rescan of files that did not change
//     leaves the store file as it was.
#pragma once

#include <cstdint>

#include "baobab.h"

enum { LEGO_PATH_SIZE = 261, LEGO_SIGNATURE_SIZE = 32, LEGO_HEADER_SIZE = 40, LEGO_BLOCK_HEADER_SIZE = 12 };

// Walk modes of lego_match and lego_match_index.
enum { LEGO_FIRST = 0, LEGO_NEXT = 1, LEGO_PREVIOUS = 2, LEGO_LAST = 3 };

// unpack(bytes, length): a new record built from the bytes (which stay the store's), or null.
typedef void *(*LEGO_UNPACK)(const unsigned char *bytes, uint32_t length);
// pack(record, &bytes): stores a malloc'd buffer with the stored form, returns its length (>= 1).
typedef int (*LEGO_PACK)(const void *record, unsigned char **bytes);
// release(record): frees a record the store unpacked and does not hand out.
typedef void (*LEGO_RELEASE)(void *record);

// An open store; what the layers above may know of it comes through the functions below.
struct LEGO;

enum { LEGO_READ_ONLY = 0x1 };
// Results of lego_open.
enum {
  LEGO_OPEN_OK = 0,
  LEGO_OPEN_CREATED = 1,       // a new store was written (the file was missing or empty)
  LEGO_OPEN_IN_USE = -1,       // another writer holds the file
  LEGO_OPEN_CANNOT_OPEN = -2,  // the file cannot be opened (errno in *error); a reader's file is missing
  LEGO_OPEN_NOT_A_STORE = -3,  // another magic or signature, a short header, a bad block size
  LEGO_OPEN_CANNOT_CREATE = -4,  // the new store could not be written (errno in *error)
  LEGO_OPEN_BAD_ARGUMENT = -5,   // no path, or one that cannot be made absolute
  LEGO_OPEN_DAMAGED = -6,        // 1 to 39 bytes that begin as a header: a store cut short
};

// Opens the store for writing (lego_open with no flag).
LEGO *lego_new(const char *path, const char *signature, uint32_t *block_size, LEGO_UNPACK unpack,
               LEGO_PACK pack, LEGO_RELEASE release);
// Opens or creates a store; `result` (may be null) receives a LEGO_OPEN_ value and `error`
// (may be null) the errno behind a failure.
LEGO *lego_open(const char *path, const char *signature, uint32_t *block_size, LEGO_UNPACK unpack,
                LEGO_PACK pack, LEGO_RELEASE release, int flags, int *result, int *error);
// Ends a session still held (lego_end_session) or syncs what a writer wrote, closes the file
// and releases the store with its indexes. -1 when everything written reached the disk; 0 when
// ending the session or the last sync failed (errno then says why): what was written is in the
// file but a power cut may lose it. Null is ignored (-1).
int lego_free(LEGO *store);
void *lego_read(LEGO *store, uint32_t bid);
int lego_write(LEGO *store, uint32_t *bid, const void *record);
int lego_delete(LEGO *store, uint32_t bid);

// The step at which the last lego_write or lego_delete of `store` failed, with the errno behind
// it (lego_error): LEGO_STEP_WRITE, nothing changed as far as the system let a write be undone
// (the record replaced, or deleted, is still current); LEGO_STEP_SYNC, the change is in the file
// and reads back as made, but the sync that was to put it on the disk failed, so a power cut
// may lose it. LEGO_STEP_NONE when the last one succeeded.
enum { LEGO_STEP_NONE = 0, LEGO_STEP_WRITE = 1, LEGO_STEP_SYNC = 2 };
int lego_failed_step(const LEGO *store);
// errno of the last failed file call of `store`, 0 when none (ENOMEM when memory ran out).
int lego_error(const LEGO *store);

// What the layers above may know of an open store.
// The absolute path of the store file.
const char *lego_path(const LEGO *store);
// -1 for a store opened with LEGO_READ_ONLY, 0 for a writer.
int lego_read_only(const LEGO *store);
// What the last index built on the store (or the last walk from one end, lego_match and
// lego_fetch_records) met that does not read; for a writer's index, the blocks it zeroed and
// the bytes of a partial block it cut off the end.
uint32_t lego_unreadable(const LEGO *store);
uint32_t lego_reclaimed(const LEGO *store);
uint32_t lego_cut(const LEGO *store);
// What the last whole walk (an index build, lego_fetch_records, lego_match from one end) met
// besides records: blocks holding bytes that no readable record accounts for (a block marked
// free that is not zero, a continuation block no readable chain reaches, a partial block at the
// end, counted as one). A reader leaves them as they are; a writer's index reclaims them. With
// lego_unreadable, what tells a reader that the file is damaged (lego_check says how).
uint32_t lego_stray(const LEGO *store);

// A session batches a run of many writes (a folder scan). In a session the store skips the
// per-operation check that its path still names its file and the sync that ends each write
// and delete; records whose blocks all go past the end of the file are gathered and written a
// few dozen at once. Such a record is not in the file when lego_write returns: lego_flush puts
// it there, and only then may the caller report it stored (a kill loses nothing reported). A
// gathered record whose blocks cannot reach the file (a full disk) is dropped: its entries
// leave the indexes, the file is cut back, and lego_flush names it. Anything that reads the
// file or writes elsewhere writes the gathered blocks first. -1, or 0 for a read-only store or
// a file that no longer is at the store's path. A call while a session is held keeps that one;
// lego_free ends a session still held.
int lego_begin_session(LEGO *store);
// Puts the gathered records into the file, and the waiting first blocks (see below) once a
// thousand wait. dropped(user, bid) is called (when given) for each record that could not reach
// the file since the last call. -1 when none was dropped, else 0.
//
// In a session a record of several blocks that replaces another has its new blocks written at
// once but its first block kept waiting, so that one sync puts many records' blocks on the disk
// before the first blocks that lead to them; until then its old version is the one in the file
// (whole). Anything that reads the file, and the end of the session, writes them first.
typedef void (*LEGO_DROPPED)(void *user, uint32_t bid);
int lego_flush(LEGO *store, LEGO_DROPPED dropped, void *user);
// Puts every record written so far in the file: the gathered ones, and the waiting first
// blocks after the sync they wait for (no sync when none waits). -1 done, 0 failed.
int lego_settle(LEGO *store);
// -1 while the record written under `bid` in a session is not in the file yet (gathered, or its
// first block waiting), 0 otherwise.
int lego_pending(const LEGO *store, uint32_t bid);
// Puts everything written on the disk (gathered records, then a sync, then the clearing of
// replaced blocks). -1 done, 0 failed (store->error says why).
int lego_sync(LEGO *store);
// Ends the session: lego_flush (dropped records can then no longer be named), lego_sync, and a
// check that the path still names the store's file. -1 when everything reached the disk, 0
// when something did not or when no session was held.
int lego_end_session(LEGO *store);

// ---- Key indexes and matching ----

// get_key(record): a new key, owned by the index from then on.
typedef void *(*LEGO_GET_KEY)(const void *record);
// compare(key a, key b): negative, zero or positive.
typedef int (*LEGO_COMPARE_KEY)(const void *a, const void *b);
// release_key(key).
typedef void (*LEGO_RELEASE_KEY)(void *key);
// match(user data, record or key): 0 accepts, anything else passes over; null accepts all.
typedef int (*LEGO_MATCH)(void *user, const void *thing);

// An index open on a store.
struct LEGO_INDEX;


struct LEGO_CURSOR {
  BAOBAB *node;  // by_key node of the entry last found; set to null before the first call
  void *key;     // that entry's key; the index's: never release it
  uint32_t bid;  // that entry's bid; 0 when none was found
};

// A new index on the store, built by one walk over the file (a writer's also reclaims what a
// crash or damage left, see above). Null when the file cannot be opened or memory runs out
// (lego_error ENOMEM); nothing of the index is then kept.
LEGO_INDEX *lego_new_index(LEGO *store, LEGO_GET_KEY get_key, LEGO_COMPARE_KEY compare,
                           LEGO_RELEASE_KEY release_key);
void lego_free_index(LEGO_INDEX *index);
// How many entries the index holds (one per readable record it knows).
uint32_t lego_index_entries(const LEGO_INDEX *index);
// The key of the index's entry under `bid` (the index's: never release it), or null.
const void *lego_index_key(const LEGO_INDEX *index, uint32_t bid);
uint32_t lego_find(LEGO_INDEX *index, LEGO_CURSOR *cursor, const void *key, int next);
uint32_t lego_match_index(LEGO_INDEX *index, LEGO_CURSOR *cursor, LEGO_MATCH match, void *user,
                          int mode);
// The first entry whose key is not before `key` in the index's order (its bid, 0 when every key
// is before it), with the cursor on it and its key, so that lego_match_index in LEGO_NEXT walks
// on from there: a run of neighbouring keys (all the paths under a folder) is found without
// walking the index from its start.
uint32_t lego_find_at_least(LEGO_INDEX *index, LEGO_CURSOR *cursor, const void *key);
void *lego_match(LEGO *store, uint32_t *scan_bid, LEGO_MATCH match, void *user, int mode);

// visit(user, bid, record): one record of a walk; the record stays the store's and is released
// when the call returns. Returns nonzero to go on, 0 to stop the walk.
typedef int (*LEGO_VISIT_RECORD)(void *user, uint32_t bid, const void *record);
// Walks every readable record once, in bid order, reading the file from its start to its end
// in one pass (the store file is opened once for the whole walk). Each record that `match`
// accepts (match(user, record) == 0; null accepts all) is handed to `visit` with its bid; a
// record that does not read or unpack is passed over (and counted in `unreadable`), as
// lego_match passes it. Free blocks met on the way join the free-block set when all their bytes
// are zero (a block marked free that holds other bytes never does: search, fetch and the index
// build share one walk and one rule). -1 when the walk reached the end of the file or `visit`
// stopped it; 0 when the file could not be opened or read to its end (the records handed over
// until then were whole).
int lego_fetch_records(LEGO *store, LEGO_MATCH match, LEGO_VISIT_RECORD visit, void *user);

// ---- Checking a store file (never writes) ----

struct LEGO_CHECK_REPORT {
  uint32_t block_size;
  uint32_t blocks;        // complete blocks in the file
  uint32_t records;       // readable records
  uint32_t free_blocks;   // all-zero blocks
  uint32_t problems;      // number of problems reported
};
// problem(user, bid, text): one damage found; bid 0 for the header or the file as a whole.
typedef void (*LEGO_CHECK_PROBLEM)(void *user, uint32_t bid, const char *text);
// Reads the store file at `path` and reports every broken invariant. `unpack` (may be null)
// is tried on each record. Returns -1 when the store is sound, 0 when it is damaged or
// cannot be read.
int lego_check(const char *path, const char *signature, LEGO_UNPACK unpack, LEGO_RELEASE release,
               LEGO_CHECK_PROBLEM problem, void *user, LEGO_CHECK_REPORT *report);
