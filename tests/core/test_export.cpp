// The playlist, the table and the JSON lines, exact to the byte, and the file written whole or
// not at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "db_test_util.h"
#include "export.h"
#include "file_calls.h"
#include "track_json.h"

namespace {

// Checks track export by comparing whole outputs with literal expected bytes. Hand-built tracks go
// through ExportTracks into a string stream, so the playlist, CSV and JSON cases need neither a
// database nor a disk. The fixture at the end exports into a scratch folder instead and swaps the
// rename call for one that fails, to see what remains of an existing list. That replacement is
// global state, so it has to be undone before later work.
ID3DB_ITEM Track(const std::string &file, const std::string &artist, const std::string &title, uint32_t length,
                 uint32_t header = 0xFFFB9040) {
  ID3DB_ITEM t{};
  std::snprintf(t.file, sizeof t.file, "%s", file.c_str());
  std::snprintf(t.artist, sizeof t.artist, "%s", artist.c_str());
  std::snprintf(t.title, sizeof t.title, "%s", title.c_str());
  t.length = length;
  t.header = header;
  t.bitrate = 128;
  t.size = 4096;
  t.synchronized = 255;
  return t;
}

std::string Exported(const std::vector<ID3DB_ITEM> &tracks, const ExportOptions &options,
                     ExportReport *report = nullptr) {
  std::ostringstream out;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
  // failed export is reported and the text comparison still runs.
  EXPECT_TRUE(ExportTracks(tracks, options, out, report).ok());
  return out.str();
}

TEST(Export, RelativePathsClimbWithDotDot) {
  // Shared leading folders drop out, and each folder left over in the base becomes one "..":
  // /m/x/b.mp3 seen from /m/a shares /m, climbs once out of a, then goes down to x/b.mp3. A slash
  // at the end of the base changes nothing.
  const struct {
    const char *file, *folder, *relative;
  } cases[] = {
      {"/m/a/b.mp3", "/m/a", "b.mp3"},
      {"/m/a/b.mp3", "/m/a/", "b.mp3"},
      {"/m/a/x/b.mp3", "/m", "a/x/b.mp3"},
      {"/m/x/b.mp3", "/m/a", "../x/b.mp3"},
      {"/m/b.mp3", "/m/a/c", "../../b.mp3"},
      {"/other/b.mp3", "/m/a", "../../other/b.mp3"},
      {"/m/ab/b.mp3", "/m/a", "../ab/b.mp3"},  // a folder is a whole name, not a prefix
      {"/m/a.mp3", "/m/a.mp3", "../a.mp3"},    // a folder named as the file beside it
      {"/b.mp3", "/", "b.mp3"},
  };
  for (const auto &c : cases) EXPECT_EQ(RelativePath(c.file, c.folder), c.relative) << c.file << " from " << c.folder;
}

TEST(Export, M3u8ListsLengthNameAndPathOfEachTrack) {
  const std::vector<ID3DB_ITEM> tracks = {
      Track("/m/Abba/Gold/01.mp3", "ABBA", "Waterloo", 165),
      Track("/m/Abba/Gold/02.mp3", "", "Only a title", 61),
      Track("/m/Loose/No Tags.MP3", "", "", 5),
      Track("/m/Loose/no-frame.mp3", "Artist", "", 0, 0),  // no MPEG frame: length unknown
      Track("/m/Loose/line\nend.mp3", "A", "T", 1),
      Track("/m/Loose/ctl.mp3", "Two\r\nLines", "Tab\there", 9),
      Track("/m/Loose/\xE9t\xE9.mp3", "Caf\xE9", "\xE9t\xE9", 2),
  };
  ExportOptions options;
  ExportReport report;
  // A missing artist or title also drops the " - ", and with both missing the file name without
  // its extension stands in. Each control character in a name turns into one space, so CR LF gives
  // two. Names are converted to UTF-8 (E9 becomes C3 A9), but path lines keep their raw bytes,
  // since they must still match the name on the disk.
  EXPECT_EQ(Exported(tracks, options, &report),
            "#EXTM3U\n"
            "#EXTINF:165,ABBA - Waterloo\n/m/Abba/Gold/01.mp3\n"
            "#EXTINF:61,Only a title\n/m/Abba/Gold/02.mp3\n"
            "#EXTINF:5,No Tags\n/m/Loose/No Tags.MP3\n"
            "#EXTINF:-1,Artist\n/m/Loose/no-frame.mp3\n"
            "#EXTINF:9,Two  Lines - Tab here\n/m/Loose/ctl.mp3\n"
            "#EXTINF:2,Caf\xC3\xA9 - \xC3\xA9t\xC3\xA9\n/m/Loose/\xE9t\xE9.mp3\n");
  EXPECT_EQ(report.written, 6);
  // A path containing a line break cannot be held by a format with one path per line, so that
  // track is reported here instead of being written: six of the seven get through.
  EXPECT_EQ(report.leftOut, std::vector<std::string>{"/m/Loose/line\nend.mp3"});

  // Only the path lines change. From /m/Abba/Gold the second track climbs two levels to /m before
  // going down into Loose.
  options.relativeTo = "/m/Abba/Gold";
  EXPECT_EQ(Exported({tracks[0], tracks[2]}, options),
            "#EXTM3U\n#EXTINF:165,ABBA - Waterloo\n01.mp3\n#EXTINF:5,No Tags\n../../Loose/No Tags.MP3\n");
}

TEST(Export, CsvQuotesOnlyWhatMustBeQuoted) {
  ID3DB_ITEM plain = Track("/m/a.mp3", "ABBA", "Waterloo", 165);
  plain.year = 1974;
  // The comma, the double quotes and the line break each force quoting in a different field.
  // Header 0 leaves the bit rate column empty even though Track() sets bitrate to 128.
  ID3DB_ITEM awkward = Track("/m/b, c.mp3", "Say \"Hi\"", "Two\nLines", 61, 0);
  std::snprintf(awkward.comment, sizeof awkward.comment, "%s", "\xCA\xE8\xED\xEE");
  ExportOptions options;
  options.format = ExportFormat::kCsv;
  options.columns = {TrackField::kFile, TrackField::kArtist, TrackField::kTitle, TrackField::kYear,
                     TrackField::kComment, TrackField::kBitrate};
  // The charset decides how the tag bytes are read: CA comes out as D0 9A, so the four comment
  // bytes become eight in UTF-8.
  options.charset = ID3DB_CHARSET_WINDOWS_1251;
  // Rows end in CR LF while the line break inside a quoted field stays a bare LF. A year of 0 is
  // written as an empty field, not as 0.
  EXPECT_EQ(Exported({plain, awkward}, options),
            "File,Artist,Title,Year,Comment,Bit rate\r\n"
            "/m/a.mp3,ABBA,Waterloo,1974,,128 kbps\r\n"
            "\"/m/b, c.mp3\",\"Say \"\"Hi\"\"\",\"Two\nLines\",,\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE,\r\n");
  // The default fields are the grid's seven.
  options.columns = ExportOptions{}.columns;
  EXPECT_EQ(Exported({}, options), "File,Artist,Title,Album,Track,Length,Info\r\n");
}

TEST(Export, JsonIsOneObjectPerLineAsTheToolPrintsIt) {
  ID3DB_ITEM t = Track("/m/\xE9.mp3", "A \"b\"", "T", 7);
  t.bid = 12;
  ExportOptions options;
  options.format = ExportFormat::kJson;
  // "file" is converted to UTF-8, whereas "file_hex" spells out the stored bytes, e9 included, so
  // the exact path can be recovered. The header is printed as an unsigned decimal: 0xFFFB9040 is
  // 4294676544.
  const std::string line =
      "{\"file\":\"/m/\xC3\xA9.mp3\",\"file_hex\":\"2f6d2fe92e6d7033\",\"artist\":\"A \\\"b\\\"\",\"title\":\"T\","
      "\"album\":\"\",\"comment\":\"\",\"track\":0,\"year\":0,\"length\":7,\"synchronized\":true,\"vbr\":false,"
      "\"bitrate\":128,\"header\":4294676544,\"size\":4096,\"bid\":12,"
      "\"info\":\"128 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 4 Ko\"}";
  EXPECT_EQ(TrackJson(t, 0), line);
  EXPECT_EQ(Exported({t, t}, options), line + "\n" + line + "\n");
}

TEST(Export, FormatNames) {
  ExportFormat format{};
  EXPECT_TRUE(ExportFormatByName("M3U8", &format));
  EXPECT_EQ(format, ExportFormat::kM3u8);
  EXPECT_TRUE(ExportFormatByName("csv", &format));
  EXPECT_EQ(format, ExportFormat::kCsv);
  EXPECT_TRUE(ExportFormatByName("json", &format));
  EXPECT_EQ(format, ExportFormat::kJson);
  EXPECT_FALSE(ExportFormatByName("m3u", &format));
}

// A rename that fails, as a full or read-only file system makes it.
int FailingRename(const char *, const char *, bool) {
  // The exporter's error text is built from errno, so EIO is what yields "Input/output error" in
  // the test below.
  errno = EIO;
  return -1;
}

std::string Text(const std::string &file) {
  const std::vector<unsigned char> b = dbtest::read_bytes(file);
  return std::string(b.begin(), b.end());
}

class ExportFile : public dbtest::ScratchTest {
 protected:
  void TearDown() override {
    // Runs before the base cleanup and even if a test stops early, so a replaced rename cannot
    // leak into the next test.
    SetCoreFileCalls(nullptr);
    ScratchTest::TearDown();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto &entry : dbtest::fs::directory_iterator(root_)) names.push_back(entry.path().filename());
    // Directory iteration has no guaranteed order; sorting makes the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::vector<ID3DB_ITEM> tracks_ = {Track("/m/a.mp3", "A", "T", 3)};
  const std::string whole_ = "#EXTM3U\n#EXTINF:3,A - T\n/m/a.mp3\n";
};

TEST_F(ExportFile, TheFileIsReplacedWholeOrLeftAsItWas) {
  const std::string list = path("list.m3u8");
  ExportOptions options;
  ASSERT_TRUE(ExportTracksToFile(tracks_, options, list, false).ok());
  EXPECT_EQ(Text(list), whole_);

  dbtest::write_bytes(list, {'o', 'l', 'd'});
  // With the last argument false, an existing file is refused and keeps its content.
  const Status refused = ExportTracksToFile(tracks_, options, list, false);
  EXPECT_EQ(refused.code, StatusCode::kFileFailed);
  EXPECT_EQ(refused.text, "a file of this name exists");
  EXPECT_EQ(Text(list), "old");

  FileCalls failing{};
  // Failing at the rename means the new content was already written under another name, which is
  // the moment when a leftover file could remain.
  failing.rename = FailingRename;
  SetCoreFileCalls(&failing);
  const Status failed = ExportTracksToFile(tracks_, options, list, true);
  EXPECT_EQ(failed.text, "cannot put the file in place: Input/output error");
  EXPECT_EQ(Text(list), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"list.m3u8"});  // the new file is gone
  SetCoreFileCalls(nullptr);

  ASSERT_TRUE(ExportTracksToFile(tracks_, options, list, true).ok());
  EXPECT_EQ(Text(list), whole_);
  EXPECT_EQ(Names(), std::vector<std::string>{"list.m3u8"});

  // Permission to replace does not extend to creating missing folders.
  const Status no_folder = ExportTracksToFile(tracks_, options, path("gone/list.m3u8"), true);
  EXPECT_EQ(no_folder.text, "cannot create the file: No such file or directory");
}

}  // namespace
