// The store checker: a sound store passes, every kind of damage is reported where it lies.
#include "store_fixture.h"

namespace storetest {
namespace {

// Runs the checker over store files and compares what it reports, problem by problem. A file is
// either written through the store itself or laid out block by block with Image, then handed to
// lego_check, whose callback gathers the reports in a vector. Vectors are compared whole, so the
// block, the exact wording and the order all count. The checker's result is -1 for a sound store
// and 0 for a damaged one.
struct Problem {
  uint32_t bid;
  std::string text;
  bool operator==(const Problem &o) const { return bid == o.bid && text == o.text; }
};
// Lets a failed comparison print problems as "block: text".
std::ostream &operator<<(std::ostream &out, const Problem &p) { return out << p.bid << ": " << p.text; }

// `user` must point to the vector given to lego_check right after this callback. The text is
// copied into a std::string, so it need not outlive the call.
void collect(void *user, uint32_t bid, const char *text) {
  static_cast<std::vector<Problem> *>(user)->push_back({bid, text});
}

using StoreCheck = StoreTest;

TEST_F(StoreCheck, SoundStorePassesWithItsFigures) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  // At 16 bytes a block, 40 bytes fill two blocks and put 8 bytes in a third.
  write(store, text('a', 40));  // 1, 2, 3
  write(store, "b");            // 4
  write(store, text('c', 20));  // 5, 6
  // Frees a block in the middle, so the longer rewrite below has a hole to fill before the file
  // grows.
  ASSERT_EQ(lego_delete(store, 4) & 0xFF, 0xFF);
  write(store, text('A', 33), 1);  // 1, 4, 7: 2 and 3 held the old version, free once it is done
  std::vector<Problem> problems;
  LEGO_CHECK_REPORT report{};
  EXPECT_EQ(lego_check(path_.c_str(), kSignature, unpack_text, release_text, collect, &problems, &report), -1);
  EXPECT_EQ(problems, std::vector<Problem>{});
  EXPECT_EQ(report.block_size, 16u);
  EXPECT_EQ(report.blocks, 7u);
  EXPECT_EQ(report.records, 2u);
  // Blocks 1, 4, 7 and 5, 6 are in use, which leaves 2 and 3 of the seven.
  EXPECT_EQ(report.free_blocks, 2u);
  EXPECT_EQ(report.problems, 0u);
  EXPECT_EQ(g_released, 2);  // every record the checker unpacked was released
}

TEST_F(StoreCheck, EveryDamageIsReportedAndTheFileIsLeftAlone) {
  constexpr uint32_t B = 16;
  std::vector<unsigned char> short_header = Image(B).bytes;
  short_header.resize(30);
  std::vector<unsigned char> partial = Image(B).block(5, 0, 1, "hello").bytes;
  // Ten bytes are less than a block's 28 (12 of header, 16 of data), so they count as partial
  // block 2.
  partial.resize(partial.size() + 10, 0);
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    std::vector<Problem> problems;
  };
  // Chain cases need a file with enough blocks for the stated length, or the length would be
  // reported instead of the chain. In "loop", 80 bytes need five blocks, hence the two free ones
  // at the end. The length 0xFFFFFFFF also tests the rounding up: adding 15 in 32 bits would wrap
  // to 14 and ask for no blocks at all.
  const Case cases[] = {
      {"short header", short_header, {{0, "the file is shorter than its 40-byte header"}}},
      {"magic", Image(B, kSignature, "OGEL").bytes, {{0, "the file does not start with \"LEGO\""}}},
      {"signature", Image(B, "someone else").bytes, {{0, "the signature is not the one expected"}}},
      {"block size 0", Image(0).bytes, {{0, "the block size is 0"}}},
      {"block size too big", Image(LEGO_MAX_BLOCK_SIZE + 1).bytes,
       {{0, "the block size 1048577 is above the limit of 1048576"}}},
      {"partial block", partial, {{2, "the file ends in a partial block of 10 bytes"}}},
      {"loop", Image(B).block(80, 2, 1).block(0, 3, 1).block(0, 2, 1).free_block().free_block().bytes,
       {{1, "the chain comes back to block 2"}}},
      {"runs on", Image(B).block(20, 2, 1).block(0, 3, 1).block(0, 0, 1).bytes,
       {{1, "the chain runs on past the record's length into block 3"},
        {3, "continuation block that no chain reaches"}}},
      {"into a first block", Image(B).block(20, 2, 1).block(5, 0, 1, "hello").bytes,
       {{1, "the chain leads into block 2, the first block of another record"}}},
      {"past the end", Image(B).block(20, 9, 1).block(5, 0, 1, "hello").bytes, {{1, "the chain leads past the end of the file (block 9)"}}},
      {"ends short", Image(B).block(40, 2, 1).block(0, 0, 1).block(5, 0, 1, "hello").bytes,
       {{1, "the chain ends before the record's 40 bytes are placed"}}},
      {"into a free block", Image(B).block(20, 2, 1).free_block().bytes, {{1, "the chain leads into free block 2"}}},
      {"orphan continuation", Image(B).block(5, 0, 1, "hello").block(0, 0, 1).bytes,
       {{2, "continuation block that no chain reaches"}}},
      {"shared continuation", Image(B).block(20, 3, 1).block(20, 3, 1).block(0, 0, 1).bytes,
       {{3, "continuation block reached by 2 chains"}}},
      {"dirty free block", Image(B).block(0, 0, 0, "junk").free_block().bytes,
       {{1, "free block is not all zero bytes"}}},
      {"refused stored form", Image(B).block(4, 0, 1, "!bad").bytes, {{1, "the record's stored form is refused"}}},
      {"length beyond the file", Image(B).block(0xFFFFFFFFu, 0, 1).bytes,
       {{1, "the record's length of 4294967295 bytes needs more blocks than the file holds"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path_, c.bytes);
    std::vector<Problem> problems;
    LEGO_CHECK_REPORT report{};
    EXPECT_EQ(lego_check(path_.c_str(), kSignature, unpack_text, release_text, collect, &problems, &report), 0);
    EXPECT_EQ(problems, c.problems);
    // The count in the report must match the number of callbacks.
    EXPECT_EQ(report.problems, uint32_t(c.problems.size()));
    EXPECT_EQ(file(), c.bytes);
  }
}

TEST_F(StoreCheck, FiguresOfADamagedStore) {
  // Block 1 sound, 2 and 3 a loop-free but short chain, 4 free, 5 an orphan continuation.
  write_file(path_, Image(16).block(3, 0, 1, "abc").block(40, 3, 1).block(0, 0, 1).free_block().block(0, 0, 1).bytes);
  LEGO_CHECK_REPORT report{};
  // Without callbacks the chains are still followed and the figures still filled in.
  EXPECT_EQ(lego_check(path_.c_str(), kSignature, nullptr, nullptr, nullptr, nullptr, &report), 0);
  EXPECT_EQ(report.blocks, 5u);
  // Record 2 is not counted, since its chain is broken.
  EXPECT_EQ(report.records, 1u);
  EXPECT_EQ(report.free_blocks, 1u);
  // One problem is block 2's chain, which places 32 of its 40 bytes; the other is block 5. Block 3
  // is no orphan, because that short chain reaches it.
  EXPECT_EQ(report.problems, 2u);
}

TEST_F(StoreCheck, MissingFile) {
  std::vector<Problem> problems;
  // A null report is accepted, and the failure comes under block 0, as for damage to the header.
  EXPECT_EQ(lego_check(path_.c_str(), kSignature, nullptr, nullptr, collect, &problems, nullptr), 0);
  EXPECT_EQ(problems, (std::vector<Problem>{{0, "the store file cannot be opened"}}));
}

}  // namespace
}  // namespace storetest
