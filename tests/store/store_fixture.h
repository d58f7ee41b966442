// Shared helpers of the store tests: a scratch folder, text records, and raw access to the
// bytes of a store file.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lego.h"
#include "lego_internal.h"

namespace storetest {

// Records are NUL-terminated texts; the stored form is the text without its terminator.
// The key of a record is its text up to the first ':' (the whole text when there is none).
// The empty text packs to nothing, which the store must refuse.
inline int g_unpacked = 0;  // records made by unpack
inline int g_released = 0;  // records handed to release by the store

inline void *unpack_text(const unsigned char *bytes, uint32_t length) {
  if (length > 0 && bytes[0] == '!') return nullptr;  // a stored form the reader refuses
  char *text = static_cast<char *>(std::malloc(length + 1));
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  ++g_unpacked;
  return text;
}

inline int pack_text(const void *record, unsigned char **bytes) {
  const size_t length = std::strlen(static_cast<const char *>(record));
  *bytes = static_cast<unsigned char *>(std::malloc(length ? length : 1));
  std::memcpy(*bytes, record, length);
  return int(length);
}

inline void release_text(void *record) {
  ++g_released;
  std::free(record);
}

inline void *key_of_text(const void *record) {
  const char *text = static_cast<const char *>(record);
  const char *colon = std::strchr(text, ':');
  return strndup(text, colon ? size_t(colon - text) : std::strlen(text));
}

inline int compare_keys(const void *a, const void *b) {
  return strcasecmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

inline std::string text(char c, size_t n) { return std::string(n, c); }

constexpr const char *kSignature = "tuneVox ID3v1 track store v1";

// Big-endian helpers for hand-made files.
inline void put32(std::vector<unsigned char> &out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}
inline uint32_t get32(const std::vector<unsigned char> &in, size_t at) {
  return uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 | uint32_t(in[at + 2]) << 8 | in[at + 3];
}

// A store file image built block by block.
struct Image {
  uint32_t block_size;
  std::vector<unsigned char> bytes;

  explicit Image(uint32_t b, const char *signature = kSignature, const char *magic = "LEGO")
      : block_size(b) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(magic[i]));
    char sig[LEGO_SIGNATURE_SIZE] = {};
    std::memcpy(sig, signature, strnlen(signature, sizeof sig));
    bytes.insert(bytes.end(), sig, sig + sizeof sig);
    put32(bytes, b);
  }
  // Appends a block; `data` is cut or NUL-padded to the block size.
  Image &block(uint32_t length, uint32_t next, uint32_t flags, const std::string &data = "") {
    put32(bytes, length);
    put32(bytes, next);
    put32(bytes, flags);
    for (uint32_t i = 0; i < block_size; ++i)
      bytes.push_back(i < data.size() ? static_cast<unsigned char>(data[i]) : 0);
    return *this;
  }
  Image &free_block() { return block(0, 0, 0); }
};

inline std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline size_t offset_of(uint32_t block_size, uint32_t bid) {
  return LEGO_HEADER_SIZE + size_t(bid - 1) * (block_size + LEGO_BLOCK_HEADER_SIZE);
}

// The bids of the chain starting at `bid`, as the file holds it (at most `limit` of them).
inline std::vector<uint32_t> chain(const std::vector<unsigned char> &file, uint32_t block_size,
                                   uint32_t bid, size_t limit = 64) {
  std::vector<uint32_t> bids;
  while (bid != 0 && bids.size() < limit && offset_of(block_size, bid) + 12 <= file.size()) {
    bids.push_back(bid);
    bid = get32(file, offset_of(block_size, bid) + 4);
  }
  return bids;
}

// The bids in the store's free-block set, ascending.
inline std::vector<uint32_t> free_set(const LEGO *store) {
  std::vector<uint32_t> bids;
  baobab_fetch(
      store->free_blocks,
      [](void *payload, void *context) -> unsigned char {
        static_cast<std::vector<uint32_t> *>(context)->push_back(uint32_t(reinterpret_cast<uintptr_t>(payload)));
        return 0xFF;
      },
      &bids);
  return bids;
}

// A scratch folder per test, removed afterwards, with a store file path inside it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lego-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/store.lgo";
    g_unpacked = g_released = 0;
  }
  void TearDown() override {
    for (LEGO *store : stores_) lego_free(store);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Opens (or creates) the store at path_; the test fixture frees it.
  LEGO *open(uint32_t block_size = 256) {
    uint32_t size = block_size;
    LEGO *store = lego_new(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text);
    if (store) stores_.push_back(store);
    return store;
  }
  void close(LEGO *store) {
    for (auto it = stores_.begin(); it != stores_.end(); ++it)
      if (*it == store) {
        stores_.erase(it);
        break;
      }
    lego_free(store);
  }

  uint32_t write(LEGO *store, const std::string &record, uint32_t bid = 0) {
    EXPECT_EQ(lego_write(store, &bid, record.c_str()) & 0xFF, 0xFF) << record.substr(0, 20);
    return bid;
  }
  std::string read(LEGO *store, uint32_t bid) {
    char *record = static_cast<char *>(lego_read(store, bid));
    if (!record) return "<null>";
    std::string result = record;
    std::free(record);
    return result;
  }
  std::vector<unsigned char> file() const { return read_file(path_); }

  std::string dir_;
  std::string path_;
  std::vector<LEGO *> stores_;
};

}  // namespace storetest
