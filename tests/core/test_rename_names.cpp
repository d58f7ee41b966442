// Names and folders made from tags for the rename/move run.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "rename_names.h"

namespace {

// The folder comes back without its closing slash, so a file in the root has an empty folder. Only
// the last dot of the name ends the stem: "song.tar.mp3" keeps "song.tar".
TEST(RenameNames, SplitPathCutsAtTheLastSlashAndTheDotAfterIt) {
  struct Case {
    const char *path, *folder, *stem;
  } cases[] = {
      {"/music/a/song.mp3", "/music/a", "song"},
      {"/music/a.b/song", "/music/a.b", "song"},  // a dot in the folder is no extension
      {"/music/song.tar.mp3", "/music", "song.tar"},
      {"/song.mp3", "", "song"},                  // the root
      {"/music/AC\\DC.mp3", "/music", "AC\\DC"},  // a backslash is part of a Linux name
      {"/music/.mp3", "/music", ""},
  };
  for (const Case &c : cases) {
    const PathParts parts = SplitPathName(c.path);
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.stem, c.stem) << c.path;
  }
  // The empty folder means the root, not the current directory, so joining puts the slash back.
  EXPECT_EQ(JoinPath("", "x.mp3"), "/x.mp3");
  EXPECT_EQ(NumberedPath(SplitPathName("/m/Foo - Bar.mp3"), 2, "mp3"), "/m/Foo - Bar (2).mp3");
  EXPECT_EQ(NumberedPath(SplitPathName("/m/X.mp3"), 1, "tmp3"), "/m/X (1).tmp3");
}

// A tag becomes exactly one folder name. An empty result means no level at all, which is what "."
// and ".." must give, since as names they would mean the same folder or the one above.
TEST(RenameNames, AFolderLevelNeverLeavesItsFolder) {
  struct Case {
    const char *tag, *level;
  } cases[] = {
      {"Foo Band", "Foo Band"},
      {"AC/DC", "ACDC"},
      {"Who? Me: \"*<|>\\", "Who Me "},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"/..", ""},  // cleaned to ".."
      {"?.:", ""},  // cleaned to "."
      {"../..", "...."},  // the slash goes; four dots are an ordinary name
      {"...", "..."},
      {"-rf", "-rf"},
  };
  for (const Case &c : cases) {
    // The check for dots has to come after the cleaning: "/.." holds more than dots until its
    // slash is removed. In the third case the forbidden characters go but the blank before them
    // stays, which leaves "Who Me ".
    const std::string level = FolderLevel(c.tag);
    EXPECT_EQ(level, c.level) << c.tag;
    EXPECT_EQ(level.find('/'), std::string::npos) << c.tag;
  }
}

// The track number is padded to two digits and may grow to three. Dots need no special care here,
// because the separator and the extension make ".." and ".." into ".. - ...mp3", an ordinary name.
TEST(RenameNames, FileNamesFromTags) {
  struct Case {
    const char *artist, *title;
    int track;
    bool withTrack;
    const char *name;
  } cases[] = {
      {"Foo Band", "Bar", 3, true, "Foo Band [03] Bar.mp3"},
      {"Foo Band", "Bar", 3, false, "Foo Band - Bar.mp3"},
      {"Foo Band", "Bar", 117, true, "Foo Band [117] Bar.mp3"},
      {"", "Bar", 0, false, " - Bar.mp3"},
      {"Who: Me?", "A/B", 0, false, "Who Me - AB.mp3"},
      {"..", "..", 0, false, ".. - ...mp3"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TrackFileName(c.artist, c.title, c.track, c.withTrack), c.name) << c.name;
}

// A name made from tags never holds a control character or a mark that turns text around,
// whatever the tag holds: they go as the characters a file system cannot hold go.
TEST(RenameNames, ControlsAndDirectionMarksLeaveNames) {
  struct Case {
    const char *text, *name;
  } cases[] = {
      {"al\a\n\tb", "alb"},
      {"al\x07\n\tb", "alb"},
      {"esc\x1b[31m", "esc[31m"},
      {"del\x7f", "del"},
      {"c1 \xc2\x85\xc2\x9b end", "c1  end"},                // U+0085, U+009B in UTF-8
      {"evil\xe2\x80\xaegpj.mp3", "evilgpj.mp3"},            // U+202E
      {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x81\xa6x\xe2\x81\xa9\xd8\x9c", "x"},  // LRM, RLM, LRI, PDI, ALM
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},  // é and an em dash stay
      {"latin1 \xe9\x85", "latin1 \xe9\x85"},                // bytes that are not UTF-8 stay
  };
  for (const Case &c : cases) EXPECT_EQ(CleanName(c.text), c.name) << c.text;
  EXPECT_EQ(FolderLevel("\x1b.."), "");
  EXPECT_EQ(TrackFileName("A\tB", "T\x07", 2, true), "AB [02] T.mp3");
}

TEST(RenameNames, OverlongNamesAreCutAtACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "\xC3\xA9";  // 400 bytes of "é"
  const std::string name = CleanName(text);
  // Each character takes two bytes, so 254 bytes are 127 whole characters. A cut at 255 would keep
  // only the first half of the next one and leave broken UTF-8.
  EXPECT_EQ(name.size(), 254u);
  EXPECT_EQ(name.substr(252), "\xC3\xA9");
}

TEST(RenameNames, BaseFolderLosesTrailingSlashes) {
  EXPECT_EQ(BaseFolder("/music/"), "/music");
  EXPECT_EQ(BaseFolder("/music"), "/music");
  // The root is the special case: joining must give one slash in front of "Artist", not two.
  EXPECT_EQ(JoinPath(BaseFolder("/"), "Artist"), "/Artist");
  EXPECT_EQ(BaseFolder(""), "");
}

// Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
// and text without digits gives 0. Values too large for an int stop at its limits instead of
// wrapping.
TEST(RenameNames, TrackCellReadsLikeAtoi) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {
      {"7", 7},   {" 7", 7},   {"12abc", 12}, {"abc", 0},          {"", 0},
      {"-3", -3}, {"+4", 4},   {"255", 255},  {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
  };
  for (const Case &c : cases) EXPECT_EQ(ParseTrack(c.text), c.value) << c.text;
}

}  // namespace

namespace {

TEST(RenameNames, TagTextsBecomeUtf8AndLoseTrailingBlanks) {
  // The literals are split because a hex escape takes every hex digit that follows: "\xe9es" would
  // read the "e" as part of the number. The byte E9 becomes C3 A9, and FF becomes C3 BF.
  EXPECT_EQ(Latin1ToUtf8("Soir\xe9" "es \xff"), "Soir\xc3\xa9" "es \xc3\xbf");
  EXPECT_EQ(Latin1ToUtf8("plain"), "plain");
  EXPECT_EQ(TrimEnd("A b \t\r\n\v\f"), "A b");
  EXPECT_EQ(TrimEnd(" \xa0"), " \xa0");  // only the C locale's white space
}

}  // namespace
