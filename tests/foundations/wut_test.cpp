#include "wut.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A path buffer of 256 bytes (or the input's own length, when longer) followed by a guard
// zone; every call must leave the guard alone.
struct PathBuffer {
  static constexpr size_t kSize = WUT_MAX_LENGTH + 1;
  static constexpr size_t kGuard = 64;
  char bytes[2 * kSize + kGuard];
  size_t guard_start;
  explicit PathBuffer(const std::string &text) : guard_start(std::max(kSize, text.size() + 1)) {
    std::memset(bytes, 'G', sizeof bytes);
    std::memcpy(bytes, text.c_str(), text.size() + 1);
  }
  bool guard_intact() const {
    for (size_t i = guard_start; i < guard_start + kGuard; ++i)
      if (bytes[i] != 'G') return false;
    return true;
  }
};

struct PathCase {
  const char *working_directory;
  const char *in;
  int expected_result;
  const char *expected;  // the buffer afterwards
};

void run_cases(int style, const PathCase *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const PathCase &c = cases[i];
    wut_set_working_directory(c.working_directory);
    PathBuffer buffer(c.in);
    EXPECT_EQ(wut_full_path_style(buffer.bytes, style), c.expected_result) << "\"" << c.in << "\" in " << c.working_directory;
    EXPECT_STREQ(buffer.bytes, c.expected) << "\"" << c.in << "\" in " << c.working_directory;
    EXPECT_TRUE(buffer.guard_intact()) << c.in;
  }
  wut_set_working_directory(nullptr);
}

TEST(WutFullPath, DriveLetterStyle) {
  const PathCase cases[] = {
      {"D:\\Work", "C:/Music/./Rock/../Jazz/", -1, "C:\\Music\\Jazz"},
      {"D:\\Work", "C:\\", -1, "C:"},
      {"D:\\Work", "c:\\MUSIC", -1, "c:\\MUSIC"},
      {"D:\\Work", "songs\\a.mp3", -1, "D:\\Work\\songs\\a.mp3"},
      {"D:\\Work", "\\Music", -1, "D:\\Work\\Music"},
      {"D:\\Work", "//server/share/x", -1, "D:\\Work\\server\\share\\x"},
      {"D:\\Work", "", -1, "D:\\Work"},
      {"D:\\Work", "a:b", -1, "a:b"},
      {"D:\\Work", "C:\\\\Music//Rock", -1, "C:\\Music\\Rock"},
      {"D:\\Work", "C:\\Music\\...\\x", -1, "C:\\Music\\...\\x"},
      {"D:\\Work", "..\\Other", -1, "D:\\Other"},
      {"C:\\", "x", -1, "C:\\x"},
      // A ".." that would remove the drive is refused, the path left unchanged.
      {"D:\\Work", "C:\\Music\\..\\..", 0, "C:\\Music\\..\\.."},
      {"D:\\Work", "C:\\..", 0, "C:\\.."},
      {"D:\\Work", "C:\\..\\x", 0, "C:\\..\\x"},
      {"D:\\Work", "C:\\..\\..\\x", 0, "C:\\..\\..\\x"},
      {"D:\\Work", "..\\..\\..\\x", 0, "..\\..\\..\\x"},
  };
  run_cases(WUT_STYLE_DRIVE, cases, std::size(cases));
}

TEST(WutFullPath, PosixStyle) {
  const PathCase cases[] = {
      {"/home/ann", "/music/./rock/../jazz/", -1, "/music/jazz"},
      {"/home/ann", "/", -1, "/"},
      {"/home/ann", "//music///Rock", -1, "/music/Rock"},
      {"/home/ann", "songs/a.mp3", -1, "/home/ann/songs/a.mp3"},
      {"/home/ann", "", -1, "/home/ann"},
      {"/home/ann", ".", -1, "/home/ann"},
      {"/home/ann", "../../../../x", -1, "/x"},  // ".." at the root stays at the root
      {"/home/ann", "/..", -1, "/"},
      {"/", "x", -1, "/x"},
      {"/home/ann", "C:\\x", -1, "/home/ann/C:\\x"},  // backslash and colon are plain bytes here
      {"/home/ann", "a\\..\\b/...", -1, "/home/ann/a\\..\\b/..."},
  };
  run_cases(WUT_STYLE_POSIX, cases, std::size(cases));
}

TEST(WutFullPath, NativeStyleIsPosixOnThisPlatform) {
  wut_set_working_directory("/srv");
  char path[WUT_MAX_LENGTH + 1] = "a//b/../c";
  EXPECT_EQ(wut_full_path(path), -1);
  EXPECT_STREQ(path, "/srv/a/c");
  wut_set_working_directory(nullptr);
}

TEST(WutFullPath, LengthAndComponentLimits) {
  const std::string name200(200, 'n');
  const std::string abs255 = "/" + std::string(254, 'x');
  const std::string abs256 = "/" + std::string(255, 'x');
  std::string comps63, comps64;
  for (int i = 0; i < 63; ++i) comps63 += "/c";
  comps64 = comps63 + "/c";
  std::string dots64;  // 64 components that would resolve to very few
  for (int i = 0; i < 64; ++i) dots64 += "/.";
  const struct {
    const char *wd;
    std::string in;
    int expected_result;
    std::string expected;
  } cases[] = {
      {"/w", abs255, -1, abs255},
      {"/w", abs256, 0, abs256},
      {"/w", std::string(252, 'y'), -1, "/w/" + std::string(252, 'y')},  // joined: 2 + 1 + 252
      {"/w", std::string(253, 'y'), 0, std::string(253, 'y')},
      {"/w", comps63, -1, comps63},
      {"/w", comps64, 0, comps64},
      {"/w", dots64, 0, dots64},
      {"/w", "/" + name200 + "/../" + std::string(50, 'b'), -1, "/" + std::string(50, 'b')},
  };
  for (const auto &c : cases) {
    wut_set_working_directory(c.wd);
    PathBuffer buffer(c.in);
    EXPECT_EQ(wut_full_path_style(buffer.bytes, WUT_STYLE_POSIX), c.expected_result) << c.in.size();
    EXPECT_EQ(std::string(buffer.bytes), c.expected);
    EXPECT_TRUE(buffer.guard_intact());
  }
  // The same limits in the drive style, where a relative path grows by the directory.
  wut_set_working_directory("D:\\Work");
  PathBuffer fits(std::string(247, 'k'));  // 7 + 1 + 247 = 255
  EXPECT_EQ(wut_full_path_style(fits.bytes, WUT_STYLE_DRIVE), -1);
  EXPECT_EQ(std::string(fits.bytes), "D:\\Work\\" + std::string(247, 'k'));
  EXPECT_TRUE(fits.guard_intact());
  PathBuffer too_long(std::string(248, 'k'));
  EXPECT_EQ(wut_full_path_style(too_long.bytes, WUT_STYLE_DRIVE), 0);
  EXPECT_EQ(std::string(too_long.bytes), std::string(248, 'k'));

  // A path whose terminator lies far beyond the limit is refused without reading to its end.
  std::string huge(4000, 'h');
  huge[0] = '/';
  EXPECT_EQ(wut_full_path_style(huge.data(), WUT_STYLE_POSIX), 0);
  EXPECT_EQ(huge, "/" + std::string(3999, 'h'));
  wut_set_working_directory(nullptr);
}

// Random paths around the limits, in buffers of exactly 256 bytes on the heap (so a write past
// the end is caught under AddressSanitizer): a refused path is untouched, an accepted one is
// canonical (no empty, "." or ".." component) and stays the same when canonicalised again.
TEST(WutFullPath, RandomPathsStayInBoundsAndComeOutCanonical) {
  const std::string long_part(40, 'L');
  const char *parts[] = {"a", "bb", ".", "..", "...", "", "C:", long_part.c_str()};
  std::mt19937 rng(77);
  for (int style : {WUT_STYLE_DRIVE, WUT_STYLE_POSIX}) {
    const char separators[] = {'/', '\\'};
    wut_set_working_directory(style == WUT_STYLE_DRIVE ? "D:\\Work" : "/home/ann");
    for (int round = 0; round < 3000; ++round) {
      std::string in;
      const int count = static_cast<int>(rng() % 80);
      for (int i = 0; i < count && in.size() < 300; ++i) {
        if (i > 0 || rng() % 2) in += separators[rng() % 2];
        in += parts[rng() % std::size(parts)];
      }
      if (in.size() > WUT_MAX_LENGTH) in.resize(WUT_MAX_LENGTH);
      std::vector<char> buffer(WUT_MAX_LENGTH + 1);
      std::memcpy(buffer.data(), in.c_str(), in.size() + 1);
      const int r = wut_full_path_style(buffer.data(), style);
      const std::string out(buffer.data());
      if (r == 0) {
        EXPECT_EQ(out, in);
        continue;
      }
      ASSERT_EQ(r, -1);
      const char sep = style == WUT_STYLE_DRIVE ? '\\' : '/';
      // Wrapped in separators, every component is seen between two of them.
      const std::string wrapped = style == WUT_STYLE_DRIVE ? sep + out + sep : out == "/" ? out : out + sep;
      for (const char *bad : {"//", "/./", "/../"}) {
        std::string pattern(bad);
        std::replace(pattern.begin(), pattern.end(), '/', sep);
        EXPECT_EQ(wrapped.find(pattern), std::string::npos) << in << " -> " << out;
      }
      if (style == WUT_STYLE_POSIX) {
        EXPECT_EQ(out[0], '/') << in;
      }
      std::vector<char> again(buffer);
      EXPECT_EQ(wut_full_path_style(again.data(), style), -1) << out;
      EXPECT_EQ(std::string(again.data()), out);
    }
  }
  wut_set_working_directory(nullptr);
}

TEST(WutFullPath, UnusableWorkingDirectoryRefusesRelativePaths) {
  // A directory too long to join to anything.
  wut_set_working_directory(("/" + std::string(300, 'd')).c_str());
  PathBuffer relative("x");
  EXPECT_EQ(wut_full_path_style(relative.bytes, WUT_STYLE_POSIX), 0);
  EXPECT_STREQ(relative.bytes, "x");
  PathBuffer absolute("/a/./b");
  EXPECT_EQ(wut_full_path_style(absolute.bytes, WUT_STYLE_POSIX), -1);
  EXPECT_STREQ(absolute.bytes, "/a/b");

  // The process's directory removed under it: getcwd fails, so nothing can be joined.
  char home[4096];
  ASSERT_NE(getcwd(home, sizeof home), nullptr);
  char gone[] = "/tmp/wut-gone-XXXXXX";
  ASSERT_NE(mkdtemp(gone), nullptr);
  ASSERT_EQ(chdir(gone), 0);
  ASSERT_EQ(rmdir(gone), 0);
  wut_set_working_directory(nullptr);
  PathBuffer orphan("song.mp3");
  EXPECT_EQ(wut_full_path(orphan.bytes), 0);
  EXPECT_STREQ(orphan.bytes, "song.mp3");
  ASSERT_EQ(chdir(home), 0);
  wut_set_working_directory(nullptr);
}

TEST(WutFullPath, ProcessDirectoryIsReadOnceAndKept) {
  char home[4096];
  ASSERT_NE(getcwd(home, sizeof home), nullptr);
  char dir[] = "/tmp/wut-cwd-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  wut_set_working_directory(nullptr);
  char first[WUT_MAX_LENGTH + 1] = "a.mp3";
  EXPECT_EQ(wut_full_path(first), -1);
  EXPECT_EQ(std::string(first), std::string(dir) + "/a.mp3");
  ASSERT_EQ(chdir("/"), 0);  // not seen: the directory read first stays in use
  char second[WUT_MAX_LENGTH + 1] = "b.mp3";
  EXPECT_EQ(wut_full_path(second), -1);
  EXPECT_EQ(std::string(second), std::string(dir) + "/b.mp3");
  ASSERT_EQ(chdir(home), 0);
  ASSERT_EQ(rmdir(dir), 0);
  wut_set_working_directory(nullptr);
}

TEST(WutFullPath, NullOrUnknownStyleIsRefused) {
  EXPECT_EQ(wut_full_path(nullptr), 0);
  char path[WUT_MAX_LENGTH + 1] = "/a/../b";
  EXPECT_EQ(wut_full_path_style(path, 7), 0);
  EXPECT_STREQ(path, "/a/../b");
}

TEST(WutFixFilename, DropsTheNineCharactersOnly) {
  const struct {
    std::string in;
    std::string expected;
  } cases[] = {
      {"AC/DC: Live?", "ACDC Live"},
      {"x*y?z|w", "xyzw"},
      {"\\/:*?\"<>|", ""},
      {"", ""},
      {"Caf\xe9 \x01\x7f\xff-_.()[]'", "Caf\xe9 \x01\x7f\xff-_.()[]'"},
      {"<Best> \"of\" a|b", "Best of ab"},
  };
  for (const auto &c : cases) {
    char buffer[WUT_MAX_LENGTH + 1];
    std::memcpy(buffer, c.in.c_str(), c.in.size() + 1);
    wut_fix_filename(buffer);
    EXPECT_EQ(std::string(buffer), c.expected) << c.in;
  }
  wut_fix_filename(nullptr);
}

TEST(WutFixFilename, LongNamesAreCutTo255Characters) {
  // Dropped characters do not count toward the limit; the first 255 kept ones stay.
  std::string name = std::string(10, '?') + std::string(250, 'a') + std::string(40, 'b');
  std::string buffer = name;  // the string's own storage: exactly as long as the name
  wut_fix_filename(buffer.data());
  EXPECT_EQ(std::string(buffer.c_str()), std::string(250, 'a') + std::string(5, 'b'));

  std::string exact(255, 'e');
  wut_fix_filename(exact.data());
  EXPECT_EQ(std::string(exact.c_str()), std::string(255, 'e'));
}

}  // namespace
