// Long runs of writes, rewrites and deletes against a plain map of what the store should hold:
// every record reads back, the index has one entry per record, the file stays sound, and a
// store opened afresh sees the same.
#include <map>
#include <random>

#include "store_fixture.h"

namespace storetest {
namespace {

using StoreModel = StoreTest;

TEST_F(StoreModel, RandomOperationsKeepStoreIndexAndFileInStep) {
  for (uint32_t block_size : {8u, 64u, 256u}) {
    SCOPED_TRACE(block_size);
    std::remove(path_.c_str());
    LEGO *store = open(block_size);
    ASSERT_NE(store, nullptr);
    LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
    ASSERT_NE(index, nullptr);
    std::map<uint32_t, std::string> model;
    std::mt19937 random(block_size);
    for (int step = 0; step < 600; ++step) {
      const int choice = int(random() % 10);
      auto pick = [&] {
        auto it = model.begin();
        std::advance(it, long(random() % model.size()));
        return it->first;
      };
      if (choice < 5 || model.empty()) {
        const std::string record = "k" + std::to_string(step) + ":" + text('a' + char(step % 26), random() % 700);
        const uint32_t bid = write(store, record);
        ASSERT_EQ(model.count(bid), 0u) << "bid " << bid << " given twice";
        model[bid] = record;
      } else if (choice < 8) {
        const uint32_t bid = pick();
        const std::string record = "r" + std::to_string(step) + ":" + text('A' + char(step % 26), random() % 700);
        ASSERT_EQ(write(store, record, bid), bid);
        model[bid] = record;
      } else {
        const uint32_t bid = pick();
        ASSERT_EQ(lego_delete(store, bid) & 0xFF, 0xFF);
        model.erase(bid);
      }
    }
    for (const auto &[bid, record] : model) ASSERT_EQ(read(store, bid), record) << bid;

    // One index entry per record, found by its key.
    size_t entries = 0;
    LEGO_CURSOR walk{};
    for (uint32_t bid = lego_match_index(index, &walk, nullptr, nullptr, LEGO_FIRST); bid;
         bid = lego_match_index(index, &walk, nullptr, nullptr, LEGO_NEXT)) {
      ASSERT_EQ(model.count(bid), 1u);
      ++entries;
    }
    EXPECT_EQ(entries, model.size());
    EXPECT_EQ(index->entries, model.size());
    for (const auto &[bid, record] : model) {
      LEGO_CURSOR cursor{};
      char *key = static_cast<char *>(key_of_text(record.c_str()));
      EXPECT_EQ(lego_find(index, &cursor, key, 0), bid);
      std::free(key);
    }

    LEGO_CHECK_REPORT report{};
    EXPECT_EQ(lego_check(path_.c_str(), kSignature, unpack_text, release_text, nullptr, nullptr, &report), -1);
    EXPECT_EQ(report.records, model.size());
    EXPECT_EQ(report.free_blocks, free_set(store).size());

    // A store opened afresh finds the same records through its scan.
    const std::vector<uint32_t> free_before = free_set(store);
    close(store);
    LEGO *again = open(block_size);
    ASSERT_NE(again, nullptr);
    std::map<uint32_t, std::string> scanned;
    uint32_t scan = 0;
    for (int mode = LEGO_FIRST;; mode = LEGO_NEXT) {
      char *record = static_cast<char *>(lego_match(again, &scan, nullptr, nullptr, mode));
      if (!record) break;
      scanned[scan] = record;
      std::free(record);
    }
    EXPECT_EQ(scanned, model);
    EXPECT_EQ(free_set(again), free_before);
    close(again);
  }
}

}  // namespace
}  // namespace storetest
