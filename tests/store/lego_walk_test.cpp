// The walk over every record in one pass (lego_fetch_records).
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "lego_internal.h"
#include "store_fixture.h"

namespace storetest {
namespace {

// Counts the store file's openings and the bytes read, forwarding to the system's calls.
struct CountingCalls {
  static inline int opens = 0;
  static inline size_t bytes_read = 0;
  static int open(const char *path, int flags, int mode) {
    ++opens;
    return lego_system_calls().open(path, flags, mode);
  }
  static int64_t pread(int fd, void *buffer, size_t size, int64_t offset) {
    const int64_t got = lego_system_calls().pread(fd, buffer, size, offset);
    // A failed read returns a negative count, which would wrap to a huge value as size_t, so only
    // positive counts are added.
    if (got > 0) bytes_read += size_t(got);
    return got;
  }
  static LEGO_FILE_CALLS calls() {
    // Starting from the system's table leaves every call other than open and pread unchanged.
    LEGO_FILE_CALLS c = lego_system_calls();
    c.open = open;
    c.pread = pread;
    return c;
  }
};

struct Seen {
  std::vector<std::pair<uint32_t, std::string>> records;
  size_t stop_after = 0;  // 0: never stop
};

int collect(void *user, uint32_t bid, const void *record) {
  // The text is copied into a std::string, because the walk releases each record itself and the
  // pointer must not be kept.
  auto *seen = static_cast<Seen *>(user);
  seen->records.emplace_back(bid, static_cast<const char *>(record));
  // Nonzero asks for the next record and zero ends the walk: with stop_after 2, the first record
  // gives 1 < 2 and goes on, the second gives 2 < 2 and stops.
  return seen->stop_after == 0 || seen->records.size() < seen->stop_after;
}

// Works like a comparison: 0 means the record matches, anything else skips it.
int only_b(void *, const void *record) { return static_cast<const char *>(record)[0] == 'b' ? 0 : 1; }

class StoreWalk : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Small blocks make chains cheap to build: "b:" plus 40 characters is 42 bytes, stored as 16 +
    // 16 + 10.
    store_ = open(16);
    ASSERT_NE(store_, nullptr);
  }
  LEGO *store_ = nullptr;
};

TEST_F(StoreWalk, HandsOverEveryReadableRecordInBidOrderAndReleasesEach) {
  const uint32_t a = write(store_, "a:short");
  const uint32_t b = write(store_, "b:" + text('x', 40));  // a chain of three blocks
  const uint32_t gone = write(store_, "c:deleted");
  // Packing accepts this text, so the write succeeds; unpack_text returns null for the leading
  // '!', and the walk must pass over the record without failing.
  const uint32_t refused = write(store_, "!unpack refuses this");
  const uint32_t b2 = write(store_, "b:second");
  ASSERT_EQ(lego_delete(store_, gone) & 0xFF, 0xFF);
  // Written last but given an earlier bid, so a walk in order of writing would not pass for one in
  // bid order.
  const uint32_t reused = write(store_, "d:in the freed block");
  EXPECT_EQ(reused, gone);
  (void)refused;

  Seen all;
  // Reset here so that the two counters cover this walk alone.
  g_unpacked = g_released = 0;
  EXPECT_EQ(lego_fetch_records(store_, nullptr, collect, &all), -1);
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {a, "a:short"}, {b, "b:" + text('x', 40)}, {reused, "d:in the freed block"}, {b2, "b:second"}};
  std::vector<std::pair<uint32_t, std::string>> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(all.records, sorted);
  EXPECT_EQ(g_released, g_unpacked);  // nothing kept, nothing leaked

  Seen bs;
  EXPECT_EQ(lego_fetch_records(store_, only_b, collect, &bs), -1);
  EXPECT_EQ(bs.records, (std::vector<std::pair<uint32_t, std::string>>{{b, "b:" + text('x', 40)}, {b2, "b:second"}}));
}

TEST_F(StoreWalk, TheVisitorStopsTheWalk) {
  for (int i = 0; i < 5; ++i) write(store_, "r" + std::to_string(i));
  Seen two;
  two.stop_after = 2;
  // A walk stopped by its visitor still returns -1, the same result as one that reaches the end.
  EXPECT_EQ(lego_fetch_records(store_, nullptr, collect, &two), -1);
  ASSERT_EQ(two.records.size(), 2u);
  EXPECT_EQ(two.records[1].second, "r1");
}

// One opening and one sequential read of the file, however many records are handed over;
// the same walk made of lego_match calls opens the file once per record. (A reader opens the
// file for each operation; a writer holds it open.)
TEST_F(StoreWalk, ReadsTheFileOnceInOnePass) {
  for (int i = 0; i < 300; ++i) write(store_, "b" + std::to_string(i));
  const size_t file_size = file().size();
  uint32_t size = 16;
  LEGO *reader = lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, LEGO_READ_ONLY,
                           nullptr, nullptr);
  ASSERT_NE(reader, nullptr);
  // Listed so that TearDown frees the reader; the writer from SetUp is already in the list.
  stores_.push_back(reader);
  store_ = reader;
  const LEGO_FILE_CALLS counting = CountingCalls::calls();
  // Installed after lego_open, so the reader's own opening is not counted.
  lego_set_file_calls(&counting);
  CountingCalls::opens = 0;
  CountingCalls::bytes_read = 0;
  Seen seen;
  const int result = lego_fetch_records(store_, only_b, collect, &seen);
  // Saved before the loop below, whose calls go through the same counters.
  const int walk_opens = CountingCalls::opens;
  const size_t walk_bytes = CountingCalls::bytes_read;
  CountingCalls::opens = 0;
  uint32_t cursor = 0;
  int found = 0;
  for (int mode = LEGO_FIRST;; mode = LEGO_NEXT) {
    void *record = lego_match(store_, &cursor, only_b, nullptr, mode);
    if (!record) break;
    // A record returned by lego_match belongs to the caller, unlike one handed to a visitor.
    release_text(record);
    ++found;
  }
  const int match_opens = CountingCalls::opens;
  // The installed table is a local of this test, so it must be taken out before the test returns.
  lego_set_file_calls(nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(seen.records.size(), 300u);
  EXPECT_EQ(found, 300);
  EXPECT_EQ(walk_opens, 1);
  EXPECT_LE(walk_bytes, file_size);
  // One opening for each of the 300 records found, plus one for the last call, which finds nothing
  // and ends the loop.
  EXPECT_EQ(match_opens, 301);
}

TEST_F(StoreWalk, FailsWhenTheFileCannotBeReadOrNothingVisits) {
  write(store_, "b:one");
  Seen seen;
  EXPECT_EQ(lego_fetch_records(store_, nullptr, nullptr, &seen), 0);
  EXPECT_EQ(lego_fetch_records(nullptr, nullptr, collect, &seen), 0);
  // Removing the name does not invalidate a descriptor already open, so the failure expected next
  // shows that the walk depends on the path too.
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  EXPECT_EQ(lego_fetch_records(store_, nullptr, collect, &seen), 0);
  EXPECT_TRUE(seen.records.empty());
}

}  // namespace
}  // namespace storetest
