// The search in path order: the order of a folder's rows whatever the store's, and a limit
// that keeps the first tracks by path.
#include <gtest/gtest.h>

#include "db_test_util.h"
#include "search.h"

namespace {

// Stores six tracks in an order unlike that of their paths, then checks what a search gives back:
// the order of the rows, how a limit cuts them, the count of matches and the flag that says some
// were left out. The fixture fills the database before a test body runs, and a result is flattened
// into one string, so a single comparison covers both content and order. A second test covers
// patterns that are refused.
class SearchOrder : public dbtest::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Stored in this order: the store's order is none of the paths'.
    for (const char *file : {"/m/b/2.mp3", "/m/B/1.mp3", "/m/a.mp3", "/m/b/10.mp3", "/m/A.mp3", "/n/x.mp3"}) {
      // Five titles are "Song" and the one under /n is "Other", so "song" matches five tracks and
      // "artist" six.
      ID3DB_ITEM item = dbtest::make_track(file, "Artist", file[1] == 'n' ? "Other" : "Song");
      ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &item), -1);
    }
  }
  static std::string Paths(const std::vector<ID3DB_ITEM> &tracks) {
    std::string text;
    for (const ID3DB_ITEM &t : tracks) text += std::string(text.empty() ? "" : " ") + t.file;
    return text;
  }
};

TEST_F(SearchOrder, ResultsComeInPathOrderAndALimitKeepsTheFirstByPath) {
  const int fields = ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN;
  // Case counts first only between equal letters: a.mp3 comes before B/1.mp3, yet A.mp3 before
  // a.mp3. Digits compare as characters, so 10 precedes 2. The matched count ignores the limit:
  // limit 2 still reports 5, and limit 5 of 5 leaves nothing more.
  const struct {
    const char *pattern;
    long limit;
    const char *paths;
    long matched;
    bool more;
  } cases[] = {
      {"song", -1, "/m/A.mp3 /m/a.mp3 /m/B/1.mp3 /m/b/10.mp3 /m/b/2.mp3", 5, false},
      {"song", 2, "/m/A.mp3 /m/a.mp3", 5, true},
      {"song", 5, "/m/A.mp3 /m/a.mp3 /m/B/1.mp3 /m/b/10.mp3 /m/b/2.mp3", 5, false},
      {"song", 0, "", 5, true},
      {"/b/", 1, "/m/B/1.mp3", 3, true},
      {"artist", 3, "/m/A.mp3 /m/a.mp3 /m/B/1.mp3", 6, true},
      {"nothing", 3, "", 0, false},
  };
  for (const auto &c : cases) {
    SearchResult result;
    ASSERT_TRUE(SearchTracks(db_, c.pattern, fields, c.limit, &result).ok());
    EXPECT_EQ(Paths(result.tracks), c.paths) << c.pattern << " " << c.limit;
    EXPECT_EQ(result.matched, c.matched) << c.pattern << " " << c.limit;
    EXPECT_EQ(result.more, c.more) << c.pattern << " " << c.limit;
    for (const ID3DB_ITEM &t : result.tracks) EXPECT_GT(t.bid, 0) << t.file;
  }
  std::vector<ID3DB_ITEM> all;
  ASSERT_TRUE(AllTracks(db_, &all).ok());
  EXPECT_EQ(Paths(all), "/m/A.mp3 /m/a.mp3 /m/B/1.mp3 /m/b/10.mp3 /m/b/2.mp3 /n/x.mp3");
}

TEST_F(SearchOrder, APatternThatCannotBeSearchedSaysWhy) {
  SearchResult result;
  const Status bad = SearchTracks(db_, "[", ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, -1, &result);
  EXPECT_EQ(bad.code, StatusCode::kBadPattern);
  EXPECT_FALSE(bad.text.empty());
  const Status empty = SearchTracks(db_, "", ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, -1, &result);
  EXPECT_EQ(empty.code, StatusCode::kBadPattern);
  EXPECT_EQ(empty.text, "the pattern is empty");
  EXPECT_TRUE(result.tracks.empty());
}

}  // namespace
