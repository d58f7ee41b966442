// The store file: header, block layout, block choice, reading, writing, deleting, sessions.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store_fixture.h"

namespace storetest {
namespace {

// Takes ints so that byte values can be written as plain literals such as 0x2C; each is narrowed
// to one byte, so values must stay within 0 to 255.
std::vector<unsigned char> bytes_of(std::initializer_list<int> values) {
  return std::vector<unsigned char>(values.begin(), values.end());
}

// Copies n bytes starting at offset at. The range is not checked, so a caller first asserts the
// file's length or takes the offset from a block known to be there.
std::vector<unsigned char> slice(const std::vector<unsigned char> &in, size_t at, size_t n) {
  return std::vector<unsigned char>(in.begin() + long(at), in.begin() + long(at + n));
}

using StoreFile = StoreTest;

// The 40 bytes are 4 of magic, 32 of signature and 4 of block size. No block exists until the
// first write.
TEST_F(StoreFile, NewStoreIsAFortyByteHeader) {
  ASSERT_NE(open(256), nullptr);
  std::vector<unsigned char> expected = {'L', 'E', 'G', 'O'};
  // The signature field is 32 bytes wide; the 28 bytes of text are followed by four NULs.
  expected.insert(expected.end(), kSignature, kSignature + 28);
  for (int i = 0; i < 4; ++i) expected.push_back(0);
  // The block size is stored with its high byte first, so 256 is 0, 0, 1, 0.
  for (int v : {0, 0, 1, 0}) expected.push_back(static_cast<unsigned char>(v));
  EXPECT_EQ(file(), expected);
}

// A signature that fills its field has no NUL to end it, so the field must be handled by its width
// and not as a C string.
TEST_F(StoreFile, LongSignatureIsCutToThirtyTwoBytesWithoutTerminator) {
  const std::string signature(40, 's');
  uint32_t size = 64;
  LEGO *store = lego_new(path_.c_str(), signature.c_str(), &size, unpack_text, pack_text, release_text);
  ASSERT_NE(store, nullptr);
  stores_.push_back(store);
  const auto bytes = file();
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 36), std::string(32, 's'));
  // The block size directly follows the signature, so a 33rd byte of text would show up here as a
  // wrong number.
  EXPECT_EQ(get32(bytes, 36), 64u);
  // The same long text opens it again: only 32 bytes are compared.
  stores_.pop_back();
  // The pointer has already left stores_, so the list never holds a store that was freed.
  lego_free(store);
  // The size argument works both ways: it gives the size for a new store and receives the stored
  // one on reopening, which is why 0 is enough here.
  uint32_t again = 0;
  LEGO *reopened = lego_new(path_.c_str(), signature.c_str(), &again, unpack_text, pack_text, release_text);
  ASSERT_NE(reopened, nullptr);
  stores_.push_back(reopened);
  EXPECT_EQ(again, 64u);
}

// A block is a 12-byte header and 256 bytes of data, 268 in all. 300 bytes need two of them, so
// the file grows to 40 + 2 * 268 = 576.
TEST_F(StoreFile, ThreeHundredByteRecordTakesBidsOneAndTwo) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  std::string record;
  for (int i = 0; i < 300; ++i) record += char('a' + i % 26);
  EXPECT_EQ(write(store, record), 1u);
  const auto bytes = file();
  ASSERT_EQ(bytes.size(), 576u);
  // The header's three numbers are the record length (0x12C = 300), the bid of the next block (2)
  // and a mark that is 1 in a used block.
  EXPECT_EQ(slice(bytes, 40, 12), bytes_of({0, 0, 1, 0x2C, 0, 0, 0, 2, 0, 0, 0, 1}));
  EXPECT_EQ(std::string(bytes.begin() + 52, bytes.begin() + 308), record.substr(0, 256));
  // A continuation has record length 0, which tells it from the first block of a record; next bid
  // 0 ends the chain.
  EXPECT_EQ(slice(bytes, 308, 12), bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The second block's data starts at 308 + 12 = 320 and holds the remaining 300 - 256 = 44 bytes;
  // the other 212 must be zero.
  EXPECT_EQ(std::string(bytes.begin() + 320, bytes.begin() + 364), record.substr(256));
  EXPECT_EQ(slice(bytes, 364, 212), std::vector<unsigned char>(212, 0));
  EXPECT_EQ(read(store, 1), record);
}

// Lengths on both sides of a block boundary: 256 bytes still fit in one block, while 257 and 513
// each spill a single byte into one more.
TEST_F(StoreFile, RecordSizesAroundTheBlockSize) {
  struct Case {
    size_t length;
    size_t file_length;
    std::vector<uint32_t> chain;
  };
  const Case cases[] = {
      {1, 40 + 268, {1}},
      {256, 40 + 268, {1}},
      {257, 40 + 2 * 268, {1, 2}},
      {513, 40 + 3 * 268, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    // Each case needs a new file, otherwise bids would go on from the previous case and the record
    // would not land on bid 1.
    std::remove(path_.c_str());
    LEGO *store = open(256);
    ASSERT_NE(store, nullptr);
    const std::string record = text('r', c.length);
    ASSERT_EQ(write(store, record), 1u);
    const auto bytes = file();
    EXPECT_EQ(bytes.size(), c.file_length);
    EXPECT_EQ(chain(bytes, 256, 1), c.chain);
    EXPECT_EQ(get32(bytes, 40), uint32_t(c.length));
    const uint32_t last = c.chain.back();
    if (last != 1) {
      // The last continuation carries the remaining bytes then NULs, with record_length 0.
      const size_t at = offset_of(256, last);
      EXPECT_EQ(get32(bytes, at), 0u);
      EXPECT_EQ(get32(bytes, at + 8), 1u);
      // For 513 bytes the chain has three blocks, the first two full, so the last carries 513 - 2
      // * 256 = 1 byte.
      const size_t carried = c.length - (c.chain.size() - 1) * 256;
      EXPECT_EQ(std::string(bytes.begin() + long(at + 12), bytes.begin() + long(at + 12 + carried)),
                text('r', carried));
      EXPECT_EQ(slice(bytes, at + 12 + carried, 256 - carried), std::vector<unsigned char>(256 - carried, 0));
    }
    EXPECT_EQ(read(store, 1), record);
    close(store);
  }
}

// Follows the free set through a delete, a shorter new record and a longer rewrite. Records a and
// b take 1 to 3 and 4, so each later choice of bid can be worked out by hand.
TEST_F(StoreFile, BlockChoiceReusesLowestFreeBidsAndKeepsTheRecordsBid) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  const std::string a = text('a', 600), b = text('b', 100), c = text('c', 300), b2 = text('B', 700);
  EXPECT_EQ(write(store, a), 1u);
  EXPECT_EQ(write(store, b), 4u);
  EXPECT_EQ(chain(file(), 256, 1), (std::vector<uint32_t>{1, 2, 3}));

  const size_t length = file().size();
  // Only the low byte of the result is compared: 0xFF there means success, while a refusal gives
  // plain 0.
  EXPECT_EQ(lego_delete(store, 1) & 0xFF, 0xFF);
  auto bytes = file();
  // A delete zeroes the blocks in place and never shortens the file, so the bids after them keep
  // their offsets.
  EXPECT_EQ(bytes.size(), length);
  EXPECT_EQ(slice(bytes, 40, 3 * 268), std::vector<unsigned char>(3 * 268, 0));
  EXPECT_EQ(free_set(store), (std::vector<uint32_t>{1, 2, 3}));

  EXPECT_EQ(write(store, c), 1u);
  EXPECT_EQ(chain(file(), 256, 1), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(free_set(store), (std::vector<uint32_t>{3}));

  // 700 bytes need three blocks. The record keeps its own bid 4 as the first, takes the free 3,
  // and only then adds 5 at the end of the file.
  EXPECT_EQ(write(store, b2, 4), 4u);
  bytes = file();
  EXPECT_EQ(chain(bytes, 256, 4), (std::vector<uint32_t>{4, 3, 5}));
  EXPECT_EQ(bytes.size(), 40u + 5 * 268);
  EXPECT_TRUE(free_set(store).empty());
  EXPECT_EQ(read(store, 4), b2);
  EXPECT_EQ(read(store, 1), c);
}

// Apart from the record's first block, which keeps its bid, a rewrite must not choose blocks of
// the chain it replaces. They count as free only after the new version is written.
TEST_F(StoreFile, RewriteNeverTakesTheBlocksOfTheVersionItReplaces) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(write(store, text('x', 100)), 1u);
  EXPECT_EQ(write(store, text('y', 700)), 2u);  // chain 2, 3, 4
  EXPECT_EQ(write(store, text('z', 100)), 5u);
  ASSERT_EQ(lego_delete(store, 1) & 0xFF, 0xFF);
  // The old chain's 3 and 4 are still current while the new version is written: it takes the
  // free 1, then 6 past the end; 3 and 4 are free once it is done.
  EXPECT_EQ(write(store, text('Y', 700), 2), 2u);
  EXPECT_EQ(chain(file(), 256, 2), (std::vector<uint32_t>{2, 1, 6}));
  EXPECT_EQ(free_set(store), (std::vector<uint32_t>{3, 4}));
  // The second rewrite goes the other way: 3 and 4 are free now, so the 600 bytes take them and
  // release 1 and 6.
  EXPECT_EQ(write(store, text('V', 600), 2), 2u);
  EXPECT_EQ(chain(file(), 256, 2), (std::vector<uint32_t>{2, 3, 4}));
  // The chain is chosen in order, so the last bid chosen is the one that ends it.
  EXPECT_EQ(lego_last_chosen_bid(), 4u);
  EXPECT_EQ(free_set(store), (std::vector<uint32_t>{1, 6}));
  EXPECT_EQ(read(store, 2), text('V', 600));
  EXPECT_EQ(read(store, 5), text('z', 100));
  const auto bytes = file();
  for (uint32_t bid : {1u, 6u})
    EXPECT_EQ(slice(bytes, offset_of(256, bid), 268), std::vector<unsigned char>(268, 0)) << bid;
}

// With 16 data bytes a block is 28 bytes long, and 50 bytes need four blocks (48 + 2). Each new
// bid must count those already chosen for the same chain, or one bid would be taken twice.
TEST_F(StoreFile, NewChainPastTheEndTakesConsecutiveBids) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(write(store, text('a', 10)), 1u);
  EXPECT_EQ(write(store, text('b', 50)), 2u);
  EXPECT_EQ(chain(file(), 16, 2), (std::vector<uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(file().size(), 40u + 5 * 28);
}

// Only the first block of a record can be read. A bid may come from anywhere, so each kind of
// wrong one has to give null without disturbing the records around it.
TEST_F(StoreFile, ReadOfWhatIsNotARecordGivesNull) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  write(store, text('a', 300));  // 1, 2
  write(store, text('b', 10));   // 3
  write(store, text('c', 10));   // 4
  ASSERT_EQ(lego_delete(store, 3) & 0xFF, 0xFF);
  // The file has four blocks, so 5 is the first bid past the end; 0xFFFFFFFF checks that computing
  // the offset from a huge bid does not wrap round to a valid place.
  struct Case {
    const char *what;
    uint32_t bid;
  } const cases[] = {{"continuation", 2}, {"free", 3}, {"zero", 0}, {"past the end", 5}, {"far past", 0xFFFFFFFFu}};
  for (const Case &c : cases) EXPECT_EQ(read(store, c.bid), "<null>") << c.what;
  EXPECT_EQ(read(store, 4), text('c', 10));
}

// The 300-byte record holds bids 1 and 2. Deleting 2 alone would cut its chain, so only a first
// block is accepted; 0 and 9 name no block at all.
TEST_F(StoreFile, DeleteOfAContinuationBidChangesNothing) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  write(store, text('a', 300));
  const auto before = file();
  EXPECT_EQ(lego_delete(store, 2), 0);
  EXPECT_EQ(lego_delete(store, 0), 0);
  EXPECT_EQ(lego_delete(store, 9), 0);
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(free_set(store).empty());
}

// Writing at bid 2 would overwrite the middle of record 1, and 3 and 100 lie past the end. The
// caller's bid must come back unchanged, because a successful write is what sets it.
TEST_F(StoreFile, RewriteUnderAContinuationBidIsRefused) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  write(store, text('a', 300));
  const auto before = file();
  for (uint32_t stale : {2u, 3u, 100u}) {
    uint32_t bid = stale;
    EXPECT_EQ(lego_write(store, &bid, "intruder"), 0) << stale;
    EXPECT_EQ(bid, stale);
  }
  EXPECT_EQ(file(), before);
  EXPECT_EQ(read(store, 1), text('a', 300));
}

// Unlike a continuation, a freed bid may be named in a write. It then has to leave the free set,
// or a later record would be given the same block.
TEST_F(StoreFile, RewriteUnderAFreedBidReusesIt) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  write(store, "one");
  write(store, "two");
  ASSERT_EQ(lego_delete(store, 1) & 0xFF, 0xFF);
  EXPECT_EQ(write(store, "one again", 1), 1u);
  EXPECT_EQ(read(store, 1), "one again");
  EXPECT_TRUE(free_set(store).empty());
}

// A length of 0 marks a continuation or a free block, so a record without bytes could not be told
// from either. The refusal comes before the old record is touched.
TEST_F(StoreFile, EmptyStoredFormIsRefusedAndKeepsTheOldRecord) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  const uint32_t bid = write(store, "kept");
  const auto before = file();
  uint32_t target = bid;
  EXPECT_EQ(lego_write(store, &target, ""), 0);
  uint32_t fresh = 0;
  EXPECT_EQ(lego_write(store, &fresh, ""), 0);
  EXPECT_EQ(fresh, 0u);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(read(store, bid), "kept");
}

// Creating a store and opening one go through the same call, so a file that is refused must not be
// taken for a new store and overwritten.
TEST_F(StoreFile, OpeningRefusesForeignOrDamagedHeadersAndLeavesThemAlone) {
  struct Case {
    const char *what;
    std::vector<unsigned char> bytes;
  };
  // One byte short of a full header, and its signature is a different one as well.
  std::vector<unsigned char> short_file = Image(256, "another program's store").bytes;
  short_file.resize(39);
  std::vector<unsigned char> huge = Image(LEGO_MAX_BLOCK_SIZE + 1).bytes;
  const Case cases[] = {
      {"other signature", Image(256, "another program's store").bytes},
      {"signature with a longer text", Image(256, "tuneVox ID3v1 track store v12").bytes},
      {"wrong magic", Image(256, kSignature, "LEGX").bytes},
      {"39 bytes of another header", short_file},
      {"block size 0", Image(0).bytes},
      {"block size over the cap", huge},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path_, c.bytes);
    EXPECT_EQ(open(256), nullptr);
    // Comparing the whole content shows that the refusal wrote nothing, not even a corrected
    // header.
    EXPECT_EQ(file(), c.bytes);
  }
}

// The caller asks for 256, but the blocks in the file are laid out for 64. Using the caller's size
// would put every bid after the first at a wrong offset.
TEST_F(StoreFile, OpeningAnExistingStoreTakesItsBlockSize) {
  write_file(path_, Image(64).block(5, 0, 1, "hello").bytes);
  uint32_t size = 256;
  LEGO *store = lego_new(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text);
  ASSERT_NE(store, nullptr);
  stores_.push_back(store);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(store->block_size, 64u);
  EXPECT_EQ(read(store, 1), "hello");
}

// The size has to be checked before the file is created; a later check would leave an empty file
// behind for access to find.
TEST_F(StoreFile, CreationRefusesBadBlockSizes) {
  for (uint32_t size : {0u, uint32_t(LEGO_MAX_BLOCK_SIZE) + 1}) {
    uint32_t b = size;
    EXPECT_EQ(lego_new(path_.c_str(), kSignature, &b, unpack_text, pack_text, release_text), nullptr);
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
  }
}

// Both paths fail while being made absolute, before any file is opened: one has too many
// components, the other a name of 300 characters.
TEST_F(StoreFile, PathThatCannotBeMadeAbsoluteGivesNoStoreAndNoFile) {
  std::string deep = dir_;
  for (int i = 0; i < 70; ++i) deep += "/.";
  deep += "/store.lgo";  // 70 components before "." is resolved: more than a path may hold
  uint32_t size = 256;
  EXPECT_EQ(lego_new(deep.c_str(), kSignature, &size, unpack_text, pack_text, release_text), nullptr);
  const std::string long_path = dir_ + "/" + std::string(300, 'x');
  EXPECT_EQ(lego_new(long_path.c_str(), kSignature, &size, unpack_text, pack_text, release_text), nullptr);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

// The test creates no directory sub, and none is needed: the dots are resolved in the text of the
// path, giving the plain path that the store keeps.
TEST_F(StoreFile, PathIsMadeAbsolute) {
  uint32_t size = 256;
  const std::string messy = dir_ + "/./sub/../store.lgo";
  LEGO *store = lego_new(messy.c_str(), kSignature, &size, unpack_text, pack_text, release_text);
  ASSERT_NE(store, nullptr);
  stores_.push_back(store);
  EXPECT_STREQ(store->path, path_.c_str());
  EXPECT_EQ(file().size(), 40u);
}

// An open descriptor stays usable after its file is unlinked, so reads and writes could go on in a
// file nobody can reach. Each operation has to notice that the path no longer leads there.
TEST_F(StoreFile, RemovedFileMakesOperationsFailWithoutRecreatingIt) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  const uint32_t bid = write(store, "record");
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  uint32_t fresh = 0;
  EXPECT_EQ(lego_write(store, &fresh, "new"), 0);
  EXPECT_EQ(fresh, 0u);
  EXPECT_EQ(lego_delete(store, bid), 0);
  EXPECT_EQ(read(store, bid), "<null>");
  uint32_t scan = 0;
  EXPECT_EQ(lego_match(store, &scan, nullptr, nullptr, LEGO_FIRST), nullptr);
  EXPECT_EQ(lego_new_index(store, key_of_text, compare_keys, free), nullptr);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

TEST_F(StoreFile, ReplacedFileMakesOperationsFailAndIsLeftAlone) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  write(store, "first");
  // Another file put in place between calls: the store never writes into a file that is no
  // longer at its path, nor into the one now there.
  const std::string copy = dir_ + "/copy.lgo";
  // The copy has the same bytes, so comparing content would find no difference; what differs is
  // the identity of the file.
  write_file(copy, file());
  ASSERT_EQ(std::rename(copy.c_str(), path_.c_str()), 0);
  const auto replaced = file();
  uint32_t bid = 0;
  EXPECT_EQ(lego_write(store, &bid, "second"), 0);
  // ESTALE lets a caller tell a replaced file from an ordinary read or write error.
  EXPECT_EQ(store->error, ESTALE);
  EXPECT_EQ(read(store, 1), "<null>");
  EXPECT_EQ(file(), replaced);
}

// The writer keeps the file for itself from opening to closing. Readers take no part in that,
// neither waiting for the writer nor holding up the next one.
TEST_F(StoreFile, OneWriterAtATimeReadersNeverWait) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  write(store, "held");
  const auto before = file();
  uint32_t size = 256;
  int result = 0, error = 0;
  EXPECT_EQ(lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, 0, &result, &error),
            nullptr);
  // A separate result code lets the caller tell a busy store from a damaged or foreign one, all of
  // which give a null store.
  EXPECT_EQ(result, LEGO_OPEN_IN_USE);
  EXPECT_EQ(file(), before);
  // A reader opens beside the writer, reads, and cannot write.
  LEGO *reader =
      lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, LEGO_READ_ONLY, &result, &error);
  ASSERT_NE(reader, nullptr);
  stores_.push_back(reader);
  EXPECT_EQ(result, LEGO_OPEN_OK);
  EXPECT_EQ(read(reader, 1), "held");
  uint32_t bid = 0;
  EXPECT_EQ(lego_write(reader, &bid, "not mine"), 0);
  EXPECT_EQ(lego_delete(reader, 1), 0);
  EXPECT_EQ(lego_begin_session(reader), 0);
  EXPECT_EQ(file(), before);
  // What the writer writes, the reader reads at once.
  write(store, "second");
  EXPECT_EQ(read(reader, 2), "second");
  // Once the writer is gone, another can take the file.
  close(store);
  // The reader is still open here, so this also shows that a reader does not keep a new writer
  // out.
  EXPECT_NE(open(256), nullptr);
}

// Read-only opening must not have the side effect of creating: a missing file is an error with
// errno's ENOENT, an empty one a store without records.
TEST_F(StoreFile, ReaderOfAMissingOrEmptyFileCreatesNothing) {
  uint32_t size = 256;
  int result = 0, error = 0;
  EXPECT_EQ(lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, LEGO_READ_ONLY, &result,
                      &error),
            nullptr);
  EXPECT_EQ(result, LEGO_OPEN_CANNOT_OPEN);
  EXPECT_EQ(error, ENOENT);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  write_file(path_, {});
  LEGO *reader =
      lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, LEGO_READ_ONLY, &result, &error);
  ASSERT_NE(reader, nullptr);
  stores_.push_back(reader);
  uint32_t scan = 0;
  EXPECT_EQ(lego_match(reader, &scan, nullptr, nullptr, LEGO_FIRST), nullptr);
  // A writer would have put a header here; the reader leaves the file at 0 bytes.
  EXPECT_TRUE(file().empty());
}

// The length and the bytes present decide together: nothing at all is new, a true beginning of the
// header is damaged, and other bytes are not a store.
TEST_F(StoreFile, EmptyFileIsANewStoreAndACutHeaderIsDamaged) {
  // An empty file is a new store; a header cut short is a store that lost what it held:
  // refused as damaged and left alone, by a writer and by a reader.
  unsigned char header[LEGO_HEADER_SIZE];
  lego_render_header(kSignature, 256, header);
  // The cuts fall before the magic's last byte (3), inside the signature (20) and one byte before
  // the end of the header (39).
  for (size_t cut : {size_t(0), size_t(3), size_t(20), size_t(39)}) {
    SCOPED_TRACE(cut);
    // The stores of the previous pass are closed first, because a writer still holding the file
    // would make the next open fail as in use.
    for (LEGO *s : stores_) lego_free(s);
    stores_.clear();
    write_file(path_, std::vector<unsigned char>(header, header + cut));
    // The writer goes first, so with cut 0 the reader already finds the complete header that the
    // writer made and reports OK, not CREATED.
    for (int flags : {0, int(LEGO_READ_ONLY)}) {
      int result = 0;
      uint32_t size = 64;
      LEGO *store =
          lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, flags, &result, nullptr);
      if (store) stores_.push_back(store);
      if (cut == 0) {
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(result, flags ? LEGO_OPEN_OK : LEGO_OPEN_CREATED);
      } else {
        EXPECT_EQ(store, nullptr);
        EXPECT_EQ(result, LEGO_OPEN_DAMAGED);
        EXPECT_EQ(file().size(), cut);
      }
    }
    if (cut == 0) {
      EXPECT_EQ(file().size(), 40u);
    }
  }
  // Bytes that are not a cut header are somebody else's: refused and left alone.
  for (LEGO *s : stores_) lego_free(s);
  stores_.clear();
  // Also shorter than a header, but the fourth byte differs from the magic, so this is not a
  // damaged store.
  write_file(path_, {'L', 'E', 'G', 'X'});
  int result = 0;
  uint32_t size = 256;
  EXPECT_EQ(lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, 0, &result, nullptr),
            nullptr);
  EXPECT_EQ(result, LEGO_OPEN_NOT_A_STORE);
  EXPECT_EQ(file().size(), 4u);
}

// Within a session bids are given out at once while the blocks wait in memory. A flush, a read or
// the end of the session brings them into the file.
TEST_F(StoreFile, SessionGathersNewRecordsUntilFlushed) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  write(store, "before");
  ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  EXPECT_EQ(lego_begin_session(store) & 0xFF, 0xFF);  // a second call keeps the session
  EXPECT_EQ(write(store, text('s', 300)), 2u);
  EXPECT_EQ(write(store, "t"), 4u);
  // Only the block of the first record is there; bids 2 to 4 are promised but not yet written.
  EXPECT_EQ(file().size(), 40u + 268);  // gathered, not yet in the file
  EXPECT_EQ(lego_flush(store, nullptr, nullptr) & 0xFF, 0xFF);
  EXPECT_EQ(file().size(), 40u + 4 * 268);
  // A read sees gathered records: they are written first.
  EXPECT_EQ(write(store, "u"), 5u);
  EXPECT_EQ(read(store, 5), "u");
  // The session is still open, so the delete has to keep its order with the gathered blocks; the
  // end must leave block 1 zeroed.
  EXPECT_EQ(lego_delete(store, 1) & 0xFF, 0xFF);
  EXPECT_EQ(lego_end_session(store) & 0xFF, 0xFF);
  const auto bytes = file();
  EXPECT_EQ(bytes.size(), 40u + 5 * 268);
  EXPECT_EQ(chain(bytes, 256, 2), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(slice(bytes, 40, 268), std::vector<unsigned char>(268, 0));
}

// Both ends of a session check that the path still leads to the store's own file, once for a file
// that is gone, once for a new one in its place, and once for a rename in mid-session.
TEST_F(StoreFile, SessionEndsInFailureWhenTheFileWasMoved) {
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  EXPECT_EQ(lego_begin_session(store), 0);
  // This succeeds although store is still open, because the writer's hold belongs to the removed
  // file and not to the path.
  LEGO *again = open(256);  // a new file at the path, taken by another writer
  ASSERT_NE(again, nullptr);
  close(again);
  EXPECT_EQ(lego_begin_session(store), 0);
  close(store);
  LEGO *moved = open(256);
  ASSERT_NE(moved, nullptr);
  ASSERT_EQ(lego_begin_session(moved) & 0xFF, 0xFF);
  write(moved, "x");
  ASSERT_EQ(std::rename(path_.c_str(), (dir_ + "/moved.lgo").c_str()), 0);
  // The record was accepted by write, so this result is the only sign the caller gets that the
  // gathered data did not end up at the path.
  EXPECT_EQ(lego_end_session(moved), 0);
}

// With 32-byte blocks the 100 bytes take bids 1 to 4 (3 * 32 + 4), so "q" is at 5. Reopening with
// 256 must still find it there.
TEST_F(StoreFile, RecordsSurviveClosingAndReopening) {
  {
    LEGO *store = open(32);
    ASSERT_NE(store, nullptr);
    write(store, text('p', 100));
    write(store, "q");
    close(store);
  }
  LEGO *store = open(256);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->block_size, 32u);
  EXPECT_EQ(read(store, 1), text('p', 100));
  EXPECT_EQ(read(store, 5), "q");
}

}  // namespace
}  // namespace storetest
