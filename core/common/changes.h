// What an operation changed, in the terms the views of a collection follow: tracks that came
// into the database, tracks whose stored values changed, tracks that left it, files that moved,
// tracks that became pending and tracks whose tags reached their files. Each operation's result
// already says this in its own words; the functions below read it from there, so that a front
// end learns of every change in one shape, whichever operation made it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "history.h"
#include "id3db.h"
#include "move.h"
#include "tracks.h"

struct TrackChanges {
  std::vector<std::string> added;    // stored now, not before (a scan, an undone deletion)
  std::vector<std::string> changed;  // stored before and now, with other values
  std::vector<std::string> dropped;  // stored before, not now (a deletion, a removal)
  std::vector<std::pair<std::string, std::string>> moved;  // old path, new path
  std::vector<std::string> pending;  // hold edits not yet written (also listed in `changed`)
  std::vector<std::string> written;  // their files hold their stored tags now (also in `changed`)
  // The tracks as stored now, where the operation had them at hand (a view need not read them).
  std::vector<ID3DB_ITEM> stored;
  // Any track may have come, gone or changed (a scan): a view reads what it shows again.
  bool everything = false;

  bool Empty() const;
  // True when the set of stored paths changed (what a tree of folders and its counts follow).
  bool PathsChanged() const;
  // `other` added to these.
  void Merge(const TrackChanges &other);
};

// Edits stored (EditTrack, a batch change, Fill, an undone edit, Revert): each track as stored
// now, changed; a pending one also as pending (one in step with its file again is not
// `written`: its file did not change).
TrackChanges ChangesOfTracks(const std::vector<ID3DB_ITEM> &stored);
// A write (WriteTracks, WritePendingTags): the files whose tags reached them.
TrackChanges ChangesOfWrite(const std::vector<TrackOutcome> &outcomes);
// A deletion (DeleteTrackFiles): the tracks dropped once their files went.
TrackChanges ChangesOfDelete(const std::vector<TrackOutcome> &outcomes);
// One move of a rename/move run (RunMove): from `from` to where the outcome says the file is.
TrackChanges ChangesOfMove(const std::string &from, const MoveOutcome &outcome);
// An undone batch of changes to files: every file the batch named, minus `skipped` (left as
// they are): a tag written back counts as changed, a move back as moved, a file back from the
// Trash as added, a re-encoding taken back as changed.
TrackChanges ChangesOfUndo(const HistoryBatch &batch, const std::vector<std::pair<std::string, Status>> &skipped);
