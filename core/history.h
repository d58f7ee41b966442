// The history of changes to the user's files: a journal beside the database that keeps every
// change the program makes to files (tags written, files moved, files sent to the Trash or
// removed, originals replaced by a re-encoding) with what taking it back needs. Changes come in
// batches, one for each command of the tool or run of a dialog; a batch can be undone as a
// whole, and an undo is itself a batch.
//
// The journal is its own file in the database's folder, named after it: "id3db.history" beside
// "id3db.lgo" (a database without the ".lgo" ending gets ".history" added to its name). It is
// only appended to, by the process that holds the database's lock, and each record is synced
// before the change it describes is made, so after any crash the journal names every change
// that may have reached the files.
//
// File layout (numbers big-endian):
//
//   offset  bytes  content
//        0     16  "tuneVox history\n"
//       16    ...  records, one after the other
//
// A record:
//
//   offset  bytes  content
//        0      4  "TVHR"
//        4      4  payload length L (at most 256 MiB)
//        8      4  CRC-32 (zlib's) of the payload
//       12      L  payload
//
// The payload of a record:
//
//   offset  bytes  content
//        0      8  batch number (from 1; the records of one batch share it)
//        8      8  time the batch began, seconds since 1970 (UTC)
//       16      1  operation: 1 write, 2 move, 3 delete, 4 undo
//       17      8  the batch this one undoes (operation 4), else 0
//       25      4  number of changes N
//       29    ...  N changes
//
// A change:
//
//   offset  bytes  content
//        0      1  kind (ChangeKind below)
//        1      1  flags: bit 0 the file had a tag before (old tag valid), bit 1 it has one after,
//                  bit 2 (kTags) the region below carries the new bytes too
//        2      8  the file's length after the change (kTag)
//       10      8  device number of the file sent to the Trash (kTrash, kReplace)
//       18      8  inode number of that file
//       26    128  the old tag's 128 bytes (zeros when none)
//      154    128  the new tag's 128 bytes (zeros when none)
//      282      2  length P of the path, then its P bytes
//    284+P      2  length Q of the second path, then its Q bytes (kMove: the new path)
//
// A kTags change (kind 7) goes on after the second path with the ID3v2 tag at the file's start
// (the region of its first A bytes before, B bytes after; the audio follows it unchanged):
//
//   offset  bytes  content
//        0      8  A: the region's length before
//        8      8  B: the region's length after (A: written in place)
//       16      8  F: the bytes at the start that are the same in both
//       24      8  E: the length of the run of bytes both tags end with before their padding
//       32      8  M: the length of the new bytes between those
//       40      4  CRC-32 of the A bytes before
//       44      4  CRC-32 of the B bytes after
//       48      1  1: the bytes below are zlib's compression of the old bytes; 0: they are them
//       49      4  length Z, then Z bytes: D, the old bytes between the same start and the same end
//   with flag bit 2, then:
//     53+Z      1  1: the bytes below are zlib's compression; 0: they are them
//     54+Z      4  length Y, then Y bytes: the new region's M + E bytes from F
//
// So the old region is the new one's first F bytes, D, the new one's E bytes from F + M, then
// zeros up to A: enough for an undo. With flag bit 2 the journal alone knows both versions of
// every byte a write in place changes (from F to the end of the longer content: the old bytes
// are D, the E run, zeros; the new ones the M + E bytes, zeros), so the repair of a write cut
// short puts the old bytes back whatever subset of its pages reached the disk. Without it (an
// older journal) a file that is neither old nor new gets the old region back only when one of
// the ways the write could be cut short in order makes it whole. Readers older than kind 7 stop
// at a record that holds one, as at a damaged record; older than flag bit 2, at a record with it.
//
// A batch may have more than one record: a record appended later for the same batch number adds
// its changes (a move whose name was taken since the plan was made records where the file went).
// A later record of the batch with no change says the batch was carried out to its end: an undo
// counts (its batch is "undone") only once it has that record, so an undo cut short by a crash
// leaves its batch to be undone again, which completes it.
//
// Reading stops at the first record that is cut short, does not begin with "TVHR" or fails its
// checksum: what a crash left half-written at the end is ignored, and the next append cuts it
// off before it writes. The journal is bounded: before an append would make it longer than its
// limit (the setting "HistoryLimitMB", 100 by default), the oldest whole batches are dropped by
// writing the kept records to a new file that then replaces the journal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"

enum class HistoryOp : uint8_t { kWrite = 1, kMove = 2, kDelete = 3, kUndo = 4 };

// The operation's name as `history` shows it ("write", "move", "delete", "undo").
const char *HistoryOpName(HistoryOp op);

enum class ChangeKind : uint8_t {
  kTag = 1,      // `path`'s last 128 bytes: the old tag (or none: the file grew by 128 bytes) became `new_tag`
  kMove = 2,     // the file at `path` now is at `to`
  kTrash = 3,    // the file at `path` (dev, ino) went to the Trash
  kRestore = 4,  // the file came back to `path` from the Trash (where it was: `to`)
  kReplace = 5,  // the file at `path` (dev, ino) went to the Trash and another took its name
  kUnlink = 6,   // the file at `path` was removed for good: this change cannot be undone
  kTags = 7,     // as kTag, and the ID3v2 tag at the file's start changed too (the v2_ fields)
};

struct FileChange {
  ChangeKind kind = ChangeKind::kTag;
  std::string path;
  std::string to;
  bool had_tag = false;
  bool has_tag = false;
  unsigned char old_tag[128] = {};
  unsigned char new_tag[128] = {};
  uint64_t size_after = 0;
  uint64_t dev = 0, ino = 0;
  // kTags: the region of the ID3v2 tag, `v2_old_size` bytes before and `v2_new_size` after
  // (A, B, F, E, M and D above: D is `v2_old_bytes`).
  uint64_t v2_old_size = 0, v2_new_size = 0, v2_from = 0, v2_suffix = 0, v2_new_mid = 0;
  uint32_t v2_old_crc = 0, v2_new_crc = 0;
  std::string v2_old_bytes;
  // With `v2_whole`: the new region's bytes from F, M + E of them (flag bit 2).
  bool v2_whole = false;
  std::string v2_new_bytes;
};

struct HistoryBatch {
  uint64_t id = 0;
  int64_t time = 0;
  HistoryOp op = HistoryOp::kWrite;
  uint64_t undoes = 0;
  std::vector<FileChange> changes;
  bool finished = false;  // a record without changes closed it (filled by History::Load)
  bool undone = false;  // a later, finished batch undid this one (filled by History::Load)
  bool undoable = false;  // not undone, and holds a change that can be taken back
};

// The journal's path for the database at `store_path`.
std::string HistoryPathFor(const std::string &store_path);
// The journal of an open database (beside its store file).
std::string HistoryPathOf(const ID3DB *db);
// The size the journal is kept within, from the settings file (HistoryLimitMB; 100 MB).
uint64_t HistoryLimit();

struct HistoryScan;  // what a reading of the journal's file found (history.cpp)

class History {
 public:
  explicit History(std::string path, uint64_t limit = HistoryLimit()) : path_(std::move(path)), limit_(limit) {}

  const std::string &path() const { return path_; }

  // Every whole batch, oldest first, with `undone` and `undoable` set. A missing journal has
  // none. kFileFailed when the file cannot be read or is not a journal.
  Status Load(std::vector<HistoryBatch> *batches) const;

  // The newest batch (the highest number) alone, with `finished` set (`undone` and `undoable`
  // are not): only its records are read. `batch->id` is 0 when the journal has none.
  Status LoadNewest(HistoryBatch *batch) const;

  // A new batch: the next free number and the time now.
  Status Begin(HistoryOp op, HistoryBatch *batch) const;

  // Appends the batch (all of its changes) as one record and syncs it; the journal is created
  // when missing (its folder synced). kFileFailed: nothing was recorded, and the caller must not
  // make the changes.
  Status Append(const HistoryBatch &batch);

  // Appends the record that says the batch was carried out to its end.
  Status Finish(const HistoryBatch &batch, bool changed_any = true);

  // Empties the journal (removes its file).
  Status Clear();

 private:
  // Where the journal's whole records are, kept between calls: this process alone appends to
  // the journal while it holds the database, so one reading of the file serves a whole command.
  struct Record {
    uint64_t id;
    size_t offset, length;
  };
  struct Index {
    bool valid = false;
    bool exists = false;
    size_t good_end = 0;   // the end of the last whole record (0: no header yet)
    size_t file_size = 0;
    std::vector<Record> records;
  };
  Status Indexed() const;
  void KeepIndexOf(const HistoryScan &scan) const;

  std::string path_;
  uint64_t limit_;
  mutable Index index_;
};
