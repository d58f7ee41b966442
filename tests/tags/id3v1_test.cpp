// The ID3v1 tag: reading field by field, writing exact bytes, and the files that must be left
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ideal3.h"
#include "tag_test_util.h"

using namespace tagtest;

namespace {

// Checks the ID3v1 calls by putting known bytes in temporary files and comparing results with
// tables of expected values. The read tests start from a record filled with a marker byte, so both
// missing and unwanted writes show. The write tests build a record and, separately, the 128 bytes
// it should become, then compare these with the end of the file and the bytes before it with the
// original. Failure tests use special files or a FakeIo, and check the return code as well as the
// unchanged record or file.
Bytes audio(size_t n) {
  Bytes b(n);
  // Neighbouring bytes differ by 7 modulo 256, while going from 'T' to 'A' is a step down of 19,
  // so this filler never contains "TAG" by chance, whatever its length.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  return b;
}

// A record with every byte set to 0x5A, to see what a call leaves untouched.
IDEAL3_ID3V1 dirty_tag() {
  IDEAL3_ID3V1 t;
  std::memset(&t, 0x5A, sizeof t);
  return t;
}

// Compares the whole record rather than its texts, so a change behind a text's terminator counts
// too.
bool same(const IDEAL3_ID3V1 &a, const IDEAL3_ID3V1 &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// --- reading ----------------------------------------------------------------------------------

struct ReadCase {
  const char *name;
  std::string title;    // bytes at offset 3, at most 30
  std::string year;     // bytes at offset 93, at most 4
  std::string comment;  // bytes at offset 97, at most 30
  // Byte 125 decides the form: zero makes byte 126 the track number, while any other value in the
  // cases makes both bytes the end of the comment and the expected track -1. They are ints so that
  // characters and numbers up to 255 can be listed alike.
  int b125, b126, b127;
  std::string want_title;
  int want_year;
  // Compared as a C string, so only the part before the first zero byte counts there; the raw
  // bytes are compared separately.
  std::string want_comment;
  int want_track;
  int want_genre;
};

TEST(ID3v1Read, FieldsAsTheTagHoldsThem) {
  const std::string t30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
  // The year cases fix how four bytes become a number: leading blanks or a tab are skipped, one
  // sign is accepted, and digits count up to the first other character. So "19ab" gives 19,
  // "\t+7x" gives 7, and four blanks or "abcd" give 0.
  const ReadCase cases[] = {
      {"track form", "Song", "2003", "Comment of twenty-eight chrs", 0, 7, 17, "Song", 2003,
       "Comment of twenty-eight chrs", 7, 17},
      {"letter at 125: no track", "Song", "2003", "", 'x', 'y', 255, "Song", 2003,
       std::string(28, '\0') + "xy", -1, 255},
      {"30-character comment", "", "", "abcdefghijklmnopqrstuvwxyz1234", '3', '4', 0, "", 0,
       "abcdefghijklmnopqrstuvwxyz1234", -1, 0},
      {"full-width title has no terminator", t30, "1999", "", 0, 0, 0, t30, 1999, "", 0, 0},
      {"trailing blanks are kept", "Blank padded" + std::string(18, ' '), "    ", "", 0, 255, 1,
       "Blank padded" + std::string(18, ' '), 0, "", 255, 1},
      {"year 19 then letters", "", "19ab", "", 0, 1, 2, "", 19, "", 1, 2},
      {"year with leading blank and sign", "", " -12", "", 0, 1, 2, "", -12, "", 1, 2},
      {"year with tab and plus", "", "\t+7x", "", 0, 1, 2, "", 7, "", 1, 2},
      {"year of letters", "", "abcd", "", 0, 1, 2, "", 0, "", 1, 2},
      {"year 0999", "", "0999", "", 0, 1, 2, "", 999, "", 1, 2},
  };
  TempDir dir;
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = audio(300);
    Bytes tag = tag_block();
    put(tag, 3, c.title);
    put(tag, 93, c.year);
    put(tag, 97, c.comment);
    tag[125] = static_cast<unsigned char>(c.b125);
    tag[126] = static_cast<unsigned char>(c.b126);
    tag[127] = static_cast<unsigned char>(c.b127);
    // Putting the block at the current size appends it: the tag takes bytes 300 to 427, the last
    // 128 of the file, which is where the reader looks.
    put(file, file.size(), tag);
    const std::string path = dir.file("t.mp3");
    ASSERT_TRUE(write_bytes(path, file));

    // Starting dirty proves that the call sets every field checked below. With a zeroed record, a
    // forgotten terminator or an unset field could pass unnoticed.
    IDEAL3_ID3V1 t = dirty_tag();
    ASSERT_EQ(IDeal3_read_ID3v1(path.c_str(), &t), 0);
    EXPECT_EQ(std::string(t.title), c.want_title);
    EXPECT_EQ(t.year, c.want_year);
    EXPECT_EQ(std::string(t.comment), c.want_comment.c_str());
    // The comment field holds the tag's 30 bytes as they are.
    EXPECT_EQ(0, std::memcmp(t.comment, tag.data() + 97, 30));
    // The field is one byte wider than the tag's 30, and this extra byte must end the text when
    // all 30 are used.
    EXPECT_EQ(t.comment[30], '\0');
    EXPECT_EQ(t.track, c.want_track);
    EXPECT_EQ(t.genre, c.want_genre);
    EXPECT_EQ(std::string(t.artist), "");
    EXPECT_EQ(t.artist[30], '\0');
  }
}

TEST(ID3v1Read, ArtistAndAlbumStopAtTheirFieldEnds) {
  // Every text field full: no terminator anywhere in bytes 3..126.
  TempDir dir;
  // The file is nothing but a tag, the smallest size that can be read. Title and comment keep the
  // 'z' filling, and so do bytes 125 to 127, which gives track -1 and genre 'z'.
  Bytes tag(128, 'z');
  put(tag, 0, std::string("TAG"));
  // Artist and album get letters of their own, so a text that ran on into the next field would end
  // in the wrong letter.
  put(tag, 33, std::string(30, 'r'));
  put(tag, 63, std::string(30, 'l'));
  put(tag, 93, std::string("2020"));
  const std::string path = dir.file("full.mp3");
  ASSERT_TRUE(write_bytes(path, tag));
  IDEAL3_ID3V1 t = dirty_tag();
  ASSERT_EQ(IDeal3_read_ID3v1(path.c_str(), &t), 0);
  EXPECT_EQ(std::string(t.title), std::string(30, 'z'));
  EXPECT_EQ(std::string(t.artist), std::string(30, 'r'));
  EXPECT_EQ(std::string(t.album), std::string(30, 'l'));
  EXPECT_EQ(std::string(t.comment), std::string(30, 'z'));
  EXPECT_EQ(t.year, 2020);
  EXPECT_EQ(t.track, -1);
  EXPECT_EQ(t.genre, 'z');
}

// Fewer than 128 bytes gives -2, even if they begin with "TAG"; enough bytes but no tag at the end
// gives 1; a tag gives 0. Only the result 1 clears the record, so a caller can't rely on its
// contents after -2.
TEST(ID3v1Read, ResultsForEachKindOfFile) {
  TempDir dir;
  struct Case {
    const char *name;
    Bytes content;
    int want;
    bool cleared;  // the record is zeroed (else left as it was)
  };
  Bytes tagged = audio(10);
  put(tagged, 10, tag_block());
  const Case cases[] = {
      {"empty", {}, -2, false},
      {"one byte", {'T'}, -2, false},
      {"three bytes TAG", {'T', 'A', 'G'}, -2, false},
      {"127 bytes", audio(127), -2, false},
      {"128 bytes without TAG", audio(128), 1, true},
      {"tag in the middle only",
       [] {
         // The tag is followed by 128 other bytes, so the last 128 hold none. Searching the file
         // for "TAG" instead of looking at its end would fail here.
         Bytes b = tag_block();
         put(b, 128, audio(128));
         return b;
       }(),
       1, true},
      {"tagged", tagged, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("f.mp3");
    ASSERT_TRUE(write_bytes(path, c.content));
    // Without a record the call only tells whether there is a tag.
    EXPECT_EQ(IDeal3_read_ID3v1(path.c_str(), nullptr), c.want);
    IDEAL3_ID3V1 t = dirty_tag();
    EXPECT_EQ(IDeal3_read_ID3v1(path.c_str(), &t), c.want);
    if (c.want != 0) {
      EXPECT_TRUE(same(t, c.cleared ? blank_tag() : dirty_tag()));
    }
  }
}

TEST(ID3v1Read, FilesThatCannotBeOpenedLeaveTheRecordAlone) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("folder.mp3").c_str(), 0755), 0);
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
  // that opened it in the plain way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(dir.file("pipe.mp3").c_str(), 0644), 0);
  for (const std::string &path :
       {dir.file("missing.mp3"), dir.file("folder.mp3"), dir.file("pipe.mp3")}) {
    SCOPED_TRACE(path);
    IDEAL3_ID3V1 t = dirty_tag();
    EXPECT_EQ(IDeal3_read_ID3v1(path.c_str(), &t), -1);
    EXPECT_TRUE(same(t, dirty_tag()));
  }
  // A null path is reported like a file that can't be opened, even when there is no record to
  // fill.
  EXPECT_EQ(IDeal3_read_ID3v1(nullptr, nullptr), -1);
}

TEST(ID3v1Read, UnreadableFiles) {
  TempDir dir;
  Bytes file = audio(1000);
  put(file, 1000, tag_block());
  const std::string path = dir.file("f.mp3");
  ASSERT_TRUE(write_bytes(path, file));
  {
    // Permissions stop no one when the tests run as root: the open is failed instead.
    FakeIo io;
    io.fail_open_errno = EACCES;
    IDEAL3_ID3V1 t = dirty_tag();
    EXPECT_EQ(IDeal3_read_ID3v1(path.c_str(), &t), -1);
    EXPECT_TRUE(same(t, dirty_tag()));
  }
  {
    FakeIo io;
    io.fail_pread_at = 1000;  // the last 128 bytes
    IDEAL3_ID3V1 t = dirty_tag();
    // A failed read has its own code, so it is confused neither with a failed open (-1) nor with a
    // file that has no tag (1).
    EXPECT_EQ(IDeal3_read_ID3v1(path.c_str(), &t), -3);
    EXPECT_TRUE(same(t, dirty_tag()));
  }
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(IDeal3_read_ID3v1(path.c_str(), nullptr), -1);
  }
}

// --- writing ----------------------------------------------------------------------------------

struct WriteCase {
  const char *name;
  IDEAL3_ID3V1 tag;
  // Form 1 writes a zero at byte 125 and the track at 126, leaving 28 bytes for the comment. Forms
  // 0 and 2, as used in the cases, give the comment all 30 bytes and drop the track.
  int form;
  Bytes want;  // the 128 bytes written
};

// Copies the texts without a length check or terminator: each must fit its field, and the zero
// after it comes from the blank record. The cases pass at most 30 characters.
IDEAL3_ID3V1 make_tag(const std::string &title, const std::string &artist, const std::string &album,
                      int year, const std::string &comment, int track, int genre) {
  IDEAL3_ID3V1 t = blank_tag();
  std::memcpy(t.title, title.data(), title.size());
  std::memcpy(t.artist, artist.data(), artist.size());
  std::memcpy(t.album, album.data(), album.size());
  std::memcpy(t.comment, comment.data(), comment.size());
  // The test values fit these 16-bit fields, such as 300 for a track or 0x1FF for a genre, so
  // cutting them down to one byte is left to the call under test.
  t.year = static_cast<int16_t>(year);
  t.track = static_cast<int16_t>(track);
  t.genre = static_cast<uint16_t>(genre);
  return t;
}

// Lays out the expected block from the field offsets without using the library's renderer, so an
// error there can't hide in both sides of a comparison. An empty year or text leaves the bytes of
// the starting block.
Bytes block_of(const std::string &title, const std::string &artist, const std::string &album,
               const Bytes &year, const std::string &comment, int b125, int b126, int b127) {
  Bytes b = tag_block();
  put(b, 3, title);
  put(b, 33, artist);
  put(b, 63, album);
  put(b, 93, year);
  put(b, 97, comment);
  // Set after the comment, so these replace its last two characters when it has 30. That is why
  // the form 0 case passes '3' and '4' again, the end of its own comment.
  b[125] = static_cast<unsigned char>(b125);
  b[126] = static_cast<unsigned char>(b126);
  b[127] = static_cast<unsigned char>(b127);
  return b;
}

TEST(ID3v1Write, ExactBytes) {
  const std::string c30 = "abcdefghijklmnopqrstuvwxyz1234";
  const std::string t30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  // Years 1 to 9999 are written as left-aligned digits with zeros behind them, so 999 becomes '9'
  // '9' '9' 0; 0, 10000 and -5 leave four zeros. Track and genre keep their low byte: 300 - 256 =
  // 44, -1 becomes 255, and 0x1FF becomes 255.
  const WriteCase cases[] = {
      {"form 1", make_tag("Title", "Artist", "Album", 2003, "Note", 7, 17), 1,
       block_of("Title", "Artist", "Album", {'2', '0', '0', '3'}, "Note", 0, 7, 17)},
      {"year 999 then a zero byte", make_tag("", "", "", 999, "", 1, 0), 1,
       block_of("", "", "", {'9', '9', '9', 0}, "", 0, 1, 0)},
      {"year 1", make_tag("", "", "", 1, "", 1, 0), 1,
       block_of("", "", "", {'1', 0, 0, 0}, "", 0, 1, 0)},
      {"year 0 leaves zeros", make_tag("", "", "", 0, "", 1, 0), 1,
       block_of("", "", "", {0, 0, 0, 0}, "", 0, 1, 0)},
      {"year 10000 leaves zeros", make_tag("", "", "", 10000, "", 1, 0), 1,
       block_of("", "", "", {0, 0, 0, 0}, "", 0, 1, 0)},
      {"negative year leaves zeros", make_tag("", "", "", -5, "", 1, 0), 1,
       block_of("", "", "", {0, 0, 0, 0}, "", 0, 1, 0)},
      {"30-character title, no terminator", make_tag(t30, t30, t30, 0, "", 2, 0), 1,
       block_of(t30, t30, t30, {}, "", 0, 2, 0)},
      {"form 1 keeps 28 comment characters", make_tag("", "", "", 0, c30, 3, 0), 1,
       block_of("", "", "", {}, c30.substr(0, 28), 0, 3, 0)},
      {"track -1 becomes 255", make_tag("", "", "", 0, "", -1, 0), 1,
       block_of("", "", "", {}, "", 0, 255, 0)},
      {"track 300 keeps its low byte", make_tag("", "", "", 0, "", 300, 0), 1,
       block_of("", "", "", {}, "", 0, 44, 0)},
      {"genre keeps its low byte", make_tag("", "", "", 0, "", 0, 0x1FF), 1,
       block_of("", "", "", {}, "", 0, 0, 255)},
      {"form 0: 30-character comment, no track", make_tag("", "", "", 0, c30, 9, 5), 0,
       block_of("", "", "", {}, c30, '3', '4', 5)},
      {"form 2: short comment, zero padded", make_tag("", "", "", 0, "hi", 9, 5), 2,
       block_of("", "", "", {}, "hi", 0, 0, 5)},
  };
  TempDir dir;
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("w.mp3");
    const Bytes before = audio(500);
    ASSERT_TRUE(write_bytes(path, before));
    ASSERT_EQ(IDeal3_write_ID3v1(path.c_str(), &c.tag, c.form), 0);
    const Bytes after = read_bytes(path);
    // 500 bytes of audio plus the appended tag of 128.
    ASSERT_EQ(after.size(), 628u);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 500), before);
    EXPECT_EQ(Bytes(after.begin() + 500, after.end()), c.want);
    unsigned char rendered[128];
    // Rendering into memory must give the same bytes as saving, so the two calls can't drift
    // apart.
    IDeal3_render_ID3v1(&c.tag, c.form, rendered);
    EXPECT_EQ(Bytes(rendered, rendered + 128), c.want);
  }
}

TEST(ID3v1Write, TextsWithoutTerminatorAreCutAtTheirWidth) {
  // A record whose text fields hold 31 characters and no terminator.
  IDEAL3_ID3V1 t;
  std::memset(&t, 'q', sizeof t);
  // The numbers are set after the fill, which would otherwise overwrite them as well.
  t.year = 1984;
  t.track = 4;
  t.genre = 8;
  unsigned char out[128];
  IDeal3_render_ID3v1(&t, 1, out);
  EXPECT_EQ(Bytes(out, out + 128),
            block_of(std::string(30, 'q'), std::string(30, 'q'), std::string(30, 'q'),
                     {'1', '9', '8', '4'}, std::string(28, 'q'), 0, 4, 8));
}

TEST(ID3v1Write, ReplacesAnOldTagAndAppendsOtherwise) {
  TempDir dir;
  const std::string path = dir.file("w.mp3");
  const Bytes body = audio(1000);
  // The old texts are longer than the new ones and its comment fills the field, so any byte that
  // was merged instead of replaced would show.
  Bytes old_tag = block_of("Old title that is long", "Old artist", "Old album",
                           {'1', '9', '7', '0'}, "old comment with thirty chars!", 'x', 'y', 99);
  Bytes file = body;
  put(file, body.size(), old_tag);
  ASSERT_TRUE(write_bytes(path, file));

  // Nothing of the old tag survives: every byte comes from the record.
  const IDEAL3_ID3V1 t = make_tag("New", "", "", 0, "", 5, 1);
  ASSERT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, 1), 0);
  Bytes after = read_bytes(path);
  // 1000 + 128: the new tag took the old one's place. Appending a second one would give 1256.
  ASSERT_EQ(after.size(), 1128u);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 1000), body);
  EXPECT_EQ(Bytes(after.begin() + 1000, after.end()), block_of("New", "", "", {}, "", 0, 5, 1));

  // Saving again changes nothing.
  ASSERT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, 1), 0);
  EXPECT_EQ(read_bytes(path), after);

  // Read back gives the record that was written.
  IDEAL3_ID3V1 back = dirty_tag();
  ASSERT_EQ(IDeal3_read_ID3v1(path.c_str(), &back), 0);
  EXPECT_STREQ(back.title, "New");
  EXPECT_STREQ(back.artist, "");
  EXPECT_STREQ(back.album, "");
  EXPECT_STREQ(back.comment, "");
  EXPECT_EQ(back.year, 0);
  EXPECT_EQ(back.track, 5);
  EXPECT_EQ(back.genre, 1);

  // Exactly 128 bytes without a tag: the tag is appended.
  const std::string p128 = dir.file("128.mp3");
  // The smallest file that accepts a tag. Its last 128 bytes are the whole file, so a writer that
  // skipped the check for "TAG" would overwrite all of the audio.
  ASSERT_TRUE(write_bytes(p128, audio(128)));
  ASSERT_EQ(IDeal3_write_ID3v1(p128.c_str(), &t, 1), 0);
  after = read_bytes(p128);
  ASSERT_EQ(after.size(), 256u);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 128), audio(128));
}

TEST(ID3v1Write, ThirtyCharacterFieldsRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("r.mp3");
  ASSERT_TRUE(write_bytes(path, audio(200)));
  const std::string s30 = "123456789012345678901234567890";
  // The upper limits: 9999 is the highest year with four digits, and 147 is the last slot of the
  // genre table. The track doesn't survive form 0, so 0 goes in and -1 comes back.
  const IDEAL3_ID3V1 t = make_tag(s30, s30, s30, 9999, s30, 0, 147);
  ASSERT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, 0), 0);
  IDEAL3_ID3V1 back = dirty_tag();
  ASSERT_EQ(IDeal3_read_ID3v1(path.c_str(), &back), 0);
  EXPECT_EQ(std::string(back.title), s30);
  EXPECT_EQ(std::string(back.artist), s30);
  EXPECT_EQ(std::string(back.album), s30);
  EXPECT_EQ(std::string(back.comment), s30);
  EXPECT_EQ(back.year, 9999);
  EXPECT_EQ(back.track, -1);  // byte 125 is '9' in form 0
  EXPECT_EQ(back.genre, 147);
}

TEST(ID3v1Write, FailuresLeaveTheFileAsItWas) {
  TempDir dir;
  const IDEAL3_ID3V1 t = make_tag("T", "A", "L", 2000, "C", 1, 2);
  Bytes tagged = audio(700);
  put(tagged, 700, block_of("Old", "", "", {}, "", 0, 1, 1));
  struct Case {
    const char *name;
    Bytes content;
    int want;
  };
  // Writing has the same lower limit as reading: below 128 bytes the call returns -2 and adds no
  // tag, even to an empty file.
  const Case short_files[] = {
      {"empty", {}, -2},
      {"two bytes", audio(2), -2},
      {"127 bytes", audio(127), -2},
  };
  for (const Case &c : short_files) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("s.mp3");
    ASSERT_TRUE(write_bytes(path, c.content));
    EXPECT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, 1), c.want);
    EXPECT_EQ(read_bytes(path), c.content);
  }

  // Never creates a file; refuses folders and pipes.
  EXPECT_EQ(IDeal3_write_ID3v1(dir.file("missing.mp3").c_str(), &t, 1), -1);
  EXPECT_NE(::access(dir.file("missing.mp3").c_str(), F_OK), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.mp3").c_str(), 0755), 0);
  EXPECT_EQ(IDeal3_write_ID3v1(dir.file("folder.mp3").c_str(), &t, 1), -1);
  ASSERT_EQ(::mkfifo(dir.file("pipe.mp3").c_str(), 0644), 0);
  EXPECT_EQ(IDeal3_write_ID3v1(dir.file("pipe.mp3").c_str(), &t, 1), -1);

  const std::string path = dir.file("w.mp3");
  ASSERT_TRUE(write_bytes(path, tagged));
  // A missing record gives -4, the code also used for a failed write, and the old tag stays.
  EXPECT_EQ(IDeal3_write_ID3v1(path.c_str(), nullptr, 1), -4);
  EXPECT_EQ(read_bytes(path), tagged);

  // A read-only file: the mode stops everyone but root, so the open is also failed by hand.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, 1), -1);
    EXPECT_EQ(read_bytes(path), tagged);
    // The next blocks use the same file. Without write permission the failed read below would
    // never be reached, and the result would be -1 instead of -3.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  }
  {
    FakeIo io;
    io.fail_open_errno = EROFS;
    EXPECT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, 1), -1);
    EXPECT_EQ(read_bytes(path), tagged);
  }
  {
    FakeIo io;
    // The file has 828 bytes, so its last 128 start here.
    io.fail_pread_at = 700;
    EXPECT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, 1), -3);
    // Whether to replace or append depends on those bytes, so nothing may be written once reading
    // them has failed.
    EXPECT_EQ(io.pwrites, 0);
    EXPECT_EQ(read_bytes(path), tagged);
  }
}

TEST(ID3v1Write, AFailedWriteIsUndone) {
  TempDir dir;
  const IDEAL3_ID3V1 t = make_tag("New title", "New artist", "", 0, "", 1, 2);
  Bytes untagged = audio(900);
  // 772 + 128 makes 900 bytes, the size of the untagged file, but here the write starts at 772,
  // over the old tag, and not at the end.
  Bytes tagged = audio(772);
  put(tagged, 772, block_of("Old", "Old", "Old", {'1', '9', '9', '0'}, "old", 0, 9, 9));
  struct Case {
    const char *name;
    const Bytes *content;
    // The short call stores part of the new tag before the failing one, so there is something to
    // undo. The failures are limited in number because putting an old tag back needs a write that
    // works.
    int short_calls, failing_calls;
  };
  const Case cases[] = {
      {"append: write fails", &untagged, 0, 1},
      {"append: write stops half way", &untagged, 1, 1},
      {"replace: write fails", &tagged, 0, 1},
      {"replace: write stops half way", &tagged, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("w.mp3");
    ASSERT_TRUE(write_bytes(path, *c.content));
    {
      FakeIo io;
      io.short_pwrite_calls = c.short_calls;
      io.failing_pwrite_calls = c.failing_calls;
      EXPECT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, 1), -4);
    }
    // Appending must leave no extra bytes, and replacing must bring back the complete old tag.
    EXPECT_EQ(read_bytes(path), *c.content);
  }
}

// --- the genre table --------------------------------------------------------------------------

TEST(ID3v1Genres, NamesAndSlots) {
  // Fixes the table's memory layout, 4736 bytes in all, so adding a genre or changing the slot
  // width stops the build.
  static_assert(sizeof IDeal3_ID3v1_genre_array == 148 * 32, "148 slots of 32 bytes");
  const struct {
    int number;
    const char *name;
  } cases[] = {
      {0, "Blues"},          {7, "Hip-Hop"},       {17, "Rock"},
      {40, "AlternRock"},    {67, "Psychadelic"},  {79, "Hard Rock"},
      {80, "Folk"},          {85, "Bebob"},        {93, "Psychedelic Rock"},
      {118, "Rhytmic Soul"}, {127, "Drum & Bass"}, {147, "Synthpop"},
  };
  // Names are compared letter by letter, so changing the spelling of a listed one fails the test.
  for (const auto &c : cases) EXPECT_STREQ(IDeal3_ID3v1_genre_array[c.number], c.name) << c.number;
  for (int i = 0; i < IDEAL3_GENRE_COUNT; ++i) {
    const char *slot = IDeal3_ID3v1_genre_array[i];
    // The limit keeps the count inside this slot even if the name has no terminator.
    const size_t n = strnlen(slot, 32);
    EXPECT_GT(n, 0u) << i;
    ASSERT_LT(n, 32u) << i;
    // The rest of the slot must be zero too: for "Rock", with n = 4, these are bytes 4 to 31.
    for (size_t k = n; k < 32; ++k) EXPECT_EQ(slot[k], '\0') << i;
  }
}

}  // namespace
