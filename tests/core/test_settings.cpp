// Reading the window's settings file without the window.
#include <gtest/gtest.h>

#include "db_test_util.h"
#include "settings.h"

namespace {

class Settings : public dbtest::ScratchTest {};

TEST_F(Settings, ReadsTheTopGroupAsTheWindowWritesIt) {
  const std::string file = path(".tunevox");
  // Blanks around a key and a bare value are dropped, while quotes keep the blanks inside them and
  // allow escapes. Keys after a group heading do not belong to the top group, so "Hidden" is not
  // found.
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
    // The marker shows that a missing key leaves the caller's value alone, so a default set
    // beforehand survives. A key with nothing after the equals sign counts as found and gives an
    // empty string.
    std::string value = "untouched";
    EXPECT_EQ(ReadSetting(file, c.key, &value), c.found) << c.key;
    EXPECT_EQ(value, c.found ? c.value : "untouched") << c.key;
  }
  std::string value;
  EXPECT_FALSE(ReadSetting(path("missing"), "LameCmd", &value));
  EXPECT_FALSE(ReadSetting("", "LameCmd", &value));
}

}  // namespace
