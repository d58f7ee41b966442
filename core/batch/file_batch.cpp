// The journaled batch every change to files goes through, and the repair of one cut short.
#include "file_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <map>

#include "audio_repair.h"
#include "file_calls.h"
#include "history_guard.h"
#include "id3v2_sync.h"
#include "ideal3.h"
#include "safe_move.h"
#include "store_session.h"
#include "trash.h"
#include "undo.h"

namespace {

bool TrackAt(ID3DB *db, const std::string &path, int mode, ID3DB_ITEM *item) {
  *item = ID3DB_ITEM{};
  if (!(id3db_set_file(item, path.c_str()) & 0xFF)) return false;
  return id3db_synchronize(db, mode, item) & 0xFF;
}

// True when both files hold the same bytes.
bool SameBytes(const std::string &a, const std::string &b) {
  FILE *fa = std::fopen(a.c_str(), "rb");
  FILE *fb = fa ? std::fopen(b.c_str(), "rb") : nullptr;
  bool same = fa && fb;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa), nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na < ba.size()) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

bool IsRegularAlone(const std::string &path, struct stat *st) {
  return ::lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode) && st->st_nlink == 1;
}

// True when `copy` is what a copy of `source` cut short can leave after a power cut: no longer
// than it, each page the source's bytes or zeros (a page whose data never reached the disk).
bool CutCopyOf(const std::string &copy, const std::string &source) {
  FILE *fc = std::fopen(copy.c_str(), "rb");
  FILE *fs = fc ? std::fopen(source.c_str(), "rb") : nullptr;
  bool ok = fc && fs;
  std::vector<char> bc(4096), bs(4096);
  while (ok) {
    const size_t nc = std::fread(bc.data(), 1, bc.size(), fc), ns = std::fread(bs.data(), 1, bs.size(), fs);
    if (nc == 0) break;
    if (nc > ns) {
      ok = false;
      break;
    }
    if (std::memcmp(bc.data(), bs.data(), nc) != 0)
      ok = std::all_of(bc.begin(), bc.begin() + static_cast<std::ptrdiff_t>(nc), [](char b) { return b == 0; });
    if (nc < bc.size()) break;
  }
  if (fc) std::fclose(fc);
  if (fs) std::fclose(fs);
  return ok;
}

// The copy a move across file systems left under its recorded name goes, when it is one: a plain
// file with no other name, each of whose pages is the file it copies or zeros (a file of the
// user's own under that name would not be).
void RemoveCopy(const std::string &from, const std::string &to) {
  const std::string copy = CopyNameFor(to);
  struct stat st;
  if (!IsRegularAlone(copy, &st)) return;
  const std::string &source = PathExists(from) ? from : to;
  if (!PathExists(source) || !CutCopyOf(copy, source)) return;
  if (core_file_calls().unlink(copy.c_str()) == 0) core_file_calls().sync_folder(FolderOfPath(copy).c_str());
}

// Completes one move: the file ends at `to` alone when it reached it, else stays at `from`.
// True when it is at `to`.
bool CompleteMove(ID3DB *db, const std::string &from, const std::string &to) {
  RemoveCopy(from, to);
  if (!PathExists(to)) return false;
  if (PathExists(from)) {
    // A hard link not yet unlinked, or a copy whole at both paths: the old name goes.
    struct stat sf, st;
    const bool linked = ::lstat(from.c_str(), &sf) == 0 && ::lstat(to.c_str(), &st) == 0 && sf.st_dev == st.st_dev &&
                        sf.st_ino == st.st_ino;
    if (!linked && !SameBytes(from, to)) return false;
    if (core_file_calls().unlink(from.c_str()) != 0) return false;
    core_file_calls().sync_folder(FolderOfPath(from).c_str());
  }
  ID3DB_ITEM item{};
  TrackAt(db, to, ID3DB_READ | ID3DB_STORE, &item);
  TrackAt(db, from, ID3DB_REMOVE, &item);
  return true;
}

// The track of a file that holds the new tag of a write is stored as written, when it still has
// that tag's fields.
void StoreWritten(ID3DB *db, const FileChange &c) {
  ID3DB_ITEM item{};
  if (!(id3db_find(db, c.path.c_str(), &item) & 0xFF) || item.synchronized || !c.has_tag) return;
  IDEAL3_ID3V1 tag{};
  if (IDeal3_parse_ID3v1(c.new_tag, &tag) != 0) return;
  const auto same = [](const char *a, const char *b) { return std::strncmp(a, b, 30) == 0; };
  if (!same(item.title, tag.title) || !same(item.artist, tag.artist) || !same(item.album, tag.album) ||
      std::max<int>(item.year, 0) != std::max<int>(tag.year, 0))
    return;
  item.synchronized = 255;
  item.size = c.size_after > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(c.size_after);
  id3db_synchronize(db, ID3DB_STORE, &item);
}

// The repair acts only on tracks of the database: a hand-made record names any path.
bool IsTrack(ID3DB *db, const std::string &path) {
  return db && path.size() < sizeof(ID3DB_ITEM::file) && (id3db_holds_track(db, path.c_str()) & 0xFF);
}

// True when the file at `path` has the length and the last 128 bytes a move recorded of it.
bool HoldsRecorded(const std::string &path, const FileChange &c) {
  struct stat st;
  unsigned char tail[128];
  return ReadFileTail(path, &st, tail) == 0 && static_cast<uint64_t>(st.st_size) == c.size_after &&
         std::memcmp(tail, c.new_tag, 128) == 0;
}

// The ".trashinfo" of a file the Trash holds, written anew when a power cut lost its bytes (it
// is synced only after GIO made it): without it no file manager, and no undo, knows where the
// file came from. Written only for the entry with the recorded identity whose info names no
// path.
void MendTrashInfo(const FileChange &c, int64_t when, TrashFinder &finder) {
  std::string file, info;
  if (!finder.Find(c.path, FileIdentity{c.dev, c.ino}, &file, &info)) return;
  if (!TrashInfoPath(info).empty()) return;
  std::string escaped;
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char b : c.path) {
    if (std::isalnum(b) || std::strchr("/-_.!~*'()", b))
      escaped.push_back(static_cast<char>(b));
    else
      escaped += std::string("%") + kHex[b >> 4] + kHex[b & 15];
  }
  const time_t t = static_cast<time_t>(when);
  struct tm local;
  char date[32] = "1970-01-01T00:00:00";
  if (localtime_r(&t, &local)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string text = "[Trash Info]\nPath=" + escaped + "\nDeletionDate=" + date + "\n";
  const CoreFileCalls &calls = core_file_calls();
  const int fd = calls.open(info.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
  if (fd < 0) return;
  const bool ok = WriteAllAt(fd, text.data(), text.size(), 0) && calls.sync(fd) == 0;
  calls.close(fd);
  if (ok) calls.sync_folder(FolderOfPath(info).c_str());
}

bool SameIdentity(const std::string &path, uint64_t dev, uint64_t ino) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev &&
         static_cast<uint64_t>(st.st_ino) == ino;
}

}  // namespace

FileBatch::FileBatch(ID3DB *db, HistoryOp op) : db_(db), op_(op), history_(HistoryPathOf(db)) {}

Status FileBatch::Begin(RepairReport *repaired) {
  const Status repair = RepairUnfinished(db_, history_, repaired);
  if (!repair.ok()) return repair;
  const Status begun = history_.Begin(op_, &batch_);
  begun_ = begun.ok();
  return begun;
}

Status FileBatch::Journal(std::vector<FileChange> changes, uint64_t undoes) {
  if (!begun_) return Status::Fail(StatusCode::kFileFailed, "the history was not read");
  batch_.changes = std::move(changes);
  batch_.undoes = undoes;
  if (batch_.changes.empty()) return Status::Ok();
  const Status appended = history_.Append(batch_);
  journaled_ = appended.ok();
  return appended;
}

Status FileBatch::Add(const FileChange &change) {
  if (!begun_) return Status::Fail(StatusCode::kFileFailed, "the history was not read");
  HistoryBatch more = batch_;
  more.changes = {change};
  const Status appended = history_.Append(more);
  if (appended.ok()) journaled_ = true;
  return appended;
}

Status FileBatch::Finish(bool changed_any) {
  if (!journaled_) return Status::Ok();
  return history_.Finish(batch_, changed_any);
}

Status RepairUnfinished(ID3DB *db, RepairReport *report) {
  History history(HistoryPathOf(db));
  return RepairUnfinished(db, history, report);
}

Status RepairUnfinished(ID3DB *db, History &history, RepairReport *report) {
  RepairReport local;
  RepairReport &r = report ? *report : local;
  r = RepairReport{};
  HistoryBatch last;
  const Status loaded = history.LoadNewest(&last);
  if (!loaded.ok()) return loaded;
  // A batch of a newer tuneVox is never repaired: what its changes are, this version cannot say.
  if (last.id == 0 || last.finished || last.newer) return Status::Ok();
  r.batch = last.id;
  r.op = last.op;

  // A move recorded again later (its name was taken at the run) counts by its last record.
  std::map<std::string, std::string> moves;
  for (const FileChange &c : last.changes)
    if (c.kind == ChangeKind::kMove) moves[c.path] = c.to;

  bool changed = false;
  TrashFinder finder;
  {
    StoreSession session(db);
    for (const FileChange &c : last.changes) {
      switch (c.kind) {
        case ChangeKind::kTag:
        case ChangeKind::kTags: {
          if (!IsTrack(db, c.path)) {
            r.left.push_back(c.path);
            continue;
          }
          const FileState state = MakeWhole(c);
          if (state == FileState::kOther) {
            r.left.push_back(c.path);
            continue;
          }
          if (state == FileState::kPutBack) ++r.files;
          if (state == FileState::kNew) {
            changed = true;
            if (last.op == HistoryOp::kWrite) StoreWritten(db, c);
          }
          break;
        }
        case ChangeKind::kAudio: {
          // A repair of the audio: the file is made wholly old or new, and the store follows.
          if (!IsTrack(db, c.path)) {
            r.left.push_back(c.path);
            continue;
          }
          const FileState state = AudioChangeState(c, true);
          if (state == FileState::kOther) {
            r.left.push_back(c.path);
            continue;
          }
          if (state == FileState::kPutBack) ++r.files;
          if (state == FileState::kNew) {
            changed = true;
            if (last.op == HistoryOp::kRepair) StoreStreamFacts(db, c.path);
          }
          break;
        }
        case ChangeKind::kMove: {
          const auto it = moves.find(c.path);
          if (it == moves.end() || it->second != c.to) continue;  // a later record of it counts
          // A move's file is a track, or was until a power cut lost the store's last writes:
          // then it holds the length and last bytes the journal recorded.
          if (!IsTrack(db, c.path) && !IsTrack(db, c.to) && !HoldsRecorded(c.to, c) && !HoldsRecorded(c.path, c)) {
            r.left.push_back(c.path);
            continue;
          }
          if (CompleteMove(db, c.path, c.to)) {
            changed = true;
            ++r.files;
          }
          break;
        }
        case ChangeKind::kTrash:
        case ChangeKind::kUnlink: {
          // Gone from its name (or another file has it): its track goes.
          if (PathExists(c.path) && SameIdentity(c.path, c.dev, c.ino)) continue;
          if (c.kind == ChangeKind::kTrash) MendTrashInfo(c, last.time, finder);
          ID3DB_ITEM item{};
          if (TrackAt(db, c.path, ID3DB_REMOVE, &item) && item.bid) ++r.files;
          changed = true;
          break;
        }
        case ChangeKind::kRestore: {
          if (!SameIdentity(c.path, c.dev, c.ino)) continue;
          // Back under its name: its Trash entry goes, and its track comes back.
          const std::string trash = FolderOfPath(FolderOfPath(c.to));
          const std::string info = trash + "/info/" + c.to.substr(c.to.rfind('/') + 1) + ".trashinfo";
          struct stat st;
          if (::lstat(info.c_str(), &st) == 0 && S_ISREG(st.st_mode) && TrashInfoPath(info) == c.path &&
              core_file_calls().unlink(info.c_str()) == 0)
            core_file_calls().sync_folder(FolderOfPath(info).c_str());
          ID3DB_ITEM item{};
          TrackAt(db, c.path, ID3DB_READ | ID3DB_STORE, &item);
          changed = true;
          ++r.files;
          break;
        }
        case ChangeKind::kReplace: {
          // The original went to the Trash for its re-encoding; cut short before the new file
          // took its name, the name is empty: the original comes back.
          changed = true;
          std::string file, info;
          if (PathExists(c.path) || !finder.Find(c.path, FileIdentity{c.dev, c.ino}, &file, &info) ||
              TrashInfoPath(info) != c.path)
            break;
          if (!RestoreFromTrash(file, info, c.path).ok()) {
            r.left.push_back(c.path);
            break;
          }
          finder.Forget();
          ID3DB_ITEM item{};
          TrackAt(db, c.path, ID3DB_READ | ID3DB_STORE, &item);
          ++r.files;
          break;
        }
      }
    }
    session.End();
  }
  if (last.op == HistoryOp::kUndo) {
    // An undo is carried out to its end: what it had not put back yet is, under its own number.
    r.undo_of = last.undoes;
    const UndoReport done = CompleteUndo(db, history, last);
    r.files += done.done;
    return done.status;
  }
  // A file left as it is (changed otherwise since) keeps the batch unfinished, so that scan and
  // check go on naming it while the batch is the newest.
  if (!r.left.empty()) return Status::Ok();
  return history.Finish(last, changed);
}

std::vector<std::string> FilesInTheMiddle(const std::string &history_path) {
  std::vector<std::string> files;
  History history(history_path);
  HistoryBatch last;
  if (!history.LoadNewest(&last).ok() || last.id == 0 || last.finished || last.newer) return files;
  std::map<std::string, std::string> moves;
  for (const FileChange &c : last.changes)
    if (c.kind == ChangeKind::kMove) moves[c.path] = c.to;
  for (const FileChange &c : last.changes) {
    if (c.kind == ChangeKind::kTag || c.kind == ChangeKind::kTags) {
      if (StateOfChange(c) == FileState::kOther) files.push_back(c.path);
    } else if (c.kind == ChangeKind::kAudio) {
      if (AudioChangeState(c, false) == FileState::kOther) files.push_back(c.path);
    } else if (c.kind == ChangeKind::kMove && moves[c.path] == c.to) {
      struct stat st;
      const bool both = PathExists(c.path) && PathExists(c.to) && !SameFile(c.path, c.to);
      if (both || IsRegularAlone(CopyNameFor(c.to), &st)) files.push_back(c.path);
    }
  }
  return files;
}
