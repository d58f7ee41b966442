// Reading the window's settings file without the window.
#include <gtest/gtest.h>

#include "db_test_util.h"
#include "settings.h"
#include "tag_text.h"

namespace {

// Writes small settings files into a scratch folder and reads them back through two functions: one
// looks up the text of a key, the other turns the character set entry into a set's number or an
// error text. Both read the file named in the call, so rewriting the same file is enough to move
// to the next case.
class Settings : public dbtest::ScratchTest {};

TEST_F(Settings, ReadsTheTopGroupAsTheWindowWritesIt) {
  const std::string file = path(".tunevox");
  // Unquoted values lose the blanks around them. Quotes keep the blank before vlc, and inside them
  // a backslash escape gives a quote, a backslash or a tab.
  const std::string text =
      "# comment\n"
      "ScanDir=/music\n"
      "  LameCmd =  lame --quiet -V 2  \n"
      "PlayCmd=\" vlc \\\"x\\\" \\\\ \\t\"\n"
      "Empty=\n"
      "[RenameDialog]\n"
      "Hidden=yes\n";
  dbtest::write_bytes(file, std::vector<unsigned char>(text.begin(), text.end()));
  const struct {
    const char *key;
    bool found;
    const char *value;
  } cases[] = {
      {"ScanDir", true, "/music"},
      {"LameCmd", true, "lame --quiet -V 2"},
      {"PlayCmd", true, " vlc \"x\" \\ \t"},
      {"Empty", true, ""},
      {"Hidden", false, ""},  // in another group
      {"EnqueueCmd", false, ""},
  };
  for (const auto &c : cases) {
    // A key that is not found must leave the caller's value alone, while an entry with nothing
    // after the sign sets it to an empty text.
    std::string value = "untouched";
    EXPECT_EQ(ReadSetting(file, c.key, &value), c.found) << c.key;
    EXPECT_EQ(value, c.found ? c.value : "untouched") << c.key;
  }
  std::string value;
  EXPECT_FALSE(ReadSetting(path("missing"), "LameCmd", &value));
  EXPECT_FALSE(ReadSetting("", "LameCmd", &value));
}

TEST_F(Settings, TheTagCharsetIsANameOfAKnownSetOrRefused) {
  const std::string file = path(".tunevox");
  const struct {
    const char *text;
    bool ok;
    int charset;
  } cases[] = {
      {"", true, ID3DB_CHARSET_ISO_8859_1},  // no entry: the standard's set
      {"TagCharset=\n", true, ID3DB_CHARSET_ISO_8859_1},
      {"TagCharset=\n", true, ID3DB_CHARSET_ISO_8859_1},
      {"TagCharset=Windows-1251\n", true, ID3DB_CHARSET_WINDOWS_1251},
      {"TagCharset = shift_jis \n", true, ID3DB_CHARSET_SHIFT_JIS},
      {"TagCharset=UTF-8\n", false, -1},
  };
  for (const auto &c : cases) {
    const std::string text = c.text;
    dbtest::write_bytes(file, std::vector<unsigned char>(text.begin(), text.end()));
    int charset = -1;
    std::string error;
    EXPECT_EQ(TagCharsetSetting(file, &charset, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(charset, c.charset) << c.text;
    } else {
      // The refused name is written into this text, so another refused case would need its own
      // expected error.
      EXPECT_EQ(error, "TagCharset in " + file +
                           ": unknown character set \"UTF-8\" (known: ISO-8859-1, Windows-1250, Windows-1251, "
                           "Windows-1252, KOI8-R, ISO-8859-2, ISO-8859-7, Shift-JIS, GBK, Big5)");
    }
  }
  int charset = -1;
  std::string error;
  // A missing file counts as one without the entry: it succeeds with the default set.
  EXPECT_TRUE(TagCharsetSetting(path("missing"), &charset, &error));
  EXPECT_EQ(charset, ID3DB_CHARSET_ISO_8859_1);
}

}  // namespace
