// Opening the database, pattern searches over stored tracks, and synchronisation.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"
#include "lego_internal.h"

namespace {

using namespace dbtest;

// Fields alone, with no direction bit in them, so each use adds one such as ID3DB_FIRST.
const int kSearch = ID3DB_TITLE | ID3DB_ARTIST | ID3DB_ALBUM | ID3DB_FILE;

// Both helpers work on the inherited db_, the store's one writer. TearDown closes whatever handle
// db_ holds, so a test that closes it must open it again or set it to null.
class Database : public DatabaseTest {
 protected:
  // Stores a track that has no file behind it (the store step needs none).
  int32_t store(const std::string &file, const char *artist = "", const char *title = "") {
    // make_track leaves everything but the texts zero, so the item goes in with synchronized 0 and
    // bid 0.
    ID3DB_ITEM item = make_track(file, artist, title);
    // These calls answer -1 for success and 0 for failure. EXPECT stands here because an ASSERT
    // needs a function that returns void.
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_STORE, &item), -1);
    // The store step fills in bid, the record's number, which the tests later use as a search
    // cursor and to tell records apart.
    return item.bid;
  }
  // Closing comes first, since a second writer is refused while db_ is open. What a test reads
  // after this comes from the files and not from the old handle's memory.
  void reopen() {
    id3db_close(db_);
    db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db_, nullptr);
  }
};

// The file is read while db_ is still open, so the header must be written by the opening itself.
// Comparing all the bytes also shows that a new store holds nothing behind its header.
TEST_F(Database, NewFileGetsTheTrackStoreHeader) {
  const std::vector<unsigned char> bytes = read_bytes(store_);
  std::vector<unsigned char> expected = {'L', 'E', 'G', 'O'};
  // The loop stops at the signature's terminator without adding it; the zeros that follow in the
  // file are listed by hand.
  for (const char *c = ID3DB_SIGNATURE; *c; ++c) expected.push_back(static_cast<unsigned char>(*c));
  expected.insert(expected.end(), {0, 0, 0, 0, 0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(bytes, expected);
}

// The three cases fail in different ways: the right first four letters with another signature at
// full header length, a file of 5 bytes, and 300 bytes with nothing of the header. Reading each
// back shows that a refused open writes nothing.
TEST_F(Database, ForeignOrShortFilesAreRefusedAndLeftUntouched) {
  std::vector<unsigned char> other(40, 0);
  memcpy(other.data(), "LEGOsome other store", 20);
  other[39] = 1;
  const std::vector<std::vector<unsigned char>> cases = {other, {'L', 'E', 'G', 'O', 'x'},
                                                         std::vector<unsigned char>(300, 'x')};
  for (const auto &bytes : cases) {
    const std::string file = path("foreign.lgo");
    write_bytes(file, bytes);
    EXPECT_EQ(id3db_open(file.c_str(), ID3DB_INDEX_FILE), nullptr);
    EXPECT_EQ(read_bytes(file), bytes);
  }
  // A new store is made only in a folder that exists; with the folder missing, the open gives
  // null.
  EXPECT_EQ(id3db_open(path("no/such/folder/x.lgo").c_str(), 0), nullptr);
}

TEST_F(Database, TracksSurviveReopeningWithAndWithoutIndex) {
  const int32_t a = store("/m/a.mp3", "Artist A");
  const int32_t b = store("/m/b.mp3", "Artist B");
  reopen();
  // Only the path is set, so the artist and the bid checked below can come from nowhere but the
  // store.
  ID3DB_ITEM item = make_track("/m/b.mp3");
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &item), -1);
  EXPECT_STREQ(item.file, "/m/b.mp3");
  EXPECT_STREQ(item.artist, "Artist B");
  EXPECT_EQ(item.bid, b);
  EXPECT_NE(a, b);
  item = make_track("/M/B.MP3");  // another file
  EXPECT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &item), 0);
  // The index alone says which paths are tracks.
  EXPECT_EQ(id3db_holds_track(db_, "/m/b.mp3"), -1);
  EXPECT_EQ(id3db_holds_track(db_, "/M/B.MP3"), 0);
  EXPECT_EQ(id3db_holds_track(db_, ("/m/" + std::string(300, 'x')).c_str()), 0);

  // A reader beside the writer: searches, cannot store.
  ID3DB *plain = id3db_open(store_.c_str(), ID3DB_READ_ONLY);
  // This open works while db_ holds the store as its writer, because it asks for reading only.
  // Without ID3DB_INDEX_FILE its index stays null, but a pattern search goes through the records
  // and needs none.
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->index, nullptr);
  ID3DB_ITEM found{};
  ASSERT_NE(id3db_match(plain, "artist a", ID3DB_FIRST | ID3DB_ARTIST, &found), nullptr);
  EXPECT_EQ(found.bid, a);
  item = make_track("/m/a.mp3");
  EXPECT_EQ(id3db_synchronize(plain, ID3DB_LOAD, &item), 0);  // loading needs the index
  id3db_close(plain);
  ID3DB *indexed = id3db_open(store_.c_str(), ID3DB_READ_ONLY | ID3DB_INDEX_FILE);
  ASSERT_NE(indexed, nullptr);
  // The item still names /m/a.mp3 after the failed load above, so the same request now succeeds
  // through the index.
  ASSERT_EQ(id3db_synchronize(indexed, ID3DB_LOAD, &item), -1);
  EXPECT_STREQ(item.artist, "Artist A");
  // Having the index does not make a read-only handle writable: the store step is still refused.
  EXPECT_EQ(id3db_synchronize(indexed, ID3DB_STORE, &item), 0);
  id3db_close(indexed);
  // A second writer is refused and says why.
  int result = 0, error = 0;
  // db_ is still open here and is the first writer. The two outputs are what id3db_open_error_text
  // turns into the message.
  EXPECT_EQ(id3db_open_status(store_.c_str(), ID3DB_INDEX_FILE, &result, &error), nullptr);
  char text[128];
  id3db_open_error_text("id3db.lgo", result, error, text, sizeof text);  // named as given
  EXPECT_STREQ(text, "id3db.lgo is in use by another process");
}

TEST_F(Database, SearchFindsAllFieldsCaseBlindInRecordOrder) {
  // The word sits in a different field of each hit: the artist of 1, the path of 3 in capitals,
  // and the title of 4. Track 2 has it nowhere and must be skipped.
  const int32_t t1 = store("/music/x/1.mp3", "The Beatles", "Help");
  store("/music/x/2.mp3", "Stones", "Angie");
  const int32_t t3 = store("/music/BEATLES/3.mp3", "Other", "Song");
  const int32_t t4 = store("/music/x/4.mp3", "Someone", "beatles forever");
  std::vector<int32_t> bids;
  ID3DB_ITEM item{};
  // Both numbers share 368 and differ in their two lowest bits: 369 starts at the first record,
  // 370 goes on after the bid that the last match left in item. Clearing item between calls would
  // start the search over.
  for (int flags = 369; id3db_match(db_, "beatles", flags, &item); flags = 370) bids.push_back(item.bid);
  EXPECT_EQ(bids, (std::vector<int32_t>{t1, t3, t4}));
  EXPECT_EQ(item.bid, t4);  // after the last match the record is left as the last match left it
  EXPECT_STREQ(item.title, "beatles forever");
}

TEST_F(Database, DirectionsFollowTheLowestBitAndTheCursor) {
  const int32_t a = store("/m/a.mp3", "same");
  const int32_t b = store("/m/b.mp3", "same");
  const int32_t c = store("/m/c.mp3", "same");
  // All three tracks match, so direction and cursor alone decide the answer; expected 0 means no
  // match. With cursor 0, next starts at the first record and previous at the last. With several
  // bits set the lowest wins: 0x3 with cursor b gives a, as first does, and 0x6 with cursor a
  // gives b, as next does. No bit at all also acts as first.
  struct Case {
    int direction;
    int32_t cursor;
    int32_t expected;
  } cases[] = {
      {ID3DB_FIRST, c, a},     {ID3DB_NEXT, 0, a},      {ID3DB_NEXT, a, b},
      {ID3DB_NEXT, c, 0},      {ID3DB_LAST, a, c},      {ID3DB_PREVIOUS, 0, c},
      {ID3DB_PREVIOUS, c, b},  {ID3DB_PREVIOUS, a, 0},  {0x3, b, a},
      {0xC, a, c},             {0x6, a, b},             {0, c, a},
  };
  for (const Case &k : cases) {
    ID3DB_ITEM item = make_track("untouched");
    // The cursor is passed in the same record that receives the match, so it has to be set before
    // each call.
    item.bid = k.cursor;
    ID3DB_ITEM *r = id3db_match(db_, "same", k.direction | ID3DB_ARTIST, &item);
    if (k.expected == 0) {
      EXPECT_EQ(r, nullptr) << "direction " << k.direction << " cursor " << k.cursor;
      // A search without a match must leave the whole record alone, its cursor included, so that a
      // caller can go on from the same place.
      EXPECT_STREQ(item.file, "untouched");
      EXPECT_EQ(item.bid, k.cursor);
    } else {
      EXPECT_EQ(r, &item);
      EXPECT_EQ(item.bid, k.expected) << "direction " << k.direction << " cursor " << k.cursor;
      EXPECT_STREQ(item.artist, "same");
    }
  }
}

TEST_F(Database, PatternsThatDoNotCompileFindNothing) {
  // The track holds both brackets as plain characters, so a null for "[" comes from the pattern
  // and not from a lack of text to find.
  store("/m/(a[.mp3", "x(y[z");
  for (const char *pattern : {"[", "", "a\\"}) {
    ID3DB_ITEM item = make_track("untouched");
    EXPECT_EQ(id3db_match(db_, pattern, ID3DB_FIRST | kSearch, &item), nullptr) << pattern;
    EXPECT_STREQ(item.file, "untouched");
  }
  // In basic regular expressions a lone "(" is an ordinary character, groups being written \( and
  // \), so this pattern compiles and finds the track.
  ID3DB_ITEM item{};
  EXPECT_NE(id3db_match(db_, "(", ID3DB_FIRST | kSearch, &item), nullptr);
  EXPECT_EQ(id3db_match(db_, "x", ID3DB_FIRST, &item), nullptr);  // no field selected
  EXPECT_EQ(id3db_match(db_, "x", ID3DB_FIRST | kSearch, nullptr), nullptr);
}

TEST_F(Database, UnreadableRecordIsPassedOverBySearches) {
  const int32_t a = store("/m/a.mp3", "hit");
  const int32_t b = store("/m/b.mp3", "hit");
  const int32_t c = store("/m/c.mp3", "hit");
  // Break record b: its first block's data no longer holds a terminated path (bytes in use).
  std::vector<unsigned char> bytes = read_bytes(store_);
  // Behind the 40 header bytes come blocks of 12 bytes plus ID3DB_BLOCK_SIZE of data, and bids
  // count from 1. Bid 1 thus starts at byte 40, and bid 2 at 40 + 12 + ID3DB_BLOCK_SIZE.
  const size_t block = 40 + static_cast<size_t>(b - 1) * (ID3DB_BLOCK_SIZE + 12);
  // The 12 bytes in front of the data stay as they are, so only the record's content is broken and
  // not the store's block structure.
  memset(bytes.data() + block + 12, 'x', ID3DB_BLOCK_SIZE);
  write_bytes(store_, bytes);
  reopen();
  std::vector<int32_t> bids;
  ID3DB_ITEM item{};
  for (int flags = ID3DB_FIRST | ID3DB_ARTIST; id3db_match(db_, "hit", flags, &item);
       flags = ID3DB_NEXT | ID3DB_ARTIST)
    bids.push_back(item.bid);
  EXPECT_EQ(bids, (std::vector<int32_t>{a, c}));
}

TEST_F(Database, ModeZeroAndMissingTracks) {
  ID3DB_ITEM item = make_track("/m/none.mp3", "keep");
  // A bid that is not zero makes two things visible: mode 0 leaves it alone, and a removal that
  // finds no track sets it to 0.
  item.bid = 42;
  const ID3DB_ITEM before = item;
  EXPECT_EQ(id3db_synchronize(db_, 0, &item), -1);
  EXPECT_EQ(memcmp(&item, &before, sizeof item), 0);
  EXPECT_EQ(id3db_synchronize(db_, ID3DB_REMOVE, &item), -1);  // not there: not a failure
  EXPECT_EQ(item.bid, 0);
  EXPECT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &item), 0);
  EXPECT_EQ(id3db_synchronize(nullptr, ID3DB_REMOVE, &item), 0);
  EXPECT_EQ(id3db_synchronize(nullptr, ID3DB_STORE, &item), 0);
  EXPECT_EQ(id3db_synchronize(db_, ID3DB_STORE, nullptr), 0);
  EXPECT_TRUE(all_tracks(db_).empty());
}

TEST_F(Database, PathsDifferingInLetterCaseAreDifferentTracks) {
  const int32_t first = store("/m/Song.mp3", "upper");
  const int32_t second = store("/m/song.mp3", "lower");
  EXPECT_NE(first, second);
  // Storing a path that is already there replaces its record and keeps its bid, so no second track
  // appears.
  EXPECT_EQ(store("/m/song.mp3", "lower again"), second);
  for (const char *file : {"/m/song.mp3", "/m/Song.mp3"}) {
    // Opening anew for each path checks that the index on the disk, too, keeps the two spellings
    // apart.
    reopen();
    ID3DB_ITEM item = make_track(file);
    ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &item), -1);
    EXPECT_STREQ(item.file, file);
    // The character at position 3, right after "/m/", is the only one in which the two paths
    // differ.
    EXPECT_STREQ(item.artist, file[3] == 'S' ? "upper" : "lower again");
  }
  ID3DB_ITEM item = make_track("/m/SONG.MP3");
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_REMOVE, &item), -1);  // not stored: nothing to remove
  EXPECT_EQ(item.bid, 0);
  item = make_track("/m/song.mp3");
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_REMOVE, &item), -1);
  // Both removals answer -1; the bid tells them apart, being the dropped record's number here and
  // 0 where nothing was stored.
  EXPECT_EQ(item.bid, second);
  ASSERT_EQ(all_tracks(db_).size(), 1u);
  EXPECT_STREQ(all_tracks(db_)[0].file, "/m/Song.mp3");
}

TEST_F(Database, ReadAndStoreTakesTagAndStreamFromTheFile) {
  const std::string tagged = put("xing-vbr-id3v1.mp3", "a/tagged.mp3");
  const std::string plain = put("cbr-mpeg1-44k-joint.mp3", "a/plain.mp3");
  ID3DB_ITEM item = make_track(tagged);
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);
  EXPECT_STREQ(item.title, "Sine 440");
  EXPECT_STREQ(item.artist, "tuneVox");
  EXPECT_STREQ(item.album, "Fixtures");
  EXPECT_STREQ(item.comment, "made by make_fixtures");
  EXPECT_EQ(item.year, 2024);
  EXPECT_EQ(item.track, 3);
  EXPECT_EQ(item.vbr, 255);
  EXPECT_EQ(item.synchronized, 255);
  EXPECT_EQ(item.size, read_bytes(tagged).size());
  EXPECT_GT(item.bid, 0);

  // The file has no tag, so the stale texts must be emptied by the read and not kept from the
  // caller's item.
  ID3DB_ITEM untagged = make_track(plain, "stale", "stale");
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &untagged), -1);
  const std::vector<unsigned char> bytes = read_bytes(plain);
  EXPECT_STREQ(untagged.title, "");
  EXPECT_STREQ(untagged.artist, "");
  EXPECT_EQ(untagged.year, 0);
  EXPECT_EQ(untagged.track, 0);
  EXPECT_EQ(untagged.vbr, 0);
  EXPECT_EQ(untagged.bitrate, 64);
  EXPECT_EQ(untagged.length, 1u);
  EXPECT_EQ(untagged.size, bytes.size());
  // The header is the file's first four bytes with the first one highest. The cast on bytes[0]
  // matters: shifted by 24 as a plain int, a value of 0x80 or more would not fit.
  EXPECT_EQ(untagged.header, (uint32_t(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]);

  reopen();
  ID3DB_ITEM loaded = make_track(tagged);
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &loaded), -1);
  EXPECT_STREQ(loaded.comment, "made by make_fixtures");
  EXPECT_EQ(loaded.track, 3);
  EXPECT_EQ(loaded.bid, item.bid);
}

TEST_F(Database, UnreadableFilesAreNotStored) {
  const std::string tiny = path("tiny.mp3");
  // 100 bytes are fewer than the 128 a tag takes, and the second path does not exist. In both
  // cases the failed read ends the call before its store step.
  write_bytes(tiny, std::vector<unsigned char>(100, 0xFF));
  for (const std::string &file : {tiny, path("missing.mp3")}) {
    ID3DB_ITEM item = make_track(file);
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), 0) << file;
  }
  EXPECT_TRUE(all_tracks(db_).empty());
}

TEST_F(Database, SaveWritesTheStoredTagIntoTheFileKeepingItsGenre) {
  const std::string file = put("xing-vbr-id3v1.mp3", "save.mp3");
  const size_t size = read_bytes(file).size();
  ID3DB_ITEM item = make_track(file);
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);
  strcpy(item.artist, "Edited Artist");
  strcpy(item.comment, "123456789012345678901234567890");
  item.track = 12;
  // Cleared so that the 255 found at the end can only come from the save.
  item.synchronized = 0;
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &item), -1);

  ID3DB_ITEM save = make_track(file);
  // The order within one call counts: load fetches the edited texts, write puts them into the
  // file, and store then records the track as synchronized. The item passed in holds nothing but
  // the path.
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD | ID3DB_WRITE | ID3DB_STORE, &save), -1);
  const std::vector<unsigned char> bytes = read_bytes(file);
  ASSERT_EQ(bytes.size(), size);
  // The tag is the file's last 128 bytes: title from 3, artist from 33, comment from 97 and genre
  // at 127. A track number takes the comment's last two bytes, a zero at 125 and the number at
  // 126, so 28 of the 30 comment characters remain.
  const unsigned char *tag = bytes.data() + size - 128;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(tag), 3), "TAG");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(tag + 33)), "Edited Artist");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(tag + 97), 28), "1234567890123456789012345678");
  EXPECT_EQ(tag[125], 0);
  EXPECT_EQ(tag[126], 12);
  EXPECT_EQ(tag[127], 0);  // Blues, as the file had it

  ID3DB_ITEM stored = make_track(file);
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &stored), -1);
  EXPECT_EQ(stored.synchronized, 255);
  EXPECT_STREQ(stored.comment, "123456789012345678901234567890");  // until read again
}

TEST_F(Database, WritingIntoAFileWithoutTagGivesGenreNoneAndLoadWriteDoesNotStore) {
  const std::string file = put("cbr-mpeg1-44k-joint.mp3", "bare.mp3");
  const size_t size = read_bytes(file).size();
  ID3DB_ITEM item = make_track(file, "Someone", "Something");
  item.synchronized = 0;
  // -1 kept in one byte is 255, which is what the tag's track byte must show below.
  item.track = -1;
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &item), -1);
  ID3DB_ITEM write = make_track(file);
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD | ID3DB_WRITE, &write), -1);
  EXPECT_EQ(write.synchronized, 255);
  const std::vector<unsigned char> bytes = read_bytes(file);
  // With no tag to replace, one is appended, so the file grows by exactly 128 bytes.
  ASSERT_EQ(bytes.size(), size + 128);
  const unsigned char *tag = bytes.data() + size;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(tag + 3)), "Something");
  EXPECT_EQ(tag[126], 255);
  EXPECT_EQ(tag[127], 255);
  ID3DB_ITEM stored = make_track(file);
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &stored), -1);
  // The write marked only the caller's item with 255; without ID3DB_STORE the record keeps its 0.
  EXPECT_EQ(stored.synchronized, 0);  // mode 9 stores nothing

  ID3DB_ITEM missing = make_track(path("gone.mp3"));
  // Storing needs no file, so the load in the next call succeeds and it is the write step that
  // fails.
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &missing), -1);
  EXPECT_EQ(id3db_synchronize(db_, ID3DB_LOAD | ID3DB_WRITE | ID3DB_STORE, &missing), 0);
}

TEST_F(Database, RemoveThenFailedReadLeavesTheTrackDropped) {
  const std::string file = put("xing-vbr-id3v1.mp3", "moved.mp3");
  ID3DB_ITEM item = make_track(file);
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);
  std::filesystem::remove(file);
  ID3DB_ITEM again = make_track(file);
  // The steps run as remove, read, store, and a failed read does not bring the removed record
  // back.
  EXPECT_EQ(id3db_synchronize(db_, ID3DB_REMOVE | ID3DB_READ | ID3DB_STORE, &again), 0);
  EXPECT_TRUE(all_tracks(db_).empty());
}

}  // namespace

namespace dbtest {
namespace {

// An encoder's output is accepted only when it holds an MPEG audio stream.
TEST_F(ScratchTest, HoldsStreamTellsAudioFromOtherFiles) {
  const std::string mp3 = put("mpeg25-8k-mono.mp3", "a.mp3");
  const std::string text = path("notes.mp3");
  // An MPEG audio frame starts with a byte 0xFF, which a file full of 'x' never has, whatever its
  // name ends in.
  write_bytes(text, std::vector<unsigned char>(4096, 'x'));
  const std::string empty = path("empty.mp3");
  write_bytes(empty, {});
  EXPECT_EQ(id3db_holds_stream(mp3.c_str()), -1);
  EXPECT_EQ(id3db_holds_stream(text.c_str()), 0);
  EXPECT_EQ(id3db_holds_stream(empty.c_str()), 0);
  EXPECT_EQ(id3db_holds_stream(path("missing.mp3").c_str()), 0);
  EXPECT_EQ(id3db_holds_stream(root_.c_str()), 0);  // a folder
}

}  // namespace
TEST_F(Database, AStoreCutInsideItsHeaderIsDamagedNeverANewOne) {
  store("/m/a.mp3", "Artist A");
  id3db_close(db_);
  // The closed handle must not stay in db_, since TearDown would close it a second time.
  db_ = nullptr;
  std::vector<unsigned char> bytes = read_bytes(store_);
  // 30 bytes are less than the 40-byte header, yet more than nothing, which is what separates a
  // damaged store from a new one.
  bytes.resize(30);
  write_bytes(store_, bytes);
  // The casts give both entries the same type, which a braced list in a range-for needs.
  for (int flags : {int(ID3DB_INDEX_FILE), int(ID3DB_INDEX_FILE | ID3DB_READ_ONLY)}) {
    int result = 0, error = 0;
    EXPECT_EQ(id3db_open_status(store_.c_str(), flags, &result, &error), nullptr);
    EXPECT_EQ(result, LEGO_OPEN_DAMAGED);
    char text[200];
    id3db_open_error_text("id3db.lgo", result, error, text, sizeof text);  // named as given
    EXPECT_STREQ(text, "id3db.lgo is damaged: its header is cut short (left untouched); run tunevox-cli check");
  }
  EXPECT_EQ(read_bytes(store_), bytes);
  write_bytes(store_, {});  // an empty file is a new store
  db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
  ASSERT_NE(db_, nullptr);
}

// Each failed step says which it was and why: a tag the file is too short for, a store that
// refuses the write, a sync that fails after the track reached the file (which then reads back).
// Store file calls that fail every write (1) or every sync (2).
struct FailingStoreIo {
  // Static because the replaced calls are plain functions with no object to carry the setting; 0
  // lets both go through.
  static inline int fail = 0;
  static int64_t pwrite(int fd, const void *buffer, size_t size, int64_t offset) {
    if (fail == 1) {
      errno = ENOSPC;
      return -1;
    }
    // The call goes to the system's table and not to the installed one, which would lead straight
    // back here.
    return lego_system_calls().pwrite(fd, buffer, size, offset);
  }
  static int sync(int fd) {
    // The track's bytes have been written by the time the sync is refused, which is why the new
    // artist can be read back afterwards.
    if (fail == 2) {
      errno = EIO;
      return -1;
    }
    return lego_system_calls().sync(fd);
  }
};

TEST_F(Database, AFailedStepIsToldWithItsReason) {
  const std::string short_file = path("short.mp3");
  write_bytes(short_file, std::vector<unsigned char>(100, 0));
  ID3DB_ITEM item = make_track(short_file, "Artist", "Title");
  EXPECT_EQ(id3db_synchronize(db_, ID3DB_WRITE, &item), 0);
  ID3DB_FAILURE failure{};
  ASSERT_EQ(id3db_last_failure(db_, &failure), -1);
  EXPECT_EQ(failure.step, ID3DB_STEP_WRITE);
  EXPECT_EQ(failure.code, -2);
  char text[200];
  id3db_failure_text(&failure, text, sizeof text);
  EXPECT_STREQ(text, "the tag could not be written into the file: the file is shorter than 128 bytes");

  store("/m/a.mp3", "Before");
  // The table starts as a copy of the system's calls, so all but the two replaced below work as
  // usual. Being static, it stays valid for as long as its address is in use.
  static LEGO_FILE_CALLS calls = lego_system_calls();
  calls.pwrite = FailingStoreIo::pwrite;
  calls.sync = FailingStoreIo::sync;
  lego_set_file_calls(&calls);
  struct Restore {
    // Runs on every way out of the test, an ASSERT's early return included, and before TearDown
    // closes the store, so neither that nor a later test meets the replaced calls.
    ~Restore() { lego_set_file_calls(nullptr); }
  } restore;
  const struct {
    int fail;
    const char *artist;
    int step;
    const char *text;
    // The artist a load gives after the failed call: the old one when the write was refused, the
    // new one when only the sync failed.
    const char *stored;
  } cases[] = {
      {1, "Refused", ID3DB_STEP_STORE, "the database could not store the track: No space left on device", "Before"},
      {2, "Unsynced", ID3DB_STEP_SYNC, "the track reached the database but could not be synced: Input/output error",
       "Unsynced"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.artist);
    FailingStoreIo::fail = c.fail;
    ID3DB_ITEM edit = make_track("/m/a.mp3", c.artist);
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_STORE, &edit), 0);
    // Switched off before the checks, so the failure covers the one store call and the load below
    // runs on working calls.
    FailingStoreIo::fail = 0;
    ASSERT_EQ(id3db_last_failure(db_, &failure), -1);
    EXPECT_EQ(failure.step, c.step);
    id3db_failure_text(&failure, text, sizeof text);
    EXPECT_STREQ(text, c.text);
    ID3DB_ITEM back = make_track("/m/a.mp3");
    ASSERT_EQ(id3db_synchronize(db_, ID3DB_LOAD, &back), -1);
    EXPECT_STREQ(back.artist, c.stored);
  }
  ID3DB_ITEM fine = make_track("/m/a.mp3", "Fine");
  EXPECT_EQ(id3db_synchronize(db_, ID3DB_STORE, &fine), -1);
  ASSERT_EQ(id3db_last_failure(db_, &failure), -1);
  // A call that succeeds clears the failure kept from the one before; asking for it still answers
  // -1, with no step named.
  EXPECT_EQ(failure.step, ID3DB_STEP_NONE);
}

}  // namespace
