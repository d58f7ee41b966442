// The pattern test over a track and the folder test over an index key.
#include <gtest/gtest.h>

#include <regex.h>

#include <clocale>
#include <cstring>
#include <string>

#include "id3db.h"

namespace {

const int kSearch = ID3DB_TITLE | ID3DB_ARTIST | ID3DB_ALBUM | ID3DB_FILE;

ID3DB_ITEM track(const char *title, const char *artist, const char *album, const char *comment,
                 const char *file) {
  ID3DB_ITEM item{};
  strcpy(item.title, title);
  strcpy(item.artist, artist);
  strcpy(item.album, album);
  strcpy(item.comment, comment);
  strcpy(item.file, file);
  return item;
}

// Runs the predicate both ways a caller can hand it the pattern: compiled once beside the
// flags, or as text only.
int match(const char *pattern, int flags, const ID3DB_ITEM *item) {
  ID3DB_MATCH text_only{pattern, flags, nullptr};
  const int by_text = id3db_match_item(&text_only, item);
  regex_t re;
  if (*pattern && regcomp(&re, pattern, REG_ICASE | REG_NOSUB) == 0) {
    ID3DB_MATCH compiled{pattern, flags, &re};
    EXPECT_EQ(id3db_match_item(&compiled, item), by_text) << pattern;
    regfree(&re);
  }
  return by_text;
}

TEST(MatchItem, PatternTriesTheSelectedFieldsOnly) {
  const ID3DB_ITEM beatles = track("Yesterday", "The Beatles", "Help!", "remaster (2009)", "/m/y.mp3");
  const ID3DB_ITEM by_path = track("Song", "Someone", "Album", "", "/music/BEATLES/s.mp3");
  struct Case {
    const char *pattern;
    int flags;
    const ID3DB_ITEM *item;
    int expected;
  } cases[] = {
      {"beatles", kSearch | ID3DB_FIRST, &beatles, 0},
      {"beatles", kSearch | ID3DB_FIRST, &by_path, 0},
      {"beatles", ID3DB_TITLE | ID3DB_ALBUM | ID3DB_FILE, &beatles, 1},
      {"remaster", kSearch, &beatles, 1},
      {"remaster", ID3DB_COMMENT, &beatles, 0},
      {"yesterday", ID3DB_COMMENT, &beatles, 1},
      {"(", ID3DB_COMMENT, &beatles, 0},  // an ordinary character in basic syntax
      {"(2009)", ID3DB_COMMENT, &beatles, 0},
      {"a+", ID3DB_ALBUM, &by_path, 1},   // '+' is literal in basic syntax
      {"^yes", ID3DB_TITLE, &beatles, 0},
      {"day$", ID3DB_TITLE, &beatles, 0},
      {"^day", ID3DB_TITLE, &beatles, 1},
      {"h.lp", ID3DB_ALBUM, &beatles, 0},
      {"\\.mp3$", ID3DB_FILE, &beatles, 0},
      {"[", kSearch | ID3DB_COMMENT, &beatles, 1},  // does not compile
      {"", kSearch | ID3DB_COMMENT, &beatles, 1},   // empty: finds nothing
      {"e", ID3DB_FIRST, &beatles, 1},              // no field selected
  };
  for (const Case &c : cases)
    EXPECT_EQ(match(c.pattern, c.flags, c.item), c.expected) << c.pattern << " flags " << c.flags;
}

TEST(MatchItem, UnreadableRecordIsPassedOver) {
  ID3DB_MATCH m{"x", kSearch, nullptr};
  EXPECT_EQ(id3db_match_item(&m, nullptr), 1);
  const ID3DB_ITEM item = track("x", "x", "x", "x", "x");
  EXPECT_EQ(id3db_match_item(nullptr, &item), 1);
}

TEST(MatchFile, AcceptsOnlyKeysBelowTheWholeFolder) {
  struct Case {
    const char *folder, *key;
    int expected;
  } cases[] = {
      {"/music/A", "/music/A/x.mp3", 0},
      {"/music/A", "/music/A/sub/x.mp3", 0},
      {"/music/A", "/MUSIC/a/sub/x.mp3", 1},  // letter case makes another folder here
      {"/Music", "/music/a.mp3", 1},
      {"/music/A", "/music/AB/x.mp3", 1},  // a sibling whose name only starts alike
      {"/music/A", "/music/A", 1},         // the folder itself is no track below it
      {"/music/A", "/music", 1},           // shorter key agreeing as far as it goes
      {"/music/A", "/other/c.mp3", 1},
      {"/music/A/", "/music/A/x.mp3", 0},  // a trailing separator changes nothing
      {"/music/A/", "/music/AB/x.mp3", 1},
      {"/", "/x.mp3", 0},
      {"/", "/a/b/x.mp3", 0},
      {"", "/x.mp3", 1},                   // an empty folder takes nothing
      {"/music", "", 1},
      {"/m\xe9", "/m\xe9/x.mp3", 0},
      {"/m\xe9", "/m\xc9/x.mp3", 1},
      {"/music/A", "/music/A\\x.mp3", 1},  // a backslash is part of a name here
  };
  for (const Case &c : cases)
    EXPECT_EQ(id3db_match_file(const_cast<char *>(c.folder), c.key), c.expected)
        << c.folder << " / " << c.key;
}

TEST(CheckPattern, TellsUsablePatterns) {
  struct Case {
    const char *pattern;
    int expected;
  } cases[] = {{"beatles", -1}, {"(", -1}, {"^a.*b$", -1}, {"[", 0}, {"", 0}, {"a\\", 0}};
  for (const Case &c : cases) EXPECT_EQ(id3db_check_pattern(c.pattern), c.expected) << c.pattern;
  EXPECT_EQ(id3db_check_pattern(nullptr), 0);
}

}  // namespace

// The window runs in the user's (UTF-8) locale, the command-line tool in "C". Tag texts are
// ISO-8859-1 bytes, which are not valid UTF-8: a search must still see them as bytes.
TEST(MatchItem, PatternsWorkOnBytesWhateverTheProcessLocale) {
  const ID3DB_ITEM cafe = track("Caf\xE9 noir", "Artist", "Album", "", "/m/c.mp3");
  const std::string before = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  auto text_match = [&](const char *pattern) {
    ID3DB_MATCH m{pattern, ID3DB_TITLE, nullptr};
    return id3db_match_item(&m, &cafe);
  };
  const int any_byte = text_match("caf. noir");
  const int literal = text_match("caf\xE9");
  const int bracket = text_match("caf[^a-z] ");
  setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(any_byte, 0);
  EXPECT_EQ(literal, 0);
  EXPECT_EQ(bracket, 0);
}
