// Writes that fail or stop short part-way: whatever was in use before stays readable.
#include "store_fixture.h"

namespace storetest {
namespace {

// A seam over the C library's calls that fails the Nth write (counting from 1), either
// outright or after writing only part of the bytes, or fails the Nth flush.
struct Faults {
  static inline int writes = 0, flushes = 0;
  static inline int fail_write = 0, fail_flush = 0;
  static inline bool cut_short = false;

  static size_t write(const void *buffer, size_t size, FILE *file) {
    if (++writes != fail_write) return lego_stdio_calls().write(buffer, size, file);
    if (!cut_short) return 0;
    return lego_stdio_calls().write(buffer, size / 2, file);
  }
  static int flush(FILE *file) {
    const int result = lego_stdio_calls().flush(file);
    return ++flushes == fail_flush ? EOF : result;
  }
  static void arm(int write_number, bool cut, int flush_number = 0) {
    writes = flushes = 0;
    fail_write = write_number;
    fail_flush = flush_number;
    cut_short = cut;
    static LEGO_FILE_CALLS calls = lego_stdio_calls();
    calls.write = write;
    calls.flush = flush;
    lego_set_file_calls(&calls);
  }
  static void disarm() { lego_set_file_calls(nullptr); }
};

class FailingIo : public StoreTest {
 protected:
  void TearDown() override {
    Faults::disarm();
    StoreTest::TearDown();
  }
  // Records a (bids 1-2), b (3, deleted: free), c (4-6), d (7).
  LEGO *populate() {
    LEGO *store = open(16);
    EXPECT_NE(store, nullptr);
    write(store, a_);
    write(store, "b");
    write(store, c_);
    write(store, d_);
    EXPECT_EQ(lego_delete(store, 3) & 0xFF, 0xFF);
    return store;
  }
  void expect_survivors(LEGO *store) {
    EXPECT_EQ(read(store, 1), a_);
    EXPECT_EQ(read(store, 4), c_);
    EXPECT_EQ(read(store, 7), d_);
  }
  const std::string a_ = text('a', 20), c_ = text('c', 40), d_ = "d";
};

TEST_F(FailingIo, NewRecordWhoseWriteFailsLosesNothingInUse) {
  // The new record takes 3 (free), then 8 and 9 past the end: three block writes.
  for (int n = 1; n <= 3; ++n) {
    for (bool cut : {false, true}) {
      SCOPED_TRACE(testing::Message() << "write " << n << (cut ? " cut short" : " refused"));
      std::remove(path_.c_str());
      LEGO *store = populate();
      ASSERT_NE(store, nullptr);
      const auto before = file();
      Faults::arm(n, cut);
      uint32_t bid = 0;
      EXPECT_EQ(lego_write(store, &bid, text('n', 40).c_str()), 0);
      Faults::disarm();
      EXPECT_EQ(bid, 3u);
      expect_survivors(store);
      EXPECT_EQ(read(store, 3), "<null>");
      const auto after = file();
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(offset_of(16, 3)), after.begin()));
      EXPECT_TRUE(std::equal(before.begin() + long(offset_of(16, 4)), before.end(), after.begin() + long(offset_of(16, 4))));
      // The store goes on working, and a later record lands on no block in use.
      const uint32_t next = write(store, "later:" + text('l', 30));
      EXPECT_EQ(read(store, next), "later:" + text('l', 30));
      expect_survivors(store);
      close(store);
    }
  }
}

TEST_F(FailingIo, FailedFlushCountsAsAFailedWrite) {
  LEGO *store = populate();
  ASSERT_NE(store, nullptr);
  Faults::arm(0, false, 2);
  uint32_t bid = 0;
  EXPECT_EQ(lego_write(store, &bid, text('n', 40).c_str()), 0);
  Faults::disarm();
  expect_survivors(store);
}

TEST_F(FailingIo, DeleteThatFailsPartWayLeavesTheRestAlone) {
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    std::remove(path_.c_str());
    LEGO *store = populate();
    ASSERT_NE(store, nullptr);
    const auto before = file();
    Faults::arm(n, false);
    EXPECT_EQ(lego_delete(store, 4), 0);
    Faults::disarm();
    const auto after = file();
    // Blocks 4 .. 4+n-2 were zeroed and are free; the rest of the chain is as it was.
    std::vector<uint32_t> freed = {3};
    for (uint32_t bid = 4; bid < uint32_t(4 + n - 1); ++bid) freed.push_back(bid);
    EXPECT_EQ(free_set(store), freed);
    for (uint32_t bid = uint32_t(4 + n - 1); bid <= 6; ++bid)
      EXPECT_TRUE(std::equal(before.begin() + long(offset_of(16, bid)), before.begin() + long(offset_of(16, bid + 1)),
                             after.begin() + long(offset_of(16, bid))))
          << bid;
    EXPECT_EQ(read(store, 1), a_);
    EXPECT_EQ(read(store, 7), d_);
    close(store);
  }
}

TEST_F(FailingIo, HeaderThatCannotBeWrittenWholeGivesNoStore) {
  Faults::arm(1, true);
  EXPECT_EQ(open(256), nullptr);
  Faults::disarm();
}

TEST_F(FailingIo, ExistingStoreThatCannotBeReadIsNeverEmptied) {
  write_file(path_, Image(256).block(3, 0, 1, "abc").bytes);
  const auto before = file();
  static LEGO_FILE_CALLS calls = lego_stdio_calls();
  calls.open = [](const char *path, const char *mode) -> FILE * {
    return std::strcmp(mode, "rb") == 0 ? nullptr : lego_stdio_calls().open(path, mode);
  };
  lego_set_file_calls(&calls);
  EXPECT_EQ(open(256), nullptr);
  Faults::disarm();
  EXPECT_EQ(file(), before);
}

TEST_F(FailingIo, FileWhoseEndCannotBeFoundGetsNoNewBlock) {
  LEGO *store = populate();
  ASSERT_NE(store, nullptr);
  LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(write(store, "fills the free block 3"), 3u);
  const auto before = file();
  static LEGO_FILE_CALLS calls = lego_stdio_calls();
  calls.tell = [](FILE *) -> int64_t { return -1; };
  lego_set_file_calls(&calls);
  uint32_t bid = 0;
  EXPECT_EQ(lego_write(store, &bid, "nowhere to go"), 0);
  Faults::disarm();
  EXPECT_EQ(bid, 0u);
  EXPECT_EQ(file(), before);
  LEGO_CURSOR cursor{};
  EXPECT_EQ(lego_find(index, &cursor, "nowhere to go", 0), 0u);
}

}  // namespace
}  // namespace storetest
