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

// Byte offset of block `bid` (1-based) in a store of block size `block_size`.
inline int64_t lego_bloc_offset(uint32_t block_size, uint32_t bid) {
  return LEGO_HEADER_SIZE + (int64_t(bid) - 1) * (int64_t(block_size) + LEGO_BLOCK_HEADER_SIZE);
}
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
