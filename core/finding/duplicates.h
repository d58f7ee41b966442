// Finding the same song twice, as the window's "Find duplicates..." and `tunevox-cli duplicates`
// do: files with the same audio, or tracks with the same artist and title.
//
// Same audio: two files whose MPEG audio bytes are equal (from the first accepted frame header
// to the end of the audio: the ID3v2 tags and junk in front, the APE, Lyrics3 v2 and ID3v1 tags
// at the end left out; see IDeal3_open_audio), whatever their tags and names. The store does not
// keep where the audio lies in a file (the size of an ID3v2 tag is not stored), so the search
// goes in steps, each reading only files that share a group of the step before:
//   1. the stored stream facts (frame header, VBR, bit rate, length): equal audio has equal
//      facts, so a track alone in its group has no twin and its file is never opened;
//   2. the exact audio byte count, from the tags at both ends of each file of a group;
//   3. an xxHash (XXH3, 64 bits) of the audio bytes of the files sharing a byte count;
//   4. files of equal hash compared byte for byte: only files whose bytes are equal are called
//      the same.
// Tracks whose file held no MPEG frame when scanned are left out.
//
// Same song by tags: artist and title equal once folded (DuplicateFold, in the tags' character
// set), with lengths at most 3 seconds apart, the 3 included. A group starts at its shortest track and takes every track
// of the same artist and title no more than 3 seconds longer; the next group starts at the next
// track. Tracks whose folded artist or title is empty, and those without an MPEG frame, are left
// out. A suffix in brackets ("(Remastered)", "[Live]") is part of the title unless
// `ignoreBrackets` is given (DuplicateTitleCore).
//
// Which file of a group to keep: same audio, the shortest path (in bytes), then the oldest
// (modification time), then the path that sorts first; same song, the highest average bit rate,
// then the longest, then the shortest path, then the path that sorts first. Nothing here
// changes a file or the database: removing the others is a deletion of the user's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "id3db.h"
#include "id3db_charset.h"
#include "status.h"

enum class DuplicateBy { kAudio, kTags };

struct DuplicateOptions {
  DuplicateBy by = DuplicateBy::kAudio;
  bool ignoreBrackets = false;  // tags: a bracketed suffix of the title is left out
  std::string under;            // a full folder path: only the tracks under it; empty: all
  // Audio bytes of one byte-count group held in memory at once, so that files of equal hash are
  // compared without reading them again; a group of more is compared by reading the files again.
  size_t memoryBudget = size_t{64} << 20;
  // For the tests: each file's hash passes through it (a constant makes every hash equal).
  uint64_t (*hashFilter)(uint64_t hash) = nullptr;
};

struct DuplicateFile {
  ID3DB_ITEM track{};     // as stored: path, bit rate, VBR, length, size, tags
  int64_t modified = 0;   // modification time in seconds (same audio only; 0 unknown)
};

struct DuplicateGroup {
  std::vector<DuplicateFile> files;  // in the order of the rule above: the file it keeps first
  size_t keep = 0;                   // the file to keep (0 by the rule; the user may choose)
};

struct DuplicateStats {
  long tracks = 0;      // tracks looked at (with an MPEG frame, under the folder)
  long candidates = 0;  // same audio: tracks sharing stream facts with another (step 1)
  long opened = 0;      // same audio: files opened to find where their audio lies (step 2)
  long hashed = 0;      // same audio: files read whole (steps 3 and 4)
  long reread = 0;      // same audio: files read again to compare them (over the memory budget)
};

// A file that could not be read; it is left out of the groups.
struct DuplicateProblem {
  std::string path;
  std::string reason;
};

struct DuplicateResult {
  Status status;                         // kStoreFailed: the store could not be read to its end
  std::vector<DuplicateGroup> groups;    // ordered by the path of the file each keeps
  std::vector<DuplicateProblem> problems;
  DuplicateStats stats;
  bool stopped = false;                  // the progress call asked to stop: the groups found so far
};

// progress(count, where): files read so far (same audio) or tracks looked at, and a path.
// Returns false to stop.
using DuplicateProgress = std::function<bool(long count, const std::string &where)>;

// Finds the groups of duplicates among the stored tracks. Reads the store once; by audio, also
// the files that share a group (see above). `progress` may be empty.
DuplicateResult FindDuplicates(ID3DB *db, const DuplicateOptions &options, const DuplicateProgress &progress);

// A tag text (bytes of `charset`, the database's id3db_tag_charset) folded for comparing: ASCII
// letters in lower case, the accented letters of ISO-8859-1 as plain ones ("É" "e", "ß" "ss",
// "Æ" "ae"), the superscript digits as digits, everything else of ISO-8859-1 (punctuation,
// spaces, symbols, control bytes) dropped. The characters of the set beyond ISO-8859-1 are
// kept in UTF-8, letters as their small letters (id3db_lower: "Б" "б", never "b"), but the
// punctuation and spaces of Unicode's general, ideographic and full-width signs.
std::string DuplicateFold(const char *text, int charset = ID3DB_CHARSET_ISO_8859_1);
// The title without its bracketed suffix: the groups in round or square brackets at its end
// ("Song (Live) [Remastered]" "Song "), and a bracket left open at the end of a title that
// fills all 30 bytes of the tag (cut there). A title that would be left empty is kept whole.
// In a multibyte set only brackets that are characters by themselves count.
std::string DuplicateTitleCore(const char *title, int charset = ID3DB_CHARSET_ISO_8859_1);

// "audio" or "tags", as the tool's --by names the way.
const char *DuplicateByName(DuplicateBy by);
