// The ID3v2 text reader: the texts of real tags in every version and encoding, the files that
// have none, damaged tags, failures, and that reading never changes a file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "id3v2.h"
#include "ideal3.h"
#include "tag_test_util.h"

using namespace tagtest;

namespace {

std::string fixture(const char *name) { return std::string(TV_TAGS_FIXTURES) + "/" + name; }

// A record with every byte set to 0x5A, to see what a call leaves untouched.
IDEAL3_ID3V2_TEXT dirty_texts() {
  IDEAL3_ID3V2_TEXT t;
  std::memset(&t, 0x5A, sizeof t);
  return t;
}

bool same(const IDEAL3_ID3V2_TEXT &a, const IDEAL3_ID3V2_TEXT &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool all_zero(const IDEAL3_ID3V2_TEXT &t) {
  IDEAL3_ID3V2_TEXT zero;
  std::memset(&zero, 0, sizeof zero);
  return same(t, zero);
}

// --- the fixtures -----------------------------------------------------------------------------

struct FixtureTexts {
  const char *file;
  int result;
  int version;
  const char *title, *artist, *album, *year, *track, *comment;
};

const FixtureTexts kFixtureTexts[] = {
    {"id3v2.3-utf16.mp3", 0, 3, "Humoresque", "Antonín Dvořák", "Humoresky", "1894", "3/12",
     "Dvořák’s best"},
    {"id3v2.4-utf8-date.mp3", 0, 4, "Łódź – “Nocą”…", "Zbigniew Preisner", "Grüße aus Köln",
     "2004-05-01", "03", "Œuvre № 5"},
    {"id3v2.4-long-title.mp3", 0, 4, "A Title Much Longer Than Thirty Characters In Total",
     "Short Artist", "An Album Of Exactly Thirty Chr", "", "", "A comment of thirty characters"},
    {"id3v2.3-utf16be-cjk.mp3", 0, 3, "東京の夜", "Sigur Rós", "Notes 🎵", "", "", ""},
    {"id3v2.3-and-id3v1.mp3", 0, 3, "Title From ID3v2", "Both Tags Artist", "Album From ID3v2",
     "1999", "5", "Comment from ID3v2"},
    {"id3v2.2.mp3", 0, 2, "Old Format Title", "Björk Guðmundsdóttir", "Version 2.2", "1997",
     "11/14", "ID3v2.2 comment"},
    // The comment with an empty description, not the "iTunNORM" numbers before it.
    {"id3v2.3-itunes-comments.mp3", 0, 3, "Two Comments", "", "", "", "", "The user's comment"},
    // A tag that holds only a picture: present, with no text.
    {"id3v2-with-picture.mp3", 0, 3, "", "", "", "", "", ""},
    {"no-tags.mp3", 1, 0, "", "", "", "", "", ""},
    // An ID3v1 tag is no ID3v2 tag.
    {"xing-vbr-id3v1.mp3", 1, 0, "", "", "", "", "", ""},
};

TEST(ID3v2Fixtures, TextsOfEveryVersionAndEncoding) {
  for (const FixtureTexts &c : kFixtureTexts) {
    SCOPED_TRACE(c.file);
    IDEAL3_ID3V2_TEXT t = dirty_texts();
    ASSERT_EQ(IDeal3_read_ID3v2_text(fixture(c.file).c_str(), &t), c.result);
    EXPECT_EQ(t.version, c.version);
    EXPECT_STREQ(t.title, c.title);
    EXPECT_STREQ(t.artist, c.artist);
    EXPECT_STREQ(t.album, c.album);
    EXPECT_STREQ(t.year, c.year);
    EXPECT_STREQ(t.track, c.track);
    EXPECT_STREQ(t.comment, c.comment);
    EXPECT_EQ(t.cut, 0u);
    if (c.result == 1) {
      EXPECT_TRUE(all_zero(t));
    }
    // Without a record the call only tells whether there is a tag.
    EXPECT_EQ(IDeal3_read_ID3v2_text(fixture(c.file).c_str(), nullptr), c.result);
  }
}

TEST(ID3v2Fixtures, AreRealStreamsBehindTheirTags) {
  for (const char *file : {"id3v2.3-utf16.mp3", "id3v2.4-utf8-date.mp3", "id3v2.4-long-title.mp3",
                           "id3v2.3-utf16be-cjk.mp3", "id3v2.3-and-id3v1.mp3", "id3v2.2.mp3",
                           "id3v2.3-itunes-comments.mp3", "no-tags.mp3"}) {
    SCOPED_TRACE(file);
    IDEAL3_MPEG_INFO info;
    ASSERT_EQ(IDeal3_read_MPEG_info(fixture(file).c_str(), &info, 0), 0);
    EXPECT_EQ(info.bitrate, 8);  // MPEG-2.5 Layer III, 8 kHz mono, as lame was asked
    EXPECT_EQ(info.header & 0xFFFEFC00u, 0xFFE21800u);
  }
  IDEAL3_ID3V1 v1;
  ASSERT_EQ(IDeal3_read_ID3v1(fixture("id3v2.3-and-id3v1.mp3").c_str(), &v1), 0);
  EXPECT_STREQ(v1.title, "Old v1 title");
  EXPECT_STREQ(v1.artist, "");
  EXPECT_STREQ(v1.album, "Old v1 album");
  EXPECT_EQ(v1.year, 0);
  EXPECT_EQ(v1.track, 2);
  EXPECT_EQ(v1.genre, 8);
}

TEST(ID3v2Fixtures, ReadingChangesNoFile) {
  TempDir dir;
  for (const FixtureTexts &c : kFixtureTexts) {
    SCOPED_TRACE(c.file);
    const Bytes original = read_bytes(fixture(c.file));
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(write_bytes(path, original));
    struct stat before, after;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    IDEAL3_ID3V2_TEXT t;
    ASSERT_EQ(IDeal3_read_ID3v2_text(path.c_str(), &t), c.result);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(read_bytes(path), original);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  // A file that may not be written is read all the same.
  const std::string locked = dir.file("locked.mp3");
  ASSERT_TRUE(write_bytes(locked, read_bytes(fixture("id3v2.2.mp3"))));
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  IDEAL3_ID3V2_TEXT t;
  EXPECT_EQ(IDeal3_read_ID3v2_text(locked.c_str(), &t), 0);
  EXPECT_STREQ(t.title, "Old Format Title");
}

// --- tags made here ---------------------------------------------------------------------------

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A frame of ID3v2.3 (plain size) or 2.4 (synchsafe size), no flags.
Bytes frame(unsigned char major, const char *id, const Bytes &body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  Bytes size = major == 4 ? Bytes{static_cast<unsigned char>(n >> 21 & 127),
                                  static_cast<unsigned char>(n >> 14 & 127),
                                  static_cast<unsigned char>(n >> 7 & 127),
                                  static_cast<unsigned char>(n & 127)}
                          : be32(n);
  return cat({bytes(id), size, {0, 0}, body});
}

// A text frame body: the encoding byte, then the bytes.
Bytes text(unsigned char encoding, const std::string &value) {
  return cat({{encoding}, bytes(value)});
}

Bytes comment(const std::string &description, const std::string &value) {
  return cat({{0}, bytes("eng"), bytes(description), {0}, bytes(value)});
}

// A whole tag: header (with `flags`) and frames, then `padding` zero bytes.
Bytes tag(unsigned char major, const std::vector<Bytes> &frames, size_t padding = 8,
          unsigned char flags = 0) {
  Bytes body;
  for (const Bytes &f : frames) body.insert(body.end(), f.begin(), f.end());
  body.resize(body.size() + padding);
  return cat({id3v2_header(major, flags, static_cast<uint32_t>(body.size())), body});
}

// Some bytes that stand for the audio after the tag.
Bytes audio() { return Bytes(300, 0x55); }

TEST(ID3v2Read, HeadersThatAreNoTag) {
  const Bytes title = frame(3, "TIT2", text(0, "Title"));
  Bytes unsafe_size = tag(3, {title});
  unsafe_size[9] |= 0x80;  // a size byte with its high bit set
  Bytes future = tag(3, {title});
  future[3] = 5;  // a version this reader does not know
  struct Case {
    const char *name;
    Bytes file;
  };
  const Case cases[] = {
      {"empty file", {}},
      {"only the magic", bytes("ID3")},
      {"a header of size 0 and nothing else", id3v2_header(3, 0, 0)},
      {"size bytes not synchsafe", cat({unsafe_size, audio()})},
      {"version 2.5", cat({future, audio()})},
      {"audio only", audio()},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("f.mp3");
    ASSERT_TRUE(write_bytes(path, c.file));
    IDEAL3_ID3V2_TEXT t = dirty_texts();
    EXPECT_EQ(IDeal3_read_ID3v2_text(path.c_str(), &t), 1);
    EXPECT_TRUE(all_zero(t));
    EXPECT_EQ(read_bytes(path), c.file);
  }
}

TEST(ID3v2Read, DamagedAndUnusualTags) {
  const Bytes whole = frame(4, "TIT2", text(3, "Whole"));
  const Bytes artist = frame(4, "TPE1", text(3, "Cut short by the end of the file"));
  // "ÿÿà" in ISO-8859-1: bytes a frame sync would begin with.
  Bytes unsync_body = frame(3, "TIT2", text(0, "\xFF\xFF\xE0"));
  // Unsynchronisation puts a zero byte after each 0xFF that comes before 0xE0 or more.
  Bytes unsynchronised;
  for (size_t i = 0; i < unsync_body.size(); ++i) {
    unsynchronised.push_back(unsync_body[i]);
    if (unsync_body[i] == 0xFF && i + 1 < unsync_body.size() && unsync_body[i + 1] >= 0xE0)
      unsynchronised.push_back(0);
  }
  Bytes cut_short = tag(4, {whole, artist});
  cut_short.resize(cut_short.size() - 20);
  struct Case {
    const char *name;
    Bytes file;
    const char *title, *artist, *year, *comment;
  };
  const Case cases[] = {
      {"the file ends inside the tag's second frame", cut_short, "Whole", "", "", ""},
      {"a frame whose size runs past the tag",
       cat({tag(3, {frame(3, "TIT2", text(0, "Fine")),
                    cat({bytes("TPE1"), be32(100000), {0, 0}, text(0, "x")})}),
            audio()}),
       "Fine", "", "", ""},
      {"several values in ID3v2.4",
       cat({tag(4, {frame(4, "TPE1", text(3, std::string("First\0Second", 12)))}), audio()}), "",
       "First / Second", "", ""},
      {"a year frame of ID3v2.3 left in ID3v2.4",
       cat({tag(4, {whole, frame(4, "TYER", text(0, "1987"))}), audio()}), "Whole", "", "1987",
       ""},
      {"unsynchronised ID3v2.3", cat({tag(3, {unsynchronised}, 8, 0x80), audio()}), "ÿÿà", "",
       "", ""},
      {"only machine-made comments",
       cat({tag(3, {frame(3, "COMM", comment("iTunNORM", " 0000")),
                    frame(3, "COMM", comment("iTunSMPB", " 0001"))}),
            audio()}),
       "", "", "", ""},
      {"a described comment before the machine-made one",
       cat({tag(3, {frame(3, "COMM", comment("iTunPGAP", "0")),
                    frame(3, "COMM", comment("Mood", "Calm")),
                    frame(3, "COMM", comment("Other", "Later"))}),
            audio()}),
       "", "", "", "Calm"},
      {"a frame marked UTF-8 whose bytes are not (TagLib gives no text for it)",
       cat({tag(4, {frame(4, "TIT2", text(3, "Caf\xE9")), frame(4, "TPE1", text(3, "Fine"))}),
            audio()}),
       "", "Fine", "", ""},
      {"a text with a zero byte inside a comment",
       cat({tag(3, {frame(3, "COMM", comment("", std::string("Up to\0here", 10)))}), audio()}), "",
       "", "", "Up to"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("f.mp3");
    ASSERT_TRUE(write_bytes(path, c.file));
    IDEAL3_ID3V2_TEXT t = dirty_texts();
    ASSERT_EQ(IDeal3_read_ID3v2_text(path.c_str(), &t), 0);
    EXPECT_STREQ(t.title, c.title);
    EXPECT_STREQ(t.artist, c.artist);
    EXPECT_STREQ(t.year, c.year);
    EXPECT_STREQ(t.comment, c.comment);
    EXPECT_EQ(read_bytes(path), c.file);
  }
}

TEST(ID3v2Read, BadUtf16GivesWellFormedText) {
  // A lone high surrogate, a lone low surrogate, and an odd byte count.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("A\0\x00\xD8" "B\0", 6) +
                            std::string("\x00\xDC" "C\0" "D", 5);
  const Bytes file = cat({tag(3, {frame(3, "TIT2", text(1, utf16))}), audio()});
  TempDir dir;
  const std::string path = dir.file("f.mp3");
  ASSERT_TRUE(write_bytes(path, file));
  IDEAL3_ID3V2_TEXT t = dirty_texts();
  ASSERT_EQ(IDeal3_read_ID3v2_text(path.c_str(), &t), 0);
  EXPECT_TRUE(bytes_is_utf8(t.title)) << t.title;
  // Each unpaired surrogate becomes U+FFFD; the rest of the text is kept.
  EXPECT_STREQ(t.title, "A\xEF\xBF\xBD" "B\xEF\xBF\xBD" "C");
}

TEST(ID3v2Read, LongTextsAreCutAtACharacterBoundary) {
  std::string title;
  for (int i = 0; i < 200; ++i) title += "é";  // two bytes each
  std::string album(255, 'a');                  // just fits
  std::string track(300, '7');
  const Bytes file = cat({tag(4, {frame(4, "TIT2", text(3, title)),
                                  frame(4, "TALB", text(3, album)),
                                  frame(4, "TRCK", text(3, track))}),
                          audio()});
  TempDir dir;
  const std::string path = dir.file("f.mp3");
  ASSERT_TRUE(write_bytes(path, file));
  IDEAL3_ID3V2_TEXT t;
  ASSERT_EQ(IDeal3_read_ID3v2_text(path.c_str(), &t), 0);
  EXPECT_EQ(std::string(t.title), title.substr(0, 254));
  EXPECT_EQ(std::string(t.album), album);
  EXPECT_EQ(std::string(t.track), track.substr(0, 255));
  EXPECT_EQ(t.cut, unsigned{IDEAL3_ID3V2_TITLE | IDEAL3_ID3V2_TRACK});
}

TEST(ID3v2Read, FilesThatCannotBeOpenedLeaveTheRecordAlone) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string &path : {dir.file("missing.mp3"), dir.path(), fifo}) {
    SCOPED_TRACE(path);
    IDEAL3_ID3V2_TEXT t = dirty_texts();
    EXPECT_EQ(IDeal3_read_ID3v2_text(path.c_str(), &t), -1);  // a pipe does not block
    EXPECT_TRUE(same(t, dirty_texts()));
  }
  IDEAL3_ID3V2_TEXT t = dirty_texts();
  EXPECT_EQ(IDeal3_read_ID3v2_text(nullptr, &t), -1);
  EXPECT_TRUE(same(t, dirty_texts()));
}

TEST(ID3v2Read, AFailedReadIsNoMissingTag) {
  // Failing reads at the start (inside the tag) leave the texts unknown and the record
  // untouched. Near the end TagLib looks for the other tags, when it reads the tag (2.2); a 2.3
  // or 2.4 tag is read alone, in one read from its start, so a failure there is never met.
  const struct {
    const char *fixture;
    long at;  // from the end when negative
    int result;
  } cases[] = {{"id3v2.4-utf8-date.mp3", 0, -3}, {"id3v2.4-utf8-date.mp3", -128, 0},
               {"id3v2.2.mp3", 0, -3},           {"id3v2.2.mp3", 20, -3},
               {"id3v2.2.mp3", -128, -3}};
  for (const auto &c : cases) {
    const Bytes file = read_bytes(fixture(c.fixture));
    TempDir dir;
    const std::string path = dir.file("f.mp3");
    ASSERT_TRUE(write_bytes(path, file));
    const long at = c.at < 0 ? static_cast<long>(file.size()) + c.at : c.at;
    SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(at));
    FakeIo io;
    io.fail_pread_at = at;
    IDEAL3_ID3V2_TEXT t = dirty_texts();
    EXPECT_EQ(IDeal3_read_ID3v2_text(path.c_str(), &t), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(same(t, dirty_texts()));
    }
    EXPECT_EQ(io.opens, 1);
    EXPECT_EQ(io.pwrites, 0);
  }
  const Bytes file = read_bytes(fixture("id3v2.4-utf8-date.mp3"));
  TempDir dir;
  const std::string path = dir.file("f.mp3");
  ASSERT_TRUE(write_bytes(path, file));
  FakeIo io;
  IDEAL3_ID3V2_TEXT t;
  EXPECT_EQ(IDeal3_read_ID3v2_text(path.c_str(), &t), 0);
  EXPECT_EQ(io.pwrites, 0);
  EXPECT_STREQ(t.year, "2004-05-01");
}

}  // namespace
