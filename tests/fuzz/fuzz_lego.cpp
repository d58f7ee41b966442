// Fuzz target for the record store: arbitrary bytes as a store file, then every operation.
// Nothing may crash, leak, hang or read out of bounds, and the store must never write over a
// block that was in use.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lego.h"
#include "lego_internal.h"

namespace {

const char kSignature[] = "fuzz";

void *unpack(const unsigned char *bytes, uint32_t length) {
  if (length > 0 && bytes[0] == '!') return nullptr;
  char *text = static_cast<char *>(malloc(length + 1));
  memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}

int pack(const void *record, unsigned char **bytes) {
  const size_t length = strlen(static_cast<const char *>(record));
  *bytes = static_cast<unsigned char *>(malloc(length ? length : 1));
  memcpy(*bytes, record, length);
  return int(length);
}

void *get_key(const void *record) { return strndup(static_cast<const char *>(record), 8); }
int compare(const void *a, const void *b) { return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)); }
int odd_first(void *, const void *record) { return static_cast<const char *>(record)[0] & 1; }

char g_dir[] = "/tmp/fuzz-lego-XXXXXX";

void remove_scratch() {
  remove((std::string(g_dir) + "/store.lgo").c_str());
  rmdir(g_dir);
}

// One scratch folder per process, removed when the process ends.
const std::string &store_path() {
  static const std::string path = [] {
    if (!mkdtemp(g_dir)) abort();
    atexit(remove_scratch);
    return std::string(g_dir) + "/store.lgo";
  }();
  return path;
}

std::vector<unsigned char> read_all(const char *path) {
  std::vector<unsigned char> bytes;
  if (FILE *file = fopen(path, "rb")) {
    unsigned char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
  }
  return bytes;
}

uint32_t get32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The blocks a delete of `bid` may clear in the file image: its first block and the
// continuation blocks its chain reaches, no more than its length needs.
std::vector<uint32_t> chain_of(const std::vector<unsigned char> &image, uint32_t block_size, uint32_t bid) {
  const size_t block_bytes = size_t(block_size) + LEGO_BLOCK_HEADER_SIZE;
  const uint64_t blocks = image.size() > LEGO_HEADER_SIZE ? (image.size() - LEGO_HEADER_SIZE) / block_bytes : 0;
  const auto block = [&](uint32_t b) { return image.data() + LEGO_HEADER_SIZE + size_t(b - 1) * block_bytes; };
  std::vector<uint32_t> bids;
  if (bid == 0 || bid > blocks || !(get32(block(bid) + 8) & 1) || get32(block(bid)) == 0) return bids;
  const uint64_t needed = (uint64_t(get32(block(bid))) + block_size - 1) / block_size;
  bids.push_back(bid);
  for (uint32_t next = get32(block(bid) + 4); bids.size() < needed && next >= 1 && next <= blocks;
       next = get32(block(next) + 4)) {
    if (!(get32(block(next) + 8) & 1) || get32(block(next)) != 0) break;
    bids.push_back(next);
  }
  return bids;
}

bool shares(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  for (uint32_t x : a)
    for (uint32_t y : b)
      if (x == y) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = store_path().c_str();
  if (FILE *file = fopen(path, "wb")) {
    if (size) fwrite(data, 1, size, file);
    fclose(file);
  }
  LEGO_CHECK_REPORT report{};
  const int sound = lego_check(path, kSignature, unpack, free, nullptr, nullptr, &report);

  uint32_t block_size = 32;
  LEGO *store = lego_new(path, kSignature, &block_size, unpack, pack, free);
  if (!store) return 0;
  const bool session = size > 40 && (data[size - 1] & 1);
  if (session) lego_begin_session(store);

  // The index built by a writer reclaims what does not read (zeroed, a partial block cut off).
  LEGO_INDEX *index = lego_new_index(store, get_key, compare, free);
  if (session) {
    lego_end_session(store);
    lego_begin_session(store);
  }

  // Blocks in use before the store writes anything else; only the first 40 + N(B + 12) bytes
  // hold whole blocks.
  const std::vector<unsigned char> before = read_all(path);
  const size_t block_bytes = size_t(block_size) + LEGO_BLOCK_HEADER_SIZE;
  const uint32_t blocks = before.size() > LEGO_HEADER_SIZE ? uint32_t((before.size() - LEGO_HEADER_SIZE) / block_bytes) : 0;
  for (uint32_t bid : {0u, 1u, 2u, 3u, blocks / 2, blocks, blocks + 1, 0xFFFFFFFFu}) free(lego_read(store, bid));

  uint32_t records = 0;
  for (int mode : {LEGO_FIRST, LEGO_LAST}) {
    uint32_t scan = 0;
    for (uint32_t n = 0; n <= blocks + 1; ++n) {
      void *record = lego_match(store, &scan, n % 3 == 2 ? odd_first : nullptr, nullptr,
                                n == 0 ? mode : (mode == LEGO_FIRST ? LEGO_NEXT : LEGO_PREVIOUS));
      if (!record) break;
      ++records;
      free(record);
    }
  }

  uint32_t first = 0;
  if (index) {
    LEGO_CURSOR cursor{};
    first = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_FIRST);
    for (uint32_t n = 0; n <= blocks && lego_match_index(index, &cursor, nullptr, nullptr, LEGO_NEXT); ++n) {
    }
    lego_match_index(index, &cursor, nullptr, nullptr, LEGO_LAST);
    lego_match_index(index, &cursor, nullptr, nullptr, LEGO_PREVIOUS);
    LEGO_CURSOR found{};
    lego_find(index, &found, "fuzz", 0);
    lego_find(index, &found, "fuzz", 1);
  }

  // A new record, a rewrite of the first indexed record, and a delete.
  std::string fresh = "new:";
  fresh.append(size % 97 + 1, 'n');
  uint32_t bid = 0;
  lego_write(store, &bid, fresh.c_str());
  if (first) {
    uint32_t again = first;
    lego_write(store, &again, (fresh + "again").c_str());
  }
  const uint32_t victim = size > 3 ? get32(data + size - 4) % (blocks + 2) : 1;
  // A session may gather new records until it ends: the file is read by other means only
  // after that, and then held again.
  const auto settle = [&] {
    if (!session) return;
    lego_end_session(store);
    lego_begin_session(store);
  };
  settle();
  const std::vector<unsigned char> middle = read_all(path);
  const std::vector<uint32_t> victim_chain = chain_of(middle, block_size, victim);
  lego_delete(store, victim);
  if (bid) {
    char *back = static_cast<char *>(lego_read(store, bid));
    // The new record reads back as written unless it was replaced or deleted since, or a
    // damaged chain of the deleted record led into it.
    if (bid != victim && bid != first && !shares(victim_chain, chain_of(middle, block_size, bid)) &&
        (!back || fresh != back))
      abort();
    free(back);
  }

  // Every block that was in use before must be as it was, except the blocks of the two
  // records the store was asked to replace and to delete.
  settle();
  const std::vector<unsigned char> after = read_all(path);
  if (after.size() < before.size() || memcmp(before.data(), after.data(), LEGO_HEADER_SIZE) != 0) abort();
  std::vector<bool> allowed(std::max<size_t>(blocks, victim) + 2, false);
  for (uint32_t b : chain_of(before, block_size, first)) allowed[b] = true;
  for (uint32_t b : victim_chain)
    if (b < allowed.size()) allowed[b] = true;
  for (uint32_t b = 1; b <= blocks; ++b) {
    const size_t at = LEGO_HEADER_SIZE + size_t(b - 1) * block_bytes;
    if ((get32(before.data() + at + 8) & 1) && !allowed[b] && memcmp(before.data() + at, after.data() + at, block_bytes) != 0)
      abort();
  }
  const size_t whole = LEGO_HEADER_SIZE + size_t(blocks) * block_bytes;
  if (before.size() > whole && !allowed[blocks + 1] &&
      memcmp(before.data() + whole, after.data() + whole, before.size() - whole) != 0)
    abort();

  // Writing and deleting keep a sound store sound; the writer's index made any store sound
  // but for blocks two readable records share, which nothing can mend.
  (void)sound;
  std::string other_damage;
  const int after_check = lego_check(
      path, kSignature, unpack, free,
      [](void *user, uint32_t bid, const char *text) {
        auto *first = static_cast<std::string *>(user);
        if (!strstr(text, "reached by") && first->empty()) *first = std::to_string(bid) + ": " + text;
      },
      &other_damage, &report);
  if (after_check != -1 && !other_damage.empty()) {
    fprintf(stderr, "fuzz_lego: damage after writing: block %s\n", other_damage.c_str());
    abort();
  }
  if (session) lego_end_session(store);
  lego_free(store);
  return 0;
}
