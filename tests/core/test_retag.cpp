// The batch changes to tags: the name pattern both ways, find and replace, letter case, their
// previews and storing them as edits.
#include <gtest/gtest.h>

#include <cstring>

#include "core_fixture.h"
#include "move.h"
#include "retag.h"

namespace {

ID3DB_ITEM Item(const std::string &file, const std::string &artist = "", const std::string &title = "",
                const std::string &album = "", int track = 0, int year = 0, const std::string &comment = "") {
  ID3DB_ITEM item{};
  std::snprintf(item.file, sizeof item.file, "%s", file.c_str());
  std::snprintf(item.artist, sizeof item.artist, "%s", artist.c_str());
  std::snprintf(item.title, sizeof item.title, "%s", title.c_str());
  std::snprintf(item.album, sizeof item.album, "%s", album.c_str());
  std::snprintf(item.comment, sizeof item.comment, "%s", comment.c_str());
  item.track = static_cast<int16_t>(track);
  item.year = static_cast<int16_t>(year);
  item.synchronized = 255;
  return item;
}

// "field=old>new[marks]" for each listed field of the track, joined by " | ".
std::string Shown(const RetagTrack &track) {
  std::string text;
  for (const RetagChange &c : track.changes) {
    if (!text.empty()) text += " | ";
    text += std::string(id3db_fill_field_name(c.field)) + "=" + c.before + ">" + c.after;
    if (c.marks) text += "[" + RetagMarksText(c.field, c.marks) + "]";
  }
  return text;
}

NamePattern Pattern(const std::string &text, bool reading) {
  NamePattern pattern;
  EXPECT_TRUE(ParseNamePattern(text, reading, &pattern).ok()) << text;
  return pattern;
}

TEST(NamePatternText, BadPatternsAreRefusedWithAReason) {
  const struct {
    const char *text;
    bool reading;
    const char *why;
  } cases[] = {
      {"", true, "the pattern is empty"},
      {"%a/", true, "the pattern ends with a slash"},
      {"/%a", true, "a part of the pattern between slashes is empty"},
      {"%a//%t", true, "a part of the pattern between slashes is empty"},
      {"%t %", true, "the pattern ends with '%' (write %% for a percent sign)"},
      {"%q - %t", true, "unknown placeholder %q"},
      {"%* - %t", false, "%* only skips a part of a name that is read"},
  };
  for (const auto &c : cases) {
    NamePattern pattern;
    const Status status = ParseNamePattern(c.text, c.reading, &pattern);
    EXPECT_EQ(status.code, StatusCode::kBadPattern) << c.text;
    EXPECT_EQ(status.text, c.why) << c.text;
  }
}

TEST(NamePatternText, ReadsFieldsFromTheEndOfAPath) {
  const struct {
    const char *pattern, *path;
    bool match;
    NameFields fields;
  } cases[] = {
      {"%n - %t", "/m/x/07 - So What.mp3", true, {"", "So What", "", "", "", "07", ID3DB_FILL_TITLE | ID3DB_FILL_TRACK}},
      {"%a/%l/%n - %t", "/m/Miles Davis/Kind of Blue/01 - So What.MP3", true,
       {"Miles Davis", "So What", "Kind of Blue", "", "", "01", ID3DB_FILL_ARTIST | ID3DB_FILL_ALBUM | ID3DB_FILL_TITLE | ID3DB_FILL_TRACK}},
      // The first placeholder takes as little as it can.
      {"%a - %t", "/m/A - B - C.mp3", true, {"A", "B - C", "", "", "", "", ID3DB_FILL_ARTIST | ID3DB_FILL_TITLE}},
      {"%* - %a - %t", "/m/01 - A - B.mp3", true, {"A", "B", "", "", "", "", ID3DB_FILL_ARTIST | ID3DB_FILL_TITLE}},
      {"%*/%y - %l/%t", "/m/Band/1999 - Album/Song.mp3", true,
       {"", "Song", "Album", "", "1999", "", ID3DB_FILL_YEAR | ID3DB_FILL_ALBUM | ID3DB_FILL_TITLE}},
      {"%t (%c)", "/m/Song ( live ).mp3", true, {"", "Song", "", "live", "", "", ID3DB_FILL_TITLE | ID3DB_FILL_COMMENT}},
      {"100%% %t", "/m/100% Pure.mp3", true, {"", "Pure", "", "", "", "", ID3DB_FILL_TITLE}},
      {"%n %t", "/m/12 Title.mp3", true, {"", "Title", "", "", "", "12", ID3DB_FILL_TITLE | ID3DB_FILL_TRACK}},
      // Blanks around what a placeholder took do not count.
      {"%n-%t", "/m/ 3 - Title.mp3", false, {}},
      {"%a-%t", "/m/ A - B .mp3", true, {"A", "B", "", "", "", "", ID3DB_FILL_ARTIST | ID3DB_FILL_TITLE}},
      {"%n.%t", "/m/3. Title.mp3", true, {"", "Title", "", "", "", "3", ID3DB_FILL_TITLE | ID3DB_FILL_TRACK}},
      // No match: a track that is no number, a missing separator, too few folders, an empty part.
      {"%n - %t", "/m/xx - Title.mp3", false, {}},
      {"%n - %t", "/m/Title.mp3", false, {}},
      {"%a/%l/%t", "Title.mp3", false, {}},
      {"%a - %t", "/m/ - Title.mp3", false, {}},
      // The pattern's parts are matched whole: a name ending otherwise does not match.
      {"%a - %t", "/m/A - B.mp3.bak", true, {"A", "B.mp3.bak", "", "", "", "", ID3DB_FILL_ARTIST | ID3DB_FILL_TITLE}},
      {"%a/%t", "/A/B.mp3", true, {"A", "B", "", "", "", "", ID3DB_FILL_ARTIST | ID3DB_FILL_TITLE}},
  };
  for (const auto &c : cases) {
    NameFields fields;
    const bool matched = MatchNamePattern(Pattern(c.pattern, true), c.path, &fields);
    EXPECT_EQ(matched, c.match) << c.pattern << " " << c.path;
    EXPECT_EQ(fields.has, c.fields.has) << c.pattern << " " << c.path;
    EXPECT_EQ(fields.artist, c.fields.artist) << c.path;
    EXPECT_EQ(fields.title, c.fields.title) << c.path;
    EXPECT_EQ(fields.album, c.fields.album) << c.path;
    EXPECT_EQ(fields.comment, c.fields.comment) << c.path;
    EXPECT_EQ(fields.year, c.fields.year) << c.path;
    EXPECT_EQ(fields.track, c.fields.track) << c.path;
  }
}

// A long name with many placeholders that nearly match is settled quickly (no exponential
// search): each (piece, position) is tried once.
TEST(NamePatternText, AHostilePatternEndsQuickly) {
  const NamePattern pattern = Pattern("%t-%a-%l-%c-%*-%*-%*-%*-%*-%*-%*-%*-%*-%*-X", true);
  NameFields fields;
  EXPECT_FALSE(MatchNamePattern(pattern, "/m/" + std::string(250, '-') + ".mp3", &fields));
}

TEST(NamePatternText, MakesFoldersAndFileNames) {
  const struct {
    const char *pattern;
    NameValues values;
    std::vector<std::string> folders;
    const char *file;
  } cases[] = {
      {"%a/%l/%N - %t", {"Foo", "Bar", "Baz", "", 0, 3}, {"Foo", "Baz"}, "03 - Bar.mp3"},
      {"%n %t (%y)", {"Foo", "Bar", "", "", 1999, 12}, {}, "12 Bar (1999).mp3"},
      // No track number (0, 255) and no year give nothing; an empty level is left out.
      {"%a/%l/%N%t%y", {"Foo", "Bar", "", "", 0, 255}, {"Foo"}, "Bar.mp3"},
      {"%a/%t", {"AC/DC", "What?", "", "", 0, 0}, {"ACDC"}, "What.mp3"},
      {"%l/%t", {"", "..", "..", "", 0, 0}, {}, "...mp3"},
      {"%c", {"", "", "", "", 0, 0}, {}, ""},
      {"%N. %t", {"", "", "", "", 0, 0}, {}, ""},
      {"%N. %t", {"", "", "", "", 0, 4}, {}, "04. .mp3"},
      {"%t %%", {"", "100", "", "", 0, 0}, {}, "100 %.mp3"},
      {"%a\\x1b/%t", {"x", "\x1b[2J\t", "", "", 0, 0}, {"xx1b"}, "[2J.mp3"},
  };
  for (const auto &c : cases) {
    const MadeName made = MakeName(Pattern(c.pattern, false), c.values);
    EXPECT_EQ(made.folders, c.folders) << c.pattern;
    EXPECT_EQ(made.file, c.file) << c.pattern;
  }
}

TEST(RetagRules, LetterCase) {
  const struct {
    CaseMode mode;
    const char *text, *cased;
  } cases[] = {
      {CaseMode::kTitle, "the wind of change", "The Wind of Change"},
      {CaseMode::kTitle, "GONE WITH THE WIND", "Gone With the Wind"},
      {CaseMode::kTitle, "a song to sing in", "A Song to Sing In"},  // small words never last
      {CaseMode::kTitle, "live at the USA by AC/DC", "Live at the USA by AC/DC"},
      {CaseMode::kTitle, "ROCKY II THE SEQUEL", "Rocky II the Sequel"},
      {CaseMode::kTitle, "ROCKY (II), PART IV.", "Rocky (II), Part IV."},
      {CaseMode::kTitle, "part xiv of louis XIV", "Part Xiv of Louis XIV"},
      {CaseMode::kTitle, "\xe9t\xe9 \xe0 l'\xc9" "COLE", "\xc9t\xe9 \xc0 L'\xe9" "cole"},  // été à l'ÉCOLE
      {CaseMode::kTitle, "(live) the 2nd take", "(Live) the 2nd Take"},
      {CaseMode::kTitle, "  two  spaces ", "  Two  Spaces "},
      {CaseMode::kUpper, "stra\xdf" "e \xe9t\xe9 \xff", "STRA\xdf" "E \xc9T\xc9 \xff"},
      {CaseMode::kLower, "\xc9T\xc9 AC/DC", "\xe9t\xe9 ac/dc"},
      {CaseMode::kSentence, "THE WIND OF CHANGE. AND MORE", "The wind of change. And more"},
      {CaseMode::kSentence, "the best of ABBA", "The best of ABBA"},
      {CaseMode::kSentence, "- live in PARIS", "- Live in PARIS"},
      {CaseMode::kSpaces, "  a \t b   c  ", "a b c"},
      {CaseMode::kSpaces, "", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(ChangeCase(c.text, c.mode), c.cased) << CaseModeName(c.mode) << ": " << c.text;
  CaseMode mode;
  EXPECT_TRUE(CaseModeOf("sentence", &mode));
  EXPECT_EQ(mode, CaseMode::kSentence);
  EXPECT_FALSE(CaseModeOf("Title", &mode));
}

TEST(RetagRules, FindAndReplace) {
  const struct {
    const char *from, *to;
    bool regex, ignoreCase;
    const char *text, *replaced;
  } cases[] = {
      {"feat.", "ft.", false, false, "A feat. B feat. C", "A ft. B ft. C"},
      {"feat.", "ft.", false, false, "A featx B", "A featx B"},  // plain: the dot is a dot
      {"FEAT", "ft", false, true, "A Feat B feat", "A ft B ft"},
      {"\xc9t\xe9", "Summer", false, true, "\xe9T\xc9 69", "Summer 69"},  // Latin-1 letters fold
      {"aa", "b", false, false, "aaaaa", "bba"},                          // never overlapping
      {"^([^-]+) - (.+)$", "\\2 - \\1", true, false, "Artist - Title", "Title - Artist"},
      {"[0-9]+", "#", true, false, "1 and 22 and 333", "# and # and #"},
      {"^the ", "", true, true, "THE Band", "Band"},
      {"x*", "-", true, false, "abc", "-a-b-c-"},  // empty matches between every byte
      {"(a)|(b)", "[\\1\\2]", true, false, "ab", "[a][b]"},
      {"o", "\\\\", true, false, "foo", "f\\\\"},
      {"\xe9", "e", true, true, "\xc9t\xe9", "ete"},
  };
  for (const auto &c : cases) {
    std::unique_ptr<TextReplacer> replacer;
    ASSERT_TRUE(TextReplacer::Make(c.from, c.to, c.regex, c.ignoreCase, &replacer).ok()) << c.from;
    EXPECT_EQ(replacer->Replace(c.text), c.replaced) << c.from << " in " << c.text;
  }
  std::unique_ptr<TextReplacer> replacer;
  const Status bad = TextReplacer::Make("(", "", true, false, &replacer);
  EXPECT_EQ(bad.code, StatusCode::kBadPattern);
  EXPECT_EQ(bad.text.rfind("invalid regular expression: ", 0), 0u) << bad.text;
  EXPECT_EQ(TextReplacer::Make("(a)", "\\2", true, false, &replacer).text,
            "the replacement names group \\2, which the expression lacks");
  EXPECT_EQ(TextReplacer::Make("", "x", false, false, &replacer).code, StatusCode::kBadPattern);
}

// In another set the rules see characters: a Shift-JIS trail byte that looks like an ASCII
// letter ("ア" is 0x83 0x41) is never a letter, and the bytes of Windows-1251 are Cyrillic
// letters, not those of ISO-8859-1.
TEST(RetagRules, LetterCaseInTheTagsCharacterSet) {
  const struct {
    int charset;
    CaseMode mode;
    const char *text, *cased;
  } cases[] = {
      // кино и ВСЕ: Кино И ВСЕ
      {ID3DB_CHARSET_WINDOWS_1251, CaseMode::kTitle, "\xEA\xE8\xED\xEE \xE8 \xC2\xD1\xC5", "\xCA\xE8\xED\xEE \xC8 \xC2\xD1\xC5"},
      // яё abc: ЯЁ ABC (ÿ and ¸ in ISO-8859-1)
      {ID3DB_CHARSET_WINDOWS_1251, CaseMode::kUpper, "\xFF\xB8 abc", "\xDF\xA8 ABC"},
      {ID3DB_CHARSET_WINDOWS_1251, CaseMode::kLower, "\xDF\xA8 \xC0\xC1", "\xFF\xB8 \xE0\xE1"},
      // ВСЕ МЫ: Все Мы (a whole text in capitals)
      {ID3DB_CHARSET_WINDOWS_1251, CaseMode::kSentence, "\xC2\xD1\xC5 \xCC\xDB", "\xC2\xF1\xE5 \xEC\xFB"},
      // アA: アa; aアａ: AアＡ; アイ love you: アイ Love You; ａｂ LOVE: Ａｂ LOVE
      {ID3DB_CHARSET_SHIFT_JIS, CaseMode::kLower, "\x83\x41\x41", "\x83\x41\x61"},
      {ID3DB_CHARSET_SHIFT_JIS, CaseMode::kUpper, "a\x83\x41\x82\x81", "A\x83\x41\x82\x60"},
      {ID3DB_CHARSET_SHIFT_JIS, CaseMode::kTitle, "\x83\x41\x83\x43 love you", "\x83\x41\x83\x43 Love You"},
      {ID3DB_CHARSET_SHIFT_JIS, CaseMode::kTitle, "\x82\x81\x82\x82 LOVE", "\x82\x60\x82\x82 LOVE"},
      {ID3DB_CHARSET_SHIFT_JIS, CaseMode::kSpaces, " \x83\x41  \x83\x43 ", "\x83\x41 \x83\x43"},
      // σας: ΣΑΣ, the final sigma too
      {ID3DB_CHARSET_ISO_8859_7, CaseMode::kUpper, "\xF3\xE1\xF2", "\xD3\xC1\xD3"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ChangeCase(c.charset, c.text, c.mode), c.cased) << CaseModeName(c.mode) << ": " << c.text;
}

// Over UTF-8 a match is whole characters ("." is one character, not one byte of it) and
// letter case is ignored for Cyrillic letters too.
TEST(RetagRules, FindAndReplaceInUtf8) {
  const struct {
    const char *from, *to;
    bool regex, ignoreCase;
    const char *text, *replaced;
  } cases[] = {
      {".", "x", true, false, "\xD0\x90\xD0\xB1", "xx"},                              // Аб
      {"\xD0\x90.", "-", true, false, "\xD0\x90\xD0\xB1\xD0\xB2", "-\xD0\xB2"},       // А. in Абв
      {"[\xD0\xB0\xD0\xB1]+", "#", true, false, "\xD0\xB2\xD0\xB0\xD0\xB1\xD0\xB2", "\xD0\xB2#\xD0\xB2"},
      {"x*", "-", true, false, "\xD0\xB0\xD0\xB1", "-\xD0\xB0-\xD0\xB1-"},
      {"\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE", "Kino", false, true,                     // кино in КИНО и кино
       "\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E \xD0\xB8 \xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE", "Kino \xD0\xB8 Kino"},
      {"^\xD0\xBA\xD0\xB8(.)", "\\1", true, true, "\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E", "\xD0\x9D\xD0\x9E"},
  };
  for (const auto &c : cases) {
    std::unique_ptr<TextReplacer> replacer;
    ASSERT_TRUE(TextReplacer::Make(c.from, c.to, c.regex, c.ignoreCase, &replacer, true).ok()) << c.from;
    EXPECT_EQ(replacer->Replace(c.text), c.replaced) << c.from << " in " << c.text;
  }
}

TEST(RetagPreview, ChangesFollowTheTagsCharacterSet) {
  // Tags from names into Windows-1251: Кино/Café/01 - Звезда.
  const std::vector<ID3DB_ITEM> named = {
      Item("/m/\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE/Caf\xC3\xA9/01 - \xD0\x97\xD0\xB2\xD0\xB5\xD0\xB7\xD0\xB4\xD0\xB0.mp3"),
  };
  const RetagPreview names = PreviewTagsFromNames(named, Pattern("%a/%l/%n - %t", true), ID3DB_CHARSET_WINDOWS_1251);
  EXPECT_EQ(names.charset, ID3DB_CHARSET_WINDOWS_1251);
  EXPECT_EQ(Shown(names.tracks[0]),
            "title=>\xC7\xE2\xE5\xE7\xE4\xE0 | artist=>\xCA\xE8\xED\xEE | album=>Cafe[characters replaced] | track=0>1");
  // Sixteen "ア" take 32 bytes in Shift-JIS: cut to fifteen, never inside one.
  std::string long_title;
  for (int i = 0; i < 16; ++i) long_title += "\xE3\x82\xA2";
  const RetagPreview cut = PreviewTagsFromNames({Item("/m/A/B/01 - " + long_title + ".mp3")},
                                                Pattern("%a/%l/%n - %t", true), ID3DB_CHARSET_SHIFT_JIS);
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += "\x83\x41";
  EXPECT_EQ(Shown(cut.tracks[0]), "title=>" + fifteen + "[cut to 30 bytes] | artist=>A | album=>B | track=0>1");

  // A replace in Shift-JIS never matches the trail byte of "ア" (0x41, an "A").
  const std::vector<ID3DB_ITEM> tracks = {Item("/m/a.mp3", "\xCA\xE8\xED\xEE", "\x83\x41 A")};
  ReplaceOptions options;
  options.fields = ID3DB_FILL_TITLE;
  options.from = "a";
  options.to = "Z";
  options.ignoreCase = true;
  RetagPreview replaced;
  ASSERT_TRUE(PreviewReplace(tracks, options, &replaced, ID3DB_CHARSET_SHIFT_JIS).ok());
  EXPECT_EQ(Shown(replaced.tracks[0]), "title=\x83\x41 A>\x83\x41 Z");
  options.regex = true;
  options.from = "\xE3\x82\xA2 ";  // "ア "
  options.to = "\xE3\x82\xA4";     // "イ"
  ASSERT_TRUE(PreviewReplace(tracks, options, &replaced, ID3DB_CHARSET_SHIFT_JIS).ok());
  EXPECT_EQ(Shown(replaced.tracks[0]), "title=\x83\x41 A>\x83\x43" "A");
  // In Windows-1251 a replacement the set lacks takes its close form and is marked: и to ł.
  options = ReplaceOptions{};
  options.fields = ID3DB_FILL_ARTIST;
  options.from = "\xD0\xB8";
  options.to = "\xC5\x82";
  ASSERT_TRUE(PreviewReplace(tracks, options, &replaced, ID3DB_CHARSET_WINDOWS_1251).ok());
  EXPECT_EQ(Shown(replaced.tracks[0]), "artist=\xCA\xE8\xED\xEE>\xCAl\xED\xEE[characters replaced]");

  const RetagPreview cased = PreviewCase(tracks, CaseMode::kUpper, ID3DB_FILL_ARTIST, ID3DB_CHARSET_WINDOWS_1251);
  EXPECT_EQ(Shown(cased.tracks[0]), "artist=\xCA\xE8\xED\xEE>\xCA\xC8\xCD\xCE");
  EXPECT_EQ(cased.tracks[0].edit.artist, std::string("\xCA\xC8\xCD\xCE"));
}

TEST(RetagPreview, TagsFromNamesListEachFieldAndMarkWhatCannotBeKept) {
  const std::vector<ID3DB_ITEM> tracks = {
      Item("/m/Foo/Bar/03 - Baz.mp3", "Foo", "old", "Bar", 1),
      Item("/m/Foo/Bar/300 - Baz.mp3", "", "Baz", "", 1),
      Item("/m/Foo/Bar/07 - A title longer than thirty bytes for sure.mp3"),
      Item("/m/Beyonc\xc3\xa9/Halo \xe2\x98\x83/01 - \xc5\x81\xc3\xb3" "d\xc5\xba.mp3"),
      Item("/m/Foo/Bar/no number.mp3", "x", "y"),
  };
  const RetagPreview preview = PreviewTagsFromNames(tracks, Pattern("%a/%l/%n - %t", true));
  ASSERT_EQ(preview.tracks.size(), 5u);
  const char *shown[] = {
      "title=old>Baz | track=1>3",
      "artist=>Foo | album=>Bar | track=1>300[no track number from 0 to 255]",
      "title=>A title longer than thirty byt[cut to 30 bytes] | artist=>Foo | album=>Bar | track=0>7",
      "title=>L\xf3" "dz[characters replaced] | artist=>Beyonc\xe9 | album=>Halo ?[characters replaced] | track=0>1",
      "",
  };
  for (size_t i = 0; i < preview.tracks.size(); ++i) EXPECT_EQ(Shown(preview.tracks[i]), shown[i]) << i;
  EXPECT_FALSE(preview.tracks[4].matched);
  EXPECT_FALSE(preview.tracks[1].edit.track.has_value());  // out of range: not changed
  EXPECT_EQ(preview.tracks[1].edit.album, std::string("Bar"));
  EXPECT_EQ(preview.changed, 4);
  EXPECT_EQ(preview.fields, 12);
  EXPECT_EQ(preview.marked, 4);
  EXPECT_EQ(RetagSummaryText(preview), "4 tracks changed (12 fields), 4 fields marked, 1 path not matched");
}

TEST(RetagPreview, ReplaceAndCaseTouchOnlyTheChosenFields) {
  const std::vector<ID3DB_ITEM> tracks = {
      Item("/m/a.mp3", "THE BAND", "the song", "the album", 1, 2000, "the comment"),
  };
  ReplaceOptions options;
  options.fields = ID3DB_FILL_TITLE | ID3DB_FILL_COMMENT;
  options.from = "the";
  options.to = "\xc3\xbe\xe2\x82\xac";  // þ€: the euro sign is outside ISO-8859-1
  RetagPreview replaced;
  ASSERT_TRUE(PreviewReplace(tracks, options, &replaced).ok());
  EXPECT_EQ(Shown(replaced.tracks[0]),
            "title=the song>\xfe" "EUR song[characters replaced] | comment=the comment>\xfe" "EUR comment[characters replaced]");
  options.from = "(";
  options.regex = true;
  EXPECT_EQ(PreviewReplace(tracks, options, &replaced).code, StatusCode::kBadPattern);

  const RetagPreview cased = PreviewCase(tracks, CaseMode::kTitle, ID3DB_FILL_ARTIST | ID3DB_FILL_ALBUM);
  EXPECT_EQ(Shown(cased.tracks[0]), "artist=THE BAND>The Band | album=the album>The Album");
  EXPECT_EQ(cased.tracks[0].edit.artist, std::string("The Band"));
  EXPECT_FALSE(cased.tracks[0].edit.title.has_value());
  // A replacement longer than the field is cut and marked; a comment holds 28 bytes.
  options = ReplaceOptions{};
  options.from = "comment";
  options.to = std::string(40, 'c');
  ASSERT_TRUE(PreviewReplace(tracks, options, &replaced).ok());
  EXPECT_EQ(Shown(replaced.tracks[0]), "comment=the comment>the " + std::string(24, 'c') + "[cut to 28 bytes]");
}

class RetagStore : public coretest::CoreTest {};

// Applying stores each changed track as an edit (pending, the file untouched), and hands back
// the tracks as they were for one undo step.
TEST_F(RetagStore, ApplyingStoresPendingEditsAndLeavesTheFiles) {
  const std::string a = track("Foo/Bar/01 - one.mp3", {"", "", "", 0});
  const std::string b = track("Foo/Bar/02 - two.mp3", {"Foo", "two", "Bar", 2});
  const std::string c = track("Foo/loose.mp3", {"x", "y", "z", 0});
  const std::string file_a = bytes(a);
  std::vector<ID3DB_ITEM> tracks;
  std::vector<RetagError> missing;
  LoadTracks(db_, {a, b, c, a, path("gone.mp3")}, &tracks, &missing);
  ASSERT_EQ(tracks.size(), 3u);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].status.code, StatusCode::kNotFound);

  const RetagPreview preview = PreviewTagsFromNames(tracks, Pattern("%a/%l/%n - %t", true));
  EXPECT_EQ(preview.changed, 1);  // b already holds its tags, c does not match
  std::vector<ID3DB_ITEM> before;
  const RetagApplied applied = ApplyRetag(db_, preview, &before);
  EXPECT_EQ(applied.stored, 1);
  EXPECT_TRUE(applied.errors.empty());
  ASSERT_EQ(before.size(), 1u);
  EXPECT_STREQ(before[0].file, a.c_str());
  EXPECT_STREQ(before[0].title, "");
  ID3DB_ITEM stored{};
  ASSERT_TRUE(this->stored(a, &stored));
  EXPECT_STREQ(stored.artist, "Foo");
  EXPECT_STREQ(stored.album, "Bar");
  EXPECT_STREQ(stored.title, "one");
  EXPECT_EQ(stored.track, 1);
  EXPECT_EQ(stored.synchronized, 0);
  EXPECT_EQ(bytes(a), file_a);
  ASSERT_TRUE(this->stored(b, &stored));
  EXPECT_EQ(stored.synchronized, 255);

  // A track gone from the database since the preview is an error of its own.
  ASSERT_TRUE(RemoveTrack(db_, a).ok());
  const RetagApplied again = ApplyRetag(db_, preview, nullptr);
  EXPECT_EQ(again.stored, 0);
  ASSERT_EQ(again.errors.size(), 1u);
  EXPECT_EQ(again.errors[0].path, a);
  EXPECT_EQ(again.errors[0].status.code, StatusCode::kNotFound);
}

// Names from tags through a pattern: folders under the base folder when moving, under the
// file's own folder when only renaming; the fixed names read as the default patterns.
TEST_F(RetagStore, MovesFollowAPattern) {
  const std::string file = track("in/song.mp3", {"Foo", "Bar", "Baz", 3});
  const std::string base = dir("out");
  const struct {
    const char *pattern;
    bool move;
    std::string to;
  } cases[] = {
      {"%a/%l/%N - %t", true, base + "/Foo/Baz/03 - Bar.mp3"},
      {"%l/%n %t", false, path("in/Baz/3 Bar.mp3")},
      {"%y%c", false, path("in/song.mp3")},  // an empty name keeps the file's own
  };
  for (const auto &c : cases) {
    MoveOptions options;
    options.rename = true;
    options.move = c.move;
    options.base = base;
    options.pattern = c.pattern;
    std::vector<PlannedMove> plan;
    ASSERT_TRUE(PlanMoves(db_, {MoveSourceOf([&] {
                                  ID3DB_ITEM item{};
                                  EXPECT_TRUE(stored(file, &item));
                                  return item;
                                }())},
                          options, &plan)
                    .ok());
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].to, c.to) << c.pattern;
  }
  MoveOptions options;
  options.rename = true;
  options.pattern = "%q";
  std::vector<PlannedMove> plan;
  EXPECT_EQ(PlanMoves(db_, {}, options, &plan).code, StatusCode::kBadPattern);

  EXPECT_EQ(DefaultMovePattern(options), "%a - %t");
  options.move = true;
  EXPECT_EQ(DefaultMovePattern(options), "%a/%l/%a [%N] %t");
  options.albumFolder = false;
  EXPECT_EQ(DefaultMovePattern(options), "%a/%a - %t");
  options.rename = false;
  EXPECT_EQ(DefaultMovePattern(options), "");
}

}  // namespace
