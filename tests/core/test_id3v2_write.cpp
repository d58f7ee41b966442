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
#include <map>
#include <sstream>

#include "core_fixture.h"
#include "id3db_charset.h"
#include "file_calls.h"
#include "history.h"
#include "id3v2_edit.h"
#include "id3v2_sync.h"
#include "tracks.h"
#include "undo.h"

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
    const std::string file = put("cbr-mpeg1-44k-joint.mp3", relative);
    Shell("/usr/bin/python3 '" + kScript + "' make '" + file + "' " + std::to_string(version) + " " +
        std::to_string(encoding) + " " + std::to_string(padding) + " " + args);
    IDEAL3_ID3V1 tag{};
    std::snprintf(tag.title, sizeof tag.title, "Old");
    std::snprintf(tag.artist, sizeof tag.artist, "Artist");
    tag.track = 2;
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
    RepairInterruptedTagWrites(db_);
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
