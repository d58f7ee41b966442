// tunevox-cli's search order, number and export, run as a program: exact outputs, errors and
// exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_run.h"
#include "db_test_util.h"
#include "ideal3.h"

namespace {

using namespace dbtest;
using namespace clitest;

// Runs the tool as a separate process on three tagged copies of one sample file and compares its
// output, error text and exit status with exact strings. SetUp writes the files through tagged and
// scans them into a store in the scratch folder, through which one command's result reaches the
// next. The tests build the paths they expect with file, and cut listings to their first column
// with Firsts where only the order of tracks matters.
class CliFields : public ScratchTest {
 protected:
  // The fixed locale keeps the exact strings below from depending on the one the tests are started
  // in.
  Outcome run(const std::vector<std::string> &args) { return RunTool(TV_CLI, root_, args, {"LC_ALL=C.UTF-8"}); }
  // Returns void because ASSERT_EQ cannot stand in a function that returns a value.
  void tagged(const std::string &relative, const char *artist, const char *title, int track) {
    const std::string file = put("cbr-mpeg1-44k-joint.mp3", relative);
    IDEAL3_ID3V1 tag{};
    std::snprintf(tag.artist, sizeof tag.artist, "%s", artist);
    std::snprintf(tag.title, sizeof tag.title, "%s", title);
    tag.track = static_cast<int16_t>(track);
    ASSERT_EQ(IDeal3_write_ID3v1(file.c_str(), &tag, 1), 0);
  }
  void SetUp() override {
    ScratchTest::SetUp();
    // Made out of path order, so that the store's order is not the paths' either.
    tagged("music/Zed/02.mp3", "Zed", "Last, \"really\"", 0);
    // The old numbers 9, 4 and 0 differ from those the numbering test first hands out, so there
    // every track counts as changed.
    tagged("music/Abba/b.mp3", "ABBA", "Waterloo", 9);
    tagged("music/Abba/a.mp3", "ABBA", "Honey", 4);
    ASSERT_EQ(run({"scan", "music"}).out, "3 files stored\n");
  }
  std::string file(const std::string &relative) const { return root_ + "/music/" + relative; }
  // The first field of each line.
  static std::string Firsts(const std::string &out) {
    std::string firsts;
    // Each line must hold a tab and end in a newline, as the step goes one past the next newline.
    // For "a\tx\nb\ty\n" the loop runs at 0 and 4, ends at 8 and gives "a\nb\n".
    for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
      firsts += out.substr(at, out.find('\t', at) - at) + "\n";
    return firsts;
  }
};

TEST_F(CliFields, SearchListsInPathOrderAndALimitShowsTheFirstByPath) {
  const Outcome all = run({"search", "."});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(Firsts(all.out), file("Abba/a.mp3") + "\n" + file("Abba/b.mp3") + "\n" + file("Zed/02.mp3") + "\n");
  const Outcome first = run({"search", "--limit", "1", "."});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(Firsts(first.out), file("Abba/a.mp3") + "\n");
  // The cut is told on standard error with status 0, so standard output holds nothing but tracks.
  EXPECT_EQ(first.err, "more than 1 tracks match\n");
}

TEST_F(CliFields, ExportWritesEachFormatInPathOrder) {
  // Paths are written as seen from music/Abba: its own files by bare name, the one in Zed by way
  // of "..".
  const Outcome m3u = run({"export", "--format", "m3u8", "--relative-to", "music/Abba", "."});
  EXPECT_EQ(m3u.status, 0) << m3u.err;
  EXPECT_EQ(m3u.out,
            "#EXTM3U\n#EXTINF:1,ABBA - Honey\na.mp3\n#EXTINF:1,ABBA - Waterloo\nb.mp3\n"
            "#EXTINF:1,Zed - Last, \"really\"\n../Zed/02.mp3\n");
  EXPECT_EQ(m3u.err, "");
  // The format's name is taken in capitals too, and without --relative-to the paths are absolute.
  EXPECT_EQ(run({"export", "--format", "M3U8", "--all"}).out,
            "#EXTM3U\n#EXTINF:1,ABBA - Honey\n" + file("Abba/a.mp3") + "\n#EXTINF:1,ABBA - Waterloo\n" +
                file("Abba/b.mp3") + "\n#EXTINF:1,Zed - Last, \"really\"\n" + file("Zed/02.mp3") + "\n");

  // The tool receives abba\|zed, either word in any case, which matches all three tracks.
  const Outcome csv = run({"export", "--format", "csv", "--columns", "filename,title,track,bitrate", "abba\\|zed"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  // A field with a comma or quotes is quoted and its inner quotes doubled, so the title Last,
  // "really" becomes "Last, ""really""". Lines end in CR LF.
  EXPECT_EQ(csv.out,
            "File name,Title,Track,Bit rate\r\na.mp3,Honey,4,64 kbps\r\nb.mp3,Waterloo,9,64 kbps\r\n"
            "02.mp3,\"Last, \"\"really\"\"\",0,64 kbps\r\n");

  // The JSON lines are those of search --json.
  const Outcome json = run({"export", "--format", "json", "waterloo"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, run({"search", "--json", "waterloo"}).out);
  // Searching backwards from position 0 can only match at the start, so this checks a prefix and
  // leaves the later fields open.
  EXPECT_EQ(json.out.rfind("{\"file\":\"" + file("Abba/b.mp3") + "\",\"artist\":\"ABBA\",\"title\":\"Waterloo\"", 0), 0u);
  // Without a match the header is still written, here with the default columns.
  EXPECT_EQ(run({"export", "--format", "csv", "nothing"}).out, "File,Artist,Title,Album,Track,Length,Info\r\n");
}

TEST_F(CliFields, UsageErrorsOfNumberAndExport) {
  // The values 0 and 256 lie just outside the range --start takes. Each row carries its own
  // command prefix, because the pattern error has none.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"number"}, "number: give PATH... or --all"},
      {{"number", "--all", "music/Zed/02.mp3"}, "number: give PATH... or --all"},
      {{"number", "--start", "0", "--all"}, "number: --start needs a number from 1 to 255, not '0'"},
      {{"number", "--start", "256", "--all"}, "number: --start needs a number from 1 to 255, not '256'"},
      {{"number", "--start"}, "number: --start needs a number from 1 to 255"},
      {{"number", "--odd", "--all"}, "number: unknown option '--odd'"},
      {{"export", "."}, "export: missing --format m3u8|csv|json"},
      {{"export", "--format", "xml", "."}, "export: --format takes m3u8, csv or json, not 'xml'"},
      {{"export", "--format", "csv"}, "export: give PATTERN or --all"},
      {{"export", "--format", "csv", "--all", "."}, "export: give PATTERN or --all"},
      {{"export", "--format", "csv", "--columns", "title,mood", "."},
       "export: --columns: no field 'mood' (known: file, artist, title, album, track, length, info, year, comment, "
       "bitrate, samplerate, channels, vbr, size, folder, filename, id3v2)"},
      {{"export", "--format", "json", "--columns", "title", "."}, "export: --columns is for --format csv"},
      {{"export", "--format", "csv", "--relative-to", "music", "."}, "export: --relative-to is for --format m3u8"},
      {{"export", "--format", "csv", "["}, "invalid pattern '['"},
      {{"export", "--format", "csv", "a", "b"}, "export: too many arguments"},
  };
  for (const auto &c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tunevox-cli: " + c.line + "\nTry 'tunevox-cli --help'.\n");
  }
}

TEST_F(CliFields, NumberPreviewsThenStoresPendingNumbers) {
  // The store's bytes from before the dry run, compared afterwards to show that it stored nothing.
  const std::string store = slurp(path(ID3DB_FILE_NAME));
  // In the order given.
  const Outcome dry = run({"number", "--dry-run", "music/Zed/02.mp3", "music/Abba/b.mp3", "music/Abba/a.mp3"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, file("Zed/02.mp3") + "\ttrack\t0\t1\n" + file("Abba/b.mp3") + "\ttrack\t9\t2\n" +
                         file("Abba/a.mp3") + "\ttrack\t4\t3\n3 tracks changed (3 fields); nothing stored (dry run)\n");
  EXPECT_EQ(slurp(path(ID3DB_FILE_NAME)), store);

  // Every track in path order, each folder from 1.
  const Outcome run_all = run({"number", "--per-folder", "--all"});
  EXPECT_EQ(run_all.status, 0) << run_all.err;
  // The count starts again at Zed, so its track gets 1 and not 3.
  EXPECT_EQ(run_all.out, file("Abba/a.mp3") + "\ttrack\t4\t1\n" + file("Abba/b.mp3") + "\ttrack\t9\t2\n" +
                             file("Zed/02.mp3") + "\ttrack\t0\t1\n3 tracks changed (3 fields)\n");
  EXPECT_EQ(Firsts(run({"pending"}).out), file("Abba/a.mp3") + "\n" + file("Abba/b.mp3") + "\n" + file("Zed/02.mp3") + "\n");
  EXPECT_NE(run({"show", "music/Abba/b.mp3"}).out.find("\ntrack\t2\n"), std::string::npos);

  // Past 255 a track keeps its number, and is named.
  const Outcome past = run({"number", "--start", "255", "--by-path", "music/Zed/02.mp3", "music/Abba/b.mp3"});
  EXPECT_EQ(past.status, 0);
  // --by-path puts b.mp3 first although it was given second: it takes 255, and 256 for Zed does
  // not fit. The old values 2 and 1 come from the --per-folder run above, so these steps must stay
  // in order.
  EXPECT_EQ(past.out, file("Abba/b.mp3") + "\ttrack\t2\t255\n1 track changed (1 field), 1 field marked\n");
  EXPECT_EQ(past.err, "tunevox-cli: " + file("Zed/02.mp3") +
                          ": track: '256' is no track number from 0 to 255; left as it was\n");
  EXPECT_NE(run({"show", "music/Zed/02.mp3"}).out.find("\ntrack\t1\n"), std::string::npos);
}

}  // namespace
