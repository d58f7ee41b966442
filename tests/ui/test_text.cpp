// Conversions between the database's byte strings and the window's texts.
#include <gtest/gtest.h>

#include "harness.h"
#include "text.h"

namespace {

TEST(PathText, EveryByteStringComesBackUnchanged) {
  const std::string cases[] = {
      "/music/plain.mp3",
      "/music/caf\xC3\xA9.mp3",              // valid UTF-8
      "/music/caf\xE9.mp3",                  // a Latin-1 byte, not UTF-8
      "/music/\xC3(\xFF\xFE.mp3",            // broken sequences
      "/music/\xE0\x80\xAF.mp3",             // overlong encoding of '/'
      "/music/\xED\xA0\x80.mp3",             // an encoded surrogate
      "/music/\xEF\x9F\xA9.mp3",             // valid UTF-8 of U+F7E9, a byte stand-in
      "/music/\xF0\x9F\x8E\xB5.mp3",         // outside the basic plane
      "/music/\xC3",                         // cut short at the end
  };
  for (const std::string &bytes : cases) {
    const wxString text = PathToWx(bytes.c_str());
    EXPECT_FALSE(text.empty()) << bytes;
    EXPECT_EQ(PathFromWx(text), bytes);
  }
}

TEST(PathText, DistinctNamesGiveDistinctTexts) {
  // A real U+F7E9 and the lone byte 0xE9 must not meet in one text, or one row would find the
  // other's record.
  EXPECT_NE(PathToWx("a\xEF\x9F\xA9"), PathToWx("a\xE9"));
  EXPECT_EQ(PathToWx("caf\xC3\xA9"), wxString::FromUTF8("caf\xC3\xA9"));
}

TEST(TagText, Latin1ByteForByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const wxString text = TagToWx(all.c_str());
  ASSERT_EQ(text.length(), 255u);
  EXPECT_EQ(text[0xE8], wxUniChar(0xE9));
  EXPECT_EQ(TagFromWx(text), all);
}

TEST(TagText, CharactersOutsideLatin1BecomeQuestionMarks) {
  const struct {
    const char *utf8;
    const char *bytes;
  } cases[] = {
      {"Beyonc\xC3\xA9", "Beyonc\xE9"},
      {"\xE2\x82\xAC 5", "? 5"},              // the euro sign
      {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},      // two CJK characters, one byte each
      {"\xF0\x9F\x8E\xB5!", "?!"},
  };
  for (const auto &c : cases) EXPECT_EQ(TagFromWx(wxString::FromUTF8(c.utf8)), c.bytes) << c.utf8;
}

}  // namespace
