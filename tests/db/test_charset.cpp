// Tag texts in other character sets than ISO-8859-1: the conversions both ways, the cut at a
// character, the search of tags in the set, and a tag of such bytes read from a file, edited,
// written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"
#include "id3db_charset.h"
#include "id3db_fill.h"

namespace {

using namespace dbtest;

std::string utf8_of(int charset, const std::string &bytes, int *whole = nullptr) {
  char out[ID3DB_TAG_UTF8_SIZE];
  const int result = id3db_tag_to_utf8(charset, bytes.c_str(), out, sizeof out);
  if (whole) *whole = result;
  return out;
}

std::string bytes_of(int charset, const char *utf8, int *flags, size_t width = 30) {
  char out[64];
  *flags = id3db_tag_from_utf8(charset, utf8, out, width);
  return out;
}

TEST(TagCharsets, NamesAndAliasesFindTheirSetAndNothingElse) {
  const struct {
    const char *name;
    int charset;
  } cases[] = {
      {"ISO-8859-1", ID3DB_CHARSET_ISO_8859_1}, {"latin1", ID3DB_CHARSET_ISO_8859_1},
      {"Windows-1251", ID3DB_CHARSET_WINDOWS_1251}, {"cp1251", ID3DB_CHARSET_WINDOWS_1251},
      {"WINDOWS_1250", ID3DB_CHARSET_WINDOWS_1250}, {"koi8r", ID3DB_CHARSET_KOI8_R},
      {"Shift-JIS", ID3DB_CHARSET_SHIFT_JIS}, {"sjis", ID3DB_CHARSET_SHIFT_JIS},
      {"gbk", ID3DB_CHARSET_GBK}, {"BIG5", ID3DB_CHARSET_BIG5}, {"iso-8859-7", ID3DB_CHARSET_ISO_8859_7},
      {"UTF-8", -1}, {"", -1}, {"-", -1}, {"cp1251x", -1}, {nullptr, -1},
  };
  for (const auto &c : cases) EXPECT_EQ(id3db_charset_find(c.name), c.charset) << (c.name ? c.name : "null");
  for (int c = 0; c < ID3DB_CHARSET_COUNT; ++c) EXPECT_EQ(id3db_charset_find(id3db_charset_name(c)), c);
  EXPECT_EQ(id3db_charset_name(ID3DB_CHARSET_COUNT), nullptr);
  EXPECT_STREQ(id3db_charset_names(),
               "ISO-8859-1, Windows-1250, Windows-1251, Windows-1252, KOI8-R, ISO-8859-2, ISO-8859-7, Shift-JIS, GBK, Big5");
}

// Each case: the bytes a tag holds in a set, and the text they are.
struct Spelling {
  int charset;
  const char *bytes;
  const char *utf8;
};
const Spelling kSpellings[] = {
    {ID3DB_CHARSET_WINDOWS_1251, "\xc3\xf0\xf3\xef\xef\xe0 \xea\xf0\xee\xe2\xe8", "Группа крови"},
    {ID3DB_CHARSET_WINDOWS_1251, "\x88 5", "€ 5"},
    {ID3DB_CHARSET_KOI8_R, "\xe7\xd2\xd5\xd0\xd0\xc1 \xcb\xd2\xcf\xd7\xc9", "Группа крови"},
    {ID3DB_CHARSET_WINDOWS_1250, "\xa3\xf3\x64\x9f", "Łódź"},
    {ID3DB_CHARSET_ISO_8859_7, "\xc5\xeb\xeb\xdc\xe4\xe1", "Ελλάδα"},
    {ID3DB_CHARSET_SHIFT_JIS, "\x93\x8c\x8b\x9e\x83\x5e\x83\x8f\x81\x5b", "東京タワー"},
    {ID3DB_CHARSET_SHIFT_JIS, "a\\b~", "a\\b~"},  // Windows' Shift-JIS keeps ASCII as it is
    {ID3DB_CHARSET_GBK, "\xc4\xe3\xba\xc3", "你好"},
    {ID3DB_CHARSET_BIG5, "\xaa\x46", "東"},
    {ID3DB_CHARSET_ISO_8859_1, "Soir\xe9" "e", "Soirée"},
};

TEST(TagCharsets, TagBytesReadAsTheirTextAndTextConvertsBackToTheSameBytes) {
  for (const Spelling &c : kSpellings) {
    SCOPED_TRACE(std::string(id3db_charset_name(c.charset)) + " " + c.utf8);
    int whole = 0, flags = -1;
    EXPECT_EQ(utf8_of(c.charset, c.bytes, &whole), c.utf8);
    EXPECT_EQ(whole, -1);
    EXPECT_EQ(bytes_of(c.charset, c.utf8, &flags), c.bytes);
    EXPECT_EQ(flags, 0);
  }
}

// Every byte a single-byte set defines reads as one character and converts back to itself.
TEST(TagCharsets, EveryCharacterOfASingleByteSetComesBackAsItsByte) {
  for (int charset = 0; charset < ID3DB_CHARSET_COUNT; ++charset) {
    if (id3db_charset_multibyte(charset)) continue;
    int defined = 0;
    for (int b = 1; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      int whole = 0, flags = 0;
      const std::string text = utf8_of(charset, byte, &whole);
      if (whole != -1) continue;
      ++defined;
      EXPECT_EQ(bytes_of(charset, text.c_str(), &flags), byte) << id3db_charset_name(charset) << " " << b;
    }
    EXPECT_GE(defined, 250) << id3db_charset_name(charset);
  }
}

TEST(TagCharsets, BytesThatAreNoCharacterOfTheSetReadAsReplacementCharacters) {
  const Spelling cases[] = {
      {ID3DB_CHARSET_WINDOWS_1251, "a\x98z", "a\xef\xbf\xbdz"},      // 0x98 is undefined
      {ID3DB_CHARSET_SHIFT_JIS, "\x93\x8c\x93", "東\xef\xbf\xbd"},    // a lead byte without its trail
      {ID3DB_CHARSET_GBK, "\xff\xc4\xe3", "\xef\xbf\xbd你"},
  };
  for (const Spelling &c : cases) {
    int whole = 0;
    EXPECT_EQ(utf8_of(c.charset, c.bytes, &whole), c.utf8) << c.utf8;
    EXPECT_EQ(whole, 0);
  }
  // The longest text of 30 bytes fits the room said.
  const std::string kana(30, '\xb1');  // 30 half-width katakana, three UTF-8 bytes each
  EXPECT_EQ(utf8_of(ID3DB_CHARSET_SHIFT_JIS, kana).size(), 90u);
}

TEST(TagCharsets, CharactersTheSetLacksTakeTheFillsCloseFormsOrAQuestionMark) {
  const struct {
    int charset;
    const char *utf8;
    const char *bytes;
  } cases[] = {
      {ID3DB_CHARSET_WINDOWS_1251, "Café łódź", "Cafe lodz"},
      {ID3DB_CHARSET_WINDOWS_1251, "Ω", "?"},
      {ID3DB_CHARSET_KOI8_R, "Кино…", "\xeb\xc9\xce\xcf..."},
      {ID3DB_CHARSET_SHIFT_JIS, "한국", "??"},
      {ID3DB_CHARSET_SHIFT_JIS, "Beyoncé 한", "Beyonce ?"},  // GBK has é (pinyin), Shift-JIS not
      {ID3DB_CHARSET_ISO_8859_1, "5 € ł", "5 EUR l"},
      {ID3DB_CHARSET_WINDOWS_1250, "e\xcc\x81", "\xe9"},  // e and a combining acute: é, which 1250 has
      {ID3DB_CHARSET_WINDOWS_1251, "e\xcc\x81", "e"},     // 1251 lacks é: the mark is dropped
  };
  for (const auto &c : cases) {
    int flags = 0;
    EXPECT_EQ(bytes_of(c.charset, c.utf8, &flags), c.bytes) << c.utf8;
    EXPECT_EQ(flags, ID3DB_TEXT_REPLACED) << c.utf8;
  }
}

TEST(TagCharsets, AMultibyteTextIsNeverCutInsideACharacter) {
  // "a" and fifteen kanji: 31 bytes, so the fifteenth kanji would be cut in half at 30.
  std::string text = "a";
  for (int i = 0; i < 15; ++i) text += "東";
  int flags = 0;
  const std::string bytes = bytes_of(ID3DB_CHARSET_SHIFT_JIS, text.c_str(), &flags);
  EXPECT_EQ(flags, ID3DB_TEXT_CUT);
  ASSERT_EQ(bytes.size(), 29u);
  std::string expected = "a";
  for (int i = 0; i < 14; ++i) expected += "\x93\x8c";
  EXPECT_EQ(bytes, expected);
  // The comment of a tag with a track number: 28 bytes, here 27.
  EXPECT_EQ(bytes_of(ID3DB_CHARSET_SHIFT_JIS, text.c_str(), &flags, 28).size(), 27u);
  // Exactly 30 bytes are not cut.
  EXPECT_EQ(bytes_of(ID3DB_CHARSET_SHIFT_JIS, text.substr(1).c_str(), &flags).size(), 30u);
  EXPECT_EQ(flags, 0);

  // The same cut over bytes already in the set; single-byte sets cut at the width.
  std::string kanji = "a";
  for (int i = 0; i < 15; ++i) kanji += "\x93\x8c";
  EXPECT_EQ(id3db_tag_cut(ID3DB_CHARSET_SHIFT_JIS, kanji.data(), kanji.size(), 30), 29u);
  EXPECT_EQ(id3db_tag_cut(ID3DB_CHARSET_SHIFT_JIS, kanji.data(), kanji.size(), 28), 27u);
  EXPECT_EQ(id3db_tag_cut(ID3DB_CHARSET_WINDOWS_1251, kanji.data(), kanji.size(), 30), 30u);
  EXPECT_EQ(id3db_tag_cut(ID3DB_CHARSET_SHIFT_JIS, "abc", 3, 30), 3u);
}

TEST(TagCharsets, TheFillConvertsIntoTheSetItIsGiven) {
  IDEAL3_ID3V2_TEXT texts{};
  std::strcpy(texts.title, "  Группа крови ");
  std::strcpy(texts.artist, "Кино");
  ID3DB_ITEM item{}, out{};
  ID3DB_FILL_REPORT report{};
  ASSERT_EQ(id3db_fill_from_id3v2(&item, &texts, ID3DB_FILL_EMPTY, &out, &report, ID3DB_CHARSET_WINDOWS_1251), -1);
  EXPECT_STREQ(out.title, "\xc3\xf0\xf3\xef\xef\xe0 \xea\xf0\xee\xe2\xe8");
  EXPECT_STREQ(out.artist, "\xca\xe8\xed\xee");
  EXPECT_EQ(report.replaced, 0);
  // Into ISO-8859-1, the same texts have no character to keep.
  ASSERT_EQ(id3db_fill_from_id3v2(&item, &texts, ID3DB_FILL_EMPTY, &out, &report), -1);
  EXPECT_STREQ(out.artist, "????");
  EXPECT_EQ(report.replaced, ID3DB_FILL_TITLE | ID3DB_FILL_ARTIST);
}

TEST(TagCharsets, LetterCaseOfTheSetsLetters) {
  const struct {
    uint32_t capital, small;
  } pairs[] = {{'Q', 'q'}, {0xC9, 0xE9}, {0xD7, 0xD7}, {0x141, 0x142}, {0x17D, 0x17E}, {0x178, 0xFF},
               {0x410, 0x430}, {0x401, 0x451}, {0x391, 0x3B1}, {0x386, 0x3AC}, {0xFF21, 0xFF41},
               {0x6771, 0x6771}};
  for (const auto &p : pairs) EXPECT_EQ(id3db_lower(p.capital), p.small) << std::hex << p.capital;
}

// ---- Searching tags in a set ----

class CharsetSearch : public DatabaseTest {
 protected:
  void store(const char *file, const char *title) {
    ID3DB_ITEM item = make_track(file, "", "");
    std::strncpy(item.title, title, sizeof item.title - 1);
    item.synchronized = 255;
    ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &item), -1);
  }
  std::vector<std::string> found(int charset, const char *pattern) {
    EXPECT_EQ(id3db_set_tag_charset(db_, charset), -1);
    std::vector<std::string> files;
    id3db_search(db_, pattern, ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, -1,
                 [](void *user, const ID3DB_ITEM *t) {
                   static_cast<std::vector<std::string> *>(user)->push_back(t->file);
                   return -1;
                 },
                 &files);
    return files;
  }
};

TEST_F(CharsetSearch, TagsAreMatchedInTheirSetWithLetterCaseIgnored) {
  store("/m/1251.mp3", "\xca\xe8\xed\xee \xc3\xf0\xf3\xef\xef\xe0");  // "Кино Группа" in Windows-1251
  store("/m/koi8.mp3", "\xeb\xc9\xce\xcf");                          // "Кино" in KOI8-R
  store("/m/sjis.mp3", "Tokyo \x93\x8c\x8b\x9e");                    // "Tokyo 東京" in Shift-JIS
  store("/m/sjis-a.mp3", "\x83\x41\x83\x5c");                        // "アソ": trail bytes 'A' and '\'
  store("/m/gbk.mp3", "\xc4\xe3\xba\xc3");                           // "你好" in GBK
  store("/m/latin1.mp3", "\xc9lodie");                               // "Élodie" in ISO-8859-1
  const struct {
    int charset;
    const char *pattern;
    std::vector<std::string> files;
  } cases[] = {
      {ID3DB_CHARSET_WINDOWS_1251, "кино", {"/m/1251.mp3"}},
      {ID3DB_CHARSET_WINDOWS_1251, "^КИНО г.уппа$", {"/m/1251.mp3"}},  // "." is one character
      {ID3DB_CHARSET_WINDOWS_1251, "[к]ино", {"/m/1251.mp3"}},
      {ID3DB_CHARSET_WINDOWS_1251, "élodie", {}},  // Windows-1251 has no é: no tag holds it
      {ID3DB_CHARSET_KOI8_R, "кИНо", {"/m/koi8.mp3"}},
      {ID3DB_CHARSET_SHIFT_JIS, "東京$", {"/m/sjis.mp3"}},
      {ID3DB_CHARSET_SHIFT_JIS, "^TOKYO", {"/m/sjis.mp3"}},
      {ID3DB_CHARSET_SHIFT_JIS, "ア", {"/m/sjis-a.mp3"}},
      {ID3DB_CHARSET_SHIFT_JIS, "^a", {}},  // the trail byte of ア is no letter A
      {ID3DB_CHARSET_SHIFT_JIS, "\\\\", {}},  // nor that of ソ a backslash
      {ID3DB_CHARSET_GBK, "你", {"/m/gbk.mp3"}},
      {ID3DB_CHARSET_ISO_8859_1, "élodie", {"/m/latin1.mp3"}},
      {ID3DB_CHARSET_ISO_8859_1, "кино", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(found(c.charset, c.pattern), c.files) << c.pattern;
  // Paths are read as they always are, whatever the tags' set.
  store("/m/\xd0\x9a\xd0\xb8\xd0\xbd\xd0\xbe.mp3", "x");  // "Кино.mp3" in UTF-8
  EXPECT_EQ(found(ID3DB_CHARSET_WINDOWS_1251, "Кино\\.mp3"), std::vector<std::string>{"/m/Кино.mp3"});
  EXPECT_EQ(id3db_set_tag_charset(db_, ID3DB_CHARSET_COUNT), 0);
  EXPECT_EQ(id3db_tag_charset(db_), ID3DB_CHARSET_WINDOWS_1251);
}

// An alternative, a group or a bracket item holding a character the tags' set lacks finds no
// tag, and the rest of the pattern still finds what it finds, in every set; paths are read as
// ever (ASCII paths by the ISO-8859-1 form).
TEST_F(CharsetSearch, ACharacterTheSetLacksDropsOnlyItsOwnAlternative) {
  store("/m/queen.mp3", "Queen");
  store("/m/kino-1251.mp3", "\xca\xe8\xed\xee");                  // "Кино" in Windows-1251
  store("/m/tokyo-sjis.mp3", "\x93\x8c\x8b\x9e");                 // "東京" in Shift-JIS
  store("/m/elodie.mp3", "\xc9lodie");                              // "Élodie" in ISO-8859-1
  store("/m/\xd0\x9a\xd0\xb8\xd0\xbd\xd0\xbe.mp3", "x");        // "Кино.mp3", a UTF-8 path
  const std::string queen = "/m/queen.mp3", kino = "/m/kino-1251.mp3", tokyo = "/m/tokyo-sjis.mp3",
                    elodie = "/m/elodie.mp3", kino_path = "/m/\xd0\x9a\xd0\xb8\xd0\xbd\xd0\xbe.mp3";
  const int latin1 = ID3DB_CHARSET_ISO_8859_1, cp1251 = ID3DB_CHARSET_WINDOWS_1251,
            sjis = ID3DB_CHARSET_SHIFT_JIS;
  const struct {
    int charset;
    const char *pattern;
    std::vector<std::string> files;
  } cases[] = {
      // a\|b
      {latin1, "Queen\\|Кино", {queen, kino_path}},
      {cp1251, "Queen\\|Кино", {queen, kino, kino_path}},
      {sjis, "Queen\\|Кино", {queen, kino_path}},  // Shift-JIS tags read as UTF-8: no Кино tag
      {latin1, "東京\\|queen", {queen}},
      {cp1251, "東京\\|queen", {queen}},
      {sjis, "東京\\|queen", {queen, tokyo}},
      {latin1, "Кино\\|élodie", {elodie, kino_path}},
      {cp1251, "Кино\\|élodie", {kino, kino_path}},  // Windows-1251 has no é
      // groups, with an interval and a back reference
      {latin1, "^\\(Кино\\|Que\\)en$", {queen}},
      {cp1251, "^\\(Ки\\|東\\)\\(но\\|京\\)$", {kino}},
      {sjis, "^\\(Ки\\|東\\)\\(но\\|京\\)$", {tokyo}},
      {latin1, "Qu\\(е\\)*een", {queen}},   // a Cyrillic е repeated none or more times
      {latin1, "Qu\\(е\\)\\{1,\\}een", {}},
      // bracket expressions: items the set lacks leave it, a range keeps what the set holds
      {latin1, "^[Кq]ueen", {queen}},
      {latin1, "^[^Кq]ueen", {}},
      {latin1, "^[Кé]lodie", {elodie}},
      {cp1251, "^[Кé]ино", {kino}},
      {latin1, "^[К]", {}},
      {latin1, "^[^К]ueen", {queen}},       // every character is not К
      {latin1, "^[а-я]", {}},               // a range wholly beyond ISO-8859-1
      {latin1, "^[à-я]lodie", {elodie}},    // the part within it
      {cp1251, "^[а-я]", {kino, elodie}},  // byte 0xC9 reads as Й there
      {latin1, "^[[:alpha:]К]ueen$", {queen}},
      // anchors
      {latin1, "^Кино\\|n$", {queen}},
      {cp1251, "^Кино\\|n$", {queen, kino}},
      {sjis, "京$\\|^q", {queen, tokyo}},
      {latin1, "\\(^東\\|e$\\)", {elodie}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> files = found(c.charset, c.pattern), want = c.files;
    std::sort(files.begin(), files.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want) << id3db_charset_name(c.charset) << " " << c.pattern;
  }
}

// ---- A tag of such bytes in a file ----

TEST_F(CharsetSearch, ATagReadFromAFileIsEditedAndWrittenInItsSet) {
  // A file whose 128-byte tag holds Windows-1251 bytes, as programs of that system wrote them.
  const std::string file = put("cbr-mpeg1-44k-joint.mp3", "music/kino.mp3");
  std::vector<unsigned char> bytes = read_bytes(file);
  std::string tag = "TAG";
  auto field = [&tag](const std::string &text, size_t width) { tag += text + std::string(width - text.size(), '\0'); };
  field("\xc3\xf0\xf3\xef\xef\xe0 \xea\xf0\xee\xe2\xe8", 30);
  field("\xca\xe8\xed\xee", 30);
  field("", 30);
  field("1988", 4);
  field("", 30);
  tag += '\x11';
  ASSERT_EQ(tag.size(), 128u);
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  write_bytes(file, bytes);
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 1);

  EXPECT_EQ(found(ID3DB_CHARSET_WINDOWS_1251, "группа"), std::vector<std::string>{file});
  ID3DB_ITEM item{};
  ASSERT_EQ(id3db_find(db_, file.c_str(), &item), -1);
  EXPECT_EQ(utf8_of(ID3DB_CHARSET_WINDOWS_1251, item.title), "Группа крови");
  EXPECT_EQ(utf8_of(ID3DB_CHARSET_WINDOWS_1251, item.artist), "Кино");

  int flags = 0;
  std::strcpy(item.album, bytes_of(ID3DB_CHARSET_WINDOWS_1251, "Звезда по имени Солнце", &flags).c_str());
  EXPECT_EQ(flags, 0);
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_WRITE | ID3DB_STORE, &item), -1);
  const std::vector<unsigned char> after = read_bytes(file);
  ASSERT_EQ(after.size(), bytes.size());
  const std::string album(reinterpret_cast<const char *>(after.data()) + after.size() - 128 + 63, 30);
  EXPECT_EQ(album, "\xc7\xe2\xe5\xe7\xe4\xe0 \xef\xee \xe8\xec\xe5\xed\xe8 \xd1\xee\xeb\xed\xf6\xe5" + std::string(8, '\0'));
  EXPECT_EQ(std::memcmp(after.data() + after.size() - 128, tag.data(), 63), 0);  // title and artist as they were
}

}  // namespace
