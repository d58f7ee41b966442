// lego_check: reads a store file (never writes it) and reports every broken invariant.
#include <fcntl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "lego.h"
#include "lego_internal.h"

namespace {

using lego::get_u32;
// A block's header as the store reads it (lego_format.h).
using Head = lego::BlocHead;

// Counts the problems and passes each one on as text. The count also steers the check: it stops
// the run after a bad header and decides the return value.
class Checker {
 public:
  Checker(LEGO_CHECK_PROBLEM problem, void *user) : problem_(problem), user_(user) {}

  // The attribute counts the implicit `this` as argument 1, so the format is argument 3. Text
  // beyond 159 characters is cut off. The buffer lives on the stack, so the callback must copy the
  // text if it wants to keep it.
  void report(uint32_t bid, const char *format, ...) __attribute__((format(printf, 3, 4))) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Counted before the callback is looked at, so a caller that passes none still gets the right
    // result.
    ++problems;
    if (problem_) problem_(user_, bid, text);
  }

  uint32_t problems = 0;

 private:
  LEGO_CHECK_PROBLEM problem_;
  void *user_;
};

// Owns the descriptor for one check, so every early return closes it. Copying is deleted because
// two owners would close the same descriptor twice.
class ReadFile {
 public:
  explicit ReadFile(const char *path) : fd_(lego_file_calls().open(path, O_RDONLY, 0)) {}
  ReadFile(const ReadFile &) = delete;
  ReadFile &operator=(const ReadFile &) = delete;
  ~ReadFile() {
    if (fd_ >= 0) lego_file_calls().close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The block header fields of every complete block, read in one pass, checking on the way
// that every free block is all zero. False when the file cannot be read to its end.
bool read_heads(int file, uint32_t block_size, uint32_t blocks, std::vector<Head> &heads,
                Checker &checker, uint32_t &zero_blocks) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  const size_t size = size_t(block_size) + LEGO_BLOCK_HEADER_SIZE;
  // As many whole blocks as fit in 1 MiB, but at least one. Blocks of 500 bytes take 512 with
  // their header, giving 2048 per read; at the largest block size the division gives 0, and
  // without the max the loop would never advance.
  const uint32_t per_chunk = uint32_t(std::max<size_t>(1, (size_t(1) << 20) / size));
  std::vector<unsigned char> chunk;
  // Indexed by bid directly; bids start at 1, so slot 0 stays unused.
  heads.assign(size_t(blocks) + 1, Head{0, 0, 0});
  for (uint32_t first = 1; first <= blocks;) {
    const uint32_t count = std::min(per_chunk, blocks - first + 1);
    chunk.resize(size_t(count) * size);
    if (io.pread(file, chunk.data(), chunk.size(), lego_bloc_offset(block_size, first)) != int64_t(chunk.size()))
      return false;
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned char *block = chunk.data() + size_t(i) * size;
      const uint32_t bid = first + i;
      Head &head = heads[bid];
      head = lego::head_of(block);
      if (head.in_use()) continue;
      if (std::all_of(block, block + size, [](unsigned char b) { return b == 0; }))
        ++zero_blocks;
      else
        checker.report(bid, "free block is not all zero bytes");
    }
    first += count;
  }
  return true;
}

// Follows the chain of first block `bid`, marking the continuation blocks it reaches. True
// when it is exactly the blocks the record's length needs.
bool check_chain(uint32_t bid, uint32_t block_size, const std::vector<Head> &heads,
                 std::vector<uint32_t> &reached, std::vector<uint32_t> &seen_by, Checker &checker) {
  const uint32_t blocks = uint32_t(heads.size() - 1);
  // Rounds up: 1000 bytes in blocks of 400 give 1399 / 400 = 3. The sum is made in 64 bits so that
  // a length near the 32-bit limit cannot wrap. The caller passes first blocks only, whose length
  // is not 0, so at least one block is needed.
  const uint64_t needed = (uint64_t(heads[bid].record_length) + block_size - 1) / block_size;
  if (needed > blocks) {
    checker.report(bid, "the record's length of %u bytes needs more blocks than the file holds",
                   heads[bid].record_length);
    return false;
  }
  // Each slot holds the first bid of the last chain that came through. That bid differs for every
  // chain, so the vector needs no clearing between records.
  seen_by[bid] = bid;
  uint32_t current = bid;
  for (uint64_t count = 1;; ++count) {
    const uint32_t next = heads[current].next_bid;
    if (count == needed) {
      if (next == 0) return true;
      checker.report(bid, "the chain runs on past the record's length into block %u", next);
      return false;
    }
    if (next == 0) {
      checker.report(bid, "the chain ends before the record's %u bytes are placed",
                     heads[bid].record_length);
      return false;
    }
    // Must come before `next` is used as an index into `heads` and `seen_by`.
    if (next > blocks) {
      checker.report(bid, "the chain leads past the end of the file (block %u)", next);
      return false;
    }
    if (!heads[next].in_use()) {
      checker.report(bid, "the chain leads into free block %u", next);
      return false;
    }
    // Tested before the first-block case below, so a chain that returns to its own start is
    // reported as a loop and not as running into another record.
    if (seen_by[next] == bid) {
      checker.report(bid, "the chain comes back to block %u", next);
      return false;
    }
    if (heads[next].first()) {
      checker.report(bid, "the chain leads into block %u, the first block of another record", next);
      return false;
    }
    seen_by[next] = bid;
    // A chain counts a block once at most, since a second visit ends the walk above. Marks made
    // before a chain turns out broken stay, so those blocks are not reported again as unreached.
    ++reached[next];
    current = next;
  }
}

// The stored bytes of a record whose chain was found sound.
bool read_bytes(int file, uint32_t bid, uint32_t block_size, const std::vector<Head> &heads,
                std::vector<unsigned char> &bytes) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  const uint32_t length = heads[bid].record_length;
  bytes.resize(length);
  uint32_t placed = 0;
  // The last block may be used in part: 1000 bytes in blocks of 400 are read as 400, 400 and 200.
  // The links are followed without checks, which holds only for chains that check_chain accepted.
  for (uint32_t current = bid; placed < length; current = heads[current].next_bid) {
    const uint32_t chunk = std::min(block_size, length - placed);
    if (io.pread(file, bytes.data() + placed, chunk, lego_bloc_offset(block_size, current) + LEGO_BLOCK_HEADER_SIZE) !=
        int64_t(chunk))
      return false;
    placed += chunk;
  }
  return true;
}

}  // namespace

int lego_check(const char *path, const char *signature, LEGO_UNPACK unpack, LEGO_RELEASE release,
               LEGO_CHECK_PROBLEM problem, void *user, LEGO_CHECK_REPORT *report) {
  Checker checker(problem, user);
  LEGO_CHECK_REPORT result{};
  // Every exit goes through here, so the caller's report is filled even when the check stops
  // early. The result is -1 when no problem was found and 0 otherwise.
  const auto finish = [&]() {
    result.problems = checker.problems;
    if (report) *report = result;
    return checker.problems == 0 ? -1 : 0;
  };
  // Bid 0 names no block; it marks problems of the file as a whole.
  if (!path || !signature) {
    checker.report(0, "no store file was named");
    return finish();
  }
  ReadFile file(path);
  if (file.get() < 0) {
    checker.report(0, "the store file cannot be opened");
    return finish();
  }
  const LEGO_FILE_CALLS &io = lego_file_calls();
  unsigned char header[LEGO_HEADER_SIZE];
  if (io.pread(file.get(), header, sizeof header, 0) != int64_t(sizeof header)) {
    checker.report(0, "the file is shorter than its 40-byte header");
    return finish();
  }
  if (std::memcmp(header + lego::kMagicOffset, lego::kMagic, sizeof lego::kMagic) != 0)
    checker.report(0, "the file does not start with \"LEGO\"");
  // The comparison ends at a terminating zero or at the field's full width, so stored bytes after
  // the terminator are not looked at.
  if (std::strncmp(reinterpret_cast<const char *>(header) + lego::kSignatureOffset, signature, LEGO_SIGNATURE_SIZE) != 0)
    checker.report(0, "the signature is not the one expected");
  const uint32_t block_size = get_u32(header + lego::kBlockSizeOffset);
  result.block_size = block_size;
  if (block_size == 0)
    checker.report(0, "the block size is 0");
  else if (block_size > LEGO_MAX_BLOCK_SIZE)
    checker.report(0, "the block size %u is above the limit of %u", block_size, unsigned(LEGO_MAX_BLOCK_SIZE));
  // With a header that is not the store's, the blocks cannot be told apart.
  if (checker.problems) return finish();

  const int64_t length = io.size(file.get());
  if (length < LEGO_HEADER_SIZE) {
    checker.report(0, "the length of the file cannot be found");
    return finish();
  }
  const uint64_t size = uint64_t(block_size) + LEGO_BLOCK_HEADER_SIZE;
  const uint64_t whole = uint64_t(length - LEGO_HEADER_SIZE) / size;
  const uint64_t rest = uint64_t(length - LEGO_HEADER_SIZE) % size;
  // The largest 32-bit value is refused too, so that `blocks + 1` still fits and the loops up to
  // `blocks` can end.
  if (whole >= UINT32_MAX) {
    checker.report(0, "the file holds more blocks than a bid can name");
    return finish();
  }
  const uint32_t blocks = uint32_t(whole);
  result.blocks = blocks;
  if (rest != 0)
    checker.report(blocks + 1, "the file ends in a partial block of %u bytes", unsigned(rest));

  std::vector<Head> heads;
  if (!read_heads(file.get(), block_size, blocks, heads, checker, result.free_blocks)) {
    checker.report(0, "the blocks cannot be read");
    return finish();
  }

  std::vector<uint32_t> reached(size_t(blocks) + 1, 0), seen_by(size_t(blocks) + 1, 0);
  std::vector<uint32_t> sound;
  // All chains are followed before any continuation block is judged, because a record late in the
  // file may own a block that lies before it.
  for (uint32_t bid = 1; bid <= blocks; ++bid)
    if (heads[bid].first() && check_chain(bid, block_size, heads, reached, seen_by, checker))
      sound.push_back(bid);
  for (uint32_t bid = 1; bid <= blocks; ++bid) {
    if (!heads[bid].continuation()) continue;
    if (reached[bid] == 0)
      checker.report(bid, "continuation block that no chain reaches");
    else if (reached[bid] > 1)
      checker.report(bid, "continuation block reached by %u chains", reached[bid]);
  }

  std::vector<unsigned char> bytes;
  for (uint32_t bid : sound) {
    // Without an unpack function a record counts as soon as its chain is sound; its bytes are not
    // read.
    if (!unpack) {
      ++result.records;
      continue;
    }
    if (!read_bytes(file.get(), bid, block_size, heads, bytes)) {
      checker.report(bid, "the record cannot be read");
      continue;
    }
    void *record = unpack(bytes.data(), uint32_t(bytes.size()));
    if (!record) {
      checker.report(bid, "the record's stored form is refused");
      continue;
    }
    ++result.records;
    // With no release function the record goes to std::free, so unpack must then return memory
    // from malloc.
    if (release)
      release(record);
    else
      std::free(record);
  }
  return finish();
}
