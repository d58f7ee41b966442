// Counting what a scan reported, and saying it in one line.
#include "scan_report.h"

#include "id3db.h"

ScanNoteKind ScanNoteKindOf(int event) {
  switch (event) {
    case ID3DB_SCAN_STORED:
      return ScanNoteKind::kStored;
    case ID3DB_SCAN_UNREADABLE:
    case ID3DB_SCAN_PATH_TOO_LONG:
    case ID3DB_SCAN_STORE_FAILED:
    case ID3DB_SCAN_NOT_REGULAR:
      return ScanNoteKind::kLeftOut;
    case ID3DB_SCAN_FOLDER_UNREADABLE:
    case ID3DB_SCAN_LOOP:
    case ID3DB_SCAN_PSEUDO:
      return ScanNoteKind::kNotWalked;
    case ID3DB_SCAN_DROPPED:
      return ScanNoteKind::kDropped;
    // An event number not named above lands here too, so no report goes uncounted.
    default:  // ID3DB_SCAN_REMOVE_FAILED, ID3DB_SCAN_STORE_UNFINISHED, ID3DB_SCAN_FAILED
      return ScanNoteKind::kDatabase;
  }
}

// Raises exactly one counter per report. Every kind but a stored file also leaves a note, whose
// path is empty when `path` is null.
void ScanTally::Add(int event, const char *path) {
  switch (ScanNoteKindOf(event)) {
    case ScanNoteKind::kStored:
      ++stored;
      return;  // stored files are counted only; the notes list what went otherwise
    case ScanNoteKind::kLeftOut:
      ++leftOut;
      break;
    case ScanNoteKind::kNotWalked:
      ++foldersNotWalked;
      break;
    case ScanNoteKind::kDropped:
      ++dropped;
      break;
    case ScanNoteKind::kDatabase:
      ++databaseProblems;
      break;
  }
  notes.push_back({event, path ? path : ""});
}

std::string GroupDigits(long n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A space goes in where the number of digits left is a multiple of three: for 12345 that is at
    // i = 2, with three left, giving "12 345". The i > 0 test keeps 123456 from starting with a
    // space.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  // The sign is put on after the grouping so that it never counts as a digit: -123 stays "-123".
  return n < 0 ? "-" + out : out;
}

std::string CountOf(long count, const char *one, const char *many) {
  return GroupDigits(count) + " " + (count == 1 ? one : many);
}

std::string ScanSummary(const ScanTally &tally, bool stopped) {
  // Files() is stored plus left out, so the two counts that follow add up to the one named here;
  // folders not walked and dropped tracks are outside it.
  std::string line = stopped ? "Scan stopped after " + CountOf(tally.Files(), "file", "files") + ": "
                             : "Scanned " + CountOf(tally.Files(), "file", "files") + ": ";
  line += GroupDigits(tally.stored) + " stored, " + GroupDigits(tally.leftOut) + " left out";
  if (tally.foldersNotWalked) line += ", " + CountOf(tally.foldersNotWalked, "folder", "folders") + " not walked";
  if (tally.dropped) line += ", " + GroupDigits(tally.dropped) + " dropped (files gone)";
  if (tally.databaseProblems)
    line += ", " + CountOf(tally.databaseProblems, "database problem", "database problems");
  if (stopped) line += ", nothing dropped";
  return line;
}
