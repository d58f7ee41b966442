// Writing tags into files that carry an ID3v2 tag: the fields changed reach the ID3v2 tag, read
// back by an independent reader (mutagen); every other frame and the audio stay byte for byte;
// in place or through a new file as the padding allows; undo and the repair of a torn write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "core_fixture.h"
#include "id3db_charset.h"
#include "file_calls.h"
#include "file_batch.h"
#include "history.h"
#include "id3v2_edit.h"
#include "id3v2_sync.h"
#include "tracks.h"
#include "undo.h"
#include "tag_text.h"
#include "whole_texts.h"

namespace {

const std::string kScript = std::string(TV_CORE_DATA) + "/id3v2_fixture.py";

// What the fixture script prints about a file: "key<tab>value" lines.
using Dump = std::map<std::string, std::string>;

std::string Shell(const std::string &command) {
  std::string out;
  FILE *p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

Dump DumpOf(const std::string &file) {
  Dump d;
  std::istringstream lines(Shell("/usr/bin/python3 '" + kScript + "' dump '" + file + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) d[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return d;
}

// The raw frames of a dump that no write of ours sets.
Dump OtherFrames(const Dump &d) {
  Dump out;
  for (const auto &kv : d)
    if (kv.first.compare(0, 4, "raw:") == 0 && kv.first != "raw:COMM:0") {
      const std::string id = kv.first.substr(4, 4);
      if (id != "TIT2" && id != "TPE1" && id != "TALB" && id != "TRCK" && id != "TYER" && id != "TDRC") out.insert(kv);
    }
  return out;
}

struct stat StatOf(const std::string &file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st;
}

class Id3v2Write : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    dir("home");
    ::setenv("HOME", path("home").c_str(), 1);  // no settings of the user's
  }

  // A real MP3 file at `relative` with an ID3v2.`version` tag (`args` as the script takes them)
  // and `padding` bytes of padding, and an ID3v1 tag with title "Old", artist "Artist", track 2,
  // read into the database.
  std::string Make(const std::string &relative, int version, int encoding, int padding, const std::string &args) {
    return Prepared(relative, "make", std::to_string(version) + " " + std::to_string(encoding) + " " +
                                          std::to_string(padding) + " " + args, 2, 0);
  }

  // A real MP3 file at `relative` that the fixture script's `command` gave an ID3v2 tag (`args`
  // after the file), then an ID3v1 tag with title "Old", artist "Artist", `track` and `year`,
  // read into the database.
  std::string Prepared(const std::string &relative, const std::string &command, const std::string &args, int track,
                       int year) {
    const std::string file = put("cbr-mpeg1-44k-joint.mp3", relative);
    Shell("/usr/bin/python3 '" + kScript + "' " + command + " '" + file + "' " + args);
    IDEAL3_ID3V1 tag{};
    std::snprintf(tag.title, sizeof tag.title, "Old");
    std::snprintf(tag.artist, sizeof tag.artist, "Artist");
    tag.track = static_cast<int16_t>(track);
    tag.year = static_cast<int16_t>(year);
    EXPECT_EQ(IDeal3_write_ID3v1(file.c_str(), &tag, 1), 0);
    ID3DB_ITEM item{};
    id3db_set_file(&item, file.c_str());
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1) << file;
    return file;
  }

  void Edit(const std::string &file, const TrackEdit &edit) { ASSERT_TRUE(EditTrack(db_, file, edit, nullptr).ok()); }
  TrackEdit Title(const std::string &title) {
    TrackEdit e;
    e.title = title;
    return e;
  }

  TrackOutcome Write(const std::string &file, Id3v2Mode mode = Id3v2Mode::kPresent) {
    return WriteTracks(db_, {file}, mode).front();
  }

  ID3DB_ITEM Stored(const std::string &file) {
    ID3DB_ITEM item{};
    EXPECT_TRUE(stored(file, &item));
    return item;
  }

  void Restart() {
    id3db_close(db_);
    db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db_, nullptr);
  }
};

TEST_F(Id3v2Write, EveryChangedFieldReachesTheTagInItsVersionAndEncodingAndNothingElseChanges) {
  const struct {
    int version, encoding;
    const char *year_frame;
  } cases[] = {{3, 0, "TYER"}, {3, 1, "TYER"}, {4, 0, "TDRC"}, {4, 1, "TDRC"}, {4, 3, "TDRC"}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE("ID3v2." + std::to_string(c.version) + " encoding " + std::to_string(c.encoding));
    const std::string file = Make("f" + std::to_string(n++) + ".mp3", c.version, c.encoding, 600,
                                  "picture title=Old artist=Artist track=2/9 year=2001 comment=Old");
    const Dump before = DumpOf(file);
    const ino_t inode = StatOf(file).st_ino;
    const off_t size = StatOf(file).st_size;
    TrackEdit edit;
    edit.title = "Nouveau titre \xe9t\xe9";  // ISO-8859-1 bytes
    edit.artist = "Other artist";
    edit.album = "An album";
    edit.track = 7;
    edit.year = 1999;
    edit.comment = "Un commentaire";
    Edit(file, edit);
    const TrackOutcome o = Write(file);
    ASSERT_TRUE(o.status.ok()) << o.status.text;
    EXPECT_TRUE(o.id3v2.ok()) << o.id3v2.text;
    const Dump after = DumpOf(file);
    EXPECT_EQ(after.at("version"), std::to_string(c.version));
    EXPECT_EQ(after.at("text:TIT2"), "Nouveau titre \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(after.at("text:TPE1"), "Other artist");
    EXPECT_EQ(after.at("text:TALB"), "An album");
    EXPECT_EQ(after.at("text:TRCK"), "7/9");  // the number of tracks kept
    EXPECT_EQ(after.at(std::string("text:") + c.year_frame), "1999");
    EXPECT_EQ(after.at("comm"), "Un commentaire");
    EXPECT_EQ(after.at("comm_lang"), "fra");
    for (const char *id : {"TIT2", "TPE1", "TRCK", c.year_frame})
      EXPECT_EQ(after.at(std::string("enc:") + id), std::to_string(c.encoding)) << id;
    EXPECT_EQ(after.at("comm_enc"), std::to_string(c.encoding));
    EXPECT_EQ(OtherFrames(after), OtherFrames(before));  // picture, lyrics, ReplayGain, private, iTunNORM
    EXPECT_EQ(after.at("audio"), before.at("audio"));
    // It fitted in the padding: the same file, the same length.
    EXPECT_EQ(StatOf(file).st_ino, inode);
    EXPECT_EQ(StatOf(file).st_size, size);
    EXPECT_STREQ(Stored(file).title, "Nouveau titre \xe9t\xe9");
    EXPECT_EQ(Stored(file).synchronized, 255);
    // Where the tags agree, nothing is said to differ.
    unsigned differs = 99;
    EXPECT_EQ(Id3v2DiffersFromFile(Stored(file), &differs), 0);
    EXPECT_EQ(differs, 0u) << Id3v2FieldNames(differs);
  }
}

TEST_F(Id3v2Write, OnlyTheChangedFieldsAreSetSoALongTitleIsNotCut) {
  const std::string long_title = "A title of forty-five characters, give or ta";
  const std::string file = Make("long.mp3", 3, 1, 600, "title='" + long_title + "' artist=Artist track=2");
  TrackEdit edit;
  edit.artist = "Somebody else";
  Edit(file, edit);
  ASSERT_TRUE(Write(file).status.ok());
  const Dump after = DumpOf(file);
  EXPECT_EQ(after.at("text:TIT2"), long_title);
  EXPECT_EQ(after.at("text:TPE1"), "Somebody else");
  unsigned differs = 0;
  ASSERT_EQ(Id3v2DiffersFromFile(Stored(file), &differs), 0);
  EXPECT_EQ(Id3v2FieldNames(differs), "title");  // ID3v1 holds "Old"
  // A title typed as the ID3v1 form of the ID3v2 one leaves the longer one as it is.
  Edit(file, Title(long_title.substr(0, 30)));
  ASSERT_TRUE(Write(file).status.ok());
  EXPECT_EQ(DumpOf(file).at("text:TIT2"), long_title);
  ASSERT_EQ(Id3v2DiffersFromFile(Stored(file), &differs), 0);
  EXPECT_EQ(differs, 0u) << Id3v2FieldNames(differs);
}

// Tags other writers left unusual: a year frame of the other version, a frame of size 0 before
// the texts, and 2.4 frame sizes written as plain numbers. The write sets the year in every year
// frame the tag holds and keeps the sizes' form; the texts read back by mutagen, and by the
// reader `show` and the fill use, agree with the ID3v1 tag.
TEST_F(Id3v2Write, UnusualTagsAreReadAsTheWriteSeesThemAndKeptInStep) {
  const std::string long_text(140, 'x');  // a size of 140 differs read plain or synchsafe
  const struct {
    const char *name;
    int version;
    const char *sizes;
    std::string frames;
    std::map<std::string, std::string> texts;  // mutagen's text frames after the write
    const char *missing;                       // a frame the write must not add
  } cases[] = {
      {"2.4 with TYER", 4, "synchsafe", "TIT2=Old TPE1=Artist TYER=1999",
       {{"text:TYER", "2010"}, {"text:TIT2", "New"}}, "TDRC"},
      {"2.3 with TDRC", 3, "synchsafe", "TIT2=Old TPE1=Artist TDRC=1999",
       {{"text:TDRC", "2010"}, {"text:TIT2", "New"}}, "TYER"},
      {"2.4 with both", 4, "synchsafe", "TYER=1999 TIT2=Old TPE1=Artist TDRC=1999-05-01",
       {{"text:TYER", "2010"}, {"text:TDRC", "2010"}}, ""},
      {"a frame of size 0 first", 3, "plain", "TXXX= TIT2=Old TPE1=Artist TYER=1999",
       {{"text:TIT2", "New"}, {"text:TYER", "2010"}}, "TDRC"},
      {"2.4 with plain sizes", 4, "plain", "TIT2=Old TPE1=Artist TYER=1999 TXXX=" + long_text,
       {{"text:TIT2", "New"}, {"text:TYER", "2010"}}, "TDRC"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Prepared("u" + std::to_string(n++) + ".mp3", "raw",
                                      std::to_string(c.version) + " " + c.sizes + " 400 " + c.frames, 0, 1999);
    // Before the write the texts are read whole: the two tags agree.
    IDEAL3_ID3V2_TEXT v2{};
    ASSERT_EQ(IDeal3_read_ID3v2_text(file.c_str(), &v2), 0);
    EXPECT_STREQ(v2.title, "Old");
    EXPECT_STREQ(v2.artist, "Artist");
    unsigned differs = 0;
    ASSERT_EQ(Id3v2DiffersFromFile(Stored(file), &differs), 0);
    EXPECT_EQ(differs, 0u) << Id3v2FieldNames(differs);

    TrackEdit edit;
    edit.title = "New";
    edit.year = 2010;
    Edit(file, edit);
    const TrackOutcome written = Write(file);
    ASSERT_TRUE(written.status.ok()) << written.status.text;
    EXPECT_TRUE(written.id3v2.ok()) << written.id3v2.text;
    const Dump after = DumpOf(file);
    for (const auto &kv : c.texts) EXPECT_EQ(after.count(kv.first) ? after.at(kv.first) : "(none)", kv.second) << kv.first;
    EXPECT_EQ(after.at("text:TPE1"), "Artist");
    if (*c.missing) {
      EXPECT_EQ(after.count(std::string("text:") + c.missing), 0u) << c.missing;
    }
    ASSERT_EQ(Id3v2DiffersFromFile(Stored(file), &differs), 0);
    EXPECT_EQ(differs, 0u) << Id3v2FieldNames(differs);
    // The sizes keep their form: the long frame's size as it was (141 plain is 00 00 00 8D).
    if (c.frames.find(long_text) != std::string::npos) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t at = bytes.find("TXXX");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(bytes.substr(at + 4, 4), std::string("\0\0\0\x8d", 4));
      ASSERT_EQ(bytes.find("TIT2"), 10u);  // the title set anew, first as before
      EXPECT_EQ(bytes.substr(14, 4), std::string("\0\0\0\x04", 4));
    }
  }
}

// A typed text ID3v1 holds less of gets ID3v1's form, and the ID3v2 tag gets it whole: kept
// pending beside the store (through a restart), brought back by an undo of a later edit, left
// out once the field is typed as ID3v1 holds it, and gone once written.
TEST_F(Id3v2Write, ATypedTextReachesTheId3v2TagWhole) {
  const std::string file = Make("whole.mp3", 3, 1, 600, "title=Old artist=Artist track=2");
  const std::string city = "\xc5\x81\xc3\xb3" "d\xc5\xba \xe6\x9d\xb1\xe4\xba\xac";  // "Łódź 東京"
  const std::string forty = "A title of forty characters, give or ta";
  const auto typed = [&](const std::string &utf8) { return TagTextFromUtf8(0, utf8, 30).bytes; };
  const auto title_edit = [&](const std::string &utf8, bool whole) {
    TrackEdit e;
    e.title = typed(utf8);
    if (whole) e.whole[IDEAL3_ID3V2_TITLE] = utf8;
    return e;
  };
  EditHistory history;
  ID3DB_ITEM before{};
  TrackEdit first = title_edit(city, true);
  first.artist = typed(forty);
  first.whole[IDEAL3_ID3V2_ARTIST] = forty;
  ASSERT_TRUE(EditTrack(db_, file, first, nullptr, &before).ok());
  history.Record(before);
  EXPECT_STREQ(Stored(file).title, "L\xf3" "dz ??");
  Restart();
  EXPECT_EQ(PendingWholeTexts(db_, Stored(file)),
            (WholeFields{{IDEAL3_ID3V2_TITLE, city}, {IDEAL3_ID3V2_ARTIST, forty}}));
  const WholeFields pending = PendingWholeTexts(db_, Stored(file));
  const WholeTexts shown = WholeTextsOf(Stored(file), nullptr, 0, &pending);
  EXPECT_EQ(shown.title.text, city);
  EXPECT_TRUE(shown.title.v1_holds_less);
  EXPECT_FALSE(shown.album.v1_holds_less);
  // A later edit of the title as plain text, taken back: the whole text comes back with its form.
  ASSERT_TRUE(EditTrack(db_, file, title_edit("Plain", false), nullptr, &before).ok());
  history.Record(before);
  EXPECT_EQ(PendingWholeTexts(db_, Stored(file)), (WholeFields{{IDEAL3_ID3V2_ARTIST, forty}}));
  std::vector<ID3DB_ITEM> undone;
  ASSERT_TRUE(history.Undo(db_, &undone).ok());
  EXPECT_EQ(PendingWholeTexts(db_, Stored(file)).at(IDEAL3_ID3V2_TITLE), city);

  ASSERT_TRUE(Write(file).status.ok());
  Dump after = DumpOf(file);
  EXPECT_EQ(after.at("text:TIT2"), city);
  EXPECT_EQ(after.at("text:TPE1"), forty);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(bytes.size() - 125, 8), std::string("L\xf3" "dz ??\0", 8));
  EXPECT_TRUE(PendingWholeTexts(db_, Stored(file)).empty());
  EXPECT_FALSE(exists(WholeTextsPath(db_)));
  unsigned differs = 0;
  ASSERT_EQ(Id3v2DiffersFromFile(Stored(file), &differs), 0);
  EXPECT_EQ(differs, 0u) << Id3v2FieldNames(differs);

  // The form typed as it is after a whole text: the whole one is dropped, the form written.
  ASSERT_TRUE(EditTrack(db_, file, title_edit("\xc5\x81\xc3\xb3" "dz", true), nullptr).ok());
  ASSERT_TRUE(EditTrack(db_, file, title_edit("L\xc3\xb3" "dz", false), nullptr).ok());
  EXPECT_TRUE(PendingWholeTexts(db_, Stored(file)).empty());
  // A whole text alone, the ID3v1 form staying, still makes the track pending and reaches ID3v2.
  ASSERT_TRUE(Write(file).status.ok());
  ASSERT_TRUE(EditTrack(db_, file, title_edit("L\xc3\xb3" "dz", false), nullptr).ok());
  ASSERT_TRUE(EditTrack(db_, file, title_edit("\xc5\x81\xc3\xb3" "dz", true), nullptr).ok());
  EXPECT_EQ(Stored(file).synchronized, 0);
  ASSERT_TRUE(Write(file).status.ok());
  EXPECT_EQ(DumpOf(file).at("text:TIT2"), "\xc5\x81\xc3\xb3" "dz");
}

TEST_F(Id3v2Write, TheId3v1TextIsReadInTheTagsCharacterSet) {
  const std::string file = Make("cyrillic.mp3", 3, 1, 600, "title=Old artist=Artist track=2");
  id3db_set_tag_charset(db_, ID3DB_CHARSET_WINDOWS_1251);
  Edit(file, Title("\xcf\xf0\xe8\xe2\xe5\xf2"));  // "Привет" in Windows-1251
  ASSERT_TRUE(Write(file).status.ok());
  EXPECT_EQ(DumpOf(file).at("text:TIT2"), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  unsigned differs = 0;
  ASSERT_EQ(Id3v2DiffersFromFile(Stored(file), &differs, ID3DB_CHARSET_WINDOWS_1251), 0);
  EXPECT_EQ(differs, 0u) << Id3v2FieldNames(differs);
  ASSERT_EQ(Id3v2DiffersFromFile(Stored(file), &differs), 0);
  EXPECT_EQ(Id3v2FieldNames(differs), "title");  // read as ISO-8859-1 the two disagree
}

TEST_F(Id3v2Write, ATagThatOutgrowsItsPaddingGoesThroughANewFileKeepingModeAndTimes) {
  const std::string file = Make("grow.mp3", 4, 3, 0, "picture title=Old artist=Artist");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const Dump before = DumpOf(file);
  const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const struct stat old = StatOf(file);
  Edit(file, Title("A much longer title than ever"));
  const TrackOutcome o = Write(file);
  ASSERT_TRUE(o.status.ok()) << o.status.text;
  const struct stat now = StatOf(file);
  EXPECT_NE(now.st_ino, old.st_ino);  // a new file took its name
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(now.st_mtim.tv_sec, 1100000000);
  const Dump after = DumpOf(file);
  EXPECT_EQ(after.at("text:TIT2"), "A much longer title than ever");
  EXPECT_EQ(after.at("version"), "4");
  EXPECT_EQ(after.at("padding"), std::to_string(IDEAL3_ID3V2_GROWTH_PADDING));
  EXPECT_EQ(OtherFrames(after), OtherFrames(before));
  EXPECT_EQ(after.at("audio"), before.at("audio"));
  EXPECT_FALSE(exists(file + ".tunevox-new"));
  EXPECT_EQ(Stored(file).size, static_cast<uint32_t>(now.st_size));
  // The next growth fits in the padding it got: in place.
  Edit(file, Title("A much longer title, and more"));
  ASSERT_TRUE(Write(file).status.ok());
  EXPECT_EQ(StatOf(file).st_ino, now.st_ino);
}

TEST_F(Id3v2Write, AHardLinkedFileIsWrittenOnlyInPlace) {
  const std::string roomy = Make("roomy.mp3", 3, 0, 600, "title=Old");
  const std::string tight = Make("tight.mp3", 3, 0, 0, "title=Old");
  ASSERT_EQ(::link(roomy.c_str(), path("roomy-link.mp3").c_str()), 0);
  ASSERT_EQ(::link(tight.c_str(), path("tight-link.mp3").c_str()), 0);
  const std::string tight_bytes = bytes(tight);
  Edit(roomy, Title("A longer title for it"));
  Edit(tight, Title("A longer title for it"));
  const TrackOutcome in_place = Write(roomy);
  ASSERT_TRUE(in_place.status.ok()) << in_place.status.text;
  EXPECT_EQ(DumpOf(path("roomy-link.mp3")).at("text:TIT2"), "A longer title for it");  // the link sees it
  const TrackOutcome refused = Write(tight);
  EXPECT_EQ(refused.status.code, StatusCode::kFileFailed);
  EXPECT_NE(refused.status.text.find("hard links"), std::string::npos) << refused.status.text;
  EXPECT_TRUE(bytes(tight) == tight_bytes);  // neither tag written
  EXPECT_EQ(Stored(tight).synchronized, 0);
}

TEST_F(Id3v2Write, AnId3v22TagIsSaidAndLeftWhileTheId3v1TagIsWritten) {
  const std::string file = Make("old.mp3", 2, 0, 200, "title=Old");
  const std::string before = bytes(file);
  Edit(file, Title("New"));
  const TrackOutcome o = Write(file);
  ASSERT_TRUE(o.status.ok()) << o.status.text;
  EXPECT_FALSE(o.id3v2.ok());
  EXPECT_NE(o.id3v2.text.find("ID3v2.2"), std::string::npos) << o.id3v2.text;
  const std::string after = bytes(file);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(after.substr(0, after.size() - 128) == before.substr(0, before.size() - 128));
  EXPECT_STREQ(Stored(file).title, "New");
}

TEST_F(Id3v2Write, TheModeSaysWhetherATagIsUpdatedCreatedOrLeft) {
  const std::string plain = track("plain.mp3", {"Artist", "Old", "Album", 4});
  const std::string tagged = Make("tagged.mp3", 3, 0, 600, "title=Old");
  const std::string tagged_bytes = bytes(tagged);
  // never: ID3v1 only, as it always was.
  Edit(tagged, Title("Never in ID3v2"));
  ASSERT_TRUE(Write(tagged, Id3v2Mode::kNever).status.ok());
  EXPECT_TRUE(bytes(tagged).substr(0, 600) == tagged_bytes.substr(0, 600));
  // present: a file without an ID3v2 tag gets none.
  Edit(plain, Title("Present"));
  ASSERT_TRUE(Write(plain, Id3v2Mode::kPresent).status.ok());
  EXPECT_EQ(DumpOf(plain).at("version"), "0");
  // always: a new ID3v2.3 tag with every field of the track.
  Edit(plain, Title("Always"));
  ASSERT_TRUE(Write(plain, Id3v2Mode::kAlways).status.ok());
  const Dump made = DumpOf(plain);
  EXPECT_EQ(made.at("version"), "3");
  EXPECT_EQ(made.at("text:TIT2"), "Always");
  EXPECT_EQ(made.at("text:TPE1"), "Artist");
  EXPECT_EQ(made.at("text:TALB"), "Album");
  EXPECT_EQ(made.at("text:TRCK"), "4");
  EXPECT_EQ(made.at("audio"), DumpOf(put("cbr-mpeg1-44k-joint.mp3", "copy.mp3")).at("audio"));
  // The settings file names the mode.
  EXPECT_EQ(Id3v2ModeSetting(), Id3v2Mode::kPresent);
  FILE *settings = std::fopen(path("home/.tunevox").c_str(), "w");
  ASSERT_NE(settings, nullptr);
  std::fputs("ID3v2=never\n", settings);
  std::fclose(settings);
  EXPECT_EQ(Id3v2ModeSetting(), Id3v2Mode::kNever);
}

TEST_F(Id3v2Write, UndoPutsBothTagsBackByteForByteAfterARestart) {
  const std::string in_place = Make("a.mp3", 3, 1, 600, "picture title=Old artist=Artist");
  const std::string grown = Make("b.mp3", 4, 0, 0, "picture title=Old artist=Artist");
  const std::string a = bytes(in_place), b = bytes(grown);
  Edit(in_place, Title("Changed in place"));
  Edit(grown, Title("Changed through a new file"));
  for (const TrackOutcome &o : WriteTracks(db_, {in_place, grown}, Id3v2Mode::kPresent))
    ASSERT_TRUE(o.status.ok()) << o.status.text;
  const std::string a_new = bytes(in_place), b_new = bytes(grown);
  ASSERT_TRUE(a_new != a);
  ASSERT_NE(b_new.size(), b.size());
  Restart();
  const UndoReport undo = UndoBatch(db_, 0);
  ASSERT_TRUE(undo.status.ok()) << undo.status.text;
  EXPECT_TRUE(undo.skipped.empty()) << undo.skipped[0].second.text;
  EXPECT_TRUE(bytes(in_place) == a);
  EXPECT_TRUE(bytes(grown) == b);
  EXPECT_STREQ(Stored(grown).title, "Old");
  EXPECT_EQ(Stored(grown).size, b.size());
  // The undo is a batch of its own: undone, the change is back.
  Restart();
  ASSERT_TRUE(UndoBatch(db_, undo.undo_batch).status.ok());
  EXPECT_TRUE(bytes(in_place) == a_new);
  EXPECT_TRUE(bytes(grown) == b_new);
}

// The file calls of a process killed in the middle of writing one file: the first write into
// that file puts its bytes up to the next page boundary, as the kernel stops a write killed
// between pages; every later write and sync of the core does nothing.
struct Killed {
  static std::string target;
  static int fd;
  static bool dead;
  static CoreFileCalls Calls() {
    CoreFileCalls calls{};
    calls.open = [](const char *path, int flags, int mode) {
      const int f = ::open(path, flags | O_CLOEXEC, mode);
      if (path == target) fd = f;
      return f;
    };
    calls.close = [](int f) {
      if (f == fd) fd = -1;
      return ::close(f);
    };
    calls.pwrite = [](int f, const void *buffer, size_t size, off_t at) -> ssize_t {
      if (dead) {
        errno = EIO;
        return -1;
      }
      if (f != fd) return ::pwrite(f, buffer, size, at);
      dead = true;
      const size_t page = 4096 - static_cast<size_t>(at) % 4096;
      return ::pwrite(f, buffer, std::min(size, page), at);
    };
    calls.sync = [](int f) -> int {
      if (dead) {
        errno = EIO;
        return -1;
      }
      return ::fdatasync(f);
    };
    return calls;
  }
};
std::string Killed::target;
int Killed::fd = -1;
bool Killed::dead = false;

TEST_F(Id3v2Write, AWriteInPlaceCutShortIsMadeWholeByTheNextCommand) {
  // A tag that grows is written back to front, one that shrinks front to back: either way cut
  // short at a page boundary inside the picture that follows the title.
  const struct {
    const char *name, *old_title, *new_title;
  } cases[] = {{"grows", "Old", "A title that moves the frames"}, {"shrinks", "An old title, long enough", "X"}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(n++) + "/";
    const std::string args = std::string("picture title='") + c.old_title + "' artist=Artist";
    const std::string file = Make(folder + "torn.mp3", 3, 1, 600, args);
    const std::string other = Make(folder + "whole.mp3", 3, 1, 600, args);
    const std::string before = bytes(file);
    Edit(other, Title("Written before the kill"));
    Edit(file, Title(c.new_title));
    Killed::target = file;
    Killed::dead = false;
    Killed::fd = -1;
    const CoreFileCalls calls = Killed::Calls();
    SetCoreFileCalls(&calls);
    WriteTracks(db_, {other, file}, Id3v2Mode::kPresent);
    SetCoreFileCalls(nullptr);
    ASSERT_TRUE(bytes(file) != before);  // torn: neither old
    ASSERT_NE(DumpOf(file).at("raw:APIC:0"), DumpOf(other).at("raw:APIC:0"));  // nor new
    const std::string other_new = bytes(other);

    // The next command that writes finds the batch unfinished and puts the torn file back whole.
    Restart();
    EXPECT_EQ(WriteTracks(db_, {}, Id3v2Mode::kPresent).size(), 0u);
    EXPECT_TRUE(bytes(file) == before);
    EXPECT_TRUE(bytes(other) == other_new);  // the file that was written whole stays new
    EXPECT_EQ(Stored(file).synchronized, 0);
    // Once repaired, the batch is finished: a second look changes nothing, and writing again works.
    RepairUnfinished(db_);
    EXPECT_TRUE(bytes(file) == before);
    const TrackOutcome again = Write(file);
    ASSERT_TRUE(again.status.ok()) << again.status.text;
    EXPECT_EQ(DumpOf(file).at("text:TIT2"), c.new_title);
  }
}

TEST_F(Id3v2Write, TheHistoryKeepsLittleForAWriteInPlace) {
  const std::string file = Make("small.mp3", 3, 0, 600, "picture title=Old artist=Artist");
  TrackEdit edit;
  edit.artist = "Artisa";  // same length: only its bytes differ
  Edit(file, edit);
  ASSERT_TRUE(Write(file).status.ok());
  std::vector<HistoryBatch> batches;
  ASSERT_TRUE(History(HistoryPathOf(db_)).Load(&batches).ok());
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].changes.size(), 1u);
  const FileChange &c = batches[0].changes[0];
  EXPECT_EQ(c.kind, ChangeKind::kTags);
  EXPECT_EQ(c.v2_old_size, c.v2_new_size);
  EXPECT_LE(c.v2_old_bytes.size(), 16u);  // the old frame's bytes, not the picture after it
  EXPECT_TRUE(batches[0].finished);
}

}  // namespace

// ---- A write cut short, and a file another program changed ----

namespace {

// The journal without its last record (the one that says the batch ended): as a crash before
// that record left it.
std::string WithoutLastRecord(const std::string &journal) {
  const size_t at = journal.rfind("TVHR");
  return at == std::string::npos ? journal : journal.substr(0, at);
}

void PutBytes(const std::string &file, const std::string &bytes) {
  FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The file as a power cut may leave it: page p of the new bytes where `fresh(p)`, else the old
// page; a file that grew has its new length, the new bytes of a stale page reading as zeros.
std::string Torn(const std::string &before, const std::string &after, const std::function<bool(size_t)> &fresh) {
  constexpr size_t kPage = 4096;
  std::string torn = after;
  for (size_t at = 0; at < after.size(); ++at)
    if (!fresh(at / kPage)) torn[at] = at < before.size() ? before[at] : '\0';
  return torn;
}

}  // namespace

TEST_F(Id3v2Write, AWriteCutShortIsPutBackWhateverPagesOfItReachedTheDisk) {
  // A title that grows inside the padding moves the picture after it: the write in place spans
  // three pages. A file without an ID3v1 tag grows by one.
  const std::string shifted = Make("shift.mp3", 3, 0, 600, "title=Old picture artist=Artist");
  const std::string grown = put("cbr-mpeg1-44k-joint.mp3", "grown.mp3");
  {
    ID3DB_ITEM item{};
    id3db_set_file(&item, grown.c_str());
    ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);
  }
  const std::string journal = HistoryPathFor(store_);
  for (const std::string &file : {shifted, grown}) {
    SCOPED_TRACE(file);
    const std::string before = bytes(file);
    Edit(file, Title("A much longer title than before"));
    const TrackOutcome written = Write(file);
    ASSERT_TRUE(written.status.ok()) << written.status.text;
    const std::string after = bytes(file);
    ASSERT_NE(before, after);
    const std::string cut = WithoutLastRecord(bytes(journal));
    const size_t pages = (after.size() + 4095) / 4096;
    std::vector<std::pair<std::string, std::function<bool(size_t)>>> states = {
        {"nothing", [](size_t) { return false; }},
        {"every other page", [](size_t p) { return p % 2 == 0; }},
        {"the odd pages", [](size_t p) { return p % 2 == 1; }},
    };
    for (size_t k = 1; k < pages; ++k) {
      states.push_back({"the first " + std::to_string(k) + " pages", [k](size_t p) { return p < k; }});
      states.push_back({"from page " + std::to_string(k), [k](size_t p) { return p >= k; }});
    }
    unsigned seed = 7;
    for (int i = 0; i < 12; ++i) {
      std::vector<bool> mask(pages);
      for (size_t p = 0; p < pages; ++p) mask[p] = (seed = seed * 1103515245u + 12345u) >> 16 & 1;
      states.push_back({"random subset " + std::to_string(i), [mask](size_t p) { return mask[p]; }});
    }
    for (const auto &state : states) {
      SCOPED_TRACE(state.first);
      const std::string torn = Torn(before, after, state.second);
      if (torn == after) continue;  // the write whole: nothing to put back
      PutBytes(file, torn);
      PutBytes(journal, cut);
      ASSERT_TRUE(RepairUnfinished(db_).ok());
      EXPECT_EQ(bytes(file) == before, true) << "the file is neither as before nor as written";
    }
    // The write whole, its end not recorded: it stays.
    PutBytes(file, after);
    PutBytes(journal, cut);
    ASSERT_TRUE(RepairUnfinished(db_).ok());
    EXPECT_EQ(bytes(file), after);
    std::vector<HistoryBatch> batches;
    ASSERT_TRUE(ListHistory(db_, 0, &batches).ok());
    EXPECT_TRUE(batches.front().finished);
  }
}

TEST_F(Id3v2Write, AWriteLeavesAloneAFileAnotherProgramChangedAfterThePlan) {
  // Another program rewrites the file between the plan and the write: the history's sync is
  // the last moment before the files change.
  static std::function<void()> other;
  CoreFileCalls calls{};
  calls.sync = [](int fd) {
    if (other) {
      auto run = std::move(other);
      other = nullptr;
      run();
    }
    return system_file_calls().sync(fd);
  };
  const struct {
    const char *name;
    bool v2;
    std::function<void(const std::string &)> change;
  } cases[] = {
      {"its ID3v1 tag rewritten", false,
       [](const std::string &file) {
         IDEAL3_ID3V1 tag{};
         std::snprintf(tag.title, sizeof tag.title, "Theirs");
         ASSERT_EQ(IDeal3_write_ID3v1(file.c_str(), &tag, 1), 0);
       }},
      {"its ID3v2 tag rewritten in place", true,
       [](const std::string &file) {
         const int fd = ::open(file.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "Z", 1, 30), 1);  // inside the first frame
         ::close(fd);
       }},
      {"its audio cut", false,
       [](const std::string &file) { ASSERT_EQ(::truncate(file.c_str(), 5000), 0); }},
      {"replaced by another file", true,
       [this](const std::string &file) {
         const std::string copy = file + ".theirs";
         PutBytes(copy, bytes(file));
         ASSERT_EQ(::rename(copy.c_str(), file.c_str()), 0);
       }},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.v2 ? Make("v2-" + std::to_string(n++) + ".mp3", 3, 0, 600, "title=Old artist=Artist")
                                  : Make("v1-" + std::to_string(n++) + ".mp3", 3, 0, 0, "");
    Edit(file, Title("Mine"));
    std::string theirs;
    other = [&] {
      c.change(file);
      theirs = bytes(file);
    };
    SetCoreFileCalls(&calls);
    const TrackOutcome o = Write(file, c.v2 ? Id3v2Mode::kPresent : Id3v2Mode::kNever);
    SetCoreFileCalls(nullptr);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(o.status.code, StatusCode::kChanged) << o.status.text;
    EXPECT_EQ(bytes(file), theirs);
    EXPECT_EQ(Stored(file).synchronized, 0);
    // Nothing changed: nothing for a plain undo to take back from this batch.
    std::vector<HistoryBatch> batches;
    ASSERT_TRUE(ListHistory(db_, 0, &batches).ok());
    EXPECT_TRUE(batches.front().finished);
  }
}

TEST_F(Id3v2Write, AnUndoCutShortIsCarriedOutByTheNextCommandAndTheStoreFollowsEveryFile) {
  // The disk stops taking anything after the undo's first file: as a crash there leaves it.
  static int left = -1;
  CoreFileCalls dead{};
  dead.pwrite = [](int fd, const void *b, size_t n, off_t at) -> ssize_t {
    if (left == 0) {
      errno = EIO;
      return -1;
    }
    return system_file_calls().pwrite(fd, b, n, at);
  };
  dead.sync = [](int fd) {
    if (left == 0) {
      errno = EIO;
      return -1;
    }
    return system_file_calls().sync(fd);
  };
  dead.truncate = [](int fd, off_t length) {
    if (left == 0) {
      errno = EIO;
      return -1;
    }
    if (left > 0) --left;  // a tag put back is one truncate or one write of the file
    return system_file_calls().truncate(fd, length);
  };
  std::vector<std::string> files;
  std::vector<std::string> before;
  for (int i = 0; i < 3; ++i) {
    files.push_back(i == 1 ? Make("u1.mp3", 3, 0, 600, "title=Old artist=Artist")
                           : put("cbr-mpeg1-44k-joint.mp3", "u" + std::to_string(i) + ".mp3"));
    if (i != 1) {
      ID3DB_ITEM item{};
      id3db_set_file(&item, files.back().c_str());
      ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);
    }
    before.push_back(bytes(files.back()));
    Edit(files.back(), Title("Written " + std::to_string(i)));
  }
  for (const TrackOutcome &o : WriteTracks(db_, files, Id3v2Mode::kPresent)) ASSERT_TRUE(o.status.ok()) << o.status.text;
  // The files without an ID3v1 tag get theirs taken off again by a truncate: the first one
  // undone is the last written.
  left = 1;
  SetCoreFileCalls(&dead);
  const UndoReport cut = UndoBatch(db_, 0);
  SetCoreFileCalls(nullptr);
  left = -1;
  EXPECT_EQ(bytes(files[2]), before[2]);
  EXPECT_NE(bytes(files[0]), before[0]);
  Restart();
  const UndoReport done = UndoBatch(db_, 0);
  ASSERT_TRUE(done.status.ok()) << done.status.text;
  EXPECT_EQ(done.batch, 1u);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(bytes(files[i]), before[i]);
    const ID3DB_ITEM t = Stored(files[i]);
    EXPECT_EQ(t.synchronized, 255);
    EXPECT_EQ(std::string(t.title), i == 1 ? "Old" : "");
  }
  std::vector<HistoryBatch> batches;
  ASSERT_TRUE(ListHistory(db_, 0, &batches).ok());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_TRUE(batches[1].undone);
  EXPECT_EQ(UndoBatch(db_, 0).status.code, StatusCode::kNotFound);
}

TEST_F(Id3v2Write, TheRepairOfAHandMadeRecordTouchesNoFileThatIsNotATrack) {
  // A record with a good checksum, unfinished, naming a file the database does not know whose
  // last bytes look like a tag written half way: the repair leaves it as it is.
  const std::string outside = put("cbr-mpeg1-44k-joint.mp3", "elsewhere/not-a-track.mp3");
  const std::string before = bytes(outside);
  FileChange c;
  c.kind = ChangeKind::kTag;
  c.path = outside;
  c.had_tag = c.has_tag = true;
  std::memcpy(c.new_tag, before.data() + before.size() - 128, 128);
  std::memcpy(c.old_tag, c.new_tag, 128);
  for (int i = 0; i < 64; ++i) c.old_tag[i] = static_cast<unsigned char>(c.old_tag[i] ^ 0x55);
  std::memcpy(c.new_tag + 64, "XXXXXXXX", 8);  // neither wholly old nor new: "torn"
  c.size_after = before.size();
  ::History history(HistoryPathFor(store_));
  HistoryBatch batch;
  ASSERT_TRUE(history.Begin(HistoryOp::kWrite, &batch).ok());
  batch.changes = {c};
  ASSERT_TRUE(history.Append(batch).ok());
  RepairReport report;
  ASSERT_TRUE(RepairUnfinished(db_, &report).ok());
  EXPECT_EQ(bytes(outside), before);
  EXPECT_EQ(report.left, std::vector<std::string>{outside});
}
