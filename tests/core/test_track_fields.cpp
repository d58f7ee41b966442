// The table of track fields: keys and labels, each field's text and sort order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "db_test_util.h"
#include "track_fields.h"

namespace {

// MPEG-1 layer III, 128 kbit/s, 44100 Hz, joint stereo.
constexpr uint32_t kHeader = 0xFFFB9040;

// Builds the full record that the tests copy and then change field by field. The record starts
// zeroed, so vbr stays 0 and the track reads as CBR.
ID3DB_ITEM Track() {
  ID3DB_ITEM t{};
  std::snprintf(t.file, sizeof t.file, "%s", "/music/Abba/Gold/01 Dancing Queen.mp3");
  std::snprintf(t.artist, sizeof t.artist, "%s", "ABBA");
  std::snprintf(t.title, sizeof t.title, "%s", "Dancing Queen");
  std::snprintf(t.album, sizeof t.album, "%s", "Gold");
  // The last letter is a single ISO-8859-1 byte, so a cell that shows proper UTF-8 proves that the
  // text was converted.
  std::snprintf(t.comment, sizeof t.comment, "%s", "Caf\xE9");
  t.track = 1;
  t.year = 1992;
  t.header = kHeader;
  t.bitrate = 128;
  t.length = 231;
  t.size = 3701234;
  t.synchronized = 255;
  return t;
}

TEST(TrackFields, KeysAndLabelsAreStableAndTheGridsSevenComeFirst) {
  // The order of these rows matters: the first seven are also compared, one by one, with the
  // default columns of the grid.
  const struct {
    TrackField field;
    const char *key, *label;
    bool number;
  } expected[] = {
      {TrackField::kFile, "file", "File", false},
      {TrackField::kArtist, "artist", "Artist", false},
      {TrackField::kTitle, "title", "Title", false},
      {TrackField::kAlbum, "album", "Album", false},
      {TrackField::kTrack, "track", "Track", true},
      {TrackField::kLength, "length", "Length", true},
      {TrackField::kInfo, "info", "Info", false},
      {TrackField::kYear, "year", "Year", true},
      {TrackField::kComment, "comment", "Comment", false},
      {TrackField::kBitrate, "bitrate", "Bit rate", true},
      {TrackField::kSampleRate, "samplerate", "Sample rate", true},
      {TrackField::kChannelMode, "channels", "Channel mode", false},
      {TrackField::kVbr, "vbr", "VBR", false},
      {TrackField::kSize, "size", "Size", true},
      {TrackField::kFolder, "folder", "Folder", false},
      {TrackField::kFileName, "filename", "File name", false},
      {TrackField::kId3v2Version, "id3v2", "ID3v2 version", true},
  };
  // A field added to the table fails here until it has a row above, which keeps its key and label
  // under test.
  ASSERT_EQ(TrackFieldTable().size(), std::size(expected));
  for (const auto &e : expected) {
    const TrackFieldRow &row = TrackFieldOf(e.field);
    EXPECT_STREQ(row.key, e.key);
    EXPECT_STREQ(row.label, e.label);
    EXPECT_EQ(row.number, e.number) << e.key;
    // The lookup by key must lead back to the same field, so two fields cannot share a key.
    TrackField found{};
    ASSERT_TRUE(TrackFieldByKey(e.key, &found));
    EXPECT_EQ(found, e.field);
  }
  const std::vector<TrackField> grid = DefaultTrackFields();
  ASSERT_EQ(grid.size(), 7u);
  for (size_t i = 0; i < grid.size(); ++i) EXPECT_EQ(grid[i], expected[i].field);
}

TEST(TrackFields, KeyListsAreReadInOrderAndAnUnknownKeyIsNamed) {
  // Keys match whatever their case, and the result keeps the order of the list. An empty piece
  // between two commas is an unknown key with an empty name, and an empty list is refused the same
  // way.
  const struct {
    const char *keys;
    bool ok;
    std::vector<TrackField> fields;
    const char *bad;
  } cases[] = {
      {"title,ARTIST,year", true, {TrackField::kTitle, TrackField::kArtist, TrackField::kYear}, ""},
      {"size", true, {TrackField::kSize}, ""},
      {"title,genres", false, {}, "genres"},
      {"title,,year", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const auto &c : cases) {
    std::vector<TrackField> fields;
    // The seed shows that a refusal really sets the name: for "title,,year" it has to become
    // empty, not stay as it was.
    std::string bad = "untouched";
    EXPECT_EQ(TrackFieldsByKeys(c.keys, &fields, &bad), c.ok) << c.keys;
    if (c.ok)
      EXPECT_EQ(fields, c.fields) << c.keys;
    else
      EXPECT_EQ(bad, c.bad) << c.keys;
  }
}

TEST(TrackFields, TextsAreWhatACellShows) {
  const ID3DB_ITEM t = Track();
  ID3DB_ITEM bare = Track();  // no MPEG frame, no year, a path that is not UTF-8
  // Without a frame header the length, bit rate and other stream cells turn empty, though their
  // numbers are still in the record. The size does not depend on the frame and stays.
  bare.header = 0;
  bare.year = 0;
  // Zero is treated differently by field: track 0 is shown as "0", year 0 as an empty cell.
  bare.track = 0;
  // The byte E9 is not valid UTF-8 here, so it is read as one ISO-8859-1 letter and comes out as
  // the two bytes C3 A9.
  std::snprintf(bare.file, sizeof bare.file, "%s", "/m/\xE9t\xE9.mp3");
  ID3DB_ITEM vbr = Track();
  vbr.vbr = 255;
  vbr.header = 0xFFF3E0C0;  // MPEG-2 layer III, 22050 Hz, single channel
  // Each field is read from the full record and from the bare one. 231 seconds are 3 times 60 plus
  // 51, hence 3:51, and 3701234 bytes divided by 1024 give 3614.5, cut to 3614.
  const struct {
    TrackField field;
    const char *full, *without_frame;
  } cases[] = {
      {TrackField::kFile, "/music/Abba/Gold/01 Dancing Queen.mp3", "/m/\xC3\xA9t\xC3\xA9.mp3"},
      {TrackField::kArtist, "ABBA", "ABBA"},
      {TrackField::kComment, "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {TrackField::kTrack, "1", "0"},
      {TrackField::kLength, "3:51", ""},
      {TrackField::kInfo, "128 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 3614 Ko", ""},
      {TrackField::kYear, "1992", ""},
      {TrackField::kBitrate, "128 kbps", ""},
      {TrackField::kSampleRate, "44100 Hz", ""},
      {TrackField::kChannelMode, "Joint stereo", ""},
      {TrackField::kVbr, "CBR", ""},
      {TrackField::kSize, "3701234", "3701234"},
      {TrackField::kFolder, "/music/Abba/Gold", "/m"},
      {TrackField::kFileName, "01 Dancing Queen.mp3", "\xC3\xA9t\xC3\xA9.mp3"},
      {TrackField::kId3v2Version, "", ""},  // no such file
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TrackFieldText(c.field, t, ID3DB_CHARSET_ISO_8859_1), c.full) << TrackFieldOf(c.field).key;
    EXPECT_EQ(TrackFieldText(c.field, bare, ID3DB_CHARSET_ISO_8859_1), c.without_frame) << TrackFieldOf(c.field).key;
  }
  EXPECT_EQ(TrackFieldText(TrackField::kSampleRate, vbr, 0), "22050 Hz");
  EXPECT_EQ(TrackFieldText(TrackField::kChannelMode, vbr, 0), "Single channel");
  EXPECT_EQ(TrackFieldText(TrackField::kVbr, vbr, 0), "VBR");
  // Tag texts are read in the tags' set.
  ID3DB_ITEM cyrillic = Track();
  // Four Windows-1251 bytes, one for each letter, become eight bytes of UTF-8. Read in another
  // set, the same bytes would give other letters.
  std::snprintf(cyrillic.artist, sizeof cyrillic.artist, "%s", "\xCA\xE8\xED\xEE");
  EXPECT_EQ(TrackFieldText(TrackField::kArtist, cyrillic, ID3DB_CHARSET_WINDOWS_1251), "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE");
}

class TrackFieldFiles : public dbtest::ScratchTest {};

TEST_F(TrackFieldFiles, Id3v2VersionIsReadFromTheFilesHeader) {
  const struct {
    const char *fixture, *text;
  } cases[] = {
      {"id3v2.2.mp3", "2.2"}, {"id3v2.3-utf16.mp3", "2.3"}, {"id3v2.4-long-title.mp3", "2.4"}, {"no-tags.mp3", ""},
  };
  for (const auto &c : cases) {
    ID3DB_ITEM t = Track();
    // The path from put is a temporary that lives until the end of this statement, long enough to
    // be copied into the record.
    std::snprintf(t.file, sizeof t.file, "%s", put(c.fixture, c.fixture).c_str());
    EXPECT_EQ(TrackFieldText(TrackField::kId3v2Version, t, 0), c.text) << c.fixture;
  }
  // Four bytes are less than the ten of an ID3v2 header, so the file counts as having no version
  // (0) although it starts like a tag. A file that cannot be opened gives -1 instead.
  dbtest::write_bytes(path("short.mp3"), {'I', 'D', '3', 3});
  EXPECT_EQ(Id3v2VersionOfFile(path("short.mp3").c_str()), 0);
  EXPECT_EQ(Id3v2VersionOfFile(path("missing.mp3").c_str()), -1);
}

// Sorting by each key gives this order of the three tracks (the empty cell first).
TEST(TrackFields, NumbersSortAsNumbersAndTextsWithCaseIgnored) {
  ID3DB_ITEM a = Track(), b = Track(), c = Track();
  // Sorted as texts these would run 10, 100, 9, giving "acb"; as numbers they give "bac". The
  // sizes below are chosen for the same reason.
  a.track = 10, b.track = 9, c.track = 100;
  a.year = 2001, b.year = 0, c.year = 1999;
  a.size = 1000, b.size = 999, c.size = 10000;
  // The small b tells the two ways of comparing apart: by bytes "Cream" would come before
  // "beatles".
  std::snprintf(a.artist, sizeof a.artist, "%s", "beatles");
  std::snprintf(b.artist, sizeof b.artist, "%s", "ABBA");
  std::snprintf(c.artist, sizeof c.artist, "%s", "Cream");
  // The length itself stays 231, but the cell is empty without a header, so this track sorts first
  // by length.
  c.header = 0;  // no length
  const struct {
    TrackField field;
    const char *order;
  } cases[] = {
      {TrackField::kTrack, "bac"}, {TrackField::kYear, "bca"}, {TrackField::kSize, "bac"},
      {TrackField::kArtist, "bac"}, {TrackField::kLength, "cab"}, {TrackField::kFile, "cba"},
      {TrackField::kFileName, "cba"},
  };
  b.length = 300;
  // Paths by their own bytes: "\xE9" (é in ISO-8859-1) after "\xC3\xA9" (é in UTF-8), which
  // their texts, both "é", would not tell apart.
  std::snprintf(a.file, sizeof a.file, "%s", "/m/\xE9.mp3");
  std::snprintf(b.file, sizeof b.file, "%s", "/m/\xC3\xA9.mp3");
  std::snprintf(c.file, sizeof c.file, "%s", "/m/z.mp3");
  for (const auto &k : cases) {
    // The letter travels with its key, so the sorted letters can be read off as a word and
    // compared with the expected order.
    std::vector<std::pair<char, TrackSortKey>> keys = {{'a', TrackFieldSortKey(k.field, a, 0)},
                                                       {'b', TrackFieldSortKey(k.field, b, 0)},
                                                       {'c', TrackFieldSortKey(k.field, c, 0)}};
    // A stable sort keeps tracks with equal keys in the order a, b, c, so a tie cannot make the
    // result vary between runs.
    std::stable_sort(keys.begin(), keys.end(),
                     [&k](const auto &x, const auto &y) { return TrackSortLess(k.field, x.second, y.second); });
    std::string order;
    for (const auto &key : keys) order += key.first;
    EXPECT_EQ(order, k.order) << TrackFieldOf(k.field).key;
  }
}

}  // namespace
