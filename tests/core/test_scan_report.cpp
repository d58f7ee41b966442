// Counting a scan's reports and the status line that tells them.
#include <gtest/gtest.h>

#include "id3db.h"
#include "scan_report.h"

namespace {

// The groups are counted from the right, and the minus sign belongs to no group: -1234 becomes "-1
// 234".
TEST(ScanReport, DigitsAreGroupedByThree) {
  const struct {
    long n;
    const char *text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1 000"}, {7990, "7 990"}, {12345678, "12 345 678"}, {-1234, "-1 234"}};
  for (const auto &c : cases) EXPECT_EQ(GroupDigits(c.n), c.text);
  EXPECT_EQ(CountOf(1, "file", "files"), "1 file");
  EXPECT_EQ(CountOf(8000, "file", "files"), "8 000 files");
}

TEST(ScanReport, TheLineSaysWhatTheScanDid) {
  ScanTally plain;
  for (int i = 0; i < 7990; ++i) plain.Add(ID3DB_SCAN_STORED, "/m/x.mp3");
  for (int i = 0; i < 10; ++i) plain.Add(ID3DB_SCAN_UNREADABLE, "/m/bad.mp3");
  // Stored and left-out files add up to the total, 7990 + 10 = 8000. Only the files left out get a
  // note, so a large scan does not gather one per stored file.
  EXPECT_EQ(ScanSummary(plain, false), "Scanned 8 000 files: 7 990 stored, 10 left out");
  EXPECT_EQ(plain.notes.size(), 10u);
  EXPECT_EQ(ScanSummary(plain, true), "Scan stopped after 8 000 files: 7 990 stored, 10 left out, nothing dropped");

  ScanTally every;
  // The ten events split as follows: one stored and three left out make 4 files; the unreadable
  // folder, the loop and the pseudo entry are the 3 folders; one is dropped; the failed removal
  // and the unfinished store are the 2 database problems.
  const int events[] = {ID3DB_SCAN_STORED,       ID3DB_SCAN_PATH_TOO_LONG,      ID3DB_SCAN_STORE_FAILED,
                        ID3DB_SCAN_NOT_REGULAR,  ID3DB_SCAN_FOLDER_UNREADABLE, ID3DB_SCAN_LOOP,
                        ID3DB_SCAN_PSEUDO,       ID3DB_SCAN_DROPPED,            ID3DB_SCAN_REMOVE_FAILED,
                        ID3DB_SCAN_STORE_UNFINISHED};
  for (int event : events) every.Add(event, "/p");
  EXPECT_EQ(ScanSummary(every, false),
            "Scanned 4 files: 1 stored, 3 left out, 3 folders not walked, 1 dropped (files gone), "
            "2 database problems");
  // Every event but the stored one leaves a note, in order of arrival, so the second event is the
  // first note.
  ASSERT_EQ(every.notes.size(), 9u);
  EXPECT_EQ(every.notes[0].event, ID3DB_SCAN_PATH_TOO_LONG);
  EXPECT_EQ(every.notes[0].path, "/p");

  ScanTally one;
  one.Add(ID3DB_SCAN_STORED, "/a.mp3");
  one.Add(ID3DB_SCAN_LOOP, "/m/link");
  // Counts of zero are not mentioned, except for the files left out.
  EXPECT_EQ(ScanSummary(one, false), "Scanned 1 file: 1 stored, 0 left out, 1 folder not walked");
}

}  // namespace
