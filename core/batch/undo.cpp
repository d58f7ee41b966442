// Undo: checking each file against what the batch left, recording the reverse batch, and
// carrying it out.
#include "undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "audio_repair.h"
#include "file_batch.h"
#include "file_calls.h"
#include "history_guard.h"
#include "id3v2_sync.h"
#include "ideal3.h"
#include "move.h"
#include "safe_move.h"
#include "store_session.h"
#include "trash.h"

namespace {

Status Changed(const std::string &why) { return Status::Fail(StatusCode::kChanged, why + "; left as it is"); }

// True when the file at `path` has `size` bytes and ends with `block` (a tag, when `tag`), read
// through one descriptor; `identity` (may be null) receives the file's identity.
bool HoldsTail(const std::string &path, uint64_t size, bool tag, const unsigned char block[128],
               FileIdentity *identity = nullptr) {
  struct stat st;
  unsigned char now[128];
  const int r = ReadFileTail(path, &st, now);
  if (r == -1 || static_cast<uint64_t>(st.st_size) != size) return false;
  if (identity) *identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (!tag) return true;  // the length alone says it
  return r == 0 && std::memcmp(now, "TAG", 3) == 0 && std::memcmp(now, block, 128) == 0;
}

bool IdentityOf(const std::string &path, FileIdentity *identity) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  identity->dev = st.st_dev;
  identity->ino = st.st_ino;
  return true;
}

// One file's step of an undo: the reverse change as recorded, and where a trashed file is.
struct Step {
  FileChange reverse;
  std::string trash_file, trash_info;  // kTrash, kReplace undone: the file to bring back
  bool as_before = false;  // the file already is as before the batch (never changed, or put back)
  std::vector<unsigned char> region, now;  // kTags: the ID3v2 region to put back, and the one there
};

// The reverse of `c`, when the file is as the batch left it; else why not.
Status Plan(const FileChange &c, uint64_t batch, TrashFinder &finder, Step *step) {
  FileChange &r = step->reverse;
  const std::string by = "batch " + std::to_string(batch);
  switch (c.kind) {
    case ChangeKind::kTag: {
      r.kind = ChangeKind::kTag;
      r.path = c.path;
      r.had_tag = c.has_tag;
      std::memcpy(r.old_tag, c.new_tag, 128);
      r.has_tag = c.had_tag;
      std::memcpy(r.new_tag, c.old_tag, 128);
      r.size_after = c.size_after;
      if (c.has_tag && !c.had_tag) r.size_after -= 128;
      if (!c.has_tag && c.had_tag) r.size_after += 128;
      FileIdentity planned;
      if (!HoldsTail(c.path, c.size_after, c.has_tag, c.new_tag, &planned)) {
        const uint64_t before = c.size_after + (c.had_tag ? 128 : 0) - (c.has_tag ? 128 : 0);
        if (HoldsTail(c.path, before, c.had_tag, c.old_tag)) {
          step->as_before = true;
          return Status::Ok();
        }
        return Changed("the file changed since " + by + " wrote its tag");
      }
      r.dev = planned.dev;
      r.ino = planned.ino;
      return Status::Ok();
    }
    case ChangeKind::kTags: {
      const TagsState state = TagsStateOf(c);
      if (state == TagsState::kOld) {
        // The store still learns of it: the fields of the old ID3v1 tag.
        r.kind = ChangeKind::kTags;
        r.path = c.path;
        r.has_tag = c.had_tag;
        std::memcpy(r.new_tag, c.old_tag, 128);
        r.size_after = c.size_after - c.v2_new_size + c.v2_old_size - (c.has_tag ? 128 : 0) + (c.had_tag ? 128 : 0);
        step->as_before = true;
        return Status::Ok();
      }
      std::vector<unsigned char> now;
      if (state != TagsState::kNew || !ReadRegion(c.path, c.v2_new_size, &now))
        return Changed("the file changed since " + by + " wrote its tags");
      step->region = RegionBefore(c, now);
      step->now = now;
      r.kind = ChangeKind::kTags;
      r.path = c.path;
      r.had_tag = c.has_tag;
      std::memcpy(r.old_tag, c.new_tag, 128);
      r.has_tag = c.had_tag;
      std::memcpy(r.new_tag, c.old_tag, 128);
      r.size_after = c.size_after - c.v2_new_size + c.v2_old_size - (c.has_tag ? 128 : 0) + (c.had_tag ? 128 : 0);
      DescribeRegions(now, step->region, &r);
      struct stat st;
      if (::lstat(c.path.c_str(), &st) == 0) {
        r.dev = st.st_dev;
        r.ino = st.st_ino;
      }
      return Status::Ok();
    }
    case ChangeKind::kAudio: {
      const FileState state = AudioChangeState(c, false);
      r = ReverseAudioChange(c);
      if (state == FileState::kOld) {
        step->as_before = true;
        return Status::Ok();
      }
      if (state != FileState::kNew) return Changed("the file changed since " + by + " repaired it");
      struct stat st;
      if (::lstat(c.path.c_str(), &st) == 0) {
        r.dev = st.st_dev;
        r.ino = st.st_ino;
      }
      return Status::Ok();
    }
    case ChangeKind::kMove: {
      r = c;
      r.path = c.to;
      r.to = c.path;
      if (!PathExists(c.to)) {
        if (PathExists(c.path) && HoldsTail(c.path, c.size_after, c.has_tag, c.new_tag)) {
          step->as_before = true;
          return Status::Ok();
        }
        return Changed("the file is no longer at its new path");
      }
      if (!HoldsTail(c.to, c.size_after, c.has_tag, c.new_tag))
        return Changed("the file at its new path changed since " + by + " moved it");
      if (PathExists(c.path)) return Changed("another file now has its old name");
      return Status::Ok();
    }
    case ChangeKind::kTrash: {
      FileIdentity id{c.dev, c.ino};
      if (!finder.Find(c.path, id, &step->trash_file, &step->trash_info)) {
        FileIdentity here;
        if (IdentityOf(c.path, &here) && here.dev == c.dev && here.ino == c.ino) {
          r.kind = ChangeKind::kRestore;
          r.path = c.path;
          r.dev = c.dev;
          r.ino = c.ino;
          step->as_before = true;
          return Status::Ok();
        }
        return Changed("the file is no longer in the Trash");
      }
      if (PathExists(c.path)) return Changed("another file now has its name; it stays in the Trash");
      r.kind = ChangeKind::kRestore;
      r.path = c.path;
      r.to = step->trash_file;
      r.dev = c.dev;
      r.ino = c.ino;
      return Status::Ok();
    }
    case ChangeKind::kRestore: {
      FileIdentity here;
      if (!IdentityOf(c.path, &here) || here.dev != c.dev || here.ino != c.ino)
        return Changed("the file brought back from the Trash is no longer there");
      r.kind = ChangeKind::kTrash;
      r.path = c.path;
      r.dev = c.dev;
      r.ino = c.ino;
      return Status::Ok();
    }
    case ChangeKind::kReplace: {
      FileIdentity id{c.dev, c.ino}, here;
      if (!finder.Find(c.path, id, &step->trash_file, &step->trash_info))
        return Changed("the original is no longer in the Trash");
      if (!IdentityOf(c.path, &here)) return Changed("the file that replaced the original is gone");
      r.kind = ChangeKind::kReplace;
      r.path = c.path;
      r.dev = here.dev;
      r.ino = here.ino;
      return Status::Ok();
    }
    case ChangeKind::kUnlink:
      return Status::Fail(StatusCode::kFileFailed, "deleted for good; it cannot be brought back");
  }
  return Status::Fail(StatusCode::kFileFailed, "unknown change");
}

// A batch of at least this many tag changes is put on the disk with one syncfs per file system.
constexpr size_t kSyncFsFrom = 16;

// The stored track of `path` as read again from its file (its tag and stream facts).
void StoreAsRead(ID3DB *db, const std::string &path) {
  ID3DB_ITEM item{};
  id3db_set_file(&item, path.c_str());
  id3db_synchronize(db, ID3DB_READ | ID3DB_STORE, &item);
}

// Carries out the file's part of one step, on the disk when it returns (a tag written with
// `no_sync` waits for the caller's syncfs).
Status ApplyFile(const Step &step, bool no_sync) {
  const FileChange &r = step.reverse;
  switch (r.kind) {
    case ChangeKind::kTag:
      return PutTag(r, no_sync);
    case ChangeKind::kTags:
      return PutTags(r, step.region, step.now, no_sync, nullptr);
    case ChangeKind::kAudio:
      return PutAudioChange(r);
    case ChangeKind::kMove: {
      int error = 0;
      const MoveResult moved = MoveNoReplace(r.path, r.to, &error);
      if (moved == MoveResult::TargetExists) return Changed("another file now has its old name");
      if (moved != MoveResult::Moved)
        return Status::Fail(StatusCode::kFileFailed, std::string("cannot move the file back: ") + std::strerror(error));
      return Status::Ok();
    }
    case ChangeKind::kRestore:
      return RestoreFromTrash(step.trash_file, step.trash_info, r.path);
    case ChangeKind::kTrash: {
      FileIdentity identity;
      return TrashFile(r.path, &identity);
    }
    case ChangeKind::kReplace: {
      // The file now there goes to the Trash, then the original comes back in its place.
      FileIdentity identity;
      const Status trashed = TrashFile(r.path, &identity);
      if (!trashed.ok()) return trashed;
      return RestoreFromTrash(step.trash_file, step.trash_info, r.path);
    }
    case ChangeKind::kUnlink:
      break;
  }
  return Status::Fail(StatusCode::kFileFailed, "cannot be undone");
}

// The store follows a step whose file's part is on the disk.
void ApplyStore(ID3DB *db, const Step &step) {
  const FileChange &r = step.reverse;
  ID3DB_ITEM item{};
  switch (r.kind) {
    case ChangeKind::kTag:
    case ChangeKind::kTags: {
      // The tag's fields and the file's length change; the stream facts stay as stored.
      if (!(id3db_find(db, r.path.c_str(), &item) & 0xFF)) {
        StoreAsRead(db, r.path);
        return;
      }
      IDEAL3_ID3V1 tag{};
      if (!r.has_tag || IDeal3_parse_ID3v1(r.new_tag, &tag) != 0) tag = IDEAL3_ID3V1{};
      std::memcpy(item.title, tag.title, sizeof item.title);
      std::memcpy(item.artist, tag.artist, sizeof item.artist);
      std::memcpy(item.album, tag.album, sizeof item.album);
      std::memcpy(item.comment, tag.comment, sizeof item.comment);
      item.year = tag.year;
      item.track = r.has_tag ? tag.track : 0;
      item.size = r.size_after > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(r.size_after);
      item.synchronized = 255;
      id3db_synchronize(db, ID3DB_STORE, &item);
      return;
    }
    case ChangeKind::kAudio:
      // The stream's facts change; the tag's fields and a pending edit stay.
      if (!StoreStreamFacts(db, r.path)) StoreAsRead(db, r.path);
      return;
    case ChangeKind::kMove:
      StoreAsRead(db, r.to);
      id3db_set_file(&item, r.path.c_str());
      id3db_synchronize(db, ID3DB_REMOVE, &item);
      return;
    case ChangeKind::kRestore:
    case ChangeKind::kReplace:
      StoreAsRead(db, r.path);
      return;
    case ChangeKind::kTrash:
      id3db_set_file(&item, r.path.c_str());
      id3db_synchronize(db, ID3DB_REMOVE, &item);
      return;
    case ChangeKind::kUnlink:
      return;
  }
}

}  // namespace

Status ListHistory(ID3DB *db, size_t limit, std::vector<HistoryBatch> *batches) {
  const Status status = History(HistoryPathOf(db)).Load(batches);
  if (!status.ok()) return status;
  std::reverse(batches->begin(), batches->end());
  if (limit && batches->size() > limit) batches->resize(limit);
  return Status::Ok();
}

Status ClearHistory(ID3DB *db) { return History(HistoryPathOf(db)).Clear(); }

namespace {

// The changes of a batch to take back, newest first: a move recorded again later (its name was
// taken at the run) counts by its last record, so that a re-encoding is taken back before the
// move that came before it.
std::vector<FileChange> ChangesToTakeBack(const HistoryBatch &target) {
  std::vector<FileChange> changes;
  std::map<std::string, size_t> moved;
  for (const FileChange &c : target.changes) {
    if (c.kind == ChangeKind::kMove && moved.count(c.path)) {
      changes[moved[c.path]] = c;
      continue;
    }
    if (c.kind == ChangeKind::kMove) moved[c.path] = changes.size();
    changes.push_back(c);
  }
  std::reverse(changes.begin(), changes.end());
  return changes;
}

bool SameChange(const FileChange &a, const FileChange &b) {
  return a.kind == b.kind && a.path == b.path && a.to == b.to;
}

// Takes back `target` under the undo batch `undo` (recorded already when `resumed`: an undo a
// crash cut short, whose changes not yet recorded are added to it). Every file of the target is
// checked first; the store follows every file that is as before the target, also one put back
// by the undo that was cut short.
UndoReport RunUndo(ID3DB *db, History &history, const HistoryBatch &target, HistoryBatch &undo, bool resumed,
                   FileBatch *batch) {
  UndoReport report;
  report.batch = target.id;
  TrashFinder finder;
  std::vector<Step> steps, back;
  for (const FileChange &c : ChangesToTakeBack(target)) {
    Step step;
    Status planned = ChangeBelongs(db, c, finder);
    if (planned.ok()) planned = Plan(c, target.id, finder, &step);
    if (!planned.ok()) {
      report.skipped.push_back({c.kind == ChangeKind::kMove ? c.to : c.path, planned});
      continue;
    }
    (step.as_before ? back : steps).push_back(std::move(step));
  }
  if (steps.empty() && back.empty() && !resumed) {
    if (report.skipped.empty())
      report.status = Status::Fail(StatusCode::kNotFound,
                                   "every file of batch " + std::to_string(target.id) + " already is as before it");
    return report;
  }

  // The undo recorded (or what it had not recorded yet), synced, before any file changes.
  std::vector<FileChange> record;
  for (const Step &step : steps) {
    bool known = false;
    for (const FileChange &c : undo.changes) known = known || SameChange(c, step.reverse);
    if (!known) record.push_back(step.reverse);
  }
  if (!resumed) {
    report.status = batch->Journal(record, target.id);
    if (!report.status.ok()) return report;
    undo = batch->batch();
  } else if (!record.empty()) {
    HistoryBatch more = undo;
    more.changes = record;
    report.status = history.Append(more);
    if (!report.status.ok()) return report;
  }
  report.undo_batch = undo.id;

  // Every file first, each on the disk (the tags of a large batch through one syncfs), then
  // the store, in one session.
  size_t tags = 0;
  for (const Step &step : steps)
    tags += step.reverse.kind == ChangeKind::kTag || step.reverse.kind == ChangeKind::kTags;
  FileSystemSync fs_sync;
  std::vector<bool> applied(steps.size(), false);
  std::vector<int> watched(steps.size(), -1);
  for (size_t i = 0; i < steps.size(); ++i) {
    const bool tag = steps[i].reverse.kind == ChangeKind::kTag ||
                     (steps[i].reverse.kind == ChangeKind::kTags &&
                      steps[i].reverse.v2_old_size == steps[i].reverse.v2_new_size);
    watched[i] = tag && tags >= kSyncFsFrom ? fs_sync.Watch(steps[i].reverse.path) : -1;
    const Status done = ApplyFile(steps[i], watched[i] >= 0);
    if (done.ok())
      applied[i] = true;
    else
      report.skipped.push_back({steps[i].reverse.path, done});
  }
  fs_sync.SyncAll();
  StoreSession session(db);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!applied[i]) continue;
    if (watched[i] >= 0 && !fs_sync.Synced(watched[i])) {
      report.skipped.push_back({steps[i].reverse.path, Status::Fail(StatusCode::kFileFailed,
                                                                    "the old tag was put back but could not be synced")});
      continue;
    }
    ApplyStore(db, steps[i]);
    ++report.done;
  }
  // A file already as before (put back by an undo cut short) is told to the store too.
  for (const Step &step : back) {
    ApplyStore(db, step);
    if (resumed) ++report.done;
  }
  if (!session.End())
    report.skipped.push_back({lego_path(db->lego), Status::Fail(StatusCode::kStoreFailed,
                                                           "the files were put back, but the database could not follow")});
  // Only now does the batch count as undone; cut short before, the next command completes it.
  const Status finished = history.Finish(undo, report.done > 0 || resumed);
  if (!finished.ok()) report.skipped.push_back({history.path(), finished});
  return report;
}

}  // namespace

UndoReport CompleteUndo(ID3DB *db, History &history, const HistoryBatch &undo) {
  UndoReport report;
  std::vector<HistoryBatch> batches;
  report.status = history.Load(&batches);
  if (!report.status.ok()) return report;
  const HistoryBatch *target = nullptr;
  HistoryBatch recorded = undo;
  for (const HistoryBatch &b : batches) {
    if (b.id == undo.undoes && b.id < undo.id && b.op != HistoryOp::kUndo) target = &b;
    if (b.id == undo.id) recorded = b;
  }
  if (!target) {
    // Nothing left to take back: the undo ends as it is.
    report.status = history.Finish(undo, false);
    return report;
  }
  return RunUndo(db, history, *target, recorded, true, nullptr);
}

namespace {

UndoReport UndoBatchOrThrow(ID3DB *db, uint64_t id);

}  // namespace

UndoReport UndoBatch(ID3DB *db, uint64_t id) {
  try {
    return UndoBatchOrThrow(db, id);
  } catch (const std::bad_alloc &) {
    // What was begun is in the history: the next command carries the undo out to its end.
    UndoReport report;
    report.status = Status::Fail(StatusCode::kFileFailed, "out of memory: the undo stopped; the next command "
                                                          "finishes what it began");
    return report;
  }
}

namespace {

UndoReport UndoBatchOrThrow(ID3DB *db, uint64_t id) {
  UndoReport report;
  // Whatever a crash cut short is completed first: its files are then each old or new, or at
  // one place; an undo cut short is carried out to its end, and is what a plain undo did.
  FileBatch batch(db, HistoryOp::kUndo);
  RepairReport repaired;
  report.status = batch.Begin(&repaired);
  if (!report.status.ok()) return report;
  if (id == 0 && repaired.batch && repaired.op == HistoryOp::kUndo) {
    report.batch = repaired.undo_of;
    report.undo_batch = repaired.batch;
    report.done = repaired.files;
    return report;
  }
  History &history = batch.history();
  std::vector<HistoryBatch> batches;
  report.status = history.Load(&batches);
  if (!report.status.ok()) return report;
  const HistoryBatch *target = nullptr;
  for (auto it = batches.rbegin(); it != batches.rend() && !target; ++it)
    if (id ? it->id == id : it->undoable && it->op != HistoryOp::kUndo) target = &*it;
  if (!target) {
    report.status = Status::Fail(StatusCode::kNotFound, id ? "no batch " + std::to_string(id) + " in the history"
                                                           : "nothing to undo");
    return report;
  }
  report.batch = target->id;
  if (target->undone) {
    uint64_t by = 0;
    for (const HistoryBatch &b : batches)
      if (b.op == HistoryOp::kUndo && b.undoes == target->id && b.finished) by = b.id;
    report.status = Status::Fail(StatusCode::kNotFound, "batch " + std::to_string(target->id) +
                                                            " was undone already (by batch " + std::to_string(by) + ")");
    return report;
  }
  HistoryBatch undo;
  return RunUndo(db, history, *target, undo, false, &batch);
}

}  // namespace
