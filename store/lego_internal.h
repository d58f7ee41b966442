// lego internals: the file-call seam and the operations the public functions are built from.
// Only the store itself and its tests include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lego.h"

// Largest block size a store accepts; a header that gives 0 or more is refused.
enum : uint32_t { LEGO_MAX_BLOCK_SIZE = 1u << 20 };

// ---- The file calls the store makes ----
//
// Every byte the store reads or writes goes through these, so a test can make the Nth write
// fail or cut it short. Results follow the C library: open gives null on failure, seek and
// flush and close give 0 on success, tell gives -1 on failure, read and write give the number
// of bytes moved.
struct LEGO_FILE_CALLS {
  FILE *(*open)(const char *path, const char *mode);
  int (*seek)(FILE *file, int64_t offset, int whence);
  int64_t (*tell)(FILE *file);
  size_t (*read)(void *buffer, size_t size, FILE *file);
  size_t (*write)(const void *buffer, size_t size, FILE *file);
  int (*flush)(FILE *file);
  int (*close)(FILE *file);
};

// The calls in force; lego_set_file_calls(null) goes back to the C library's.
const LEGO_FILE_CALLS &lego_file_calls();
void lego_set_file_calls(const LEGO_FILE_CALLS *calls);
// The C library's calls, for a test seam to forward to.
const LEGO_FILE_CALLS &lego_stdio_calls();

// ---- Header ----

// 0 valid (block size stored at the address); 1 the file cannot be opened; -1 fewer than 40
// bytes; -2 the magic or the signature differs; -3 the block size is 0 or above the cap.
int lego_read_header(const char *path, const char *signature, uint32_t *block_size);
// 0 written; -1 the file cannot be created (it exists already, or cannot be opened), or the
// header could not be written whole.
int lego_write_header(const char *path, const char *signature, uint32_t block_size);

// ---- Blocks ----

// Byte offset of block `bid` (1-based) in a store of block size `block_size`.
inline int64_t lego_bloc_offset(uint32_t block_size, uint32_t bid) {
  return LEGO_HEADER_SIZE + (int64_t(bid) - 1) * (int64_t(block_size) + LEGO_BLOCK_HEADER_SIZE);
}
// -1 when the 12 + B bytes of block `bid` were read into `buffer`, 0 otherwise (bid 0, past
// the end, a trailing partial block, a read error).
int lego_read_bloc(FILE *file, const LEGO *store, uint32_t bid, unsigned char *buffer);
// -1 when the 12 + B bytes were written at block `bid` and flushed (in a session on `file`:
// handed to the stream, see lego_begin_session), 0 otherwise.
int lego_write_bloc(FILE *file, const LEGO *store, uint32_t bid, const unsigned char *buffer);
// The number of complete blocks in the file (a trailing partial block not counted); 0 when
// the length cannot be found. In a session the length is the one the store keeps.
uint32_t lego_get_last_bid(FILE *file, const LEGO *store);
// The number of blocks the file reaches into, a trailing partial block counted; new blocks
// go after it. -1 when the length cannot be found. In a session, as lego_get_last_bid.
int64_t lego_get_end_bid(FILE *file, const LEGO *store);
// The bid chosen for a new block, also kept as the process-wide last chosen bid; 0 when
// none can be chosen (the file's end cannot be found, or bids ran out).
uint32_t lego_internal_get_empty_bid(FILE *file, LEGO *store, int successor);
// The process-wide last chosen bid.
uint32_t lego_last_chosen_bid();
int lego_compare_bid(const void *a, const void *b);

// ---- Records on a file already open ----

void *lego_internal_read(FILE *file, LEGO *store, uint32_t bid);
int lego_internal_write(FILE *file, LEGO *store, uint32_t *bid, const unsigned char *bytes,
                        uint32_t length);
int lego_internal_delete(FILE *file, LEGO *store, uint32_t bid);

// ---- Index maintenance (visitors over the store's index tree) ----

struct LEGO_RECORD_PAIR {
  const void *record;
  uint32_t bid;
};
unsigned char lego_index_insert(void *index, void *pair);
unsigned char lego_index_remove(void *index, void *pair);
void lego_internal_free_index(LEGO_INDEX *index);
