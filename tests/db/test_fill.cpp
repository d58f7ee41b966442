// Filling ID3v1 fields from ID3v2 texts: the text conversion, the track and year numbers, the
// fill rules and their report, and a fill written into real files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"
#include "id3db_fill.h"
#include "id3v2.h"

namespace {

using namespace dbtest;

// --- text ------------------------------------------------------------------------------------

struct TextCase {
  const char *utf8;
  // The most characters the result may have, not counting the closing zero: 30 for title, artist
  // and album, 28 for the comment.
  size_t width;
  const char *want;  // ISO-8859-1 bytes
  // The exact set of bits expected back, so an extra bit fails the row just as a missing one does.
  int flags;
};

constexpr int kCut = ID3DB_TEXT_CUT;
constexpr int kRep = ID3DB_TEXT_REPLACED;

const TextCase kTexts[] = {
    {"Plain ASCII", 30, "Plain ASCII", 0},
    {"Grüße aus Köln", 30, "Gr\xFC\xDF" "e aus K\xF6ln", 0},  // ß is ISO-8859-1
    {"\u00A0no-break\u00A0", 30, "\xA0no-break\xA0", 0},       // so is the no-break space
    // Letters with marks ISO-8859-1 lacks keep their base letter and the marks it has.
    {"Łódź", 30, "L\xF3" "dz", kRep},
    {"Antonín Dvořák", 30, "Anton\xEDn Dvor\xE1k", kRep},
    {"Őrült Ű", 30, "Or\xFClt U", kRep},
    {"Şarkı Čaj Ğ", 30, "Sarki Caj G", kRep},
    {"Điều Ấ ǖ", 30, "Di\xEAu \xC2 \xFC", kRep},
    {"Ħ ĸ Ŋ ı Ŧ", 30, "H k N i T", kRep},
    // Letters and signs spelled out.
    {"Œuvre œ Ĳ", 30, "OEuvre oe IJ", kRep},
    {"ﬁne ﬂow", 30, "fine flow", kRep},
    {"€5 № 9™", 30, "EUR5 No 9TM", kRep},
    {"“Q” ‘s’ „d” ‚x’ ′", 30, "\"Q\" 's' \"d\" ,x' '", kRep},
    {"a–b—c−d‐e", 30, "a-b-c-d-e", kRep},
    {"wait…", 30, "wait...", kRep},
    {"ＡＢＣ１２３", 30, "ABC123", kRep},
    {"a\u2003b", 30, "a b", kRep},  // an em space
    // Combining marks join the letter before them when ISO-8859-1 has the pair.
    {"e\u0301te\u0301 n\u0303 c\u0327", 30, "\xE9t\xE9 \xF1 \xE7", kRep},
    {"l\u0301 x\u0308", 30, "l x", kRep},              // no ĺ, no x with diaeresis
    {"e\u0323\u0301", 30, "\xE9", kRep},               // dot below dropped, acute joins
    {"e\u0301\u0301", 30, "\xE9", kRep},               // one mark at most
    {"\u0301a", 30, "a", kRep},                        // a mark with no letter before it
    {"a\u200Bb\u200Dc\uFEFFd\u200Fe", 30, "abcde", kRep},  // invisible characters
    // No close form: one "?" for each character.
    {"東京の夜", 30, "????", kRep},
    {"Notes 🎵", 30, "Notes ?", kRep},
    {"Ελλάδα", 30, "??????", kRep},
    // Bytes that are not UTF-8: one "?" for each.
    {"bad\xFF", 30, "bad?", kRep},
    {"\xC0\xAF", 30, "??", kRep},          // overlong "/"
    {"\xED\xA0\x80!", 30, "??" "?!", kRep},  // a surrogate
    {"\xF4\x90\x80\x80", 30, "????", kRep},  // past U+10FFFF
    {"ab\xE2\x80", 30, "ab??", kRep},      // cut short
    // Controls become blanks; the C1 controls are read as Windows-1252.
    {"line1\r\nline2\rline3\nx\ty", 30, "line1 line2 line3 x y", kRep},
    {"It\u0092s \u0080 \u0096 \u0085", 30, "It's EUR - ...", kRep},
    {"\u0081x", 30, "?x", kRep},
    // Blanks at both ends go; what is left is cut to the width.
    {"  padded  ", 30, "padded", 0},
    {"   ", 30, "", 0},
    {"", 30, "", 0},
    {"A Title Of Exactly Thirty Char", 30, "A Title Of Exactly Thirty Char", 0},
    {"A Title Much Longer Than Thirty Characters", 30, "A Title Much Longer Than Thirt", kCut},
    {"A comment of thirty characters", 28, "A comment of thirty characte", kCut},
    {"Twenty-nine characters, then œ", 30, "Twenty-nine characters, then o", kCut | kRep},
    {"Cut right after a word  and more", 30, "Cut right after a word  and mo", kCut},
    // No blank is left at the cut.
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa bc", 30, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa", kCut},
};

// Shows bytes outside printable ASCII by their value, so a failed comparison reads "K<F6>ln"
// instead of printing a byte the terminal may not display.
std::string hex(const std::string &s) {
  std::string out;
  char buf[8];
  // The unsigned type matters: as a negative char, 0xF6 would be printed as FFFFFFF6 and no longer
  // fit the buffer.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "<%02X>", c);
      out += buf;
    }
  }
  return out;
}

TEST(FillText, ToISO88591) {
  for (const TextCase &c : kTexts) {
    SCOPED_TRACE(c.utf8);
    char out[ID3DB_TEXT_SIZE];
    // Filled with something other than zero, so that a missing terminator is not hidden by a
    // buffer that was zero already.
    std::memset(out, 0x5A, sizeof out);
    const int flags = id3db_latin1_text(c.utf8, out, c.width);
    EXPECT_EQ(hex(out), hex(c.want));
    EXPECT_EQ(flags, c.flags);
    EXPECT_LE(std::strlen(out), c.width);
  }
  // A null text acts like an empty one: no flag is set, and the old "x" has to be gone.
  char out[ID3DB_TEXT_SIZE] = "x";
  EXPECT_EQ(id3db_latin1_text(nullptr, out, 30), 0);
  EXPECT_STREQ(out, "");
}

TEST(FillText, TrackNumbers) {
  const struct {
    const char *text;
    // 0 means that the text gives no number, -1 that it holds something unusable; the fill passes
    // over the first and reports the second. A total after the slash is dropped, so "3/12" gives
    // 3. The limit is 255, the largest value of the tag's single track byte. The last row is far
    // too large for a 64-bit integer, so a conversion that wraps around would show.
    int want;
  } cases[] = {
      {"3", 3},      {"03", 3},     {" 3 ", 3},    {"3/12", 3},   {"3 / 12", 3}, {"0003", 3},
      {"255", 255},  {"1", 1},      {"", 0},       {"   ", 0},   {"0", -1},     {"256", -1},
      {"-3", -1},    {"+3", -1},    {"A1", -1},    {"1a", -1},    {"3 of 12", -1}, {"/12", -1},
      {"99999999999999999999999", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(id3db_track_number(c.text), c.want) << c.text;
  EXPECT_EQ(id3db_track_number(nullptr), 0);
}

TEST(FillText, YearNumbers) {
  const struct {
    const char *text;
    // The year needs exactly four digits, followed by the end or a "-": "0999" gives 999 while
    // "999" is refused, and "2004-05-01" gives 2004 while "2004/05/01" gives -1. "0000" is refused
    // as well, which leaves 0 free to mean that there is no year.
    int want;
  } cases[] = {
      {"2004", 2004},      {"2004-05-01", 2004}, {"2004-05-01T10:20:30", 2004},
      {"2004-05", 2004},   {" 1999 ", 1999},     {"0999", 999},
      {"", 0},             {"  ", 0},            {"0000", -1},
      {"04", -1},          {"999", -1},          {"20040", -1},
      {"c. 1990", -1},     {"1990s", -1},        {"05/01/2004", -1},
      {"2004/05/01", -1},  {"2004 AD", -1},      {"-2004", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(id3db_year_number(c.text), c.want) << c.text;
  EXPECT_EQ(id3db_year_number(nullptr), 0);
}

// --- the fill rules --------------------------------------------------------------------------

// The six fields of a track a fill can change.
struct Fields {
  // The tables fill this struct by position. The comment stands before the two numbers here but
  // after them in Texts, so values cannot be copied from one to the other in the same order.
  std::string title, artist, album, comment;
  int year, track;
};

ID3DB_ITEM item_with(const Fields &f) {
  ID3DB_ITEM item = make_track("/music/a.mp3");
  // make_track returns a zeroed record, so copying at most 30 characters leaves a zero behind
  // them.
  std::strncpy(item.title, f.title.c_str(), 30);
  std::strncpy(item.artist, f.artist.c_str(), 30);
  std::strncpy(item.album, f.album.c_str(), 30);
  std::strncpy(item.comment, f.comment.c_str(), 30);
  item.year = static_cast<int16_t>(f.year);
  item.track = static_cast<int16_t>(f.track);
  // 255 says that the record agrees with its file; a fill that changes a field has to turn it into
  // 0.
  item.synchronized = 255;
  // These values are set to something other than 0, so expect_same_rest notices a fill that clears
  // them or forgets to copy them.
  item.bid = 17;
  item.vbr = 255;
  item.length = 245;
  item.bitrate = 128;
  item.header = 0xFFFB9064;
  item.size = 4096;
  return item;
}

struct Texts {
  std::string title, artist, album, year, track, comment;
  // Bits of the fields whose text the ID3v2 reader had to shorten. They are the IDEAL3_ID3V2 bits,
  // not the ID3DB_FILL ones. A shortened text can still fill a field, but a shortened number
  // cannot, since digits may be missing.
  unsigned cut;
};

IDEAL3_ID3V2_TEXT texts_with(const Texts &t) {
  IDEAL3_ID3V2_TEXT out;
  // The copies below stop one byte before the end of each text, so that last byte has to be zero
  // beforehand.
  std::memset(&out, 0, sizeof out);
  out.version = 4;
  std::strncpy(out.title, t.title.c_str(), IDEAL3_ID3V2_TEXT_SIZE - 1);
  std::strncpy(out.artist, t.artist.c_str(), IDEAL3_ID3V2_TEXT_SIZE - 1);
  std::strncpy(out.album, t.album.c_str(), IDEAL3_ID3V2_TEXT_SIZE - 1);
  std::strncpy(out.year, t.year.c_str(), IDEAL3_ID3V2_TEXT_SIZE - 1);
  std::strncpy(out.track, t.track.c_str(), IDEAL3_ID3V2_TEXT_SIZE - 1);
  std::strncpy(out.comment, t.comment.c_str(), IDEAL3_ID3V2_TEXT_SIZE - 1);
  out.cut = t.cut;
  return out;
}

Fields fields_of(const ID3DB_ITEM &item) {
  return {item.title, item.artist, item.album, item.comment, item.year, item.track};
}

// Everything but the six fields and `synchronized` is the same in both records.
void expect_same_rest(const ID3DB_ITEM &a, const ID3DB_ITEM &b) {
  EXPECT_STREQ(a.file, b.file);
  EXPECT_EQ(a.bid, b.bid);
  EXPECT_EQ(a.vbr, b.vbr);
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.bitrate, b.bitrate);
  EXPECT_EQ(a.header, b.header);
  EXPECT_EQ(a.size, b.size);
}

void expect_fields(const ID3DB_ITEM &item, const Fields &want) {
  // Both sides go through hex() so that a failure names the bytes; the two numbers are compared as
  // they are.
  EXPECT_EQ(hex(item.title), hex(want.title));
  EXPECT_EQ(hex(item.artist), hex(want.artist));
  EXPECT_EQ(hex(item.album), hex(want.album));
  EXPECT_EQ(hex(item.comment), hex(want.comment));
  EXPECT_EQ(item.year, want.year);
  EXPECT_EQ(item.track, want.track);
}

// One bit for each field, so a single mask can name several: T | C is the title and the comment.
constexpr int T = ID3DB_FILL_TITLE, AR = ID3DB_FILL_ARTIST, AL = ID3DB_FILL_ALBUM,
              Y = ID3DB_FILL_YEAR, TR = ID3DB_FILL_TRACK, C = ID3DB_FILL_COMMENT;
// kEmpty fills just the fields that have no value yet; kReplace also overwrites those whose value
// differs.
constexpr int kEmpty = ID3DB_FILL_EMPTY, kReplace = ID3DB_FILL_REPLACE;

// Three of these values need work on the way: "Łódź" has letters to replace, the date must become
// 2004 and "3/12" must become 3.
const Texts kFull = {"Łódź", "Artist", "Album", "2004-05-01", "3/12", "Comment", 0};

struct FillCase {
  const char *name;
  Fields before;
  Texts texts;
  int mode;
  Fields after;
  // Masks of field bits expected in the report. cut and replaced cover changed fields whose text
  // was shortened or had characters exchanged. unusable names numbers that would have been taken
  // but could not be read. kept names fields left alone although ID3v2 offers a different value.
  int changed, cut, replaced, unusable, kept;
};

const FillCase kFills[] = {
    {"an empty record takes every field", {"", "", "", "", 0, 0}, kFull, kEmpty,
     {"L\xF3" "dz", "Artist", "Album", "Comment", 2004, 3}, T | AR | AL | Y | TR | C, 0, T, 0, 0},
    {"fields already set are kept, and said to differ",
     {"Old", "Artist", "Old album", "Old", 1999, 7}, kFull, kEmpty,
     {"Old", "Artist", "Old album", "Old", 1999, 7}, 0, 0, 0, 0, T | AL | Y | TR | C},
    {"replace takes every field that differs", {"Old", "Artist", "Old album", "Old", 1999, 7},
     kFull, kReplace, {"L\xF3" "dz", "Artist", "Album", "Comment", 2004, 3}, T | AL | Y | TR | C, 0,
     T, 0, 0},
    {"blanks only count as empty", {"   ", " ", "Album", "", 0, 0},
     {"Title", "Artist", "Album", "", "", "", 0}, kEmpty,
     {"Title", "Artist", "Album", "", 0, 0}, T | AR, 0, 0, 0, 0},
    {"no track number: 0, -1 and 255 count as empty", {"", "", "", "", 0, -1},
     {"", "", "", "", "3/12", "", 0}, kEmpty, {"", "", "", "", 0, 3}, TR, 0, 0, 0, 0},
    {"track 255 counts as empty", {"", "", "", "", 0, 255}, {"", "", "", "", "9", "", 0}, kEmpty,
     {"", "", "", "", 0, 9}, TR, 0, 0, 0, 0},
    {"a year outside 1..9999 counts as empty", {"", "", "", "", -5, 1},
     {"", "", "", "1987", "", "", 0}, kEmpty, {"", "", "", "", 1987, 1}, Y, 0, 0, 0, 0},
    {"an empty ID3v2 text never empties a field", {"Title", "Artist", "Album", "C", 1999, 7},
     {"", "", "", "", "", "", 0}, kReplace, {"Title", "Artist", "Album", "C", 1999, 7}, 0, 0, 0,
     0, 0},
    {"blank ID3v2 texts are empty texts", {"Title", "", "", "", 0, 0},
     {"  ", "   ", "", " ", " ", "", 0}, kReplace, {"Title", "", "", "", 0, 0}, 0, 0, 0, 0, 0},
    {"equal values are no change", {"Artist", "Artist", "Album", "Comment", 2004, 3},
     {"Artist", "Artist", "Album", "2004", "03", "  Comment ", 0}, kReplace,
     {"Artist", "Artist", "Album", "Comment", 2004, 3}, 0, 0, 0, 0, 0},
    {"a value equal once cut is no change (and not reported cut)",
     {"A Title Much Longer Than Thirt", "", "", "", 0, 0},
     {"A Title Much Longer Than Thirty Characters", "", "", "", "", "", 0}, kReplace,
     {"A Title Much Longer Than Thirt", "", "", "", 0, 0}, 0, 0, 0, 0, 0},
    {"long texts are cut; the comment to 28", {"", "", "", "", 0, 0},
     {"A Title Much Longer Than Thirty Characters", "", "", "", "",
      "A comment of thirty characters", 0},
     kEmpty, {"A Title Much Longer Than Thirt", "", "", "A comment of thirty characte", 0, 0},
     T | C, T | C, 0, 0, 0},
    {"a comment of 30 from an ID3v1.0 tag is replaced by its 28",
     {"", "", "", "A comment of thirty characters", 0, 0},
     {"", "", "", "", "", "A comment of thirty characters", 0}, kReplace,
     {"", "", "", "A comment of thirty characte", 0, 0}, C, C, 0, 0, 0},
    {"a text the reader cut counts as cut", {"", "", "", "", 0, 0},
     {"Short", "", "", "", "", "", IDEAL3_ID3V2_TITLE}, kEmpty, {"Short", "", "", "", 0, 0}, T, T,
     0, 0, 0},
    {"unusable track and year are reported where they would be taken", {"", "", "", "", 0, 0},
     {"", "", "", "c. 1990", "A1", "", 0}, kEmpty, {"", "", "", "", 0, 0}, 0, 0, 0, Y | TR, 0},
    {"unusable numbers in fields that are kept are not reported", {"", "", "", "", 1999, 7},
     {"", "", "", "c. 1990", "A1", "", 0}, kEmpty, {"", "", "", "", 1999, 7}, 0, 0, 0, 0, 0},
    {"replace reports unusable numbers and keeps the old ones", {"", "", "", "", 1999, 7},
     {"", "", "", "c. 1990", "0/12", "", 0}, kReplace, {"", "", "", "", 1999, 7}, 0, 0, 0,
     Y | TR, 0},
    {"a number the reader cut is unusable", {"", "", "", "", 0, 0},
     {"", "", "", "2004", "3", "", IDEAL3_ID3V2_TRACK | IDEAL3_ID3V2_YEAR}, kEmpty,
     {"", "", "", "", 0, 0}, 0, 0, 0, Y | TR, 0},
    {"a field filled with replaced characters", {"", "", "Old", "", 0, 0},
     {"東京", "Dvořák", "Album", "", "", "“Hi”", 0}, kEmpty,
     {"??", "Dvor\xE1k", "Old", "\"Hi\"", 0, 0}, T | AR | C, 0, T | AR | C, 0, AL},
};

TEST(Fill, Rules) {
  for (const FillCase &c : kFills) {
    SCOPED_TRACE(c.name);
    const ID3DB_ITEM before = item_with(c.before);
    const IDEAL3_ID3V2_TEXT texts = texts_with(c.texts);
    ID3DB_ITEM after;
    // The pattern makes a field the fill forgot to write stand out; zeros could pass for an empty
    // field.
    std::memset(&after, 0x5A, sizeof after);
    ID3DB_FILL_REPORT report;
    std::memset(&report, 0x5A, sizeof report);
    // The answer is -1 even when no field changes; whether anything was done is told by the
    // report.
    ASSERT_EQ(id3db_fill_from_id3v2(&before, &texts, c.mode, &after, &report), -1);
    expect_fields(after, c.after);
    EXPECT_EQ(report.changed, c.changed);
    EXPECT_EQ(report.cut, c.cut);
    EXPECT_EQ(report.replaced, c.replaced);
    EXPECT_EQ(report.unusable, c.unusable);
    EXPECT_EQ(report.kept, c.kept);
    // A changed record is pending; nothing but the six fields and that flag changes.
    EXPECT_EQ(after.synchronized, c.changed ? 0 : 255);
    expect_same_rest(after, before);
    // Every text stays terminated within its field.
    for (const char *f : {after.title, after.artist, after.album, after.comment})
      EXPECT_NE(std::memchr(f, 0, ID3DB_TEXT_SIZE), nullptr);

    // In place, the same result.
    ID3DB_ITEM same = before;
    // Source and result may be the same record, and the report may be null when the caller does
    // not want it.
    ASSERT_EQ(id3db_fill_from_id3v2(&same, &texts, c.mode, &same, nullptr), -1);
    EXPECT_EQ(fields_of(same).title, fields_of(after).title);
    EXPECT_EQ(same.track, after.track);
    EXPECT_EQ(same.synchronized, after.synchronized);

    // Filling again with the result changes nothing more.
    ID3DB_FILL_REPORT again;
    // The finished record is now the source. Its filled fields equal the converted texts, so even
    // kReplace finds no difference. kept can still have bits in kEmpty mode, which is why only
    // changed is checked.
    ASSERT_EQ(id3db_fill_from_id3v2(&after, &texts, c.mode, &same, &again), -1);
    EXPECT_EQ(again.changed, 0);
  }
}

TEST(Fill, NoTextsChangeNothing) {
  // What the reader gives for a file without an ID3v2 tag: a cleared record.
  IDEAL3_ID3V2_TEXT none;
  std::memset(&none, 0, sizeof none);
  const ID3DB_ITEM before = item_with({"", "", "", "", 0, 0});
  // kReplace is the mode to watch here: it must not take an empty text for a new value.
  for (int mode : {kEmpty, kReplace}) {
    ID3DB_ITEM after;
    ID3DB_FILL_REPORT report;
    ASSERT_EQ(id3db_fill_from_id3v2(&before, &none, mode, &after, &report), -1);
    expect_fields(after, fields_of(before));
    expect_same_rest(after, before);
    EXPECT_EQ(after.synchronized, 255);
    // ORing the five masks gives 0 only when each of them is 0.
    EXPECT_EQ(report.changed | report.cut | report.replaced | report.unusable | report.kept, 0);
  }
}

TEST(Fill, RefusedArgumentsLeaveEverythingAlone) {
  const ID3DB_ITEM before = item_with({"", "", "", "", 0, 0});
  const IDEAL3_ID3V2_TEXT texts = texts_with(kFull);
  ID3DB_ITEM out;
  std::memset(&out, 0x5A, sizeof out);
  ID3DB_FILL_REPORT report;
  std::memset(&report, 0x5A, sizeof report);
  // Each call has one thing wrong: no record, no texts, no place for the result, then two modes
  // that do not exist. A null report is not among them, because it is allowed.
  EXPECT_EQ(id3db_fill_from_id3v2(nullptr, &texts, kEmpty, &out, &report), 0);
  EXPECT_EQ(id3db_fill_from_id3v2(&before, nullptr, kEmpty, &out, &report), 0);
  EXPECT_EQ(id3db_fill_from_id3v2(&before, &texts, kEmpty, nullptr, &report), 0);
  EXPECT_EQ(id3db_fill_from_id3v2(&before, &texts, 2, &out, &report), 0);
  EXPECT_EQ(id3db_fill_from_id3v2(&before, &texts, -1, &out, &report), 0);
  // A second record with the same pattern to compare against, so that even a partly written result
  // is noticed before the refusal.
  ID3DB_ITEM dirty;
  std::memset(&dirty, 0x5A, sizeof dirty);
  EXPECT_EQ(std::memcmp(&out, &dirty, sizeof out), 0);
  // Four bytes of 0x5A read as one int: the report was not even cleared.
  EXPECT_EQ(report.changed, 0x5A5A5A5A);
}

TEST(Fill, ReportCountsAndNames) {
  EXPECT_EQ(id3db_fill_count(0), 0);
  EXPECT_EQ(id3db_fill_count(ID3DB_FILL_ALL), 6);
  EXPECT_EQ(id3db_fill_count(T | C), 2);
  EXPECT_EQ(id3db_fill_count(0x40 | 0x100), 0);  // no field of a fill
  const int bits[] = {T, AR, AL, Y, TR, C};
  const char *names[] = {"title", "artist", "album", "year", "track", "comment"};
  int all = 0;
  // Collecting the bits on the way shows that these six make up the whole of ID3DB_FILL_ALL, so a
  // new field would fail the check below until it is listed here.
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(id3db_fill_field_name(bits[i]), names[i]);
    all |= bits[i];
  }
  EXPECT_EQ(all, ID3DB_FILL_ALL);
  // A name belongs to a single bit; for a mask with several, a caller has to go through the bits
  // one by one.
  EXPECT_STREQ(id3db_fill_field_name(T | AR), "");
  EXPECT_STREQ(id3db_fill_field_name(0), "");
}

// --- a fill written into real files ----------------------------------------------------------

// The 128 bytes of an ID3v1.1 tag, laid out here by their offsets.
std::vector<unsigned char> v1_tag(const std::string &title, const std::string &artist,
                                  const std::string &album, const std::string &year,
                                  const std::string &comment, int track, int genre) {
  // Starts as zeros, so a text shorter than its field is padded the way the tag expects.
  std::vector<unsigned char> b(128, 0);
  auto put = [&b](size_t at, const std::string &s, size_t width) {
    // The fields touch each other: title from 3 to 33, artist to 63, album to 93, year to 97,
    // comment to 125. A text wider than its field would run into the next one. ASSERT_LE needs a
    // function that returns nothing, which this lambda is, and leaves just the lambda.
    ASSERT_LE(s.size(), width);
    std::memcpy(b.data() + at, s.data(), s.size());
  };
  put(0, "TAG", 3);
  put(3, title, 30);
  put(33, artist, 30);
  put(63, album, 30);
  put(93, year, 4);
  put(97, comment, 28);
  // The zero ahead of the track number is the mark of ID3v1.1; in ID3v1.0 both bytes belong to the
  // comment.
  b[125] = 0;
  b[126] = static_cast<unsigned char>(track);
  b[127] = static_cast<unsigned char>(genre);
  return b;
}

struct WriteCase {
  const char *fixture;
  int mode;
  // Tells whether the fixture already ends in an ID3v1 tag, and so whether the save overwrites the
  // last 128 bytes or appends 128 new ones.
  bool had_v1;
  // The six fields as the database holds them after the fill, before the file is written; the same
  // values are expected when the file is read again.
  Fields pending;
  int changed, cut;
  // The whole expected tag, which also covers the genre, a value the fill itself does not handle.
  std::vector<unsigned char> tag;
};

// Built on ScratchTest and not on DatabaseTest, because each case opens a new store of its own.
class FillAndWrite : public ScratchTest {};

TEST_F(FillAndWrite, OnlyTheLast128BytesChange) {
  // The genre is 255 where the fixture had no ID3v1 tag and stays 8 where the old tag had it. A
  // field without ID3v2 text stays blank: the long title case has neither year nor track, so its
  // tag holds zeros there. In the file with both tags, kEmpty fills artist, year and comment and
  // keeps track 2, while kReplace takes all six fields and track 5.
  const WriteCase cases[] = {
      {"id3v2.4-utf8-date.mp3", kEmpty, false,
       {"L\xF3" "dz - \"Noca\"...", "Zbigniew Preisner", "Gr\xFC\xDF" "e aus K\xF6ln",
        "OEuvre No 5", 2004, 3},
       ID3DB_FILL_ALL, 0,
       v1_tag("L\xF3" "dz - \"Noca\"...", "Zbigniew Preisner", "Gr\xFC\xDF" "e aus K\xF6ln", "2004",
              "OEuvre No 5", 3, 255)},
      {"id3v2.3-utf16.mp3", kEmpty, false,
       {"Humoresque", "Anton\xEDn Dvor\xE1k", "Humoresky", "Dvor\xE1k's best", 1894, 3},
       ID3DB_FILL_ALL, 0,
       v1_tag("Humoresque", "Anton\xEDn Dvor\xE1k", "Humoresky", "1894", "Dvor\xE1k's best", 3,
              255)},
      {"id3v2.4-long-title.mp3", kEmpty, false,
       {"A Title Much Longer Than Thirt", "Short Artist", "An Album Of Exactly Thirty Chr",
        "A comment of thirty characte", 0, 0},
       T | AR | AL | C, T | C,
       v1_tag("A Title Much Longer Than Thirt", "Short Artist", "An Album Of Exactly Thirty Chr",
              "", "A comment of thirty characte", 0, 255)},
      {"id3v2.2.mp3", kEmpty, false,
       {"Old Format Title", "Bj\xF6rk Gu\xF0mundsd\xF3ttir", "Version 2.2", "ID3v2.2 comment",
        1997, 11},
       ID3DB_FILL_ALL, 0,
       v1_tag("Old Format Title", "Bj\xF6rk Gu\xF0mundsd\xF3ttir", "Version 2.2", "1997",
              "ID3v2.2 comment", 11, 255)},
      // Both tags: only the empty fields are filled; the genre of the old tag stays.
      {"id3v2.3-and-id3v1.mp3", kEmpty, true,
       {"Old v1 title", "Both Tags Artist", "Old v1 album", "Comment from ID3v2", 1999, 2},
       AR | Y | C, 0,
       v1_tag("Old v1 title", "Both Tags Artist", "Old v1 album", "1999", "Comment from ID3v2", 2,
              8)},
      {"id3v2.3-and-id3v1.mp3", kReplace, true,
       {"Title From ID3v2", "Both Tags Artist", "Album From ID3v2", "Comment from ID3v2", 1999, 5},
       ID3DB_FILL_ALL, 0,
       v1_tag("Title From ID3v2", "Both Tags Artist", "Album From ID3v2", "1999",
              "Comment from ID3v2", 5, 8)},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.mode == kReplace ? " replace" : " empty"));
    // Each case uses the same path; the copy overwrites the file that the case before has changed.
    const std::string file = put(c.fixture, "music/track.mp3");
    const std::vector<unsigned char> original = read_bytes(file);
    const std::string store = path(ID3DB_FILE_NAME);
    // With the same path in each case, a store left over from the last one would bring its record
    // along.
    std::remove(store.c_str());
    ID3DB *db = id3db_open(store.c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db, nullptr);

    // Scan the file, then fill its record and store it as a pending edit.
    ID3DB_ITEM item = make_track(file);
    // The scan has to come first: it puts the values of the old ID3v1 tag into the record, and
    // these decide which fields count as empty.
    ASSERT_EQ(id3db_synchronize(db, ID3DB_READ | ID3DB_STORE, &item), -1);
    IDEAL3_ID3V2_TEXT texts;
    // This reader returns 0 for success, unlike the id3db calls around it, which return -1.
    ASSERT_EQ(IDeal3_read_ID3v2_text(file.c_str(), &texts), 0);
    ID3DB_FILL_REPORT report;
    // Filling in place keeps the path and the stream values of the scan, so the item can be stored
    // as it is.
    ASSERT_EQ(id3db_fill_from_id3v2(&item, &texts, c.mode, &item, &report), -1);
    EXPECT_EQ(report.changed, c.changed);
    EXPECT_EQ(report.cut, c.cut);
    ASSERT_EQ(id3db_synchronize(db, ID3DB_STORE, &item), -1);
    EXPECT_EQ(read_bytes(file), original);  // nothing written yet

    ID3DB_ITEM pending = make_track(file);
    // Loaded by path alone, so the pending values and the flag 0 come from the store and not from
    // the item just filled.
    ASSERT_EQ(id3db_synchronize(db, ID3DB_LOAD, &pending), -1);
    EXPECT_EQ(pending.synchronized, 0);
    expect_fields(pending, c.pending);

    // "Write ID3 Tag": load, write, store.
    ASSERT_EQ(id3db_synchronize(db, ID3DB_LOAD | ID3DB_WRITE | ID3DB_STORE, &pending), -1);
    const std::vector<unsigned char> after = read_bytes(file);
    // The bytes ahead of the tag, which the save must not touch. A file of 5000 bytes with an old
    // tag keeps 4872 and stays at 5000; without one it keeps all 5000 and grows to 5128.
    const size_t kept = original.size() - (c.had_v1 ? 128 : 0);
    ASSERT_EQ(after.size(), kept + 128);
    // The size check above has to come first, because std::equal reads as many bytes from the
    // second file as the first range has.
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + static_cast<long>(kept),
                           after.begin()));
    EXPECT_EQ(std::vector<unsigned char>(after.begin() + static_cast<long>(kept), after.end()),
              c.tag);

    // Read back from the file, the record agrees, and a second fill finds nothing to do.
    ID3DB_ITEM reread = make_track(file);
    // READ without STORE leaves the database alone and shows what the file itself now holds.
    ASSERT_EQ(id3db_synchronize(db, ID3DB_READ, &reread), -1);
    expect_fields(reread, c.pending);
    EXPECT_EQ(reread.synchronized, 255);
    // The texts are still those read before the save. With kReplace they equal the fields after
    // conversion; with kEmpty the fields they could fill are set by now.
    ASSERT_EQ(id3db_fill_from_id3v2(&reread, &texts, c.mode, &reread, &report), -1);
    EXPECT_EQ(report.changed, 0);
    // Closed before the next case deletes the store and opens a new one under the same name.
    id3db_close(db);
  }
}

}  // namespace
