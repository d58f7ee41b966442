// One journaled batch of changes to the user's files. Every operation that changes files (tags
// written, files moved, sent to the Trash or removed, originals replaced by a re-encoding, and
// the undo of any of these) goes through one, in these phases:
//   1. Begin: the newest batch of the history, when a crash cut it short, is completed first
//      (RepairUnfinished), so that each of its files is old or new and the store agrees;
//   2. Journal: every planned change is recorded in the history and synced before any file
//      changes; Add records a change that only the run learns of, before it is made;
//   3. the caller changes the files, each on the disk (a file synced, or its file system);
//   4. the caller stores the tracks, in one store session;
//   5. Finish: the record that says the batch ran to its end, and whether it changed anything
//      (a batch that changed nothing is nothing to undo).
// A batch whose Finish never reached the disk is completed by the next command, whatever subset
// of its writes reached the disk: the journal holds what that needs (a region's old and new
// bytes, a file's old length, a temporary file's name).
#pragma once

#include <cstdint>
#include <vector>

#include "history.h"
#include "id3db.h"
#include "status.h"

// What the repair of the newest batch did.
struct RepairReport {
  uint64_t batch = 0;          // the batch completed (0: none was cut short)
  HistoryOp op = HistoryOp::kWrite;
  uint64_t undo_of = 0;        // an undo completed: the batch it took back
  size_t files = 0;            // files made whole (put back, or completed)
  std::vector<std::string> left;  // files neither old nor new, left as they are (changed since)
};

class FileBatch {
 public:
  FileBatch(ID3DB *db, HistoryOp op);
  FileBatch(const FileBatch &) = delete;
  FileBatch &operator=(const FileBatch &) = delete;

  // Completes the newest batch if a crash cut it short, then numbers this one. Not ok: the
  // history cannot be used, and nothing may change.
  [[nodiscard]] Status Begin(RepairReport *repaired = nullptr);
  // Records the planned changes and syncs them (`undoes`: the batch an undo takes back). Not
  // ok: nothing was recorded, and no file may change. No change: nothing is recorded.
  [[nodiscard]] Status Journal(std::vector<FileChange> changes, uint64_t undoes = 0);
  // Adds one change to the batch, synced before the caller makes it.
  [[nodiscard]] Status Add(const FileChange &change);
  // Records that the batch ran to its end; `changed_any` false when no file changed.
  [[nodiscard]] Status Finish(bool changed_any);

  bool journaled() const { return journaled_; }
  const HistoryBatch &batch() const { return batch_; }
  History &history() { return history_; }

 private:
  ID3DB *db_;
  HistoryOp op_;
  History history_;
  HistoryBatch batch_;
  bool begun_ = false, journaled_ = false;
};

// Completes the newest batch of the history when it was cut short (no record says it ended):
// each tag change's file is made wholly old or new (MakeWhole) and the store told of those that
// are new; each move is completed (a file at both paths after a copy across file systems loses
// its old one, a temporary copy under its recorded name goes) and the store follows; deleted
// files' tracks are dropped; an undo is carried out to its end. The batch is then finished,
// unless a file was neither old nor new (changed otherwise since: left as it is, and named by
// FilesInTheMiddle while the batch is the newest).
Status RepairUnfinished(ID3DB *db, History &history, RepairReport *report = nullptr);
Status RepairUnfinished(ID3DB *db, RepairReport *report = nullptr);

// The files of the journal at `history_path` that a batch cut short left in the middle of a
// change, read only: a tag neither old nor new, a file at both ends of a move, a copy left
// beside its target. The next write, move, delete or undo completes them.
std::vector<std::string> FilesInTheMiddle(const std::string &history_path);
