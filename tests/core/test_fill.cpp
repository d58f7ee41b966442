// Filling stored tracks from their files' ID3v2 tags: what each mode changes and reports, a dry
// run that stores nothing, the tracks left alone and why, and a fill written into the files.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "fill.h"
#include "tracks.h"

namespace {

using coretest::CoreTest;

// Checks filling database records from ID3v2 tags by comparing three things: the report a fill
// returns, the record read back afterwards, and the bytes of the file. Tests store a file with
// scanned or a folder scan, call FillTrack or FillTracks, then use load to see what the database
// holds. The synchronized value ties the steps together: 255 once a file has been read, 0 while a
// fill is stored but not yet in the file, and 255 again after WriteTrack. Reported changes are
// copied into Change so that whole lists can be compared and printed.
class Fill : public CoreTest {
 protected:
  // A fixture copied into the scratch folder and read into the database, as a scan stores it.
  std::string scanned(const char *fixture, const std::string &relative) {
    const std::string file = put(fixture, relative);
    ID3DB_ITEM item{};
    id3db_set_file(&item, file.c_str());
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1) << file;
    return file;
  }
  ID3DB_ITEM load(const std::string &file) {
    ID3DB_ITEM item{};
    EXPECT_TRUE(stored(file, &item)) << file;
    return item;
  }
};

// Mirrors the five members of FieldChange that the tests compare, so expected lists can be written
// as plain braces.
struct Change {
  int field;
  std::string before, after;
  bool cut, replaced;
};

// Keeps the order of fill.changes, so comparing the result also checks the order in which fields
// are reported.
std::vector<Change> changes_of(const TrackFill &fill) {
  std::vector<Change> out;
  for (const FieldChange &c : fill.changes) out.push_back({c.field, c.before, c.after, c.cut, c.replaced});
  return out;
}

bool operator==(const Change &a, const Change &b) {
  return a.field == b.field && a.before == b.before && a.after == b.after && a.cut == b.cut &&
         a.replaced == b.replaced;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Change.
// A failed comparison then shows the field name and, for instance, '0' -> '1999' instead of raw
// bytes.
void PrintTo(const Change &c, std::ostream *os) {
  *os << id3db_fill_field_name(c.field) << " '" << c.before << "' -> '" << c.after << "'"
      << (c.cut ? " cut" : "") << (c.replaced ? " replaced" : "");
}

// These serve both as the single field of a change and, joined with |, as a set of fields in
// report.kept.
constexpr int kTitle = ID3DB_FILL_TITLE, kArtist = ID3DB_FILL_ARTIST, kAlbum = ID3DB_FILL_ALBUM,
              kYear = ID3DB_FILL_YEAR, kTrack = ID3DB_FILL_TRACK, kComment = ID3DB_FILL_COMMENT;

// A file with both tags: the empty ID3v1 fields are filled by default, every field with replace;
// the result is a pending record, and the file is untouched.
TEST_F(Fill, EmptyFieldsOnlyOrEveryFieldStoredPendingWithWhatChanged) {
  // A number counts as empty when it is 0, so the year goes from "0" to "1999" in both cases,
  // while track 2 gives way to 5 only with replace.
  const struct {
    bool replace;
    std::vector<Change> changes;
  } cases[] = {
      {false,
       {{kArtist, "", "Both Tags Artist", false, false},
        {kYear, "0", "1999", false, false},
        {kComment, "", "Comment from ID3v2", false, false}}},
      {true,
       {{kTitle, "Old v1 title", "Title From ID3v2", false, false},
        {kArtist, "", "Both Tags Artist", false, false},
        {kAlbum, "Old v1 album", "Album From ID3v2", false, false},
        {kYear, "0", "1999", false, false},
        {kTrack, "2", "5", false, false},
        {kComment, "", "Comment from ID3v2", false, false}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.replace ? "replace" : "empty fields");
    // Each case gets its own file name, so the second starts from a freshly scanned record and not
    // from the first one's fill.
    const std::string file = scanned("id3v2.3-and-id3v1.mp3", c.replace ? "r.mp3" : "e.mp3");
    const std::string bytes_before = bytes(file);
    const ID3DB_ITEM before = load(file);
    FillOptions options;
    options.replace = c.replace;

    const TrackFill fill = FillTrack(db_, file, options);

    ASSERT_TRUE(fill.status.ok()) << fill.status.text;
    EXPECT_TRUE(fill.hasID3v2);
    EXPECT_TRUE(fill.changed());
    EXPECT_EQ(changes_of(fill), c.changes);
    // Kept names the fields that already had a value and were left because replace is off; with
    // replace the set is empty.
    EXPECT_EQ(fill.report.kept, c.replace ? 0 : kTitle | kAlbum | kTrack);
    const ID3DB_ITEM after = load(file);
    EXPECT_EQ(after.synchronized, 0);
    EXPECT_STREQ(after.artist, "Both Tags Artist");
    EXPECT_STREQ(after.title, c.replace ? "Title From ID3v2" : "Old v1 title");
    EXPECT_EQ(after.track, c.replace ? 5 : 2);
    EXPECT_EQ(after.year, 1999);
    EXPECT_EQ(after.bid, before.bid);  // the same track, rewritten
    EXPECT_EQ(after.length, before.length);
    // The record handed back in the report must match the stored one, so a caller can use it
    // without another lookup.
    EXPECT_EQ(fill.track.bid, after.bid);
    EXPECT_STREQ(fill.track.comment, after.comment);
    EXPECT_EQ(bytes(file), bytes_before);

    // Filled once, there is nothing left to do.
    const TrackFill again = FillTrack(db_, file, options);
    EXPECT_TRUE(again.status.ok());
    // This holds with replace too: a field whose value already equals the tag's is not reported as
    // a change.
    EXPECT_FALSE(again.changed());
    EXPECT_TRUE(again.changes.empty());
  }
}

// A dry run reports exactly what the run then does, and stores nothing.
TEST_F(Fill, ADryRunReportsWhatTheRunDoesAndStoresNothing) {
  // One file has replaced characters, one has cut texts and one has no tag, so each count in the
  // summary line has a source.
  const std::vector<std::string> files = {scanned("id3v2.4-utf8-date.mp3", "a/date.mp3"),
                                          scanned("id3v2.4-long-title.mp3", "a/long.mp3"),
                                          scanned("no-tags.mp3", "a/none.mp3")};
  std::vector<ID3DB_ITEM> before;
  for (const std::string &f : files) before.push_back(load(f));
  const std::string store_before = bytes(store_);
  FillOptions dry;
  dry.dryRun = true;
  std::vector<std::vector<Change>> seen;
  const FillSummary would = FillTracks(db_, files, dry, [&](size_t i, const TrackFill &fill) {
    // The index passed to the callback is the position in the list given to FillTracks.
    EXPECT_EQ(fill.path, files[i]);
    seen.push_back(changes_of(fill));
  });

  EXPECT_EQ(bytes(store_), store_before);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(load(files[i]).synchronized, 255) << files[i];
  ASSERT_EQ(seen.size(), 3u);
  // The literals are split after \xF3 and \xDF because a hex escape takes in every hex digit that
  // follows, and the next letters, d and e, would be read as part of it.
  EXPECT_EQ(seen[0], (std::vector<Change>{{kTitle, "", "L\xF3" "dz - \"Noca\"...", false, true},
                                          {kArtist, "", "Zbigniew Preisner", false, false},
                                          {kAlbum, "", "Gr\xFC\xDF" "e aus K\xF6ln", false, false},
                                          {kYear, "0", "2004", false, false},
                                          {kTrack, "0", "3", false, false},
                                          {kComment, "", "OEuvre No 5", false, true}}));
  // The title is cut at 30 bytes and the comment at 28. The album is exactly 30 bytes long and
  // fits, so its cut flag stays false.
  EXPECT_EQ(seen[1], (std::vector<Change>{{kTitle, "", "A Title Much Longer Than Thirt", true, false},
                                          {kArtist, "", "Short Artist", false, false},
                                          {kAlbum, "", "An Album Of Exactly Thirty Chr", false, false},
                                          {kComment, "", "A comment of thirty characte", true, false}}));
  EXPECT_TRUE(seen[2].empty());
  // The two cut fields are the title and comment of the second file; the two with replaced
  // characters are the title and comment of the first.
  EXPECT_EQ(FillSummaryText(would),
            "2 tracks changed, 1 without an ID3v2 tag, 2 fields cut, 2 fields with characters replaced");

  std::vector<std::vector<Change>> done;
  const FillSummary did = FillTracks(db_, files, FillOptions{}, [&](size_t, const TrackFill &fill) {
    done.push_back(changes_of(fill));
  });
  // Both runs start from the same records only because the dry run stored nothing, so the dry run
  // has to come first.
  EXPECT_EQ(done, seen);
  EXPECT_EQ(FillSummaryText(did), FillSummaryText(would));
  EXPECT_EQ(load(files[0]).synchronized, 0);
  EXPECT_EQ(load(files[1]).synchronized, 0);
  EXPECT_EQ(load(files[2]).synchronized, 255);  // no ID3v2 tag: left alone
}

// Every track is accounted for: filled, without an ID3v2 tag, or failed with its reason; a
// path given twice is filled once.
TEST_F(Fill, TracksLeftAloneAreCountedAndErrorsComeBackWithTheirReasons) {
  const std::string good = scanned("id3v2.2.mp3", "good.mp3");
  const std::string none = scanned("no-tags.mp3", "none.mp3");
  const std::string gone = scanned("id3v2.3-utf16.mp3", "gone.mp3");
  ASSERT_EQ(std::remove(gone.c_str()), 0);
  const std::string folder = scanned("id3v2.3-utf16.mp3", "folder.mp3");
  ASSERT_EQ(std::remove(folder.c_str()), 0);
  dir("folder.mp3");  // a folder where the file was
  const std::string unknown = path("unknown.mp3");

  std::vector<std::string> order;
  const FillSummary summary =
      FillTracks(db_, {good, none, gone, good, folder, unknown, std::string(300, 'x')}, FillOptions{},
                 [&](size_t i, const TrackFill &fill) { order.push_back(std::to_string(i) + " " + fill.status.text); });

  // Index 3, the second mention of good, is missing: a repeated path gets no callback, and later
  // entries keep their original positions. An empty text after the index means the track did not
  // fail.
  EXPECT_EQ(order, (std::vector<std::string>{"0 ", "1 ",
                                             "2 cannot open the file for reading: No such file or directory",
                                             "4 cannot open the file for reading: not a regular file",
                                             "5 not in the database", "6 the path is longer than 260 bytes"}));
  // Seven paths were given and the repeated one is not counted: 1 changed, 1 without a tag and 4
  // failed make 6.
  EXPECT_EQ(summary.tracks, 6);
  EXPECT_EQ(summary.changed, 1);
  EXPECT_EQ(summary.noID3v2, 1);
  EXPECT_EQ(summary.fields, 6);
  ASSERT_EQ(summary.errors.size(), 4u);
  EXPECT_EQ(summary.errors[0].path, gone);
  EXPECT_EQ(summary.errors[0].status.code, StatusCode::kFileFailed);
  // Errors keep the order of the paths: gone, folder, unknown, then the overlong one, so index 2
  // is the unknown track.
  EXPECT_EQ(summary.errors[2].status.code, StatusCode::kNotFound);
  EXPECT_EQ(summary.errors[3].status.code, StatusCode::kTooLong);
  EXPECT_EQ(FillSummaryText(summary), "1 track changed, 1 without an ID3v2 tag, 0 fields cut, 4 failed");
  EXPECT_EQ(load(gone).synchronized, 255);

  // A database opened only for reading cannot take the fill: said, and nothing is stored.
  const std::string other = scanned("id3v2.4-long-title.mp3", "other.mp3");
  ID3DB *reader = id3db_open(store_.c_str(), ID3DB_INDEX_FILE | ID3DB_READ_ONLY);
  ASSERT_NE(reader, nullptr);
  const TrackFill refused = FillTrack(reader, other, FillOptions{});
  id3db_close(reader);
  EXPECT_EQ(refused.status.code, StatusCode::kStoreFailed);
  EXPECT_EQ(refused.status.text, "cannot store the filled track in the database");
  // A fill that could not be stored does not count as a change, although the file's tag had values
  // to offer.
  EXPECT_FALSE(refused.changed());
  EXPECT_EQ(load(other).synchronized, 255);
}

// A track or year text that is no number is left out, and said with the text.
TEST_F(Fill, TrackAndYearTextsThatAreNoNumberAreReportedWithTheirText) {
  // An ID3v2.3 tag of two ISO-8859-1 text frames in front of the audio of a tagless fixture.
  const auto frame = [](const std::string &id, const std::string &text) {
    // The leading zero byte is the encoding mark for ISO-8859-1 and counts towards the frame size.
    const std::string body = std::string(1, '\0') + text;
    std::string f = id;
    // ID3v2.3 frame sizes are plain big-endian numbers with 8 bits a byte. "c. 1990" has 7
    // characters, 8 with the encoding byte, giving 00 00 00 08. The two zero bytes added after the
    // size are the frame flags.
    for (int shift : {24, 16, 8, 0}) f += static_cast<char>(body.size() >> shift & 0xFF);
    return f + std::string(2, '\0') + body;
  };
  const std::string frames = frame("TYER", "c. 1990") + frame("TRCK", "A1/12") + frame("TIT2", "Fine");
  // The explicit length is needed because the literal contains zero bytes, at which the string
  // would otherwise end.
  std::string tag = std::string("ID3\x03\x00\x00", 6);
  // The tag size, unlike the frame sizes, holds 7 bits a byte with the top bit clear. The frames
  // take 18 + 16 + 15 = 49 bytes, written as 00 00 00 31 in hex.
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>(frames.size() >> shift & 0x7F);
  const std::string file = path("odd.mp3");
  const std::string audio = bytes(dbtest::fixture("no-tags.mp3"));
  const std::string whole = tag + frames + audio;
  dbtest::write_bytes(file, std::vector<unsigned char>(whole.begin(), whole.end()));
  ID3DB_ITEM item{};
  id3db_set_file(&item, file.c_str());
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1);

  const FillSummary summary = FillTracks(db_, {file}, FillOptions{}, [](size_t, const TrackFill &fill) {
    // A failed ASSERT leaves just this callback, not the test, but it keeps the indexing below
    // from running past the end.
    ASSERT_EQ(fill.unusable.size(), 2u);
    EXPECT_EQ(fill.unusable[0].field, kYear);
    EXPECT_EQ(fill.unusable[0].text, "c. 1990");
    EXPECT_EQ(fill.unusable[1].field, kTrack);
    EXPECT_EQ(fill.unusable[1].text, "A1/12");
    // Unusable texts do not stop the fill: the title is still taken, and neither the year nor the
    // track appears among the changes.
    EXPECT_EQ(changes_of(fill), (std::vector<Change>{{kTitle, "", "Fine", false, false}}));
  });
  EXPECT_EQ(FillSummaryText(summary),
            "1 track changed, 0 without an ID3v2 tag, 0 fields cut, 2 unusable track or year texts");
  EXPECT_EQ(load(file).year, 0);
}

// Builds the expected 128 bytes: 3 + 30 + 30 + 30 + 4 + 28, then a zero byte, the track and the
// genre. The zero byte before the track is what marks a track number in ID3v1.1.
std::string v1_tag(const std::string &title, const std::string &artist, const std::string &album,
                   const std::string &year, const std::string &comment, int track, int genre) {
  // Pads with zero bytes up to n. The text must not be longer than n, because the unsigned
  // subtraction would wrap around to a huge count.
  const auto field = [](const std::string &s, size_t n) { return s + std::string(n - s.size(), '\0'); };
  return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
         field(comment, 28) + '\0' + static_cast<char>(track) + static_cast<char>(genre);
}

// Scan, fill, write: each file gains an ID3v1 tag matching its ID3v2 tag in its last 128
// bytes, and not one byte of its ID3v2 tag or audio changes.
TEST_F(Fill, AFillWrittenChangesOnlyTheLast128BytesOfEachFile) {
  // Files without an ID3v1 tag are expected to get genre 255. The last one keeps its old title,
  // album, track 2 and genre 8, since a default fill touches only empty fields.
  const struct {
    const char *fixture;
    bool had_v1;
    std::string tag;
  } cases[] = {
      {"id3v2.4-utf8-date.mp3", false,
       v1_tag("L\xF3" "dz - \"Noca\"...", "Zbigniew Preisner", "Gr\xFC\xDF" "e aus K\xF6ln", "2004",
              "OEuvre No 5", 3, 255)},
      {"id3v2.3-utf16.mp3", false,
       v1_tag("Humoresque", "Anton\xEDn Dvor\xE1k", "Humoresky", "1894", "Dvor\xE1k's best", 3, 255)},
      {"id3v2.4-long-title.mp3", false,
       v1_tag("A Title Much Longer Than Thirt", "Short Artist", "An Album Of Exactly Thirty Chr", "",
              "A comment of thirty characte", 0, 255)},
      {"id3v2.3-and-id3v1.mp3", true,
       v1_tag("Old v1 title", "Both Tags Artist", "Old v1 album", "1999", "Comment from ID3v2", 2, 8)},
  };
  for (const auto &c : cases) put(c.fixture, std::string("music/") + c.fixture);
  ASSERT_EQ(id3db_scan(db_, path("music").c_str()), 4);
  std::vector<std::string> paths;
  ASSERT_TRUE(AllTrackPaths(db_, &paths).ok());
  ASSERT_EQ(paths.size(), 4u);
  std::vector<std::string> originals;
  // Read before WriteTrack changes the files, and in the order of cases, because the checking loop
  // uses one index for both; paths may be ordered differently.
  for (const auto &c : cases) originals.push_back(bytes(path(std::string("music/") + c.fixture)));

  const FillSummary summary = FillTracks(db_, paths, FillOptions{}, nullptr);
  EXPECT_EQ(summary.changed, 4);
  EXPECT_TRUE(summary.errors.empty());
  for (const std::string &p : paths) ASSERT_TRUE(WriteTrack(db_, p).ok()) << p;

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fixture);
    const std::string after = bytes(path(std::string("music/") + cases[i].fixture));
    const std::string &original = originals[i];
    // An existing ID3v1 tag is overwritten in place, so the size stays the same; without one, the
    // file grows by 128 bytes. Everything before kept must be identical to the original.
    const size_t kept = original.size() - (cases[i].had_v1 ? 128 : 0);
    ASSERT_EQ(after.size(), kept + 128);
    EXPECT_EQ(after.compare(0, kept, original, 0, kept), 0);
    EXPECT_EQ(after.substr(kept), cases[i].tag);
    // Writing the tag ends the pending state, so file and record agree again.
    EXPECT_EQ(load(path(std::string("music/") + cases[i].fixture)).synchronized, 255);
  }
}

}  // namespace
