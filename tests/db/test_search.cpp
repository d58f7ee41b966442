// The one-pass search, the list of pending tracks, the lookup by path and the small helpers
// of the database's interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"

namespace {

using namespace dbtest;

class Search : public DatabaseTest {
 protected:
  // Stores the track as read from its file (synchronized) unless it is marked pending.
  void store(ID3DB_ITEM item, bool pending = false) {
    item.synchronized = pending ? 0 : 255;
    ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &item), -1) << item.file; }

  // A varied collection: matches in every field, a deleted track, tracks of two blocks.
  void fill() {
    store(make_track("/music/BEATLES/help.mp3", "Someone", "Help"));
    store(make_track("/music/a.mp3", "The Beatles", "Yesterday"));
    ID3DB_ITEM with_comment = make_track("/music/b.mp3", "Other", "Thing (live)");
    strcpy(with_comment.comment, "beatles cover");
    store(with_comment);
    store(make_track("/music/" + std::string(200, 'x') + ".mp3", "Long", "Path"));
    ID3DB_ITEM gone = make_track("/music/gone.mp3", "The Beatles", "Gone");
    store(gone);
    ASSERT_EQ(id3db_synchronize(db_, ID3DB_REMOVE, &gone), -1);
    ID3DB_ITEM album = make_track("/music/c.mp3", "X", "Y");
    strcpy(album.album, "Abbey Road [beatles]");
    store(album, true);
  }

  struct Found {
    std::vector<ID3DB_ITEM> tracks;
    size_t stop_after = 0;
  };
  static int collect(void *user, const ID3DB_ITEM *track) {
    auto *found = static_cast<Found *>(user);
    found->tracks.push_back(*track);
    return found->stop_after == 0 || found->tracks.size() < found->stop_after;
  }
  std::vector<ID3DB_ITEM> by_match(const char *pattern, int fields) {
    std::vector<ID3DB_ITEM> out;
    ID3DB_ITEM item{};
    for (int flags = ID3DB_FIRST | fields; id3db_match(db_, pattern, flags, &item); flags = ID3DB_NEXT | fields)
      out.push_back(item);
    return out;
  }
};

void expect_same(const std::vector<ID3DB_ITEM> &a, const std::vector<ID3DB_ITEM> &b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(memcmp(&a[i], &b[i], sizeof a[i]), 0) << a[i].file << " / " << b[i].file;
    EXPECT_NE(a[i].bid, 0);
  }
}

// The one-pass search finds exactly what the cursor loop finds, in the same order, with the
// same bids, whatever the pattern and the fields.
TEST_F(Search, FindsWhatTheCursorLoopFinds) {
  fill();
  const struct {
    const char *pattern;
    int fields;
    size_t count;
  } cases[] = {
      {"beatles", ID3DB_SEARCH_FIELDS, 3},
      {"beatles", ID3DB_SEARCH_FIELDS | ID3DB_COMMENT, 4},
      {"beatles", ID3DB_COMMENT, 1},
      {"(", ID3DB_SEARCH_FIELDS, 1},  // an ordinary character in basic syntax
      {"^/music/x", ID3DB_FILE, 1},
      {".", ID3DB_SEARCH_FIELDS, 5},
      {"[", ID3DB_SEARCH_FIELDS, 0},  // does not compile
      {"", ID3DB_SEARCH_FIELDS, 0},
      {"beatles", ID3DB_FIRST, 0},  // no field
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    Found found;
    EXPECT_EQ(id3db_search(db_, c.pattern, c.fields, -1, collect, &found), static_cast<long>(c.count));
    expect_same(found.tracks, by_match(c.pattern, c.fields));
  }
}

// A UTF-8 pattern finds a name however it is spelled: in an ISO-8859-1 tag, in a UTF-8 path,
// in a path of ISO-8859-1 bytes, with the letters of ISO-8859-1 in either case.
TEST_F(Search, AUtf8PatternFindsANameHoweverItIsSpelled) {
  store(make_track("/music/Beyonc\xC3\xA9/halo.mp3", "Someone"));       // UTF-8 path
  store(make_track("/music/old/Beyonc\xE9.mp3"));                        // ISO-8859-1 bytes
  store(make_track("/music/x.mp3", "Beyonc\xE9"));                       // ISO-8859-1 tag
  store(make_track("/music/\xC3\x89lodie.mp3"));                         // UTF-8 É
  store(make_track("/music/y.mp3", "", "\xC9lodie"));                    // ISO-8859-1 É
  store(make_track("/music/\xD0\x9F\xD1\x80\xD0\xB8 \xC3\x89t\xC3\xA9.mp3"));  // beyond U+00FF
  store(make_track("/music/z.mp3", "Beyonce"));
  const std::string a = "/music/Beyonc\xC3\xA9/halo.mp3", b = "/music/old/Beyonc\xE9.mp3", c = "/music/x.mp3",
                    d = "/music/\xC3\x89lodie.mp3", e = "/music/y.mp3",
                    f = "/music/\xD0\x9F\xD1\x80\xD0\xB8 \xC3\x89t\xC3\xA9.mp3", g = "/music/z.mp3";
  const struct {
    const char *pattern;
    std::vector<std::string> files;
  } cases[] = {
      {"Beyonc\xC3\xA9", {a, b, c}},
      {"BEYONC\xC3\x89", {a, b, c}},
      {"\xC3\xA9lodie", {d, e}},
      {"\xE9lodie", {d, e}},                     // not UTF-8: the ISO-8859-1 character
      {"[\xC3\xA8\xC3\xA9]lodie$", {e}},          // one character in a tag...
      {"/[\xC3\xA8\xC3\xA9]lodie\\.mp3", {d}},    // ...and in a path read as ISO-8859-1
      {"Beyonc.\\.mp3", {b}},
      {"Beyonc./", {a}},
      {"beyonce", {g}},                           // é is not e
      {"\xD0\x9F\xD1\x80\xD0\xB8", {f}},            // beyond U+00FF: paths in UTF-8 only
      {"\xC3\xA9t\xC3\xA9", {f}},                     // É folded there as well
      {".", {a, b, c, d, e, f, g}},
      {"[", {}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.pattern);
    Found found;
    const int fields = ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN;
    EXPECT_EQ(id3db_search(db_, k.pattern, fields, -1, collect, &found), static_cast<long>(k.files.size()));
    std::vector<std::string> files;
    for (const ID3DB_ITEM &t : found.tracks) files.push_back(t.file);
    EXPECT_EQ(files, k.files);
    expect_same(found.tracks, by_match(k.pattern, fields));
  }
}

TEST(Pattern, ErrorSaysWhyAPatternCannotBeSearched) {
  const struct {
    const char *pattern;
    int result;
    const char *reason;
  } cases[] = {
      {"beyonc\xC3\xA9", -1, ""},
      {"\xD0\x9F", -1, ""},
      {"[", 0, "invalid regular expression"},
      {"[ab", 0, "unmatched [, [^, [:, [., or [="},
      {"a\\{1", 0, "unmatched \\{"},
      {"", 0, "the pattern is empty"},
  };
  for (const auto &c : cases) {
    for (int flags : {0, int{ID3DB_UTF8_PATTERN}}) {
      char reason[128] = "unchanged";
      EXPECT_EQ(id3db_pattern_error(c.pattern, flags, reason, sizeof reason), c.result) << c.pattern;
      EXPECT_STREQ(reason, c.reason) << c.pattern;
    }
  }
  EXPECT_EQ(id3db_pattern_error("[", ID3DB_UTF8_PATTERN, nullptr, 0), 0);
}

TEST_F(Search, StopsAtItsLimitOrWhenTheVisitorSaysSo) {
  fill();
  Found two;
  EXPECT_EQ(id3db_search(db_, ".", ID3DB_FILE, 2, collect, &two), 2);
  const std::vector<ID3DB_ITEM> all = by_match(".", ID3DB_FILE);
  expect_same(two.tracks, std::vector<ID3DB_ITEM>(all.begin(), all.begin() + 2));
  Found none;
  EXPECT_EQ(id3db_search(db_, ".", ID3DB_FILE, 0, collect, &none), 0);
  EXPECT_TRUE(none.tracks.empty());
  Found one;
  one.stop_after = 1;
  EXPECT_EQ(id3db_search(db_, ".", ID3DB_FILE, -1, collect, &one), 1);
  EXPECT_EQ(one.tracks.size(), 1u);
}

TEST_F(Search, PendingListsTheTracksNotYetWritten) {
  fill();
  ID3DB_ITEM second = make_track("/music/d.mp3", "D");
  store(second, true);
  Found found;
  EXPECT_EQ(id3db_pending(db_, collect, &found), 2);
  ASSERT_EQ(found.tracks.size(), 2u);
  EXPECT_STREQ(found.tracks[0].file, "/music/c.mp3");
  EXPECT_STREQ(found.tracks[1].file, "/music/d.mp3");
}

TEST_F(Search, AStoreThatCannotBeReadIsAFailureNotAnEmptyResult) {
  fill();
  ASSERT_EQ(std::remove(store_.c_str()), 0);
  Found found;
  EXPECT_EQ(id3db_search(db_, ".", ID3DB_FILE, -1, collect, &found), -1);
  EXPECT_EQ(id3db_pending(db_, collect, &found), -1);
  EXPECT_TRUE(found.tracks.empty());
}

TEST_F(Search, FindLooksUpByTheExactPath) {
  fill();
  ID3DB_ITEM out{};
  ASSERT_EQ(id3db_find(db_, "/music/a.mp3", &out), -1);
  EXPECT_STREQ(out.file, "/music/a.mp3");
  EXPECT_STREQ(out.artist, "The Beatles");
  EXPECT_NE(out.bid, 0);

  ID3DB_ITEM untouched = make_track("/left/as/it/was");
  for (const std::string &missing : {std::string("/MUSIC/A.mp3"), std::string("/music/gone.mp3"), std::string("/nowhere"),
                                     std::string(300, 'a')}) {
    ID3DB_ITEM copy = untouched;
    EXPECT_EQ(id3db_find(db_, missing.c_str(), &copy), 0) << missing;
    EXPECT_EQ(memcmp(&copy, &untouched, sizeof copy), 0);
  }
  ID3DB *plain = id3db_open(store_.c_str(), ID3DB_READ_ONLY);  // no index: no lookup
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(id3db_find(plain, "/music/a.mp3", &out), 0);
  id3db_close(plain);
}

TEST(Track, SetFileTakesPathsUpTo260Bytes) {
  ID3DB_ITEM item = make_track("/before");
  const std::string fits(260, 'f'), too_long(261, 'g');
  EXPECT_EQ(id3db_set_file(&item, fits.c_str()), -1);
  EXPECT_EQ(item.file, fits);
  EXPECT_EQ(id3db_set_file(&item, too_long.c_str()), 0);
  EXPECT_EQ(item.file, fits);
  EXPECT_EQ(id3db_set_file(&item, nullptr), 0);
}

TEST(Track, InfoTextReadsTheFrameHeader) {
  const struct {
    uint32_t header;
    unsigned char vbr;
    int32_t bitrate;
    uint32_t size;
    const char *text;
  } cases[] = {
      {0xFFFB9064, 255, 41, 5462, "VBR 41 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko"},
      {0xFFE3C0C4, 0, 8, 2048, "8 Kbps - Single channel - Mpeg 2.5 layer 3 - 2 Ko"},
      {0xFFF48000, 0, 128, 1023, "128 Kbps - Stereo - Mpeg 2.0 layer 2 - 0 Ko"},
      {0, 0, 0, 0, ""},  // no frame header: no stream facts
      {0, 255, 128, 4096, ""},
  };
  for (const auto &c : cases) {
    ID3DB_ITEM item{};
    item.header = c.header;
    item.vbr = c.vbr;
    item.bitrate = c.bitrate;
    item.size = c.size;
    char text[160];
    EXPECT_EQ(id3db_info_text(&item, text, sizeof text), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(text, c.text);
    char small[8];
    id3db_info_text(&item, small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(c.text).substr(0, 7));
  }
}

TEST(Track, LengthTextIsEmptyWithoutAFrameHeader) {
  const struct {
    uint32_t header, length;
    const char *text;
  } cases[] = {
      {0xFFFB9064, 245, "4:05"},
      {0xFFFB9064, 3600, "60:00"},
      {0xFFFB9064, 0, "0:00"},
      {0, 0, ""},
      {0, 12, ""},
  };
  for (const auto &c : cases) {
    ID3DB_ITEM item{};
    item.header = c.header;
    item.length = c.length;
    char text[16] = "unchanged";
    EXPECT_EQ(id3db_length_text(&item, text, sizeof text), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
}

// The folder listing: the paths from the index, the tracks read by lookups when they are few
// and in one pass when they are many, in the index's order either way; the folder test is
// byte for byte.
TEST_F(Search, AFolderListsItsTracksInPathOrder) {
  std::vector<std::string> many;
  for (int i = 99; i >= 0; --i) {
    char file[48];
    std::snprintf(file, sizeof file, "/m/Many/%02d.mp3", i);
    store(make_track(file, "many"));
    many.insert(many.begin(), file);
  }
  for (const char *file : {"/m/Abba/x.mp3", "/m/Abba/Gold/1.mp3", "/m/ABBA/y.mp3", "/m/Abbey/z.mp3", "/m/a.mp3"})
    store(make_track(file, "one"));
  const struct {
    const char *folder;
    int below;
    std::vector<std::string> files;
  } cases[] = {
      {"/m/Abba", 1, {"/m/Abba/Gold/1.mp3", "/m/Abba/x.mp3"}},
      {"/m/Abba/", 0, {"/m/Abba/x.mp3"}},
      {"/m/ABBA", 1, {"/m/ABBA/y.mp3"}},
      {"/m/Abb", 1, {}},
      {"/m", 0, {"/m/a.mp3"}},
      {"/m/Many", 0, many},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder);
    Found found;
    EXPECT_EQ(id3db_folder_tracks(db_, c.folder, c.below, collect, &found), static_cast<long>(c.files.size()));
    std::vector<std::string> files;
    for (const ID3DB_ITEM &track : found.tracks) {
      files.push_back(track.file);
      EXPECT_STRNE(track.artist, "") << "the whole track, read from the store";
      EXPECT_NE(track.bid, 0);
    }
    EXPECT_EQ(files, c.files);
  }
  // The visitor stops the listing, in either way of reading.
  for (const char *folder : {"/m/Abba", "/m/Many"}) {
    Found first;
    first.stop_after = 1;
    EXPECT_EQ(id3db_folder_tracks(db_, folder, 1, collect, &first), 1) << folder;
  }
  // Every path, from the index alone, in its order.
  std::vector<std::string> paths;
  const long handed = id3db_paths(db_, [](void *user, const char *path) {
    static_cast<std::vector<std::string> *>(user)->push_back(path);
    return -1;
  }, &paths);
  EXPECT_EQ(handed, 105);
  ASSERT_EQ(paths.size(), 105u);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 5),
            (std::vector<std::string>{"/m/a.mp3", "/m/Abba/Gold/1.mp3", "/m/Abba/x.mp3", "/m/ABBA/y.mp3", "/m/Abbey/z.mp3"}));

  // Without the index there is nothing to walk.
  ID3DB *reader = id3db_open(store_.c_str(), ID3DB_READ_ONLY);
  ASSERT_NE(reader, nullptr);
  Found none;
  EXPECT_EQ(id3db_folder_tracks(reader, "/m", 1, collect, &none), -1);
  EXPECT_EQ(id3db_paths(reader, [](void *, const char *) { return -1; }, nullptr), -1);
  id3db_close(reader);
}

}  // namespace
