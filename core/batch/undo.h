// Taking back a batch of changes to files, from the history beside the database.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "history.h"
#include "id3db.h"
#include "status.h"

// The batches of the history of the database, newest first, at most `limit` (0: all).
Status ListHistory(ID3DB *db, size_t limit, std::vector<HistoryBatch> *batches);

// Empties the history of the database.
Status ClearHistory(ID3DB *db);

struct UndoReport {
  uint64_t batch = 0;       // the batch undone
  uint64_t undo_batch = 0;  // the batch the undo was recorded as (0: nothing was changed)
  size_t done = 0;          // files put back
  std::vector<std::pair<std::string, Status>> skipped;  // files left as they are, with why
  Status status;            // not ok: nothing was undone (no such batch, already undone, history unusable)
};

// Undoes the batch `id` (0: the newest that can still be undone and is not itself an undo, so
// that undoing again goes further back; an undo is taken back by naming it). Each file is first checked to
// be as the batch left it (the length and the 128 bytes it wrote; present at its new path; its
// original in the Trash); a file changed since is skipped and said (kChanged), never
// overwritten. The undo is recorded first, as a batch of its own that undoes this one (and can
// itself be undone); then the files change, each on the disk before the store follows them in
// one session: old tags back byte for byte, files moved back, originals back from the Trash.
UndoReport UndoBatch(ID3DB *db, uint64_t id);

// Carries an undo a crash cut short (`undo`, the newest batch, not finished) out to its end:
// its files already put back are told to the store, the others are put back under the same
// batch number. The repair of the newest batch (RepairUnfinished) calls it.
UndoReport CompleteUndo(ID3DB *db, History &history, const HistoryBatch &undo);
