// Key indexes, index walks and file scans.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "store_fixture.h"

namespace storetest {
namespace {

// Gives each test an empty store with 256-byte blocks in store_, and helpers to build an index
// over it and walk that index. The store's own writes and deletes keep its indexes up to date, so
// tests mostly change store_ and then look through the index.
class StoreIndex : public StoreTest {
 protected:
  void SetUp() override {
    // The override replaces the base version, which therefore has to be called by hand, and before
    // open, which relies on the fixture being ready.
    StoreTest::SetUp();
    store_ = open(256);
    ASSERT_NE(store_, nullptr);
  }
  LEGO_INDEX *index() {
    // free is handed over as the release function, so the index owns the keys that key_of_text
    // allocates.
    LEGO_INDEX *index = lego_new_index(store_, key_of_text, compare_keys, free);
    // A fatal ASSERT is only possible in a function returning void, so a null index is reported
    // here and still returned.
    EXPECT_NE(index, nullptr);
    return index;
  }
  // Every bid of a walk over the index: mode 0, then `mode` until it gives 0.
  std::vector<uint32_t> walk(LEGO_INDEX *index, int first_mode, int mode, LEGO_MATCH match = nullptr,
                             void *user = nullptr) {
    std::vector<uint32_t> bids;
    // A zeroed cursor stands on no entry; the walk gets its starting point from first_mode.
    LEGO_CURSOR cursor{};
    for (uint32_t bid = lego_match_index(index, &cursor, match, user, first_mode); bid != 0;
         bid = lego_match_index(index, &cursor, match, user, mode)) {
      bids.push_back(bid);
      // The cursor repeats the bid and key of the node it stands on, and the copies must agree
      // with the node at every step.
      EXPECT_EQ(cursor.bid, bid);
      EXPECT_STREQ(static_cast<const char *>(cursor.key),
                   static_cast<const char *>(static_cast<LEGO_INDEX_NODE *>(cursor.node->data)->key));
      // Stops a walk that goes round in circles, so a broken tree gives a failed comparison and
      // not an endless test.
      if (bids.size() > 100) break;
    }
    // Running off the end clears the cursor, so the caller is not left on the last entry.
    EXPECT_EQ(cursor.node, nullptr);
    return bids;
  }
  LEGO *store_ = nullptr;
};

// A match function answers like a comparison: 0 accepts the entry and anything else passes over
// it.
int refuse_all(void *, const void *) { return 1; }
// strncmp looks at the prefix's length only and respects letter case, unlike the index's own key
// order.
int key_starts_with(void *user, const void *key) {
  const char *prefix = static_cast<const char *>(user);
  return std::strncmp(static_cast<const char *>(key), prefix, std::strlen(prefix)) == 0 ? 0 : 1;
}

// With no root to start from, a lookup and all four modes must return 0 and leave the cursor
// without a node.
TEST_F(StoreIndex, EmptyStoreGivesAnEmptyIndex) {
  LEGO_INDEX *idx = index();
  LEGO_CURSOR cursor{};
  EXPECT_EQ(lego_find(idx, &cursor, "anything", 0), 0u);
  EXPECT_EQ(cursor.node, nullptr);
  for (int mode : {LEGO_FIRST, LEGO_NEXT, LEGO_PREVIOUS, LEGO_LAST}) {
    LEGO_CURSOR c{};
    EXPECT_EQ(lego_match_index(idx, &c, nullptr, nullptr, mode), 0u);
    EXPECT_EQ(c.node, nullptr);
  }
}

// Building an index reads the whole file once, and that one pass serves two ends: it collects the
// entries and finds the free blocks.
TEST_F(StoreIndex, OpeningCollectsEveryRecordAndEveryFreeBlock) {
  write(store_, "m:" + text('1', 400));  // 1, 2
  write(store_, "a:x");                  // 3
  write(store_, "z:y");                  // 4
  write(store_, "f:" + text('2', 300));  // 5, 6
  ASSERT_EQ(lego_delete(store_, 3) & 0xFF, 0xFF);
  close(store_);
  LEGO *reopened = open();
  ASSERT_NE(reopened, nullptr);
  // Opening alone does not look at the blocks, so the free bid 3 is not known yet.
  EXPECT_TRUE(free_set(reopened).empty());
  LEGO_INDEX *idx = lego_new_index(reopened, key_of_text, compare_keys, free);
  ASSERT_NE(idx, nullptr);
  EXPECT_EQ(free_set(reopened), (std::vector<uint32_t>{3}));
  // Key order is f, m, z, which are bids 5, 1 and 4. The continuations 2 and 6 must not appear as
  // entries.
  EXPECT_EQ(walk(idx, LEGO_FIRST, LEGO_NEXT), (std::vector<uint32_t>{5, 1, 4}));
  EXPECT_EQ(walk(idx, LEGO_LAST, LEGO_PREVIOUS), (std::vector<uint32_t>{4, 1, 5}));
  // Every record read while building was released again.
  EXPECT_EQ(g_released, 3);
}

// Keys are compared without regard to case, so bids 1, 3 and 4 are equal. The order among them
// must be the same whether they were read from the file or added by a later write.
TEST_F(StoreIndex, EqualKeysAreFoundInTheOrderTheyWereAdded) {
  write(store_, "Song.mp3:first");   // 1
  write(store_, "other:x");           // 2
  write(store_, "SONG.MP3:second");   // 3
  write(store_, "song.mp3:third");    // 4
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "built from the file" : "kept by writes");
    // Each round builds its own index, so the second also starts from the file before the fourth
    // song is written.
    LEGO_INDEX *idx = index();
    // Entries added by writes come after the equal ones already present.
    if (round == 1) write(store_, "song.MP3:fourth");  // 5
    LEGO_CURSOR cursor{};
    std::vector<uint32_t> found;
    // Flag 0 finds the first equal entry and flag 1 the next one after the cursor, until 0 ends
    // the loop.
    for (uint32_t bid = lego_find(idx, &cursor, "song.mp3", 0); bid; bid = lego_find(idx, &cursor, "song.mp3", 1))
      found.push_back(bid);
    EXPECT_EQ(cursor.node, nullptr);
    EXPECT_EQ(found, round == 0 ? (std::vector<uint32_t>{1, 3, 4}) : (std::vector<uint32_t>{1, 3, 4, 5}));
    lego_free_index(idx);
  }
}

// The two kinds of record alternate, so the "same" keys get the even bids 2, 4 and so on up to 80.
// Rotations can leave equal keys on either side of a node, so stepping into one subtree only would
// miss some.
TEST_F(StoreIndex, FindWithTheNextFlagGoesByKeyOrder) {
  // Enough equal keys among others that the balanced tree spreads them over several subtrees.
  std::vector<uint32_t> expected;
  for (int i = 0; i < 40; ++i) {
    write(store_, "k" + std::to_string(100 + i) + ":v");
    const uint32_t bid = write(store_, "same:" + std::to_string(i));
    expected.push_back(bid);
  }
  LEGO_INDEX *idx = index();
  LEGO_CURSOR cursor{};
  std::vector<uint32_t> found;
  for (uint32_t bid = lego_find(idx, &cursor, "SAME", 0); bid; bid = lego_find(idx, &cursor, "SAME", 1))
    found.push_back(bid);
  EXPECT_EQ(found, expected);
  // From an entry with a smaller key the next equal entry is the first one; from a greater one, none.
  EXPECT_EQ(lego_find(idx, &cursor, "k100", 0), 1u);
  EXPECT_EQ(lego_find(idx, &cursor, "same", 1), expected[0]);
  EXPECT_EQ(lego_find(idx, &cursor, "same", 1), expected[1]);
  // The cursor stands on a "same" entry, and k105 sorts before it. Searching onward never goes
  // back, although the key is in the index.
  EXPECT_EQ(lego_find(idx, &cursor, "k105", 1), 0u);
  EXPECT_EQ(cursor.bid, 0u);
}

// Keys made and released by a counting pair of callbacks.
int g_keys = 0;
// g_keys counts the keys alive at the moment: up here, down in release_counted_key. A leak leaves
// it above 0 and a double release takes it below.
void *counted_key(const void *record) {
  ++g_keys;
  return key_of_text(record);
}
void release_counted_key(void *key) {
  --g_keys;
  std::free(key);
}

// An index built from a file of many records, keys sorted or not (equal keys differing in
// letter case among them), then kept by writes and deletes: it holds every record in key
// order, equal keys by bid, and releases every key it made.
TEST_F(StoreIndex, LargeIndexFromTheFileStaysInOrderAndReleasesEveryKey) {
  // Large enough that an index built in the wrong shape or order would not pass by chance.
  constexpr uint32_t kRecords = 20000;
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "keys in bid order" : "keys scrambled, each twice");
    auto key_of = [&](uint32_t i) {
      char key[32];
      // 7919 shares no factor with 10000, so the first 10000 values of i give each k once and the
      // next 10000 repeat them: i = 1 and i = 10001 both give 7919. The product stays below 2^32.
      const uint32_t k = sorted ? i : (i * 7919u) % (kRecords / 2);
      std::snprintf(key, sizeof key, sorted || i % 2 ? "/music/a%05u.mp3" : "/MUSIC/A%05u.MP3", k);
      return std::string(key);
    };
    Image image(256);
    std::map<uint32_t, std::string> model;  // bid -> key
    for (uint32_t i = 0; i < kRecords; ++i) {
      const std::string record = key_of(i) + ":" + std::to_string(i);
      // The file image is made in memory, which avoids 20000 separate writes. Each record fits in
      // one block, so record i gets bid i + 1.
      image.block(uint32_t(record.size()), 0, 1, record);
      model[i + 1] = key_of(i);
    }
    // The store from SetUp is the writer of this path and has to let go before the file is
    // replaced. In the second pass it is already gone.
    if (store_) close(store_);
    store_ = nullptr;
    write_file(path_, image.bytes);
    LEGO *store = open();
    ASSERT_NE(store, nullptr);
    g_keys = 0;
    LEGO_INDEX *idx = lego_new_index(store, counted_key, compare_keys, release_counted_key);
    ASSERT_NE(idx, nullptr);
    // Exactly one key per record is alive after the build, so no temporary key was left behind.
    EXPECT_EQ(g_keys, int(kRecords));

    auto expected_order = [&] {
      std::vector<std::pair<std::string, uint32_t>> entries;
      for (const auto &[bid, key] : model) entries.emplace_back(key, bid);
      // The model is a map ordered by bid, and a stable sort keeps that order among equal keys,
      // which is the order the index promises.
      std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return strcasecmp(a.first.c_str(), b.first.c_str()) < 0;
      });
      std::vector<uint32_t> bids;
      for (const auto &e : entries) bids.push_back(e.second);
      return bids;
    };
    auto walked = [&] {
      std::vector<uint32_t> bids;
      LEGO_CURSOR cursor{};
      for (uint32_t bid = lego_match_index(idx, &cursor, nullptr, nullptr, LEGO_FIRST); bid;
           bid = lego_match_index(idx, &cursor, nullptr, nullptr, LEGO_NEXT))
        bids.push_back(bid);
      return bids;
    };
    EXPECT_EQ(walked(), expected_order());
    LEGO_CURSOR cursor{};
    // With sorted keys number 77 is record 77, so bid 78. With scrambled ones every smaller key
    // occurs twice, so its first entry is at position 2 * 77 = 154.
    EXPECT_EQ(lego_find(idx, &cursor, "/Music/A00077.mp3", 0), sorted ? 78u : expected_order()[2 * 77]);

    // Deletes and rewrites release entries made at the opening and add entries of their own.
    for (uint32_t bid = 1; bid <= kRecords; bid += 3) {
      ASSERT_EQ(lego_delete(store, bid) & 0xFF, 0xFF);
      model.erase(bid);
    }
    // Some of these bids were just deleted (16, for example) and others still hold a record (2 and
    // 9), so the writes both add new entries and replace old ones. The new keys fall as the bids
    // rise.
    for (uint32_t bid = 2; bid <= kRecords; bid += 7) {
      const std::string key = "/music/new" + std::to_string(kRecords - bid);
      ASSERT_EQ(write(store, key + ":x", bid), bid);
      model[bid] = key;
    }
    EXPECT_EQ(walked(), expected_order());
    // A replaced entry must release its old key, and a deleted one its only key, for this count to
    // match.
    EXPECT_EQ(g_keys, int(model.size()));
    lego_free_index(idx);
    EXPECT_EQ(g_keys, 0);
    close(store);
    std::remove(path_.c_str());
  }
}

// A lookup that finds nothing leaves the place where its key would go for the next entry to
// try first; whatever happens in between (the neighbour deleted, another key written first,
// a lookup of another key), entries land in key order.
TEST_F(StoreIndex, EntriesAfterAMissedLookupLandInKeyOrder) {
  // The last four letters written around the missed "e" are chosen so that a wrongly used place
  // would show up as a wrong order.
  struct Case {
    const char *what;
    int between;  // 0 nothing, 1 delete the key before, 2 write another key, 3 look up another key
  };
  const Case cases[] = {{"write right after", 0}, {"neighbour deleted", 1}, {"another key written", 2}, {"another lookup", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path_.c_str());
    LEGO *store = open();
    ASSERT_NE(store, nullptr);
    // The keys b, d, f and h get bids 1 to 4, with room for a new key between each pair.
    for (const char *k : {"b", "d", "f", "h"}) write(store, std::string(k) + ":");
    LEGO_INDEX *idx = lego_new_index(store, key_of_text, compare_keys, free);
    ASSERT_NE(idx, nullptr);
    LEGO_CURSOR cursor{};
    // The miss leaves the place between "d" and "f" remembered for the next insertion.
    ASSERT_EQ(lego_find(idx, &cursor, "e", 0), 0u);
    if (c.between == 1) {
      // This removes an entry right beside the remembered place, which must not be followed into a
      // node that was freed.
      ASSERT_EQ(lego_delete(store, 2) & 0xFF, 0xFF);  // "d", the key before "e"
    } else if (c.between == 2) {
      write(store, "a:");
    } else if (c.between == 3) {
      // A second miss moves the remembered place to between "f" and "h", which is wrong for the
      // "e" written next.
      EXPECT_EQ(lego_find(idx, &cursor, "g", 0), 0u);
    }
    write(store, "e:");
    // No lookup precedes this key, so it also shows that a place once used is not applied to a
    // different key.
    write(store, "c:");
    std::string keys;
    LEGO_CURSOR walk{};
    for (uint32_t bid = lego_match_index(idx, &walk, nullptr, nullptr, LEGO_FIRST); bid;
         bid = lego_match_index(idx, &walk, nullptr, nullptr, LEGO_NEXT))
      keys += static_cast<const char *>(walk.key);
    EXPECT_EQ(keys, c.between == 1 ? "bcefh" : c.between == 2 ? "abcdefh" : "bcdefh");
    close(store);
  }
}

// Two indexes over one store must both follow each change, and a freed one must drop out of the
// store's care.
TEST_F(StoreIndex, WritesAndDeletesKeepTheIndexInStep) {
  LEGO_INDEX *idx = index();
  LEGO_INDEX *second = index();
  const uint32_t a = write(store_, "old.mp3:1");
  const uint32_t b = write(store_, "b.mp3:2");
  LEGO_CURSOR cursor{};
  EXPECT_EQ(lego_find(idx, &cursor, "old.mp3", 0), a);
  EXPECT_EQ(write(store_, "new.mp3:" + text('x', 600), a), a);
  for (LEGO_INDEX *i : {idx, second}) {
    // The cursor still stands in the other index from the previous pass; with flag 0 the search
    // starts from the top and does not depend on it.
    EXPECT_EQ(lego_find(i, &cursor, "old.mp3", 0), 0u);
    EXPECT_EQ(lego_find(i, &cursor, "new.mp3", 0), a);
  }
  ASSERT_EQ(lego_delete(store_, b) & 0xFF, 0xFF);
  for (LEGO_INDEX *i : {idx, second}) {
    EXPECT_EQ(lego_find(i, &cursor, "b.mp3", 0), 0u);
    EXPECT_EQ(walk(i, LEGO_FIRST, LEGO_NEXT), (std::vector<uint32_t>{a}));
  }
  lego_free_index(second);
  // Comes after one index was freed, so the write must no longer reach it. The record takes bid 2,
  // freed by the delete, ahead of any new block.
  EXPECT_EQ(write(store_, "c.mp3:3"), b);
  EXPECT_EQ(walk(idx, LEGO_FIRST, LEGO_NEXT), (std::vector<uint32_t>{b, a}));
}

// The order is jazz/b, pop/d and then the three rock keys, so a walk has to pass over refused
// entries before the first match forward and after the last one backward.
TEST_F(StoreIndex, WalksWithAPredicateOverKeys) {
  for (const char *name : {"rock/a", "jazz/b", "rock/c", "pop/d", "rock/e"}) write(store_, std::string(name) + ":");
  LEGO_INDEX *idx = index();
  char rock[] = "rock/";
  EXPECT_EQ(walk(idx, LEGO_FIRST, LEGO_NEXT, key_starts_with, rock), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(walk(idx, LEGO_LAST, LEGO_PREVIOUS, key_starts_with, rock), (std::vector<uint32_t>{5, 3, 1}));
  EXPECT_EQ(walk(idx, LEGO_FIRST, LEGO_NEXT, refuse_all, nullptr), std::vector<uint32_t>{});
}

TEST_F(StoreIndex, LastGivesTheLastAcceptedEntryOfTheWholeIndex) {
  for (const char *name : {"b", "d", "a", "e", "c"}) write(store_, name);
  LEGO_INDEX *idx = index();
  char prefix[] = "";
  LEGO_CURSOR cursor{};
  EXPECT_EQ(lego_match_index(idx, &cursor, nullptr, nullptr, LEGO_FIRST), 3u);  // "a"
  // LEGO_LAST means the end of the whole index wherever the cursor stands; the same cursor was
  // just on the first entry.
  EXPECT_EQ(lego_match_index(idx, &cursor, nullptr, nullptr, LEGO_LAST), 4u);   // "e", from "a"
  EXPECT_STREQ(static_cast<const char *>(cursor.key), "e");
  LEGO_CURSOR empty{};
  EXPECT_EQ(lego_match_index(idx, &empty, key_starts_with, prefix, LEGO_LAST), 4u);
  char d[] = "d";
  // Starting from the end, "e" is refused and "d", bid 2, is the first one accepted.
  EXPECT_EQ(lego_match_index(idx, &cursor, key_starts_with, d, LEGO_LAST), 2u);
}

// The new record needs two blocks (11 + 300 = 311 bytes) and the second write call fails, so part
// of it may already be in the file. The store must undo that and add nothing to the index.
TEST_F(StoreIndex, FailedWriteLeavesNoEntryAndNoBlock) {
  LEGO_INDEX *idx = index();
  write(store_, "kept.mp3:" + text('k', 20));
  const auto before = file();
  // Static, because the lambda has to convert to a plain function pointer and so cannot capture a
  // local variable.
  static int writes = 0;
  LEGO_FILE_CALLS failing = lego_system_calls();
  failing.pwrite = [](int fd, const void *buffer, size_t size, int64_t offset) -> int64_t {
    // Only the second call fails. Later ones go through, so the store is able to write while it
    // cleans up.
    if (++writes != 2) return lego_system_calls().pwrite(fd, buffer, size, offset);
    errno = ENOSPC;
    return -1;
  };
  // The counter outlives the test body, so it is reset in case the test is run again in the same
  // process.
  writes = 0;
  lego_set_file_calls(&failing);
  uint32_t bid = 0;
  const int result = lego_write(store_, &bid, ("doomed.mp3:" + text('d', 300)).c_str());
  lego_set_file_calls(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(bid, 0u);
  EXPECT_EQ(store_->error, ENOSPC);
  LEGO_CURSOR cursor{};
  EXPECT_EQ(lego_find(idx, &cursor, "doomed.mp3", 0), 0u);
  EXPECT_EQ(lego_find(idx, &cursor, "kept.mp3", 0), 1u);
  EXPECT_EQ(file(), before);
}

// The build has to turn a failed allocation into a null index and ENOMEM. An exception leaving the
// library would end the program.
TEST_F(StoreIndex, IndexThatRunsOutOfMemoryIsNullAndThrowsNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory does not fit under an address-space limit";
#else
  // 100 000 records of one block: the build wants far more room than the limit leaves.
  Image image(16);
  char key[16];
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(key, sizeof key, "k%06d", i);
    image.block(7, 0, 1, key);
  }
  const std::string big = dir_ + "/big.lgo";
  write_file(big, image.bytes);
  uint32_t size = 16;
  LEGO *reader =
      lego_open(big.c_str(), kSignature, &size, unpack_text, pack_text, release_text, LEGO_READ_ONLY, nullptr, nullptr);
  ASSERT_NE(reader, nullptr);
  stores_.push_back(reader);
  // The limit holds for a whole process, so the attempt runs in a child and the parent keeps its
  // memory for the second build.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The address space in use now, and 256 KiB more.
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // The first number in statm is the size in pages; it is turned into bytes, and 256 KiB is left
    // as room to grow.
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (256u << 10);
    const struct rlimit cap {limit, limit};
    // Exit code 3 means the limit could not be set, 2 that the index gave a wrong result, so the
    // two are not confused.
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    LEGO_INDEX *index = lego_new_index(reader, key_of_text, compare_keys, free);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    _exit(index == nullptr && lego_error(reader) == ENOMEM ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An uncaught exception would abort the child with a signal, which shows here and not as an exit
  // code.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // With room, the same store gives its index.
  LEGO_INDEX *index = lego_new_index(reader, key_of_text, compare_keys, free);
  ASSERT_NE(index, nullptr);
  LEGO_CURSOR cursor{};
  // Key number 99999 belongs to the last block, bid 100000, so the whole file was read.
  EXPECT_EQ(lego_find(index, &cursor, "k099999", 0), 100000u);
#endif
}

TEST_F(StoreIndex, ScanStartsPastFreeBlocksAndCollectsThem) {
  write(store_, "one");
  write(store_, "two");
  write(store_, "three");
  ASSERT_EQ(lego_delete(store_, 1) & 0xFF, 0xFF);
  ASSERT_EQ(lego_delete(store_, 2) & 0xFF, 0xFF);
  close(store_);
  LEGO *reopened = open();
  // A leftover value that names no block; LEGO_FIRST must ignore it and start at the beginning.
  uint32_t scan = 77;
  char *found = static_cast<char *>(lego_match(reopened, &scan, nullptr, nullptr, LEGO_FIRST));
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "three");
  // The record is handed over to the caller, who has to free it.
  std::free(found);
  EXPECT_EQ(scan, 3u);
  // The scan passed blocks 1 and 2 on its way to 3 and noted both as free.
  EXPECT_EQ(free_set(reopened), (std::vector<uint32_t>{1, 2}));
}

TEST_F(StoreIndex, ScanWalksForwardAndBackwardAndEnds) {
  write(store_, "a:" + text('a', 300));  // 1, 2
  write(store_, "b");                    // 3
  write(store_, "c:" + text('c', 600));  // 4, 5, 6
  // One scan variable runs through all the steps, so each row starts from the scan_after of the
  // row before.
  struct Step {
    int mode;
    const char *expected;  // null: the end
    uint32_t scan_after;
  };
  const Step steps[] = {
      {LEGO_NEXT, "a", 1},  {LEGO_NEXT, "b", 3},     {LEGO_NEXT, "c", 4},     {LEGO_NEXT, nullptr, 0},
      {LEGO_NEXT, "a", 1},  {LEGO_PREVIOUS, nullptr, 0}, {LEGO_PREVIOUS, "c", 4}, {LEGO_PREVIOUS, "b", 3},
      {LEGO_LAST, "c", 4},  {LEGO_FIRST, "a", 1},
  };
  // 0 stands for both the start and the end: from there LEGO_NEXT gives the first record and
  // LEGO_PREVIOUS the last, so a finished scan can go round again.
  uint32_t scan = 0;
  for (const Step &s : steps) {
    char *found = static_cast<char *>(lego_match(store_, &scan, nullptr, nullptr, s.mode));
    const std::string got = found ? std::string(found).substr(0, 1) : "<end>";
    std::free(found);
    EXPECT_EQ(got, s.expected ? s.expected : "<end>") << "mode " << s.mode;
    EXPECT_EQ(scan, s.scan_after);
  }
}

// The file holds only its header, so backward modes must not compute a last block from a count of
// 0.
TEST_F(StoreIndex, ScanOnAStoreWithoutBlocksEnds) {
  for (int mode : {LEGO_FIRST, LEGO_NEXT, LEGO_PREVIOUS, LEGO_LAST}) {
    uint32_t scan = 0;
    EXPECT_EQ(lego_match(store_, &scan, nullptr, nullptr, mode), nullptr);
    EXPECT_EQ(scan, 0u);
  }
}

// A refused record never reaches the caller, so the scan itself has to release it. The last two
// records take two blocks each, yet only five are unpacked, one per record.
TEST_F(StoreIndex, ScanWhosePredicateRefusesEverythingReleasesEveryRecord) {
  for (int i = 0; i < 5; ++i) write(store_, "r" + std::to_string(i) + text('x', 100 * i));
  uint32_t scan = 2;
  EXPECT_EQ(lego_match(store_, &scan, refuse_all, nullptr, LEGO_FIRST), nullptr);
  EXPECT_EQ(scan, 0u);
  EXPECT_EQ(g_unpacked, 5);
  EXPECT_EQ(g_released, 5);
}

TEST_F(StoreIndex, ScanHandsThePredicateTheRecordAndItsUserData) {
  for (const char *t : {"x1", "y2", "x3"}) write(store_, t);
  std::vector<std::string> seen;
  auto predicate = [](void *user, const void *record) {
    static_cast<std::vector<std::string> *>(user)->push_back(static_cast<const char *>(record));
    return static_cast<const char *>(record)[0] == 'x' ? 0 : 1;
  };
  uint32_t scan = 0;
  std::vector<std::string> accepted;
  // The first call takes the last record and the later ones step back from scan, so the loop
  // condition is left out and a null result ends it.
  for (int mode = LEGO_LAST;; mode = LEGO_PREVIOUS) {
    char *found = static_cast<char *>(lego_match(store_, &scan, predicate, &seen, mode));
    if (!found) break;
    accepted.push_back(found);
    std::free(found);
  }
  EXPECT_EQ(accepted, (std::vector<std::string>{"x3", "x1"}));
  // The refused y2 was shown to the predicate as well, and no record was shown twice, although the
  // scan was resumed between calls.
  EXPECT_EQ(seen, (std::vector<std::string>{"x3", "y2", "x1"}));
}

}  // namespace
}  // namespace storetest
