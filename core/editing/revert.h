// Putting pending tracks back to what their files hold: the edits not yet written are dropped
// and the file's tag and stream facts are read again into the store. The file is only read.
#pragma once

#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"

struct RevertOutcome {
  std::string path;
  Status status;          // kNotFound (no such track), kFileFailed (the file does not read: the
                          // track stays as stored), kStoreFailed
  bool reverted = false;  // the track was pending and now holds what its file holds
  ID3DB_ITEM before{};    // the track as stored before (for taking the revert back)
  ID3DB_ITEM track{};     // the track as stored after
};

// Reverts the tracks of `paths` that are pending (synchronized 0); a track already in step with
// its file is left alone (Ok, not `reverted`). The tracks are stored in one session. Each
// reverted track's `before` is what EditHistory::Record takes, so that the revert is one step
// Ctrl-Z takes back (the edits then are pending again).
std::vector<RevertOutcome> RevertTracks(ID3DB *db, const std::vector<std::string> &paths);

// The paths of every pending track, in the index's order; kStoreFailed when the store could not
// be read.
Status PendingPaths(ID3DB *db, std::vector<std::string> *paths);
