// Finding duplicates: same audio whatever the tags at either end, never called so on a hash
// alone, files alone in their group never opened; same song by folded tags within 3 seconds,
// bracketed suffixes kept apart unless asked; which file each group keeps.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "duplicates.h"
#include "ideal3_io.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The audio of a fixture without its ID3v1 tag.
Bytes AudioOf(const char *fixture) {
  Bytes b = dbtest::read_bytes(dbtest::fixture(fixture));
  if (b.size() >= 128 && std::memcmp(b.data() + b.size() - 128, "TAG", 3) == 0) b.resize(b.size() - 128);
  return b;
}

// How a test file is made from the audio it is given.
enum Wrap { kPlain, kID3v2, kAPE };

struct FileSpec {
  std::string name;
  int audio;   // index into the audio variants of the test
  Wrap wrap;
  const char *artist;
  const char *title;
};

// An ID3v2.4 tag of `body` bytes of padding.
Bytes ID3v2Tag(size_t body) {
  Bytes tag = {'I', 'D', '3', 4, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<unsigned char>(body >> shift & 0x7F));
  tag.insert(tag.end(), body, 0);
  return tag;
}

// An APE tag of one item, footer last, as it lies in front of an ID3v1 tag.
Bytes APETag() {
  Bytes item = {5, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0, 'H', 'e', 'l', 'l', 'o'};
  Bytes footer = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
  const uint32_t size = static_cast<uint32_t>(item.size() + 32);
  for (int i = 0; i < 4; ++i) footer.push_back(static_cast<unsigned char>(size >> (8 * i)));
  footer.insert(footer.end(), {1, 0, 0, 0, 0, 0, 0, 0});  // one item; flags: footer only
  footer.insert(footer.end(), 8, 0);
  item.insert(item.end(), footer.begin(), footer.end());
  return item;
}

class Duplicates : public coretest::CoreTest {
 protected:
  // Writes the file (tags at either end as `shape` says, then an ID3v1 tag) and scans it in.
  std::string make(const FileSpec &shape, const std::vector<Bytes> &audio) {
    Bytes bytes;
    if (shape.wrap == kID3v2) bytes = ID3v2Tag(700);
    bytes.insert(bytes.end(), audio[static_cast<size_t>(shape.audio)].begin(), audio[static_cast<size_t>(shape.audio)].end());
    if (shape.wrap == kAPE) {
      const Bytes ape = APETag();
      bytes.insert(bytes.end(), ape.begin(), ape.end());
    }
    const std::string file = path(shape.name);
    dbtest::fs::create_directories(dbtest::fs::path(file).parent_path());
    dbtest::write_bytes(file, bytes);
    IDEAL3_ID3V1 tag{};
    std::snprintf(tag.artist, sizeof tag.artist, "%s", shape.artist);
    std::snprintf(tag.title, sizeof tag.title, "%s", shape.title);
    EXPECT_EQ(IDeal3_write_ID3v1(file.c_str(), &tag, 1), 0);
    ID3DB_ITEM item{};
    id3db_set_file(&item, file.c_str());
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1) << file;
    return file;
  }

  // A stored track with made-up stream facts; no file behind it (the tags way reads none).
  void record(const std::string &name, const char *artist, const char *title, uint32_t length,
              int32_t bitrate = 128) {
    ID3DB_ITEM item = dbtest::make_track(path(name), artist, title);
    item.header = 0xFFFB9064;
    item.length = length;
    item.bitrate = bitrate;
    item.size = length * 16000;
    item.synchronized = 255;
    ASSERT_EQ(id3db_synchronize(db_, ID3DB_STORE, &item), -1);
  }

  // The groups as the names of their files below the scratch folder, the kept one first.
  std::vector<std::vector<std::string>> names(const DuplicateResult &result) {
    std::vector<std::vector<std::string>> out;
    for (const DuplicateGroup &g : result.groups) {
      EXPECT_EQ(g.keep, 0u);
      std::vector<std::string> files;
      for (const DuplicateFile &f : g.files) files.push_back(std::string(f.track.file).substr(root_.size() + 1));
      out.push_back(files);
    }
    return out;
  }
};

using Groups = std::vector<std::vector<std::string>>;

uint64_t OneHash(uint64_t) { return 42; }

// ---- Same audio ----

struct AudioCase {
  const char *what;
  std::vector<FileSpec> files;
  Groups groups;
  bool sameHash = false;  // every file's hash made equal
  size_t budget = size_t{64} << 20;
};

TEST_F(Duplicates, SameAudioWhateverTheTagsAndNamesAndNothingElse) {
  Bytes cbr = AudioOf("cbr-mpeg1-44k-joint.mp3");
  Bytes changed = cbr;
  changed[changed.size() / 2] ^= 0x55;  // same facts, same byte count, other audio
  const std::vector<Bytes> audio = {cbr, changed, AudioOf("xing-vbr-id3v1.mp3")};

  const std::vector<AudioCase> cases = {
      {"different tags and names",
       {{"a/one.mp3", 0, kPlain, "Abba", "Waterloo"}, {"b/other name.mp3", 0, kPlain, "Nobody", "Else"}},
       {{"a/one.mp3", "b/other name.mp3"}}},
      {"an ID3v2 tag on one, an APE tag on another",
       {{"x.mp3", 0, kPlain, "A", "T"}, {"with v2.mp3", 0, kID3v2, "A", "T"}, {"with ape.mp3", 0, kAPE, "A", "T"}},
       {{"x.mp3", "with v2.mp3", "with ape.mp3"}}},
      {"same tags, different audio",
       {{"cbr.mp3", 0, kPlain, "Abba", "Waterloo"}, {"vbr.mp3", 2, kPlain, "Abba", "Waterloo"},
        {"one byte.mp3", 1, kPlain, "Abba", "Waterloo"}},
       {}},
      {"equal hashes, different bytes",
       {{"a.mp3", 0, kPlain, "", ""}, {"b.mp3", 1, kPlain, "", ""}, {"copy of a.mp3", 0, kID3v2, "", ""}},
       {{"a.mp3", "copy of a.mp3"}},
       true},
      {"equal hashes, different bytes, compared by reading again",
       {{"a.mp3", 0, kPlain, "", ""}, {"b.mp3", 1, kPlain, "", ""}, {"copy of a.mp3", 0, kID3v2, "", ""}},
       {{"a.mp3", "copy of a.mp3"}},
       true,
       1},
  };
  for (const AudioCase &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (const FileSpec &f : c.files) make(f, audio);
    DuplicateOptions options;
    options.hashFilter = c.sameHash ? OneHash : nullptr;
    options.memoryBudget = c.budget;
    const DuplicateResult result = FindDuplicates(db_, options, nullptr);
    ASSERT_TRUE(result.status.ok()) << result.status.text;
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(names(result), c.groups);
    if (c.budget == 1) EXPECT_GT(result.stats.reread, 0);
    else EXPECT_EQ(result.stats.reread, 0);
  }
}

// Which files were opened through the tag module, by path.
std::map<std::string, int> g_opens;
int CountingOpen(int folder, const char *path, int flags) {
  ++g_opens[path];
  return ::openat(folder, path, flags);
}

TEST_F(Duplicates, AFileAloneInItsGroupIsNeverOpenedAndOneAloneInItsByteCountNeverHashed) {
  Bytes cbr = AudioOf("cbr-mpeg1-44k-joint.mp3");
  Bytes longer = cbr;
  longer.insert(longer.end(), 16, 0);  // the same stream facts, 16 more audio bytes
  const std::vector<Bytes> audio = {cbr, longer, AudioOf("mpeg2-22k-stereo.mp3")};
  const std::string a = make({"a.mp3", 0, kPlain, "", ""}, audio);
  const std::string b = make({"b.mp3", 0, kID3v2, "", ""}, audio);
  const std::string more = make({"longer.mp3", 1, kPlain, "", ""}, audio);
  const std::string alone = make({"alone.mp3", 2, kPlain, "", ""}, audio);
  ID3DB_ITEM x{}, y{};
  ASSERT_TRUE(stored(a, &x) && stored(more, &y));
  ASSERT_TRUE(x.header == y.header && x.length == y.length && x.bitrate == y.bitrate) << "a fixture that shows it";

  g_opens.clear();
  ideal3::IoOps ops{};
  ops.open = CountingOpen;
  ideal3::set_io_ops(&ops);
  const DuplicateResult result = FindDuplicates(db_, DuplicateOptions{}, nullptr);
  ideal3::set_io_ops(nullptr);
  EXPECT_EQ(names(result), (Groups{{"a.mp3", "b.mp3"}}));
  EXPECT_EQ(g_opens.count(alone), 0u);
  EXPECT_EQ(g_opens[more], 1);  // its ends read, then left
  EXPECT_EQ(g_opens[a], 1);     // kept open from its ends to its hash
  EXPECT_EQ(result.stats.tracks, 4);
  EXPECT_EQ(result.stats.candidates, 3);
  EXPECT_EQ(result.stats.opened, 3);
  EXPECT_EQ(result.stats.hashed, 2);
}

TEST_F(Duplicates, AFileGoneOrChangedSinceTheScanIsNamedAndLeftOut) {
  const std::vector<Bytes> audio = {AudioOf("cbr-mpeg1-44k-joint.mp3")};
  const std::string a = make({"a.mp3", 0, kPlain, "", ""}, audio);
  const std::string b = make({"b.mp3", 0, kPlain, "", ""}, audio);
  const std::string c = make({"c.mp3", 0, kPlain, "", ""}, audio);
  ASSERT_EQ(::unlink(b.c_str()), 0);
  dbtest::write_bytes(c, Bytes(4000, 0));  // no frame left
  const DuplicateResult result = FindDuplicates(db_, DuplicateOptions{}, nullptr);
  EXPECT_TRUE(result.groups.empty());
  ASSERT_EQ(result.problems.size(), 2u);
  EXPECT_EQ(result.problems[0].path, b);
  EXPECT_EQ(result.problems[0].reason, "cannot open the file: No such file or directory");
  EXPECT_EQ(result.problems[1].path, c);
}

TEST_F(Duplicates, TheShortestPathIsKeptThenTheOldest) {
  const std::vector<Bytes> audio = {AudioOf("cbr-mpeg1-44k-joint.mp3")};
  const std::string newer = make({"bb.mp3", 0, kPlain, "", ""}, audio);
  const std::string older = make({"cc.mp3", 0, kPlain, "", ""}, audio);
  make({"a/longer.mp3", 0, kPlain, "", ""}, audio);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, older.c_str(), times, 0), 0);
  const DuplicateResult result = FindDuplicates(db_, DuplicateOptions{}, nullptr);
  EXPECT_EQ(names(result), (Groups{{"cc.mp3", "bb.mp3", "a/longer.mp3"}}));
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0].files[0].modified, 1000000000);
}

// ---- Same song by tags ----

struct SongCase {
  const char *what;
  std::vector<std::tuple<const char *, const char *, uint32_t>> tracks;  // artist, title, length
  Groups groups;  // by the tracks' numbers: "0" is the first track
  bool ignoreBrackets = false;
};

TEST_F(Duplicates, SameSongByFoldedTagsWithinThreeSeconds) {
  const std::vector<SongCase> cases = {
      {"case, accents, punctuation and spaces",
       {{"Beyonc\xE9", "Halo", 200}, {"BEYONCE", "halo!", 200}, {"beyon-ce", " H A L O ", 201}},
       {{"0", "1", "2"}}},
      {"ß, Æ and other letters", {{"Stra\xDF" "e", "\xC6on", 100}, {"strasse", "AEON", 100}}, {{"0", "1"}}},
      {"lengths 2 s apart", {{"A", "T", 100}, {"A", "T", 102}}, {{"0", "1"}}},
      {"lengths 3 s apart", {{"A", "T", 100}, {"A", "T", 103}}, {{"0", "1"}}},
      {"lengths 4 s apart", {{"A", "T", 100}, {"A", "T", 104}}, {}},
      {"a group starts at its shortest track", {{"A", "T", 100}, {"A", "T", 103}, {"A", "T", 106}}, {{"0", "1"}}},
      {"a bracketed suffix kept apart",
       {{"A", "Song", 100}, {"A", "Song (Live)", 100}, {"A", "Song [Live]", 100}},
       {{"1", "2"}}},
      {"a bracketed suffix ignored",
       {{"A", "Song", 100}, {"A", "Song (Live)", 100}, {"A", "Song [Remastered]", 100}, {"A", "(Intro)", 100}},
       {{"0", "1", "2"}},
       true},
      {"other artist, same title", {{"A", "Song", 100}, {"B", "Song", 100}}, {}},
      {"no artist", {{"", "Song", 100}, {"", "Song", 100}}, {}},
  };
  for (const SongCase &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (size_t i = 0; i < c.tracks.size(); ++i)
      record(std::to_string(i), std::get<0>(c.tracks[i]), std::get<1>(c.tracks[i]), std::get<2>(c.tracks[i]));
    DuplicateOptions options;
    options.by = DuplicateBy::kTags;
    options.ignoreBrackets = c.ignoreBrackets;
    const DuplicateResult result = FindDuplicates(db_, options, nullptr);
    ASSERT_TRUE(result.status.ok());
    // Equal bit rates: the longest is kept, then the shorter path; names sort as the groups do.
    Groups got = names(result);
    for (auto &g : got) std::sort(g.begin(), g.end());
    EXPECT_EQ(got, c.groups);
  }
}

// In another set the tags fold by characters: Cyrillic letters by case only, never to the Latin
// letter their bytes stand for in ISO-8859-1 (0xC0 "А" and 0xC1 "Б" are both "a" there).
TEST_F(Duplicates, SameSongByTagsFollowsTheTagsCharacterSet) {
  const std::vector<SongCase> cases = {
      {"other letters", {{"\xC1\xE0\xE1\xE0", "\xCA\xE8\xED\xEE", 100}, {"\xC0\xE0\xE0\xE0", "\xCA\xE8\xED\xEE", 100}}, {}},
      {"case only", {{"\xC1\xC0\xC1\xC0", "\xCA\xC8\xCD\xCE!", 100}, {"\xE1\xE0\xE1\xE0", "\xEA\xE8\xED\xEE", 100}}, {{"0", "1"}}},
      {"ASCII as ever", {{"Kino", "Song", 100}, {"KINO", "song", 100}}, {{"0", "1"}}},
  };
  for (const SongCase &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    id3db_set_tag_charset(db_, ID3DB_CHARSET_WINDOWS_1251);
    for (size_t i = 0; i < c.tracks.size(); ++i)
      record(std::to_string(i), std::get<0>(c.tracks[i]), std::get<1>(c.tracks[i]), std::get<2>(c.tracks[i]));
    DuplicateOptions options;
    options.by = DuplicateBy::kTags;
    const DuplicateResult result = FindDuplicates(db_, options, nullptr);
    ASSERT_TRUE(result.status.ok());
    Groups got = names(result);
    for (auto &g : got) std::sort(g.begin(), g.end());
    EXPECT_EQ(got, c.groups);
  }
}

TEST_F(Duplicates, TheHighestBitRateIsKeptThenTheLongestAndOnlyUnderTheFolderAsked) {
  record("m/low.mp3", "A", "T", 200, 128);
  record("m/high.mp3", "A", "T", 199, 320);
  record("m/long.mp3", "A", "T", 201, 128);
  record("other/high.mp3", "A", "T", 200, 320);
  DuplicateOptions options;
  options.by = DuplicateBy::kTags;
  options.under = path("m") + "/";
  const DuplicateResult result = FindDuplicates(db_, options, nullptr);
  EXPECT_EQ(names(result), (Groups{{"m/high.mp3", "m/long.mp3", "m/low.mp3"}}));
  EXPECT_EQ(result.stats.tracks, 3);
}

TEST_F(Duplicates, AStopAskedEndsTheSearch) {
  const std::vector<Bytes> audio = {AudioOf("cbr-mpeg1-44k-joint.mp3")};
  make({"a.mp3", 0, kPlain, "", ""}, audio);
  make({"b.mp3", 0, kPlain, "", ""}, audio);
  long calls = 0;
  const DuplicateResult result = FindDuplicates(db_, DuplicateOptions{}, [&calls](long, const std::string &) {
    ++calls;
    return false;
  });
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(result.groups.empty());
  EXPECT_EQ(result.stats.opened, 1);
}

// ---- The folding ----

TEST(DuplicateFold, LettersPlainAndLowerEverythingElseDropped) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"\xC9lodie", "elodie"},  {"Stra\xDF" "e", "strasse"}, {"AC/DC", "acdc"},
      {"\xC6on \xFE", "aeonth"}, {"2\xD7" "4 \xB2", "242"},    {"  ", ""},
      {"\xFF\xDD", "yy"},        {"Ma\xF1" "ana!", "manana"},  {"\x01\x7F\xA0\xBF", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(DuplicateFold(c.first), c.second) << c.first;
}

TEST(DuplicateFold, OtherSetsFoldByCharacters) {
  const struct {
    int charset;
    const char *text, *folded;  // tag bytes; UTF-8
  } cases[] = {
      {ID3DB_CHARSET_WINDOWS_1251, "\xC1\xE0\xE1\xE0", "\xD0\xB1\xD0\xB0\xD0\xB1\xD0\xB0"},  // Баба: баба
      {ID3DB_CHARSET_WINDOWS_1251, "\xA8\xEB\xEA\xE0 - 2\x85", "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0" "2"},  // Ёлка - 2…
      {ID3DB_CHARSET_WINDOWS_1252, "\xC9l\x9F\x80", "ely\xE2\x82\xAC"},  // ÉlŸ€: Latin-1 letters plain, € kept
      {ID3DB_CHARSET_SHIFT_JIS, "\x83\x41 A\x81\x45", "\xE3\x82\xA2" "a"},  // ア A・: the trail byte is no letter
      {ID3DB_CHARSET_SHIFT_JIS, "\x82\x60\x82\x81", "\xEF\xBD\x81\xEF\xBD\x81"},  // full-width Ａａ
  };
  for (const auto &c : cases) EXPECT_EQ(DuplicateFold(c.text, c.charset), c.folded) << c.text;
}

TEST(DuplicateTitleCore, TheBracketedSuffixGoes) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"Song (Live) [Remastered]", "Song"},
      {"Song (Mix (Edit))", "Song"},
      {"Song (Live) Again", "Song (Live) Again"},
      {"(Intro)", "(Intro)"},
      {"Song)", "Song)"},
      {"Song Name Here (Remastered 201", "Song Name Here"},  // 30 bytes: cut inside the suffix
      {"Song (Remastered 20", "Song (Remastered 20"},       // shorter: not cut, no suffix
  };
  for (const auto &c : cases) {
    std::string core = DuplicateTitleCore(c.first);
    while (!core.empty() && core.back() == ' ') core.pop_back();
    EXPECT_EQ(core, c.second) << c.first;
  }
  // In Shift-JIS "ゾ" is 0x83 0x5D, its trail byte a ']': no bracket closes this title.
  EXPECT_EQ(DuplicateTitleCore("A [x] \x83\x5D", ID3DB_CHARSET_SHIFT_JIS), "A [x] \x83\x5D");
  EXPECT_EQ(DuplicateTitleCore("\x83\x5D (Live)", ID3DB_CHARSET_SHIFT_JIS), "\x83\x5D");
}

}  // namespace
