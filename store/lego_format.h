// lego format: the bytes of a store file, as lego.h describes them, in one place for the store
// and its checker. Only the store and its tests include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "lego.h"

// Largest block size a store accepts; a header that gives 0 or more is refused.
enum : uint32_t { LEGO_MAX_BLOCK_SIZE = 1u << 20 };

namespace lego {

// Header: offset of each field.
constexpr unsigned char kMagic[4] = {'L', 'E', 'G', 'O'};
constexpr size_t kMagicOffset = 0;
constexpr size_t kSignatureOffset = 4;
constexpr size_t kBlockSizeOffset = kSignatureOffset + LEGO_SIGNATURE_SIZE;
static_assert(kBlockSizeOffset + 4 == LEGO_HEADER_SIZE, "the header is magic, signature and block size");

// Block header: offset of each field.
constexpr size_t kLengthOffset = 0;
constexpr size_t kNextOffset = 4;
constexpr size_t kFlagsOffset = 8;
static_assert(kFlagsOffset + 4 == LEGO_BLOCK_HEADER_SIZE, "a block header is length, next and flags");
constexpr uint32_t kInUse = 1u;  // flags bit 0

inline uint32_t get_u32(const unsigned char *p) { return bytes_get_be32(p); }
inline void put_u32(unsigned char *p, uint32_t v) { bytes_put_be32(p, v); }

// The header of one block, and what it makes of the block.
struct BlocHead {
  uint32_t record_length;
  uint32_t next_bid;
  uint32_t flags;

  bool in_use() const { return (flags & kInUse) != 0; }
  bool first() const { return in_use() && record_length != 0; }
  bool continuation() const { return in_use() && record_length == 0; }
};

inline BlocHead head_of(const unsigned char *block) {
  return BlocHead{get_u32(block + kLengthOffset), get_u32(block + kNextOffset), get_u32(block + kFlagsOffset)};
}

// Blocks a record of `length` bytes takes.
inline uint64_t blocks_needed(uint32_t length, uint32_t block_size) {
  return (uint64_t(length) + block_size - 1) / block_size;
}

}  // namespace lego

// Byte offset of block `bid` (1-based) in a store of block size `block_size`.
inline int64_t lego_bloc_offset(uint32_t block_size, uint32_t bid) {
  return LEGO_HEADER_SIZE + (int64_t(bid) - 1) * (int64_t(block_size) + LEGO_BLOCK_HEADER_SIZE);
}
