// The stored form of a track, byte for byte, and the callbacks of the file-path index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "id3db.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The buffer that id3db_pack hands out belongs to the caller and is released with free, so it is
// copied into a vector first. A count of zero or less gives an empty vector, and the null start
// value of raw keeps both the copy and the free harmless if no buffer was set.
Bytes pack(const ID3DB_ITEM &item) {
  unsigned char *raw = nullptr;
  const int n = id3db_pack(&item, &raw);
  Bytes out(raw, raw + (n > 0 ? n : 0));
  free(raw);
  return out;
}

// Unpacks from a buffer of exactly the given bytes, so that a read past them is caught by
// the address sanitizer.
ID3DB_ITEM *unpack(const Bytes &bytes) {
  // malloc(0) may return null, so an empty form still gets a one-byte block. The length passed on
  // stays 0, which tests an empty form rather than a null pointer.
  auto *copy = static_cast<unsigned char *>(malloc(bytes.size() ? bytes.size() : 1));
  if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
  auto *item = static_cast<ID3DB_ITEM *>(id3db_unpack(copy, static_cast<uint32_t>(bytes.size())));
  // The input is freed before the result is looked at, so a track still pointing into it would
  // show up as a use after free. The returned track is the caller's to free, and is null on
  // refusal.
  free(copy);
  return item;
}

// The + 1 takes in the terminating zero, which is what separates one text from the next in the
// stored form. An empty text therefore still adds one byte.
void append(Bytes &b, const char *text) { b.insert(b.end(), text, text + strlen(text) + 1); }

// Album is left empty to cover an empty text between two filled ones. Size has four different
// bytes, so a wrong byte order shows, and bid is nonzero so that losing it in storage can be seen.
ID3DB_ITEM sample() {
  ID3DB_ITEM item{};
  strcpy(item.file, "/m/a.mp3");
  strcpy(item.title, "T");
  strcpy(item.artist, "Ar");
  strcpy(item.comment, "C");
  item.synchronized = 1;
  item.vbr = 0;
  item.length = 245;
  item.bitrate = 128;
  item.size = 0x01020304;
  item.header = 0xFFFB9064;
  item.year = 2003;
  item.track = 7;
  item.bid = 99;
  return item;
}

TEST(StoredForm, SampleTrackPacksToTheDocumentedBytes) {
  Bytes expected;
  append(expected, "/m/a.mp3");
  const unsigned char numbers[] = {255, 0,                     // synchronized, vbr
                                   0x00, 0x00, 0x00, 0xF5,     // length 245
                                   0x00, 0x00, 0x00, 0x80,     // bitrate 128
                                   0x01, 0x02, 0x03, 0x04,     // size, before header
                                   0xFF, 0xFB, 0x90, 0x64,     // header
                                   0x07, 0xD3,                 // year 2003
                                   7};                         // track
  // The block is 21 bytes: 2 flags, four numbers of 4 bytes, 2 for the year and 1 for the track.
  // With 9 bytes of path before it and 2 + 3 + 1 + 2 bytes of text after it, the sample takes 38.
  expected.insert(expected.end(), numbers, numbers + sizeof numbers);
  append(expected, "T");
  append(expected, "Ar");
  append(expected, "");
  append(expected, "C");
  EXPECT_EQ(pack(sample()), expected);
}

// The negative values fix the two's complement form, high byte first: year -2 becomes FF FE, while
// track -1 keeps just its low byte, FF.
TEST(StoredForm, EmptyTextsPackTo26Bytes) {
  ID3DB_ITEM item{};
  item.track = -1;
  item.year = -2;
  item.bitrate = -1;
  const Bytes expected = {0,                                             // file
                          0, 0,                                          // flags
                          0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,            // length, bitrate
                          0, 0, 0, 0, 0, 0, 0, 0,                        // size, header
                          0xFF, 0xFE, 0xFF,                              // year -2, track -1
                          0, 0, 0, 0};                                   // four empty texts
  ASSERT_EQ(expected.size(), 26u);
  EXPECT_EQ(pack(item), expected);
}

// The track number has one stored byte, so -1 comes back as 255. A flag keeps only whether it was
// nonzero, so 1, 7 and 255 all come back as 255.
TEST(StoredForm, RoundTripKeepsEveryFieldButBidAndTheSignOfTrack) {
  struct Case {
    int16_t track;
    unsigned char synchronized, vbr;
    int16_t track_back;
    unsigned char synchronized_back, vbr_back;
  } cases[] = {{7, 0, 0, 7, 0, 0}, {-1, 1, 1, 255, 255, 255}, {255, 255, 7, 255, 255, 255},
               {0, 0, 255, 0, 0, 255}};
  for (const Case &c : cases) {
    ID3DB_ITEM item = sample();
    item.track = c.track;
    item.synchronized = c.synchronized;
    item.vbr = c.vbr;
    ID3DB_ITEM *back = unpack(pack(item));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->track, c.track_back);
    EXPECT_EQ(back->synchronized, c.synchronized_back);
    EXPECT_EQ(back->vbr, c.vbr_back);
    EXPECT_EQ(back->bid, 0);
    EXPECT_STREQ(back->file, item.file);
    EXPECT_STREQ(back->title, item.title);
    EXPECT_STREQ(back->artist, item.artist);
    EXPECT_STREQ(back->album, item.album);
    EXPECT_STREQ(back->comment, item.comment);
    EXPECT_EQ(back->year, 2003);
    EXPECT_EQ(back->length, 245u);
    EXPECT_EQ(back->bitrate, 128);
    EXPECT_EQ(back->size, 0x01020304u);
    EXPECT_EQ(back->header, 0xFFFB9064u);
    free(back);
  }
}

// 260 path characters and a terminator make 261 bytes, the flags and numbers 21, and four texts of
// 30 characters with terminators 124, which adds up to 406.
TEST(StoredForm, LongestTrackTakes406BytesAndComesBackWhole) {
  ID3DB_ITEM item = sample();
  memset(item.file, 'f', 260);
  item.file[260] = 0;
  for (char *text : {item.title, item.artist, item.album, item.comment}) {
    memset(text, 'x', 30);
    text[30] = 0;
  }
  item.year = -1;  // all 16 bits kept
  const Bytes packed = pack(item);
  ASSERT_EQ(packed.size(), 406u);
  ID3DB_ITEM *back = unpack(packed);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back->file), std::string(260, 'f'));
  EXPECT_EQ(std::string(back->comment), std::string(30, 'x'));
  EXPECT_EQ(back->year, -1);
  free(back);
}

// Packing has to stop at 30 and 260 characters by itself, since a plain strlen would run on past
// the end of the field.
TEST(StoredForm, UnterminatedFieldsArePackedWithinTheirSize) {
  ID3DB_ITEM item = sample();
  memset(item.title, 'y', sizeof item.title);  // no terminator at all
  memset(item.file, 'p', sizeof item.file);
  ID3DB_ITEM *back = unpack(pack(item));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back->title), std::string(30, 'y'));
  EXPECT_EQ(std::string(back->file), std::string(260, 'p'));
  free(back);
}

TEST(StoredForm, UnpackRefusesEveryCutShortForm) {
  const Bytes whole = pack(sample());
  // The lengths run from 0 to one byte short of the whole, so the last cut lacks nothing but the
  // final terminator of the comment.
  for (size_t n = 0; n < whole.size(); ++n) {
    ID3DB_ITEM *item = unpack(Bytes(whole.begin(), whole.begin() + n));
    EXPECT_EQ(item, nullptr) << "cut to " << n << " bytes";
    free(item);
  }
}

TEST(StoredForm, UnpackRefusesOverlongForms) {
  const std::string long_text(31, 'z');
  const std::string long_path(261, 'p');
  std::vector<Bytes> forms;
  Bytes trailing = pack(sample());
  trailing.push_back(0);
  forms.push_back(trailing);
  // Each pass makes one field a single character too long and keeps the others valid, so a refusal
  // can only come from that field's limit.
  for (int field = 0; field < 5; ++field) {  // 0: file, then title, artist, album, comment
    Bytes b;
    append(b, field == 0 ? long_path.c_str() : "/f.mp3");
    b.insert(b.end(), 21, 1);  // flags and numbers
    for (int text = 1; text <= 4; ++text) append(b, field == text ? long_text.c_str() : "t");
    forms.push_back(b);
  }
  for (const Bytes &form : forms) {
    ID3DB_ITEM *item = unpack(form);
    EXPECT_EQ(item, nullptr) << "form of " << form.size() << " bytes";
    free(item);
  }
  EXPECT_EQ(id3db_unpack(nullptr, 10), nullptr);
}

// The accepting side of the limits: 260 and 30 characters still fit. Each text has its own letter,
// a to d in stored order, so album must read back as c and a swap with a neighbour would be
// noticed.
TEST(StoredForm, UnpackTakesTextsOfExactlyTheFieldSize) {
  Bytes b;
  append(b, std::string(260, 'p').c_str());
  b.insert(b.end(), 21, 0);
  for (int text = 0; text < 4; ++text) append(b, std::string(30, 'a' + text).c_str());
  ID3DB_ITEM *item = unpack(b);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(std::string(item->album), std::string(30, 'c'));
  free(item);
}

TEST(IndexCallbacks, KeyIsACopyOfThePath) {
  ID3DB_ITEM item = sample();
  char *key = static_cast<char *>(id3db_get_key_file(&item));
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key, "/m/a.mp3");
  // A different address shows that the key has storage of its own, which the caller frees
  // separately from the track.
  EXPECT_NE(key, item.file);
  free(key);
}

TEST(IndexCallbacks, CompareFoldsAsciiCaseThenTellsPathsApartByTheirBytes) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"/Music/Beatles/A.MP3", "/music/beatles/a.mp3", -1},  // different files: 'M' < 'm'
      {"/music/Song.mp3", "/music/song.mp3", -1},
      {"/music/song.mp3", "/music/song.mp3", 0},
      {"/music/a/Z", "/music/B", -1},  // the folded order decides before the bytes
      {"/Music/b", "/music/A", 1},
      {"/music/a", "/music/b", -1},
      {"/music/B", "/music/a", 1},
      {"/music", "/music/a", -1},
      {"[", "Z", -1},         // 'Z' folds to 'z', above '['
      {"\xe9", "z", 1},       // bytes above 127 compare unsigned
      {"\xc9", "\xe9", -1},   // no folding outside ASCII
      {"", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int r = id3db_compare_string(c.a, c.b);
    // Only the sign of the result is compared, as its size is not part of the expectation. For
    // "/music/a/Z" and "/music/B" the folded 'a' < 'b' gives -1, although the raw byte 'a' is
    // above 'B'.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, since a sorted index needs an order that is
    // consistent both ways.
    const int back = id3db_compare_string(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

}  // namespace

namespace {

// Mutated and random byte strings: unpack either refuses them or gives a track whose stored
// form is the same bytes again (the two flag bytes aside, which come back as 0 or 255).
TEST(StoredForm, UnpackAcceptsOnlyWhatPackWouldWrite) {
  // A fixed seed repeats the same inputs, so a failing round can be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, and the small remainders taken
    // below would inherit that, so the lowest eight are dropped.
    return seed >> 8;
  };
  const Bytes valid = pack(sample());
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = valid;
    switch (next() % 4) {
      case 0:  // a few bytes changed
        for (uint32_t k = next() % 4 + 1; k > 0; --k) bytes[next() % bytes.size()] = static_cast<unsigned char>(next());
        break;
      case 1:  // a terminator moved
        bytes[next() % bytes.size()] = 0;
        break;
      case 2:  // bytes inserted
        bytes.insert(bytes.begin() + next() % (bytes.size() + 1), next() % 40 + 1, static_cast<unsigned char>(next() % 3 ? 'q' : 0));
        break;
      default:  // random bytes of a random length
        // Lengths from 0 to 419 reach past the longest valid form of 406 bytes.
        bytes.resize(next() % 420);
        for (auto &b : bytes) b = static_cast<unsigned char>(next() % 5 ? 'a' + next() % 26 : 0);
    }
    ID3DB_ITEM *item = unpack(bytes);
    if (!item) continue;
    ++accepted;
    Bytes again = pack(*item);
    // The flag bytes directly follow the path's terminator: for "/m/a.mp3" they are bytes 9 and
    // 10. The offset is taken from the unpacked path because a mutation may have changed its
    // length.
    const size_t flags = strlen(item->file) + 1;
    // Equal sizes must be settled first, as the loop indexes both vectors by the length of one.
    ASSERT_EQ(again.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i == flags || i == flags + 1)
        EXPECT_EQ(again[i], bytes[i] ? 255 : 0);
      else
        ASSERT_EQ(again[i], bytes[i]) << "round " << round << " byte " << i;
    }
    free(item);
  }
  // Without this bound, an unpack that refused everything would pass the test.
  EXPECT_GT(accepted, 100);  // the mutations do reach accepted forms, not only refusals
}

}  // namespace
