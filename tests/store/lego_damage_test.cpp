// Store files damaged on disk or written by something else: reads give null, walks pass the
// damage over, and nothing the store writes lands on a block in use.
#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "store_fixture.h"

namespace storetest {
namespace {

constexpr uint32_t B = 16;

struct Damage {
  const char *name;
  Image image;
  uint32_t damaged;  // bid of the record that cannot be read
  uint32_t good;     // bid of the sound record "hello"
  int delete_result;
};

std::vector<Damage> damages() {
  const std::string hello = "hello";
  std::vector<Damage> cases;
  cases.push_back({"loop", Image(B).block(64, 2, 1, "x").block(0, 3, 1).block(0, 2, 1).block(5, 0, 1, hello), 1, 4, 0});
  cases.push_back({"runs on past its length", Image(B).block(20, 2, 1).block(0, 3, 1).block(0, 0, 1).block(5, 0, 1, hello), 1, 4, 0});
  cases.push_back({"into another record's first block", Image(B).block(20, 2, 1).block(5, 0, 1, hello), 1, 2, 0});
  cases.push_back({"back into its own first block", Image(B).block(40, 2, 1).block(0, 1, 1).block(5, 0, 1, hello), 1, 3, 0});
  cases.push_back({"next past the end", Image(B).block(20, 9, 1).block(5, 0, 1, hello), 1, 2, 0});
  cases.push_back({"ends short", Image(B).block(40, 2, 1).block(0, 0, 1).block(5, 0, 1, hello), 1, 3, 0});
  cases.push_back({"into a free block", Image(B).block(20, 2, 1).free_block().block(5, 0, 1, hello), 1, 3, 0});
  cases.push_back({"length beyond the file", Image(B).block(0xFFFFFFFFu, 0, 1).block(5, 0, 1, hello), 1, 2, 0});
  cases.push_back({"stored form unpack refuses", Image(B).block(4, 0, 1, "!bad").block(5, 0, 1, hello), 1, 2, -1});
  return cases;
}

using DamagedStore = StoreTest;

TEST_F(DamagedStore, DamagedRecordsReadAsNullAndArePassedOver) {
  for (const Damage &d : damages()) {
    SCOPED_TRACE(d.name);
    write_file(path_, d.image.bytes);
    LEGO *store = open();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(read(store, d.damaged), "<null>");
    EXPECT_EQ(read(store, d.good), "hello");

    LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
    ASSERT_NE(index, nullptr);
    LEGO_CURSOR cursor{};
    EXPECT_EQ(lego_match_index(index, &cursor, nullptr, nullptr, LEGO_FIRST), d.good);
    EXPECT_EQ(lego_match_index(index, &cursor, nullptr, nullptr, LEGO_NEXT), 0u);

    for (int mode : {LEGO_FIRST, LEGO_LAST}) {
      uint32_t scan = 0;
      char *found = static_cast<char *>(lego_match(store, &scan, nullptr, nullptr, mode));
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found, "hello");
      EXPECT_EQ(scan, d.good);
      std::free(found);
      EXPECT_EQ(lego_match(store, &scan, nullptr, nullptr, mode == LEGO_FIRST ? LEGO_NEXT : LEGO_PREVIOUS), nullptr);
      EXPECT_EQ(scan, 0u);
    }
    close(store);
  }
}

TEST_F(DamagedStore, DeleteFreesOnlyTheRecordsOwnBlocks) {
  for (const Damage &d : damages()) {
    SCOPED_TRACE(d.name);
    write_file(path_, d.image.bytes);
    LEGO *store = open();
    ASSERT_NE(store, nullptr);
    const auto before = file();
    EXPECT_EQ(lego_delete(store, d.damaged), d.delete_result);
    const auto after = file();
    ASSERT_EQ(after.size(), before.size());
    // The first block is gone; the sound record is untouched.
    EXPECT_EQ(std::vector<unsigned char>(after.begin() + long(offset_of(B, d.damaged)),
                                         after.begin() + long(offset_of(B, d.damaged) + 12 + B)),
              std::vector<unsigned char>(12 + B, 0));
    const size_t good = offset_of(B, d.good);
    EXPECT_TRUE(std::equal(before.begin() + long(good), before.begin() + long(good + 12 + B), after.begin() + long(good)));
    EXPECT_EQ(read(store, d.good), "hello");
    close(store);
  }
}

TEST_F(DamagedStore, RunOnChainKeepsTheBlockItDoesNotOwn) {
  // Block 3 hangs after a chain that was complete at block 2.
  write_file(path_, Image(B).block(20, 2, 1).block(0, 3, 1).block(0, 0, 1, "orphan").bytes);
  LEGO *store = open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(lego_delete(store, 1), 0);
  EXPECT_EQ(free_set(store), (std::vector<uint32_t>{1, 2}));
  const auto bytes = file();
  EXPECT_EQ(get32(bytes, offset_of(B, 3) + 8), 1u);
  EXPECT_EQ(std::string(bytes.begin() + long(offset_of(B, 3) + 12), bytes.begin() + long(offset_of(B, 3) + 18)), "orphan");
}

TEST_F(DamagedStore, TrailingPartialBlockIsNeverWrittenOver) {
  Image image(B);
  image.block(5, 0, 1, "hello").block(40, 3, 1, "partial record..");
  image.bytes.resize(image.bytes.size() - 7);  // block 2 loses its last 7 bytes
  write_file(path_, image.bytes);
  LEGO *store = open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(read(store, 2), "<null>");
  uint32_t scan = 0;
  char *last = static_cast<char *>(lego_match(store, &scan, nullptr, nullptr, LEGO_LAST));
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last, "hello");
  EXPECT_EQ(scan, 1u);
  std::free(last);

  // A new record goes after the partial block, whose bytes stay as they were.
  EXPECT_EQ(write(store, "new record, two blocks"), 3u);
  const auto bytes = file();
  EXPECT_EQ(bytes.size(), offset_of(B, 5));
  EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), bytes.begin()));
  EXPECT_EQ(chain(bytes, B, 3), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(read(store, 3), "new record, two blocks");
  EXPECT_EQ(read(store, 1), "hello");
}

TEST_F(DamagedStore, FileCutInsideTheHeaderAfterOpening) {
  LEGO *store = open(B);
  ASSERT_NE(store, nullptr);
  write_file(path_, std::vector<unsigned char>{'L', 'E', 'G'});
  EXPECT_EQ(read(store, 1), "<null>");
  uint32_t scan = 0;
  EXPECT_EQ(lego_match(store, &scan, nullptr, nullptr, LEGO_LAST), nullptr);
  LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
  ASSERT_NE(index, nullptr);
  LEGO_CURSOR cursor{};
  EXPECT_EQ(lego_match_index(index, &cursor, nullptr, nullptr, LEGO_FIRST), 0u);
}

// The first index built by a writer reclaims what damage or a crash left: unreadable records
// and unreached continuation blocks are zeroed and freed, a partial block is cut off, and the
// counts say so. A reader counts the unreadable records and changes nothing.
TEST_F(DamagedStore, WritersIndexReclaimsDamageReadersOnlyCountIt) {
  for (const Damage &d : damages()) {
    SCOPED_TRACE(d.name);
    Image image = d.image;
    image.bytes.insert(image.bytes.end(), {9, 9, 9});  // and a partial block
    write_file(path_, image.bytes);
    uint32_t size = B;
    LEGO *reader = lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, LEGO_READ_ONLY,
                             nullptr, nullptr);
    ASSERT_NE(reader, nullptr);
    stores_.push_back(reader);
    ASSERT_NE(lego_new_index(reader, key_of_text, compare_keys, free), nullptr);
    EXPECT_EQ(reader->unreadable, 1u);
    EXPECT_EQ(reader->reclaimed, 0u);
    EXPECT_EQ(file(), image.bytes);
    close(reader);

    LEGO *store = open();
    ASSERT_NE(store, nullptr);
    ASSERT_NE(lego_new_index(store, key_of_text, compare_keys, free), nullptr);
    EXPECT_EQ(store->unreadable, 1u);
    EXPECT_GE(store->reclaimed, 1u);
    EXPECT_EQ(store->cut, 3u);
    EXPECT_EQ(read(store, d.good), "hello");
    close(store);
    LEGO_CHECK_REPORT report{};
    EXPECT_EQ(lego_check(path_.c_str(), kSignature, unpack_text, release_text, nullptr, nullptr, &report), -1);
    EXPECT_EQ(report.records, 1u);
  }
}

// Two readable records whose chains share a block (no write makes that; damage can): the
// block stays while either still reaches it, so rewriting or deleting one costs the other
// nothing, and the store is sound once only one is left on it.
TEST_F(DamagedStore, BlockSharedByTwoChainsStaysUntilTheLastLetsItGo) {
  const std::string head = "shared:" + text('x', 9);  // 16 bytes: one block, then the shared one
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "rewrite");
    write_file(path_, Image(B).block(20, 2, 1, head).block(0, 0, 1, "tail").block(20, 2, 1, head).bytes);
    LEGO *store = open();
    ASSERT_NE(store, nullptr);
    ASSERT_NE(lego_new_index(store, key_of_text, compare_keys, free), nullptr);
    EXPECT_EQ(store->reclaimed, 0u);
    if (remove) {
      EXPECT_EQ(lego_delete(store, 1) & 0xFF, 0xFF);
    } else {
      EXPECT_EQ(write(store, "fresh", 1), 1u);
    }
    EXPECT_EQ(read(store, 3), head + "tail");
    close(store);
    LEGO_CHECK_REPORT report{};
    EXPECT_EQ(lego_check(path_.c_str(), kSignature, unpack_text, release_text, nullptr, nullptr, &report), -1);
    store = open();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(lego_delete(store, 3) & 0xFF, 0xFF);  // the last one: the block goes with it
    close(store);
    EXPECT_EQ(lego_check(path_.c_str(), kSignature, unpack_text, release_text, nullptr, nullptr, &report), -1);
    EXPECT_EQ(report.free_blocks, remove ? 3u : 2u);
  }
}

// Garbage after a sound header: whatever the store reads or writes, every record that read
// before reads the same after, everything it writes can be read back, and what does not read
// is reclaimed.
TEST_F(DamagedStore, GarbageNeverCostsAReadableRecord) {
  std::mt19937 random(1234);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    Image image(B);
    const size_t length = 12 + B;
    const int blocks = 1 + int(random() % 12);
    for (int i = 0; i < blocks * int(length) + int(random() % 5); ++i) {
      unsigned char byte = static_cast<unsigned char>(random());
      // Small numbers keep lengths and links in the file often enough to matter.
      if (i % int(length) < 12 && i % 4 != 3) byte = (random() % 4 == 0) ? byte : 0;
      if (i % int(length) < 12 && i % 4 == 3) byte = static_cast<unsigned char>(random() % 7);
      image.bytes.push_back(byte);
    }
    write_file(path_, image.bytes);
    std::map<uint32_t, std::string> readable;
    {
      LEGO *store = open();
      ASSERT_NE(store, nullptr);
      for (uint32_t bid = 1; bid <= uint32_t(blocks); ++bid) {
        const std::string record = read(store, bid);
        if (record != "<null>") readable[bid] = record;
      }
      close(store);
    }
    // Two readable records sharing a block cannot both be right: the checker reports them,
    // and nothing is reclaimed for them.
    bool shared = false;
    lego_check(
        path_.c_str(), kSignature, unpack_text, release_text,
        [](void *user, uint32_t, const char *text) {
          if (std::strstr(text, "reached by")) *static_cast<bool *>(user) = true;
        },
        &shared, nullptr);
    LEGO *store = open();
    ASSERT_NE(store, nullptr);
    LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
    ASSERT_NE(index, nullptr);
    for (uint32_t bid = 0; bid <= uint32_t(blocks) + 1; ++bid) std::free(lego_read(store, bid));
    uint32_t scan = 0;
    for (int mode = LEGO_FIRST, n = 0; n < 40; mode = LEGO_NEXT, ++n) {
      void *record = lego_match(store, &scan, nullptr, nullptr, mode);
      std::free(record);
      if (!record) break;
    }
    const std::string fresh = "fresh:" + text('f', 40);
    const uint32_t bid = write(store, fresh);
    EXPECT_EQ(read(store, bid), fresh);
    for (const auto &[at, record] : readable) EXPECT_EQ(read(store, at), record) << "bid " << at;
    close(store);
    if (!shared) {
      LEGO_CHECK_REPORT report{};
      EXPECT_EQ(lego_check(path_.c_str(), kSignature, unpack_text, release_text, nullptr, nullptr, &report), -1);
      EXPECT_EQ(report.records, readable.size() + 1);
    }
  }
}

bool in_free_set(const LEGO *store, uint32_t bid) {
  return baobab_find(store->free_blocks, lego_compare_bid, reinterpret_cast<void *>(uintptr_t(bid))) != nullptr;
}

int visit_all(void *, uint32_t, const void *) { return 1; }

// A block marked free that still holds bytes (left by a crash or by damage) is never taken for
// a free one by a walk: search, fetch and a reader's index pass it over and leave it as it is,
// a writer's index zeroes it and only then frees it. Every walk frees the zero blocks it meets.
TEST_F(DamagedStore, OnlyZeroBlocksJoinTheFreeSetWhateverWalksTheFile) {
  const Image image = Image(B).block(5, 0, 1, "hello").block(0, 0, 0, "left over").free_block().block(5, 0, 1, "world");
  const std::vector<std::pair<const char *, std::function<void(LEGO *)>>> walks = {
      {"search from the first", [](LEGO *store) {
         uint32_t scan = 0;
         std::free(lego_match(store, &scan, [](void *, const void *) { return 1; }, nullptr, LEGO_FIRST));
       }},
      {"search from the last", [](LEGO *store) {
         uint32_t scan = 0;
         std::free(lego_match(store, &scan, [](void *, const void *) { return 1; }, nullptr, LEGO_LAST));
       }},
      {"fetch", [](LEGO *store) { EXPECT_EQ(lego_fetch_records(store, nullptr, visit_all, nullptr), -1); }},
  };
  for (const auto &[name, walk] : walks) {
    SCOPED_TRACE(name);
    write_file(path_, image.bytes);
    LEGO *store = open();
    ASSERT_NE(store, nullptr);
    walk(store);
    EXPECT_FALSE(in_free_set(store, 2));
    EXPECT_TRUE(in_free_set(store, 3));
    EXPECT_EQ(file(), image.bytes);
    // A new record goes to the zero block, never over the bytes of the other.
    EXPECT_EQ(write(store, "new"), 3u);
    const std::vector<unsigned char> now = file();
    EXPECT_EQ(std::vector<unsigned char>(now.begin() + offset_of(B, 2), now.begin() + offset_of(B, 3)),
              std::vector<unsigned char>(image.bytes.begin() + offset_of(B, 2), image.bytes.begin() + offset_of(B, 3)));
    close(store);
  }
  write_file(path_, image.bytes);
  LEGO *store = open();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(lego_new_index(store, key_of_text, compare_keys, free), nullptr);
  EXPECT_TRUE(in_free_set(store, 2));
  EXPECT_TRUE(in_free_set(store, 3));
  const std::vector<unsigned char> now = file();
  EXPECT_TRUE(std::all_of(now.begin() + offset_of(B, 2), now.begin() + offset_of(B, 3), [](unsigned char b) { return b == 0; }));
}

}  // namespace
}  // namespace storetest
