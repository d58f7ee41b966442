// Sessions: the store holding its file open over many operations, with written blocks kept in
// the stream's buffer. What the operations return, and the file left behind, must be what the
// same operations give one by one.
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
  // block of 7 garbage bytes that new blocks must never cover.
  std::vector<unsigned char> starting_file() const {
    Image image(16);
    image.block(20, 2, 1, "a:" + text('a', 14)).block(0, 0, 1, text('a', 4));
    image.free_block();
    image.block(3, 0, 1, "c:c");
    image.bytes.insert(image.bytes.end(), {1, 2, 3, 4, 5, 6, 7});
    return image.bytes;
  }

  // Runs writes, rewrites, deletes and reads on the store at `path`, reading each record back
  // right after writing it, and returns a log of every result.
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
      log.push_back(std::to_string(bid) + "=" + (record ? record : "<null>"));
      std::free(record);
    };
    std::vector<uint32_t> bids;
    for (int i = 0; i < 30; ++i) {
      // Lengths from 1 to 4 blocks, so that chains run on past the end one block after another.
      const std::string record = "k" + std::to_string(i) + ":" + text(char('a' + i % 26), size_t(i * 7 % 50));
      uint32_t bid = 0;
      log.push_back("write " + std::to_string(lego_write(store, &bid, record.c_str()) & 0xFF) + " " + std::to_string(bid));
      bids.push_back(bid);
      read_back(bid);
    }
    for (size_t i = 0; i < bids.size(); i += 4) log.push_back("delete " + std::to_string(lego_delete(store, bids[i]) & 0xFF));
    for (size_t i = 1; i < bids.size(); i += 3) {
      uint32_t bid = bids[i];
      const std::string record = "r" + std::to_string(i) + ":" + text('R', i * 5 % 61);
      log.push_back("rewrite " + std::to_string(lego_write(store, &bid, record.c_str()) & 0xFF) + " " + std::to_string(bid));
      read_back(bid);
    }
    for (uint32_t bid = 1; bid <= 4; ++bid) read_back(bid);
    uint32_t scan = 0;
    for (int mode = LEGO_FIRST;; mode = LEGO_NEXT) {
      char *record = static_cast<char *>(lego_match(store, &scan, nullptr, nullptr, mode));
      if (!record) break;
      log.push_back("scan " + std::to_string(scan) + "=" + record);
      std::free(record);
    }
    LEGO_CURSOR cursor{};
    for (uint32_t bid = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_FIRST); bid;
         bid = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_NEXT))
      log.push_back("entry " + std::to_string(bid));
    lego_free(store);  // ends the session still held
    return log;
  }
};

TEST_F(StoreSession, SameResultsAndSameFileAsWithoutASession) {
  const std::string plain = dir_ + "/plain.lgo", held = dir_ + "/held.lgo";
  write_file(plain, starting_file());
  write_file(held, starting_file());
  const std::vector<std::string> expected = run_script(plain, false);
  ASSERT_GT(expected.size(), 60u);
  EXPECT_EQ(run_script(held, true), expected);
  const std::vector<unsigned char> bytes = read_file(held);
  EXPECT_EQ(bytes, read_file(plain));
  // The trailing partial block is where it was: the new blocks start after it.
  const size_t whole = offset_of(16, 5);
  ASSERT_GT(bytes.size(), whole + 7);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + long(whole), bytes.begin() + long(whole) + 7),
            (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(StoreSession, BlocksReachTheFileWhenTheSessionEnds) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  for (int i = 0; i < 50; ++i) write(store, "r" + std::to_string(i) + ":" + text('x', 20));  // two blocks each
  // Another opening of the file, as a copy made before the session ends would see it: the
  // blocks may still be in the stream's buffer, but never more than were written.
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

// A seam over the C library's calls that fails the Nth write (cut short or refused) or the
// Nth seek, counting from the moment it is armed.
struct SessionFaults {
  static inline int writes = 0, seeks = 0, fail_write = 0, fail_seek = 0;
  static inline bool cut_short = false;
  static size_t write(const void *buffer, size_t size, FILE *file) {
    if (++writes != fail_write) return lego_stdio_calls().write(buffer, size, file);
    return cut_short ? lego_stdio_calls().write(buffer, size / 2, file) : 0;
  }
  static int seek(FILE *file, int64_t offset, int whence) {
    if (++seeks == fail_seek) return -1;
    return lego_stdio_calls().seek(file, offset, whence);
  }
  static void arm(int write_number, bool cut, int seek_number) {
    writes = seeks = 0;
    fail_write = write_number;
    fail_seek = seek_number;
    cut_short = cut;
    static LEGO_FILE_CALLS calls = lego_stdio_calls();
    calls.write = write;
    calls.seek = seek;
    lego_set_file_calls(&calls);
  }
};

// A write or a seek that fails in a session is reported by the operation that met it, and
// leaves every record in use as it was; the store goes on and places later records on no
// block in use.
TEST_F(StoreSession, FailedWriteOrSeekIsReportedAndLosesNothingInUse) {
  struct Case {
    const char *what;
    int write, seek;
    bool cut;
  };
  // The new record takes the free block 3, then 8 and 9 past the end: three block writes.
  const Case cases[] = {
      {"first block write refused", 1, 0, false}, {"second block write cut short", 2, 0, true},
      {"last block write refused", 3, 0, false},  {"seek to the free block refused", 0, 1, false},
      {"seek back after the end refused", 0, 2, false},
  };
  const std::string a = text('a', 20), c = text('c', 40);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::remove(path_.c_str());
    LEGO *store = open(16);
    ASSERT_NE(store, nullptr);
    write(store, a);
    write(store, "b");
    write(store, c);
    write(store, "d");
    ASSERT_EQ(lego_delete(store, 3) & 0xFF, 0xFF);
    ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
    const std::vector<unsigned char> before = file();
    SessionFaults::arm(k.write, k.cut, k.seek);
    uint32_t bid = 0;
    EXPECT_EQ(lego_write(store, &bid, text('n', 40).c_str()), 0);
    lego_set_file_calls(nullptr);
    EXPECT_EQ(read(store, 1), a);
    EXPECT_EQ(read(store, 4), c);
    EXPECT_EQ(read(store, 7), "d");
    const uint32_t later = write(store, "later:" + text('l', 30));
    EXPECT_EQ(read(store, later), "later:" + text('l', 30));
    lego_end_session(store);
    // Every block of the records in use before is as it was.
    const std::vector<unsigned char> after = file();
    for (uint32_t b : {1u, 2u, 4u, 5u, 6u, 7u})
      EXPECT_TRUE(std::equal(before.begin() + long(offset_of(16, b)), before.begin() + long(offset_of(16, b + 1)),
                             after.begin() + long(offset_of(16, b))))
          << "block " << b;
    EXPECT_EQ(read(store, 1), a);
    EXPECT_EQ(read(store, later), "later:" + text('l', 30));
    close(store);
  }
}

// When the buffered blocks cannot reach the file as the session ends (a full disk, say), the
// end of the session says so: the operations that put them in the buffer already returned.
TEST_F(StoreSession, EndOfSessionReportsBlocksThatCouldNotReachTheFile) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  write(store, "kept:" + text('k', 5));
  struct FailingFlush {
    static int flush(FILE *) { return EOF; }
  };
  static LEGO_FILE_CALLS calls = lego_stdio_calls();
  calls.flush = FailingFlush::flush;
  lego_set_file_calls(&calls);
  EXPECT_EQ(lego_end_session(store), 0);
  lego_set_file_calls(nullptr);
  close(store);
}

}  // namespace
}  // namespace storetest
