// What a scan met, counted from its reports, and the line that tells it in the window's status
// bar ("Scanned 8 000 files: 7 990 stored, 10 left out").
#pragma once

#include <string>
#include <vector>

// One thing a scan reported besides a stored file: the event (ID3DB_SCAN_...) and its path.
struct ScanNote {
  int event;
  std::string path;
};

// What a report of id3db_scan_run stands for, as the window and the tool count and name it.
enum class ScanNoteKind {
  kStored,     // a file read and stored
  kLeftOut,    // an .mp3 file not stored: unreadable, path too long, store failed, not regular
  kNotWalked,  // a folder that could not be listed, a loop, a system folder
  kDropped,    // a stored track whose file was gone
  kDatabase,   // a track that could not be removed, writes not put on the disk, a failed scan
};
ScanNoteKind ScanNoteKindOf(int event);

// The counts of a scan, from the reports of id3db_scan_run.
struct ScanTally {
  long stored = 0;           // files read and stored
  long leftOut = 0;          // .mp3 files not stored: unreadable, path too long, store failed, not regular
  long foldersNotWalked = 0; // folders that could not be listed, loops, system folders
  long dropped = 0;          // stored tracks whose files were gone
  long databaseProblems = 0; // tracks that could not be removed, writes not put on the disk
  std::vector<ScanNote> notes;  // every report but a stored file, in order

  // Counts one report (the arguments of ID3DB_SCAN_REPORT).
  void Add(int event, const char *path);
  long Files() const { return stored + leftOut; }
};

// "1 file", "8 000 files": the count with its digits grouped by three, then the noun.
std::string CountOf(long count, const char *one, const char *many);
// The digits of `n` grouped by three with a space: "7 990", "12 345 678".
std::string GroupDigits(long n);

// The status line of a scan that ended ("Scanned 8 000 files: 7 990 stored, 10 left out",
// then ", 2 folders not walked", ", 3 dropped (files gone)", ", 1 database problem" when there
// are any) or that was stopped ("Scan stopped after 120 files: 118 stored, 2 left out, nothing
// dropped").
std::string ScanSummary(const ScanTally &tally, bool stopped);
