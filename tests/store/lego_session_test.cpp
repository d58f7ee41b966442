// Sessions: a run of operations without a sync after each, new records at the end gathered and
// written a few dozen at once. What the operations return, and the file left behind, must be
// what the same operations give one by one.
#include <errno.h>

#include "store_fixture.h"

namespace storetest {
namespace {

class StoreSession : public StoreTest {
 protected:
  void TearDown() override {
    lego_set_file_calls(nullptr);
    StoreTest::TearDown();
  }

  // The starting file: records "a" (1-2), a free block (3), "c" (4), then a trailing partial
  // block of 7 garbage bytes, which the opening for writing cuts off.
  std::vector<unsigned char> starting_file() const {
    Image image(16);
    image.block(20, 2, 1, "a:" + text('a', 14)).block(0, 0, 1, text('a', 4));
    image.free_block();
    image.block(3, 0, 1, "c:c");
    image.bytes.insert(image.bytes.end(), {1, 2, 3, 4, 5, 6, 7});
    return image.bytes;
  }

  // Runs writes, rewrites, deletes and reads on the store at `path`, reading each record back
  // right after writing it, and returns a log of every result, records named by their text
  // (a session frees the blocks of replaced versions later, so bids may differ). The records
  // left, in key order, end the log.
  std::vector<std::string> run_script(const std::string &path, bool session) {
    std::vector<std::string> log;
    uint32_t size = 16;
    LEGO *store = lego_new(path.c_str(), kSignature, &size, unpack_text, pack_text, release_text);
    EXPECT_NE(store, nullptr);
    if (!store) return log;
    LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
    if (session) {
      EXPECT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
    }
    auto read_back = [&](uint32_t bid) {
      char *record = static_cast<char *>(lego_read(store, bid));
      log.push_back(std::string("read ") + (record ? record : "<null>"));
      std::free(record);
    };
    std::vector<uint32_t> bids;
    for (int i = 0; i < 30; ++i) {
      // Lengths from 1 to 4 blocks, so that chains run on past the end one block after another.
      const std::string record = "k" + std::to_string(i) + ":" + text(char('a' + i % 26), size_t(i * 7 % 50));
      uint32_t bid = 0;
      log.push_back("write " + std::to_string(lego_write(store, &bid, record.c_str()) & 0xFF));
      bids.push_back(bid);
      read_back(bid);
    }
    for (size_t i = 0; i < bids.size(); i += 4) log.push_back("delete " + std::to_string(lego_delete(store, bids[i]) & 0xFF));
    for (size_t i = 1; i < bids.size(); i += 3) {
      if (i % 4 == 0) continue;  // deleted above
      uint32_t bid = bids[i];
      const std::string record = "r" + std::to_string(i) + ":" + text('R', i * 5 % 61);
      log.push_back("rewrite " + std::to_string(lego_write(store, &bid, record.c_str()) & 0xFF) + " same bid " +
                    std::to_string(bid == bids[i]));
      read_back(bid);
    }
    read_back(1);  // the record "a" of the starting file
    LEGO_CURSOR cursor{};
    for (uint32_t bid = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_FIRST); bid;
         bid = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_NEXT))
      read_back(bid);
    lego_free(store);  // ends the session still held
    return log;
  }
};

TEST_F(StoreSession, SameResultsAsWithoutASession) {
  const std::string plain = dir_ + "/plain.lgo", held = dir_ + "/held.lgo";
  write_file(plain, starting_file());
  write_file(held, starting_file());
  const std::vector<std::string> expected = run_script(plain, false);
  ASSERT_GT(expected.size(), 60u);
  EXPECT_EQ(run_script(held, true), expected);
  for (const std::string &path : {plain, held}) {
    SCOPED_TRACE(path);
    LEGO_CHECK_REPORT report{};
    EXPECT_EQ(lego_check(path.c_str(), kSignature, unpack_text, release_text, nullptr, nullptr, &report), -1);
    EXPECT_EQ(report.records, 24u);
    // The trailing partial block was cut off: the file holds whole blocks only.
    EXPECT_EQ((read_file(path).size() - LEGO_HEADER_SIZE) % 28, 0u);
  }
}

TEST_F(StoreSession, BlocksReachTheFileWhenTheSessionEnds) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  for (int i = 0; i < 50; ++i) write(store, "r" + std::to_string(i) + ":" + text('x', 20));  // two blocks each
  // Another opening of the file, as a copy made before the session ends would see it: the
  // last records may still be gathered, but never more than were written.
  EXPECT_LE(file().size(), offset_of(16, 101));
  EXPECT_EQ(lego_end_session(store) & 0xFF, 0xFF);
  EXPECT_EQ(lego_end_session(store), 0);  // no session held any more
  const std::vector<unsigned char> bytes = file();
  ASSERT_EQ(bytes.size(), offset_of(16, 101));
  for (uint32_t bid = 1; bid <= 100; bid += 2) {
    EXPECT_EQ(chain(bytes, 16, bid), (std::vector<uint32_t>{bid, bid + 1}));
    EXPECT_EQ(read(store, bid), "r" + std::to_string(bid / 2) + ":" + text('x', 20));
  }
}

// When the gathered blocks cannot be put on the disk as the session ends, the end of the
// session says so.
TEST_F(StoreSession, EndOfSessionReportsWhatCouldNotReachTheDisk) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  write(store, "kept:" + text('k', 5));
  static LEGO_FILE_CALLS calls = lego_system_calls();
  calls.sync = [](int) {
    errno = EIO;
    return -1;
  };
  lego_set_file_calls(&calls);
  EXPECT_EQ(lego_end_session(store), 0);
  lego_set_file_calls(nullptr);
  EXPECT_EQ(store->error, EIO);
  close(store);
}

}  // namespace
}  // namespace storetest
