// The rename/move plan and its run.
#include "move.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "bytes.h"
#include "file_batch.h"
#include "file_calls.h"
#include "history.h"
#include "id3v2_sync.h"
#include "ideal3.h"
#include "launch.h"
#include "name_pattern.h"
#include "rename_names.h"
#include "safe_move.h"
#include "store_session.h"
#include "tag_text.h"
#include "trash.h"

namespace {

// The history's batch of a run of moves: the planned moves are recorded before the first file
// moves, and what only the run learns (a name taken since the plan, an original replaced by its
// re-encoding) is added to the same batch before it happens.
class MoveBatch {
 public:
  explicit MoveBatch(ID3DB *db) : batch_(db, HistoryOp::kMove) {}

  // Completes what a crash cut short, then records every planned move (a file that changes its
  // path), with the file's length and last 128 bytes, which an undo checks the file by.
  Status Start(const std::vector<PlannedMove> &plan) {
    Status status = batch_.Begin();
    if (!status.ok()) return status;
    std::vector<FileChange> changes;
    for (const PlannedMove &move : plan) {
      if (!move.status.ok() || move.from == move.to) continue;
      FileChange c;
      c.kind = ChangeKind::kMove;
      c.path = move.from;
      c.to = move.to;
      uint64_t size = 0;
      const int r = IDeal3_read_tag_block(move.from.c_str(), c.new_tag, &size);
      c.has_tag = r == 0;
      c.size_after = r >= 0 ? size : 0;
      if (r < 0) std::memset(c.new_tag, 0, sizeof c.new_tag);
      std::memcpy(c.old_tag, c.new_tag, sizeof c.old_tag);
      c.had_tag = c.has_tag;
      planned_[move.from] = c;
      changes.push_back(c);
    }
    return batch_.Journal(std::move(changes));
  }

  // The recorded change for the move of `from`.
  FileChange Planned(const std::string &from) const {
    const auto it = planned_.find(from);
    return it == planned_.end() ? FileChange{} : it->second;
  }

  // Marks the batch as run to its end; `changed_any` false when no file moved.
  Status Finish(bool changed_any) { return batch_.Finish(changed_any || changed_); }

  // Adds one change to the batch, synced before the caller makes it.
  Status Record(const FileChange &change) {
    const Status recorded = batch_.Add(change);
    if (recorded.ok() && change.kind == ChangeKind::kReplace) changed_ = true;
    return recorded;
  }

 private:
  FileBatch batch_;
  bool changed_ = false;
  std::map<std::string, FileChange> planned_;
};

// A folder itself, not a symbolic link to one: below the base folder no link is followed, so
// that a link named like an artist cannot take a file out of the base folder.
bool IsFolder(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Why a folder level cannot be had where something else has its name.
std::string TakenLevel(const std::string &path) {
  return "cannot create the folder \"" + path + "\": " +
         (IsLink(path) ? std::string("a symbolic link has its name, which a move does not follow")
                       : std::string(std::strerror(EEXIST)));
}

// The file system as a plan sees it: as it is, plus what the moves planned so far will have
// done to it (names taken, names freed, folders made).
class PlannedDisk {
 public:

  bool Exists(const std::string &path) const {
    if (claimed_.count(path) || made_.count(path)) return true;
    return PathExists(path) && !freed_.count(path);
  }
  bool Folder(const std::string &path) const { return made_.count(path) || (!freed_.count(path) && IsFolder(path)); }

  // True when `target` cannot take the file now at `source`: another file is (or will be)
  // there. (A path differing only in letter case is another file, and another track.)
  bool Taken(const std::string &target, const std::string &source) const {
    return Exists(target) && !(SameFile(target, source) && !claimed_.count(target));
  }

  void Move(const std::string &from, const std::string &to) {
    if (from == to) return;
    freed_.insert(from);
    claimed_.insert(to);
  }
  void MakeFolder(const std::string &path) { made_.insert(path); }

 private:
  std::set<std::string> claimed_, freed_, made_;
};

// `folder` with one more level made from `text` (the plan's levels grow by it, and its folders
// to make when it is not there), or `folder` itself when the text makes no level or the level
// cannot be had as a folder (a note says why). `top` is the folder the levels go under (the
// base folder, or the file's own): it may be a symbolic link, which the user chose; no level
// below it may be.
std::string AddNamedLevel(PlannedDisk &disk, PlannedMove &move, const std::string &top, const std::string &folder,
                          const std::string &level) {
  if (level.empty()) return folder;
  const std::string path = JoinPath(folder, level);
  if (disk.Folder(path)) {
    move.levels.push_back(path);
    return path;
  }
  if (disk.Exists(path)) {
    move.notes.push_back(Status::Fail(StatusCode::kFileFailed, TakenLevel(path)));
    return folder;
  }
  // A level goes into a folder that is there (and that this process may write into) or that
  // the plan makes; anything else would fail at the run.
  const std::string parent = folder.empty() ? "/" : folder;
  struct stat st;
  const bool there = folder == top ? ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) : IsFolder(parent);
  int code = 0;
  if (!there && !disk.Folder(parent))
    code = ENOENT;
  else if (there && ::access(parent.c_str(), W_OK | X_OK) != 0)
    code = errno;
  if (code != 0) {
    move.notes.push_back(Status::Fail(StatusCode::kFileFailed,
                                      "cannot create the folder \"" + path + "\": " + std::strerror(code)));
    return folder;
  }
  disk.MakeFolder(path);
  move.folders.push_back(path);
  move.levels.push_back(path);
  return path;
}

std::string AddLevel(PlannedDisk &disk, PlannedMove &move, const std::string &top, const std::string &folder,
                     const std::string &text, int charset) {
  return AddNamedLevel(disk, move, top, folder, FolderLevel(TagTextToUtf8(charset, text.c_str())));
}

PlannedMove PlanOne(PlannedDisk &disk, const MoveSource &source, const MoveOptions &options,
                    const std::string &base, const NamePattern *pattern, int charset) {
  PlannedMove move;
  move.from = source.path;
  const std::string artist = TrimEnd(source.artist);
  const std::string title = TrimEnd(source.title);
  const std::string album = TrimEnd(source.album);
  const PathParts parts = SplitPathName(source.path);

  std::string folder = parts.folder;
  const bool inAlbumFolder = options.move && options.albumFolder && !album.empty();
  std::string name;
  if (pattern) {
    // The pattern's folders go under the base folder, or the file's own folder when only
    // renaming; a file name that comes out empty keeps the file's name.
    NameValues values;
    values.artist = TagTextToUtf8(charset, artist.c_str());
    values.title = TagTextToUtf8(charset, title.c_str());
    values.album = TagTextToUtf8(charset, album.c_str());
    values.comment = TagTextToUtf8(charset, TrimEnd(source.comment).c_str());
    values.year = source.year;
    values.track = source.track;
    const MadeName made = MakeName(*pattern, values);
    if (options.move) folder = base;
    const std::string top = folder;
    for (const std::string &level : made.folders) folder = AddNamedLevel(disk, move, top, folder, level);
    name = made.file.empty() ? parts.stem + ".mp3" : made.file;
  } else if (options.move) {
    folder = base;
    if (options.artistFolder && !artist.empty()) folder = AddLevel(disk, move, base, folder, artist, charset);
    if (inAlbumFolder) folder = AddLevel(disk, move, base, folder, album, charset);
  }
  if (!pattern) {
    const int track = source.track;
    name = options.rename ? TrackFileName(TagTextToUtf8(charset, artist.c_str()), TagTextToUtf8(charset, title.c_str()),
                                          track, track >= 1 && track <= 254 && inAlbumFolder)
                          : parts.stem + ".mp3";
  }

  // The first free name: the wanted one, then "name (1).mp3", "name (2).mp3" and on. The
  // source's own name counts as free.
  std::string target = JoinPath(folder, name);
  const PathParts wanted = SplitPathName(target);
  int n = 1;
  while (disk.Taken(target, source.path)) target = NumberedPath(wanted, n++, "mp3");
  move.to = target;
  move.number = n;
  if (target.size() >= sizeof(ID3DB_ITEM::file)) {
    move.status = Status::Fail(StatusCode::kTooLong, "the new path \"" + target + "\" is longer than 260 bytes");
    move.folders.clear();
    move.levels.clear();
    return move;
  }
  disk.Move(source.path, target);
  return move;
}

// Makes the plan's folders, and checks again that every level the file goes into is a folder
// (none became a symbolic link since the plan); false with a reason when one cannot be had.
bool MakeFolders(const PlannedMove &move, Status *status) {
  for (const std::string &folder : move.levels) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      *status = Status::Fail(StatusCode::kFileFailed, TakenLevel(folder));
      return false;
    }
    // A level there at the plan and gone since is the move's to find missing.
    bool planned = false;
    for (const std::string &made : move.folders) planned = planned || made == folder;
    if (!planned) continue;
    if (core_file_calls().mkdir(folder.c_str(), 0777) != 0) {
      const int code = errno;
      if (IsFolder(folder)) continue;  // made in between
      *status = Status::Fail(StatusCode::kFileFailed, code == EEXIST ? TakenLevel(folder)
                                                                     : "cannot create the folder \"" + folder +
                                                                           "\": " + std::strerror(code));
      return false;
    }
    // The new folder's name on the disk before a file is moved into it.
    core_file_calls().sync_folder(FolderOfPath(folder).c_str());
  }
  return true;
}

bool TrackAt(ID3DB *db, const std::string &path, int mode, ID3DB_ITEM *item) {
  *item = ID3DB_ITEM{};
  id3db_set_file(item, path.c_str());
  return id3db_synchronize(db, mode, item) & 0xFF;
}

// Reads the file at `path` into the database and hands back the track as the store now holds
// it (a tag without a track number reads back as 255, as every later search shows it).
bool ReadIntoStore(ID3DB *db, const std::string &path, ID3DB_ITEM *item) {
  if (!TrackAt(db, path, ID3DB_READ | ID3DB_STORE, item)) return false;
  ID3DB_ITEM stored{};
  if (id3db_find(db, path.c_str(), &stored) & 0xFF) *item = stored;
  return true;
}

// Re-encodes the file at `target` with the encoder words, putting the result in place of the
// file only when the encoder said it succeeded and its output is an MP3 stream: at every moment
// the target is the old file or the new one. `n` is where the free-name search ended; the
// temporary name takes the first free number from it.
void ReEncode(ID3DB *db, const std::vector<std::string> &encoder, const std::string &target, int n,
              MoveOutcome *outcome, MoveBatch *batch) {
  const PathParts parts = SplitPathName(target);
  std::string temp = NumberedPath(parts, n, "tmp3");
  while (PathExists(temp)) temp = NumberedPath(parts, ++n, "tmp3");

  std::vector<std::string> argv = encoder;
  argv.push_back(target);
  argv.push_back(temp);
  std::string error;
  const int code = RunCommand(argv, &error);
  if (code != 0) {
    outcome->problems.push_back(Status::Fail(
        StatusCode::kEncoderFailed,
        code < 0 ? error : "the encoder ended with exit code " + std::to_string(code) + "; the file was not re-encoded"));
    return;
  }
  if (!(id3db_holds_stream(temp.c_str()) & 0xFF)) {
    outcome->problems.push_back(Status::Fail(
        StatusCode::kEncoderFailed, "the encoder wrote no MP3 stream to \"" + temp + "\"; the file was not re-encoded"));
    return;
  }
  // The original goes to the Trash (the history saying so first), then the new file takes its
  // name: at every moment the name holds the original or the new file, or for an instant none.
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    outcome->problems.push_back(Status::Fail(StatusCode::kFileFailed, "cannot put the encoder's output in place: " +
                                                                          std::string(std::strerror(errno))));
    core_file_calls().unlink(temp.c_str());
    return;
  }
  FileChange replaced;
  replaced.kind = ChangeKind::kReplace;
  replaced.path = target;
  replaced.dev = st.st_dev;
  replaced.ino = st.st_ino;
  const Status recorded = batch->Record(replaced);
  FileIdentity identity;
  const Status trashed = recorded.ok() ? TrashFile(target, &identity) : recorded;
  if (!trashed.ok()) {
    outcome->problems.push_back(Status::Fail(trashed.code, trashed.text + "; the original was kept and not re-encoded"));
    core_file_calls().unlink(temp.c_str());
    return;
  }
  int put_error = 0;
  if (MoveNoReplace(temp, target, &put_error) != MoveResult::Moved) {
    outcome->problems.push_back(Status::Fail(
        StatusCode::kFileFailed, "cannot put the encoder's output in place: " + std::string(std::strerror(put_error)) +
                                     "; the original is in the Trash"));
    return;
  }
  // The new file carries the stored tag, then is read again for its new stream facts.
  ID3DB_ITEM tagged{};
  if (!TrackAt(db, target, ID3DB_LOAD | ID3DB_WRITE, &tagged))
    outcome->problems.push_back(
        Status::Fail(StatusCode::kFileFailed, "cannot write the stored tag into the re-encoded file"));
  ID3DB_ITEM fresh{};
  if (ReadIntoStore(db, target, &fresh)) {
    outcome->track = fresh;
    outcome->read = true;
  } else {
    outcome->track = ID3DB_ITEM{};
    id3db_set_file(&outcome->track, target.c_str());
    outcome->read = false;
    outcome->problems.push_back(
        Status::Fail(StatusCode::kStoreFailed, "cannot read and store the re-encoded file"));
  }
}

}  // namespace

MoveSource MoveSourceOf(const ID3DB_ITEM &track) {
  MoveSource source;
  source.path = track.file;
  source.artist = track.artist;
  source.title = track.title;
  source.album = track.album;
  source.track = track.track;
  source.comment = track.comment;
  source.year = track.year;
  return source;
}

std::string DefaultMovePattern(const MoveOptions &options) {
  if (!options.rename) return std::string();
  if (!options.move) return "%a - %t";
  std::string folders;
  if (options.artistFolder) folders += "%a/";
  if (options.albumFolder) folders += "%l/";
  return folders + (options.albumFolder ? "%a [%N] %t" : "%a - %t");
}

Status PlanMoves(ID3DB *db, const std::vector<MoveSource> &sources, const MoveOptions &options,
                 std::vector<PlannedMove> *plan) {
  plan->clear();
  if (options.move && options.base.empty())
    return Status::Fail(StatusCode::kNoBaseFolder, "no base folder to move the files to");
  const std::string base = BaseFolder(options.base);  // empty again for the root
  // The base folder is the user's to make: a mistyped one would else have its folder levels
  // left out one by one.
  struct stat st {};
  if (options.move && (::stat(options.base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return Status::Fail(StatusCode::kNoBaseFolder, "there is no folder " + options.base + " to move the files to");
  // The plan reads the file system only (a name is taken when a file has it); the database
  // says how the tags read.
  const int charset = id3db_tag_charset(db);
  NamePattern pattern;
  const bool patterned = options.rename && !options.pattern.empty();
  if (patterned) {
    const Status parsed = ParseNamePattern(options.pattern, false, &pattern);
    if (!parsed.ok()) return parsed;
  }
  PlannedDisk disk;
  for (const MoveSource &source : sources)
    plan->push_back(PlanOne(disk, source, options, base, patterned ? &pattern : nullptr, charset));
  return Status::Ok();
}

namespace {

MoveOutcome RunOne(ID3DB *db, const PlannedMove &move, const MoveOptions &options, MoveBatch *batch) {
  MoveOutcome outcome;
  outcome.to = move.from;
  id3db_set_file(&outcome.track, move.from.c_str());
  if (!move.status.ok()) {
    outcome.status = move.status;
    return outcome;
  }
  if (!MakeFolders(move, &outcome.status)) return outcome;

  const std::string &source = move.from;
  std::string target = move.to;
  const PathParts parts = SplitPathName(target);
  int n = move.number;
  if (SameFile(target, source)) {
    outcome.moved = true;
  } else {
    // A name taken since the plan was made is found by the move itself, which refuses to
    // replace; the numbering then goes on from where the plan stopped.
    for (int refused = 0; refused < 100; ++refused) {
      if (target.size() >= sizeof(ID3DB_ITEM::file)) {
        outcome.status = Status::Fail(StatusCode::kTooLong, "the new path \"" + target + "\" is longer than 260 bytes");
        break;
      }
      int error = 0;
      const MoveResult result = MoveNoReplace(source, target, &error);
      if (result == MoveResult::Moved) {
        outcome.moved = true;
        break;
      }
      if (result != MoveResult::TargetExists) {
        outcome.status = Status::Fail(StatusCode::kFileFailed, "cannot move the file: " + std::string(std::strerror(error)));
        break;
      }
      do {
        target = NumberedPath(parts, n++, "mp3");
      } while (PathExists(target));
    }
    if (!outcome.moved && outcome.status.ok())
      outcome.status = Status::Fail(StatusCode::kFileFailed, "cannot move the file: every free name was taken");
  }
  if (!outcome.moved) return outcome;

  outcome.to = target;
  if (target != move.to) {
    // The history named the planned path: it learns where the file went.
    FileChange moved = batch->Planned(move.from);
    moved.to = target;
    const Status recorded = batch->Record(moved);
    if (!recorded.ok()) outcome.problems.push_back(recorded);
  }
  // The record follows the file: the new path's track is stored before the old one is dropped,
  // so a crash between leaves both (the next scan of the old folder drops the stale one), never
  // neither.
  if (ReadIntoStore(db, target, &outcome.track)) {
    outcome.read = true;
  } else {
    outcome.track = ID3DB_ITEM{};
    id3db_set_file(&outcome.track, target.c_str());
    outcome.problems.push_back(Status::Fail(
        StatusCode::kStoreFailed, "cannot read the file at its new place into the database"));
  }
  if (!SameFile(target, source)) {
    ID3DB_ITEM old{};
    if (!TrackAt(db, source, ID3DB_REMOVE, &old))
      outcome.problems.push_back(
          Status::Fail(StatusCode::kStoreFailed, "cannot remove the old path's track from the database"));
  }
  if (options.reEncode && !options.encoder.empty()) ReEncode(db, options.encoder, target, n, &outcome, batch);
  return outcome;
}

}  // namespace

MoveOutcome RunMove(ID3DB *db, const PlannedMove &move, const MoveOptions &options) {
  MoveOutcome outcome;
  RunMoves(db, {move}, options, nullptr, [&](size_t, const PlannedMove &, const MoveOutcome &o) { outcome = o; });
  return outcome;
}

Status RunMoves(ID3DB *db, const std::vector<PlannedMove> &plan, const MoveOptions &options,
              const std::function<void(size_t, const PlannedMove &)> &starting,
              const std::function<void(size_t, const PlannedMove &, const MoveOutcome &)> &done) {
  MoveBatch batch(db);
  const Status recorded = batch.Start(plan);
  bool moved_any = false;
  StoreSession session(db);
  for (size_t i = 0; i < plan.size(); ++i) {
    if (starting) starting(i, plan[i]);
    MoveOutcome outcome;
    if (!recorded.ok()) {
      // Without the history nothing moves: a move that could not be taken back is not made.
      outcome.to = plan[i].from;
      id3db_set_file(&outcome.track, plan[i].from.c_str());
      outcome.status = Status::Fail(StatusCode::kFileFailed, "not moved: " + recorded.text);
    } else {
      outcome = RunOne(db, plan[i], options, &batch);
    }
    moved_any = moved_any || (outcome.moved && outcome.to != plan[i].from);
    if (done) done(i, plan[i], outcome);
  }
  Status stored = Status::Ok();
  if (!session.End())
    stored = Status::Fail(StatusCode::kStoreFailed, "the files were moved, but the database could not put their "
                                                    "tracks on the disk" + session.Reason() +
                                                        "; scanning their folders again brings them back");
  if (recorded.ok()) {
    const Status finished = batch.Finish(moved_any);
    if (!finished.ok() && stored.ok()) stored = finished;
  }
  return stored;
}

