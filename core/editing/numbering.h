// Numbering tracks: track numbers from a start number, one after another in a given order,
// as the window's "Number tracks..." and `tunevox-cli number` do. Like the other batch changes
// (retag.h) it is a preview first, then stored edits: pending until written, the files
// untouched.
#pragma once

#include <vector>

#include "id3db.h"
#include "retag.h"

struct NumberingOptions {
  long start = 1;          // the first number
  bool byPath = false;     // number in path order (a folder's rows), else in the order given
  bool perFolder = false;  // each folder's tracks count from `start` again
};

// The numbers the tracks get: the first `start`, each next one more (in each folder with
// `perFolder`). An ID3v1.1 track number is 1 to 255 (0: none), so a track whose number would
// pass 255 keeps its number and is marked RETAG_RANGE ("no track number from 0 to 255"); the
// tracks before it are numbered. The preview lists every track (in the order numbered) with its
// one change of the track field (ID3DB_FILL_TRACK, old and new in decimal) when it changes or is
// marked.
RetagPreview PreviewNumbering(const std::vector<ID3DB_ITEM> &tracks, const NumberingOptions &options);

// Stores the preview's new numbers as edits (ApplyRetag) in one session of the store: the
// records reach the disk with one sync at its end. `before` (may be null) receives each track
// as it was, for the window's undo. When the session's end fails, a track whose new number did
// not reach the store is an error of its own (no longer counted stored), and one error with an
// empty path says that the numbers stored could not be synced.
RetagApplied ApplyNumbering(ID3DB *db, const RetagPreview &preview, std::vector<ID3DB_ITEM> *before);
