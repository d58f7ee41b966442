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
//       16     12  "TVHS", length S of the store's facts, CRC-32 (zlib's) of them
//       28      S  the facts of the store file the journal belongs to (below: 24 bytes; a
//                  reader takes the first 24 of 24 to 4096 and passes over the rest)
//   28 + S    ...  records, one after the other
//
// A journal of an older version has no facts: its records follow the first 16 bytes at once
// (its 17th byte is the "T" of "TVHR"). It is read as it is, and bound to the store beside it at
// its next append, which writes the file again with the facts.
//
// The store's facts:
//
//   offset  bytes  content
//        0      8  the store file's inode number
//        8      8  its birth time, nanoseconds since 1970 (0: its file system keeps none)
//       16      8  its device number
//
// They bind the journal to one store file. A journal whose store has another inode number or
// birth time (without a birth time: another inode or device number) belongs to another
// database and is refused until `history --clear` empties it: a journal copied beside another
// database, a store made again in its place (also on a reused inode number, whose birth time
// is new) and a store put in place by a rename (a backup restored, a copy moved there). The
// device number is not compared where there is a birth time, since a disk plugged in again may
// get another one. The store's own bytes have no room for a mark of its journal, so bytes copied
// into the store's very file (its inode kept, as cp onto it does) keep these facts: what keeps
// an undo to the files of the store in use is then ChangeBelongs (history_guard.h), which acts
// only on its tracks. A History made from a path alone (HistoryPathFor: tests, tools) neither
// binds a journal nor checks its binding; one made for a database (HistoryPathOf) does both.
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
//       16      1  operation: 1 write, 2 move, 3 delete, 4 undo, 5 repair (of the audio)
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
// A kAudio change (kind 8, a repair of the audio) goes on after the second path with the places
// whose bytes changed (the file's length after is the fixed part's):
//
//   offset  bytes  content
//        0      8  the file's length before
//        8      4  CRC-32 of the whole file before
//       12      4  CRC-32 of the whole file after
//       16      4  count K of places, then each:
//                    8  its position in the file before
//                    1, 4, Z  its old bytes (1: zlib's compression of them; 0: they are them)
//                    1, 4, Y  its new bytes, the same way
//
// The places rise and do not overlap; the file after is the file before with each place's old
// bytes replaced by its new ones. Places that keep their lengths are written in place, else the
// file is written anew (as NAME.tunevox-new, renamed over it). Readers older than kind 8 stop at
// a record that holds one, as at a damaged record.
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
// leaves its batch to be undone again, which completes it. A finishing record whose "batch this
// one undoes" is 2^64-1 says the batch changed no file (a deletion the Trash refused, a move of
// no file): it cannot be undone, and as an undo it undoes nothing. Readers before this mark take
// a finishing record by its batch number alone, so they ignore it.
//
// Batch numbers go up to 2^64-1: a batch past it is refused (`history --clear` starts them
// again). An undo that names its own batch number or a later one undoes nothing, so that no
// record can make a batch look undone before it is written.
//
// Reading never stops at a record it cannot use:
//   - A record that does not read (it does not begin with "TVHR", its length runs past the end
//     or its checksum fails) is damaged. Reading goes on at the first "TVHR" after its first
//     byte whose record has a good checksum, whatever its length says (that may be what is
//     damaged): so no record that reads is passed over, and nothing appended later changes
//     where reading goes on. The bytes passed over are listed as one damaged part ("damaged
//     record at offset N"); nothing in them is undone. (Bytes inside a damaged record that
//     happen to form a record with a good checksum read as one; what a record names is checked
//     before an undo acts on it: history_guard.h.) A batch of which only the record that says
//     it ended reads (its changes were in the damaged part) is listed with no file, and is
//     nothing to undo.
//   - A record with a good checksum whose payload this version does not understand (a change
//     kind or an operation of a newer one) is passed over whole: its batch is listed as made by
//     a newer tuneVox, never undone, never repaired, and its number counts for numbering.
//   - A payload shorter than the batch head (29 bytes) is no record of any version.
// Appends go at the end of the last record that reads: damaged parts before it stay as they
// are, and only a tail with no record that reads (what a crash left half-written, or zero
// bytes that never reached the disk) is cut off. A damaged part holding a "TVHR" whose claimed
// length ends within the bytes an append writes could read once they are there, and hide the
// records it spans: before such an append the journal is written anew with its records alone. A file whose header never reached the disk
// (zero bytes, or the magic cut short, then zero bytes) and that holds no record that reads is
// a journal whose creation was cut short: it has no batches, and the next append writes it
// anew from its first byte. A header damaged otherwise (the store's facts failing their
// checksum, or other bytes in place of the magic in a file that holds records that read) is
// refused with the ways out: `history --repair` writes the journal anew with every record that
// reads (a new file, synced, renamed over it), `history --clear` empties it. A file with other
// bytes and no record that reads is not a journal, and is refused.
//
// The journal is bounded: before an append would make it longer than its limit (the setting
// "HistoryLimitMB", 100 by default), the oldest whole batches are dropped by writing the kept
// records to a new file that then replaces the journal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"

enum class HistoryOp : uint8_t { kWrite = 1, kMove = 2, kDelete = 3, kUndo = 4, kRepair = 5 };

// The operation's name as `history` shows it ("write", "move", "delete", "undo", "repair").
const char *HistoryOpName(HistoryOp op);

enum class ChangeKind : uint8_t {
  kTag = 1,      // `path`'s last 128 bytes: the old tag (or none: the file grew by 128 bytes) became `new_tag`
  kMove = 2,     // the file at `path` now is at `to`
  kTrash = 3,    // the file at `path` (dev, ino) went to the Trash
  kRestore = 4,  // the file came back to `path` from the Trash (where it was: `to`)
  kReplace = 5,  // the file at `path` (dev, ino) went to the Trash and another took its name
  kUnlink = 6,   // the file at `path` was removed for good: this change cannot be undone
  kTags = 7,     // as kTag, and the ID3v2 tag at the file's start changed too (the v2_ fields)
  kAudio = 8,    // bytes of the file's audio changed at the places of `audio_edits` (a repair)
};

// The kind's name as `history --files` shows it ("tag", "move", "trash", "restore", "replace",
// "unlink", "tags", "audio").
const char *ChangeKindName(ChangeKind kind);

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
  // kAudio: the places whose bytes changed, each at `pos` in the file before, in rising order
  // and apart; the file's length before (`size_after` is its length after) and the CRC-32 of
  // its whole bytes before and after.
  struct AudioEdit {
    uint64_t pos = 0;
    std::string old_bytes, new_bytes;
  };
  std::vector<AudioEdit> audio_edits;
  uint64_t audio_old_size = 0;
  uint32_t audio_old_crc = 0, audio_new_crc = 0;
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
  bool changed_nothing = false;  // its finishing record says that no file changed
  // History::List only. `newer`: a record of the batch has a good checksum but is not understood
  // (made by a newer tuneVox): its changes are not read, and it is never undone. `damaged`: no
  // batch, but bytes that do not read as records, from `offset` in the file on.
  bool newer = false;
  bool damaged = false;
  uint64_t offset = 0;
};

// The journal's path for the database at `store_path`.
std::string HistoryPathFor(const std::string &store_path);
// The journal of an open database: its path (beside the store file) and the store it belongs to.
struct HistoryPlace {
  std::string path;
  std::string store;
  operator const std::string &() const { return path; }
};
HistoryPlace HistoryPathOf(const ID3DB *db);
// The size the journal is kept within, from the settings file (HistoryLimitMB; 100 MB).
uint64_t HistoryLimit();

// What History::Repair kept and left out.
struct HistoryRepair {
  size_t records = 0;  // records that read, written to the new journal
  size_t damaged = 0;  // damaged parts left out (between records, or after the last one)
};

struct HistoryScan;  // what a reading of the journal's file found (history.cpp)

// Every call that reads the journal says a lack of memory as kFileFailed ("not enough memory to
// read the history"), and never throws.
class History {
 public:
  // A journal by its path alone: read and written without a binding to a store.
  explicit History(std::string path, uint64_t limit = HistoryLimit()) : path_(std::move(path)), limit_(limit) {}
  // The journal of a database: bound to its store at its first append (or the first after an
  // older version's), and refused when it belongs to another store.
  explicit History(const HistoryPlace &place, uint64_t limit = HistoryLimit())
      : path_(place.path), store_(place.store), limit_(limit) {}

  const std::string &path() const { return path_; }

  // Every whole batch this version understands, oldest first, with `undone` and `undoable` set
  // and every change whole: what undo and the repairs act on. Batches made by a newer tuneVox
  // and damaged parts are left out. A missing journal has none. kFileFailed when the file cannot
  // be read, is not a journal, has a damaged header or belongs to another store.
  Status Load(std::vector<HistoryBatch> *batches) const;

  // What `history` lists, oldest first: every batch as Load reads it but without the old bytes
  // of ID3v2 regions (neither decompressed nor kept, so that its memory does not grow with the
  // tags), the batches made by a newer tuneVox (`newer`) and the damaged parts (`damaged`), each
  // where it lies in the file. Same failures as Load.
  Status List(std::vector<HistoryBatch> *entries) const;

  // The newest batch (the highest number) alone, with `finished` and `changed_nothing` set
  // (`undone` and `undoable` are not): only its records are read. `batch->id` is 0 when the
  // journal has none; `batch->newer` is set, and its changes left empty, when a newer tuneVox
  // made it.
  Status LoadNewest(HistoryBatch *batch) const;

  // A new batch: the next free number and the time now. kFileFailed when the numbers are used
  // up (the last one, 2^64-1, is taken).
  Status Begin(HistoryOp op, HistoryBatch *batch) const;

  // Appends the batch (all of its changes) as one record and syncs it; the journal is created
  // when missing (its folder synced). kFileFailed: nothing was recorded, and the caller must not
  // make the changes.
  Status Append(const HistoryBatch &batch);

  // Appends the record that says the batch was carried out to its end; `changed_any` false
  // says that it changed no file (it is then never undone).
  Status Finish(const HistoryBatch &batch, bool changed_any = true);

  // Empties the journal (removes its file).
  Status Clear();

  // Writes the journal anew with every record that reads, in their order, under a sound header
  // bound to the store: a new file, synced, renamed over the journal, its folder synced. For a
  // journal whose header is damaged, or that holds damaged parts. kFileFailed when the file is
  // not a journal (no record reads in it), belongs to another store, or cannot be written (it
  // is then left as it was). A missing journal stays missing.
  Status Repair(HistoryRepair *report);

 private:
  // Where the journal's records that read are, kept between calls: this process alone appends
  // to the journal while it holds the database, so one reading of the file serves a whole command.
  struct Record {
    uint64_t id;
    size_t offset, length;
  };
  struct Index {
    bool valid = false;
    bool exists = false;
    std::string header;      // the header's bytes as the file holds them ("" when it has none)
    bool bound = false;      // the header holds the store's facts
    size_t good_end = 0;     // the end of the last record that reads (the header's end when none)
    size_t file_size = 0;
    std::vector<Record> records;
    std::vector<std::pair<size_t, size_t>> damaged;  // offset and length of each damaged part
  };
  // True when the `appended` bytes an append writes at the end of the last record that reads
  // could make a damaged part's record read: one that begins before that end and claims bytes
  // up to the end of those (a claim further out waits for the append that reaches it).
  bool Revivable(size_t appended) const;
  Status Indexed() const;
  void KeepIndexOf(const HistoryScan &scan) const;
  Status LoadAll(bool listing, std::vector<HistoryBatch> *batches) const;
  Status AppendRecord(const HistoryBatch &batch);

  std::string path_;
  std::string store_;  // the store file the journal belongs to ("" when made from a path alone)
  uint64_t limit_;
  mutable Index index_;
};
