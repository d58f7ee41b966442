// The fields a track can show, one row each in one table: the grid's columns, the tool's
// --columns and the exports all take their keys, labels, texts and sort order from here.
//
// A field's text is what a cell shows: tag texts in UTF-8, read in the tags' character set
// (tag_text.h); paths as UTF-8 where they are (PathTextUtf8); numbers in decimal. A field's
// sort key orders numbers as numbers and texts by their bytes with ASCII letter case ignored,
// as the grid sorts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "id3db.h"

// In the order of the table. The first seven are the grid's columns of old, in their order.
enum class TrackField : uint8_t {
  kFile,          // the full path
  kArtist,
  kTitle,
  kAlbum,
  kTrack,         // the track number as stored, "0" for none (as the grid shows it)
  kLength,        // "m:ss"; empty without an MPEG frame
  kInfo,          // the stream summary (id3db_info_text)
  kYear,          // empty for 0 (no year)
  // The genre byte joins here, as one row, once the record keeps it.
  kComment,
  kBitrate,       // "128 kbps" (the average for a variable bit rate)
  kSampleRate,    // "44100 Hz"
  kChannelMode,   // "Stereo", "Joint stereo", "Dual channel", "Single channel"
  kVbr,           // "VBR" or "CBR"
  kSize,          // the file's size in bytes
  kFolder,        // the folder that holds the file
  kFileName,      // the file's name without its folder
  kId3v2Version,  // "2.3", "2.4"...; empty without an ID3v2 tag (read from the file)
  kCount,
};

enum { kTrackFieldCount = static_cast<int>(TrackField::kCount) };

struct TrackFieldRow {
  TrackField field;
  const char *key;    // stable: settings and --columns name a field by it ("bitrate")
  const char *label;  // English, as a column's label ("Bit rate")
  bool number;        // sorted as a number
  bool readsFile;     // its text comes from the file, not from the stored record
};

// The row of a field.
const TrackFieldRow &TrackFieldOf(TrackField field);
// Every row, in the table's order.
const std::vector<TrackFieldRow> &TrackFieldTable();
// The field whose key is `key` (case ignored); false when none is.
bool TrackFieldByKey(const std::string &key, TrackField *field);
// The keys of "title,artist,year" in order; false with the unknown key in *bad (empty keys,
// as in "title,,year", are refused with *bad empty).
bool TrackFieldsByKeys(const std::string &keys, std::vector<TrackField> *fields, std::string *bad);
// The seven fields the grid shows by default, in order.
std::vector<TrackField> DefaultTrackFields();
// Every key, joined by ", " (for messages and help).
std::string TrackFieldKeys();

// The text of `field` of `track`, whose tag texts are in `charset`.
std::string TrackFieldText(TrackField field, const ID3DB_ITEM &track, int charset);

// How a field's value sorts: numbers by `number` (-1 for an empty cell, so that it comes
// first), texts by `text` (compare with TrackSortLess): the UTF-8 text, but for the path fields
// (file, folder, file name), which sort by their own bytes as the grid sorts them.
struct TrackSortKey {
  long long number = 0;
  std::string text;
};
TrackSortKey TrackFieldSortKey(TrackField field, const ID3DB_ITEM &track, int charset);
// True when `a` sorts before `b` as values of `field`.
bool TrackSortLess(TrackField field, const TrackSortKey &a, const TrackSortKey &b);

// A path (file-system bytes) as UTF-8: valid UTF-8 as it is, every other byte as the
// ISO-8859-1 character of its value; `exact` (may be null) is false when that happened.
std::string PathTextUtf8(const std::string &path, bool *exact = nullptr);

// The ID3v2 major version of the file's tag (2, 3 or 4), 0 when it has none that can be read,
// -1 when the file cannot be read.
int Id3v2VersionOfFile(const char *path);
