// Rewrites of records that did not change: a rewrite whose bytes are what the record already
// holds writes nothing and moves nothing, and the copy of the file a writer reads ahead for
// such rewrites never hides a change its own writes made.
#include <errno.h>

#include <functional>

#include "store_fixture.h"

namespace storetest {
namespace {

// A seam that counts the calls that change the file, and can make one write fail half done.
struct Counting {
  static inline int writes = 0, truncates = 0;
  static inline int fail_at = 0;  // the write that stops short (0: none)

  static int64_t pwrite(int fd, const void *buffer, size_t size, int64_t offset) {
    if (++writes == fail_at) {
      lego_system_calls().pwrite(fd, buffer, size / 2, offset);
      errno = ENOSPC;
      return int64_t(size / 2);
    }
    return lego_system_calls().pwrite(fd, buffer, size, offset);
  }
  static int truncate(int fd, int64_t length) {
    ++truncates;
    return lego_system_calls().truncate(fd, length);
  }
  static void install() {
    static LEGO_FILE_CALLS calls;
    calls = lego_system_calls();
    calls.pwrite = pwrite;
    calls.truncate = truncate;
    writes = truncates = fail_at = 0;
    lego_set_file_calls(&calls);
  }
};

class StoreRewrite : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    lego_set_file_calls(nullptr);
    StoreTest::TearDown();
  }
  bool session() const { return GetParam(); }

  // Rewrites the record at `bid` and returns how many writes that took (-1 when it failed).
  int rewrite(LEGO *store, uint32_t bid, const std::string &record) {
    const int before = Counting::writes;
    const uint32_t given = bid;
    if (!(lego_write(store, &bid, record.c_str()) & 0xFF)) return -1;
    EXPECT_EQ(bid, given) << record;
    if (session()) {
      EXPECT_EQ(lego_settle(store) & 0xFF, 0xFF);
    }
    return Counting::writes - before;
  }
};

TEST_P(StoreRewrite, SameBytesWriteNothingAndMoveNothing) {
  // Block size 16: records of one, three and four blocks.
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  const std::vector<std::string> records = {"a:one", "b:" + text('b', 40), "c:" + text('c', 60), "d:x"};
  std::vector<uint32_t> bids;
  for (const auto &r : records) bids.push_back(write(store, r));
  if (session()) {
    ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  }
  const std::vector<unsigned char> before = file();
  Counting::install();
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(rewrite(store, bids[i], records[i]), 0) << records[i];
  EXPECT_EQ(Counting::truncates, 0);
  EXPECT_EQ(file(), before);
  // One byte more or less, or another byte, is a change.
  EXPECT_GT(rewrite(store, bids[0], "a:onf"), 0);
  EXPECT_GT(rewrite(store, bids[1], "b:" + text('b', 39)), 0);
  EXPECT_GT(rewrite(store, bids[2], "c:" + text('c', 61)), 0);
  EXPECT_EQ(read(store, bids[0]), "a:onf");
  EXPECT_EQ(read(store, bids[1]), "b:" + text('b', 39));
  EXPECT_EQ(read(store, bids[2]), "c:" + text('c', 61));
}

TEST_P(StoreRewrite, CopyReadAheadNeverHidesAChange) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  std::vector<std::string> records;
  std::vector<uint32_t> bids;
  for (int i = 0; i < 20; ++i) {
    records.push_back("k" + std::to_string(i) + ":" + text(char('a' + i), 4));
    bids.push_back(write(store, records.back()));
  }
  if (session()) {
    ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  }
  Counting::install();
  // The first rewrite reads the blocks ahead of it; each step below then changes a record the
  // copy holds, and the last rewrite of each step puts back bytes the copy held before: were
  // the copy not kept up, that rewrite would be taken for no change and lost.
  EXPECT_EQ(rewrite(store, bids[0], records[0]), 0);
  const std::vector<std::pair<const char *, std::function<void()>>> steps = {
      {"a rewrite in place",
       [&] {
         EXPECT_GT(rewrite(store, bids[5], "k5:changed"), 0);
         EXPECT_EQ(rewrite(store, bids[5], "k5:changed"), 0);
         EXPECT_GT(rewrite(store, bids[5], records[5]), 0);
       }},
      {"a delete, then a new record in the freed block",
       [&] {
         EXPECT_EQ(lego_delete(store, bids[7]) & 0xFF, 0xFF);
         uint32_t bid = 0;
         ASSERT_EQ(lego_write(store, &bid, "n:new") & 0xFF, 0xFF);
         ASSERT_EQ(bid, bids[7]);
         EXPECT_GT(rewrite(store, bid, records[7]), 0);
       }},
      {"a record grown to several blocks, then back to one",
       [&] {
         EXPECT_GT(rewrite(store, bids[10], "k10:" + text('L', 40)), 0);
         EXPECT_GT(rewrite(store, bids[10], records[10]), 0);
       }},
      {"a write that stopped short",
       [&] {
         Counting::fail_at = Counting::writes + 1;
         EXPECT_EQ(rewrite(store, bids[12], "k12:other"), -1);
         EXPECT_EQ(rewrite(store, bids[12], records[12]), 0);  // the failed write was undone
         EXPECT_GT(rewrite(store, bids[12], "k12:other"), 0);
         EXPECT_GT(rewrite(store, bids[12], records[12]), 0);
       }},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.first);
    step.second();
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(read(store, bids[i]), records[i]);
  }
  lego_set_file_calls(nullptr);
  close(store);
  // What the file holds, read by another opening.
  store = open(16);
  ASSERT_NE(store, nullptr);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(read(store, bids[i]), records[i]);
}

INSTANTIATE_TEST_SUITE_P(InAndOutOfSession, StoreRewrite, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Session" : "Alone"; });

}  // namespace
}  // namespace storetest
