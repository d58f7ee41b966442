// Filling stored tracks' ID3v1 fields from the texts of their files' ID3v2 tags, as the window's
// "Fill from ID3v2" and `tunevox-cli fill-v1` do.
//
// The fill is an edit like one typed into the grid: the track's record is stored at once as
// pending (synchronized 0) and its file is not touched; the tag reaches the file only when it
// is written ("Write ID3 Tag", `tunevox-cli write`). The ID3v2 tag is only read, never
// changed. The rules for each field (which fields are taken, how Unicode becomes the tags'
// character set of the database, "3/12" and "2004-05-01") are those of id3db_fill_from_id3v2.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "id3db.h"
#include "id3db_fill.h"
#include "status.h"

// The value of one field (an ID3DB_FILL_* bit) of a record as the previews of changes show it:
// a text's bytes up to its zero, a number in decimal.
std::string FieldValue(const ID3DB_ITEM &item, int field);

struct FillOptions {
  bool replace = false;  // false: fill only the empty fields; true: replace every field the
                         // ID3v2 tag has a value for
  bool dryRun = false;   // work out and report everything, store nothing
};

// One field given a new value. Texts are bytes of the database's tag character set; year and track are the numbers in
// decimal, as the record holds them (a track without a number reads 255 from the store).
struct FieldChange {
  int field = 0;          // one ID3DB_FILL_* bit
  std::string before;
  std::string after;
  bool cut = false;       // the ID3v2 text was longer than the field
  bool replaced = false;  // characters the set lacks were replaced or dropped
};

// A track or year text of the ID3v2 tag that is no usable number, in a field that would
// otherwise have been filled; the field is left as it was.
struct UnusableText {
  int field = 0;     // ID3DB_FILL_YEAR or ID3DB_FILL_TRACK
  std::string text;  // the ID3v2 text, UTF-8
};

// What the fill did to one track.
struct TrackFill {
  std::string path;
  bool hasID3v2 = false;          // false: the file has no ID3v2 tag; the track is left alone
  ID3DB_FILL_REPORT report{};     // what changed, was cut, replaced, unusable or kept
  std::vector<FieldChange> changes;      // one per bit of report.changed, in bit order
  std::vector<UnusableText> unusable;    // one per bit of report.unusable
  ID3DB_ITEM track{};             // the record after the fill: the one stored (on a dry run,
                                  // the one that would be); the loaded one when nothing changed
  Status status;                  // not ok: nothing was stored for this track
                                  // (kNotFound, kTooLong, kFileFailed, kStoreFailed)

  // True when the track was given new values (on a dry run: would be).
  bool changed() const { return status.ok() && report.changed != 0; }
};

struct FillError {
  std::string path;
  Status status;
};

struct FillSummary {
  int tracks = 0;    // tracks looked at (each path once)
  int changed = 0;   // tracks given new values (on a dry run: that would be)
  int noID3v2 = 0;   // tracks whose file has no ID3v2 tag, left alone
  int fields = 0;    // fields given new values
  int cut = 0;       // among them: texts cut to fit the field
  int replaced = 0;  // among them: texts in which characters were replaced
  int unusable = 0;  // track and year texts that are no number, left out
  std::vector<FillError> errors;  // tracks left alone because of an error, with why
};

// Fills one stored track: loads its record by its exact path, reads the ID3v2 texts of its file,
// works out the new record and, when a field changed and this is no dry run, stores it as
// pending. Never writes the file.
TrackFill FillTrack(ID3DB *db, const std::string &path, const FillOptions &options);

// FillTrack for each path in order, each path once (a repeated one is passed over). `done`
// (may be empty) is called after each track with its index in `paths`. Returns the counts of
// all of them and every error.
FillSummary FillTracks(ID3DB *db, const std::vector<std::string> &paths, const FillOptions &options,
                       const std::function<void(size_t, const TrackFill &)> &done);

// The summary in one line, as both front ends show it: "3 tracks changed, 1 without an ID3v2
// tag, 2 fields cut", then, when there are any, ", 1 field with characters replaced",
// ", 1 unusable track or year text" and ", 1 failed".
std::string FillSummaryText(const FillSummary &summary);

// The path of every stored track, in record order, through one pass over the store.
// kStoreFailed when the store file could not be read to its end.
Status AllTrackPaths(ID3DB *db, std::vector<std::string> *paths);
