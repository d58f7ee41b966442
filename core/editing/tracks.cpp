// Editing, writing, deleting and removing tracks, and starting the player.
#include "tracks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <thread>

#include "bytes.h"
#include "file_batch.h"
#include "file_calls.h"
#include "history.h"
#include "id3v2_sync.h"
#include "ideal3.h"
#include "launch.h"
#include "rename_names.h"
#include "settings.h"
#include "store_session.h"
#include "tag_text.h"
#include "trash.h"
#include "whole_texts.h"

namespace {

constexpr size_t kTagLength = ID3DB_TEXT_SIZE - 1;

// A number in the record's 16 bits with sign, wrapping as the record's field does.
int16_t Wrap16(long long value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long long>(value)));
}

// The text cut to `width` bytes (at most 30) between two characters of the tags' set.
void SetText(char (&field)[ID3DB_TEXT_SIZE], const std::string &text, int charset, size_t width) {
  const size_t n = id3db_tag_cut(charset, text.data(), text.size(), std::min(width, kTagLength));
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
  // A text cut at a zero byte ends there, as the tag would read it back.
}

std::string SystemError(const char *what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

}  // namespace

int16_t TrackNumberOf(const std::string &text) {
  return Wrap16(bytes_parse_integer(text.data(), text.data() + text.size()));
}

Status EditTrack(ID3DB *db, const std::string &path, const TrackEdit &edit, ID3DB_ITEM *out,
                 ID3DB_ITEM *before) {
  ID3DB_ITEM item{};
  const bool fits = id3db_set_file(&item, path.c_str()) & 0xFF;
  const bool loaded = fits && (id3db_find(db, path.c_str(), &item) & 0xFF);
  const ID3DB_ITEM original = item;
  const int charset = id3db_tag_charset(db);
  if (edit.title) SetText(item.title, *edit.title, charset, kTagLength);
  if (edit.artist) SetText(item.artist, *edit.artist, charset, kTagLength);
  if (edit.album) SetText(item.album, *edit.album, charset, kTagLength);
  if (edit.comment) SetText(item.comment, *edit.comment, charset, TagTextWidth(charset, true));
  if (edit.track) item.track = Wrap16(*edit.track);
  if (edit.year) item.year = Wrap16(*edit.year);
  // A text equal to the stored one but for the blanks at its end changes nothing (the tag pads
  // its fields with blanks); a track whose every field stays as it was is not stored again.
  bool changed = item.track != original.track || item.year != original.year;
  for (auto field : {&ID3DB_ITEM::title, &ID3DB_ITEM::artist, &ID3DB_ITEM::album, &ID3DB_ITEM::comment}) {
    if (TrimEnd(item.*field) == TrimEnd(original.*field))
      std::memcpy(item.*field, original.*field, sizeof(item.*field));
    else
      changed = true;
  }
  // The typed texts ID3v1 holds less of, against those kept pending for the same forms.
  const struct {
    unsigned bit;
    bool typed;
    char (ID3DB_ITEM::*field)[ID3DB_TEXT_SIZE];
  } texts[] = {{IDEAL3_ID3V2_TITLE, bool(edit.title), &ID3DB_ITEM::title},
               {IDEAL3_ID3V2_ARTIST, bool(edit.artist), &ID3DB_ITEM::artist},
               {IDEAL3_ID3V2_ALBUM, bool(edit.album), &ID3DB_ITEM::album},
               {IDEAL3_ID3V2_COMMENT, bool(edit.comment), &ID3DB_ITEM::comment}};
  WholeFields whole;
  unsigned typed = 0;
  const WholeFields kept = loaded ? PendingWholeTexts(db, original) : WholeFields{};
  bool whole_changed = false;
  for (const auto &t : texts) {
    if (!t.typed) continue;
    typed |= t.bit;
    const auto given = edit.whole.find(t.bit);
    if (given != edit.whole.end() && TagTextToUtf8(charset, item.*(t.field)) != given->second)
      whole[t.bit] = given->second;
    const bool same_form = std::strncmp(item.*(t.field), original.*(t.field), ID3DB_TEXT_SIZE) == 0;
    const auto before_text = kept.find(t.bit);
    const auto now = whole.find(t.bit);
    const bool had = same_form && before_text != kept.end(), has = now != whole.end();
    if (had != has || (had && before_text->second != now->second)) whole_changed = true;
  }
  if (loaded && !changed && !whole_changed) {
    if (out) *out = original;
    if (before) *before = original;
    return Status::Ok();
  }
  item.synchronized = 0;
  if (out) *out = item;
  if (!fits) return Status::Fail(StatusCode::kTooLong, "the path is longer than 260 bytes");
  // A track that was not loaded is never stored: it would replace nothing with blanks.
  if (!loaded) return Status::Fail(StatusCode::kNotFound, "not in the database");
  // The whole texts first: kept for the new forms, they apply only once the track holds them.
  if (typed && (whole_changed || !whole.empty())) {
    const Status whole_kept = KeepWholeTexts(db, item, whole, typed);
    if (!whole_kept.ok()) return whole_kept;
  }
  if (!(id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF))
    return Status::Fail(StatusCode::kStoreFailed, "cannot store the edited track in the database");
  if (out) *out = item;
  if (before) *before = original;
  return Status::Ok();
}

void EditHistory::Record(const ID3DB_ITEM &before) { Record(std::vector<ID3DB_ITEM>{before}); }

void EditHistory::Record(std::vector<ID3DB_ITEM> before) {
  if (before.empty()) return;
  if (steps_.size() == kDepth) steps_.erase(steps_.begin());
  steps_.push_back(std::move(before));
}

Status EditHistory::Undo(ID3DB *db, std::vector<ID3DB_ITEM> *out) {
  if (out) out->clear();
  if (steps_.empty()) return Status::Fail(StatusCode::kNotFound, "nothing to undo");
  const std::vector<ID3DB_ITEM> step = std::move(steps_.back());
  steps_.pop_back();
  Status result = Status::Ok();
  for (const ID3DB_ITEM &before : step) {
    ID3DB_ITEM item{};
    if (!(id3db_find(db, before.file, &item) & 0xFF)) {
      if (result.ok()) result = Status::Fail(StatusCode::kNotFound, "not in the database");
      continue;
    }
    std::memcpy(item.title, before.title, sizeof item.title);
    std::memcpy(item.artist, before.artist, sizeof item.artist);
    std::memcpy(item.album, before.album, sizeof item.album);
    std::memcpy(item.comment, before.comment, sizeof item.comment);
    item.year = before.year;
    item.track = before.track;
    item.synchronized = before.synchronized;
    if (!(id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF)) {
      if (result.ok()) result = Status::Fail(StatusCode::kStoreFailed, "cannot store the track in the database");
      continue;
    }
    if (out) out->push_back(item);
  }
  return result;
}

namespace {

// A batch of at least this many files is put on the disk with one syncfs per file system.
constexpr size_t kSyncFsFrom = 16;

// The 128 bytes the store's track puts into a file whose tag block is `old` (the file's genre
// kept; none without a tag), as the database's write does.
void RenderTrackTag(const ID3DB_ITEM &item, bool had_tag, const unsigned char old[128], unsigned char out[128]) {
  IDEAL3_ID3V1 tag{};
  std::memcpy(tag.title, item.title, sizeof tag.title);
  std::memcpy(tag.artist, item.artist, sizeof tag.artist);
  std::memcpy(tag.album, item.album, sizeof tag.album);
  std::memcpy(tag.comment, item.comment, sizeof tag.comment);
  tag.title[30] = tag.artist[30] = tag.album[30] = tag.comment[30] = 0;
  tag.year = item.year;
  tag.track = item.track;
  tag.genre = had_tag ? old[127] : 255;
  IDeal3_render_ID3v1(&tag, 1, out);
}

// Reads the last 128 bytes of the file at `path` into `c->old_tag` and its identity into
// `c->dev` and `c->ino`, through one descriptor; `*size` its length. 0: they are an ID3v1 tag;
// 1: they are not; -2: the file is shorter than 128 bytes; -1: it cannot be read.
int ReadPlannedTail(const std::string &path, FileChange *c, uint64_t *size) {
  struct stat st;
  const int r = ReadFileTail(path, &st, c->old_tag);
  if (r == -1) return -1;
  *size = static_cast<uint64_t>(st.st_size);
  c->dev = st.st_dev;
  c->ino = st.st_ino;
  if (r == -2) return -2;
  return std::memcmp(c->old_tag, "TAG", 3) == 0 ? 0 : 1;
}

Status TagFileError(int result, int code) {
  if (result == -2) return Status::Fail(StatusCode::kFileFailed, "cannot write the tag into the file: the file is shorter than 128 bytes");
  return Status::Fail(StatusCode::kFileFailed, code ? SystemError("cannot write the tag into the file", code)
                                                    : "cannot write the tag into the file");
}

// The store's failure in the last id3db_synchronize of `db`, after `done` ("the tag was written
// into the file, but "): the database's own account of the step and its reason.
Status StoreFailure(ID3DB *db, const std::string &done) {
  ID3DB_FAILURE failure{};
  id3db_last_failure(db, &failure);
  char text[256];
  id3db_failure_text(&failure, text, sizeof text);
  return Status::Fail(StatusCode::kStoreFailed, done + (*text ? text : "the database could not store the track"));
}

}  // namespace

Status WriteTrack(ID3DB *db, const std::string &path, ID3DB_ITEM *out) {
  const TrackOutcome outcome = WriteTracks(db, {path}).front();
  if (!outcome.status.ok()) return outcome.status;
  if (!outcome.record.ok()) return outcome.record;
  if (out) *out = outcome.track;
  return Status::Ok();
}

std::vector<TrackOutcome> WriteTracks(ID3DB *db, const std::vector<std::string> &paths) {
  return WriteTracks(db, paths, Id3v2ModeSetting());
}

std::vector<TrackOutcome> WritePendingTags(ID3DB *db, const std::vector<ID3DB_ITEM> &tracks, Id3v2Mode mode,
                                           long *current) {
  std::vector<std::string> pending;
  long written_before = 0;
  for (const ID3DB_ITEM &t : tracks) {
    if (t.synchronized)
      ++written_before;
    else
      pending.push_back(t.file);
  }
  if (current) *current = written_before;
  if (pending.empty()) return {};
  return WriteTracks(db, pending, mode);
}

namespace {

std::vector<TrackOutcome> WriteTracksOrThrow(ID3DB *db, const std::vector<std::string> &paths, Id3v2Mode mode);

}  // namespace

std::vector<TrackOutcome> WriteTracks(ID3DB *db, const std::vector<std::string> &paths, Id3v2Mode mode) {
  try {
    return WriteTracksOrThrow(db, paths, mode);
  } catch (const std::bad_alloc &) {
    // Whatever was begun is in the history: the next command makes each file old or new.
    std::vector<TrackOutcome> outcomes;
    try {
      outcomes.resize(paths.size());
      for (size_t i = 0; i < paths.size(); ++i) {
        outcomes[i].path = paths[i];
        outcomes[i].status = Status::Fail(StatusCode::kFileFailed, "out of memory: the write stopped; the next command "
                                                                   "finishes what it began");
      }
    } catch (const std::bad_alloc &) {
      outcomes.clear();
    }
    return outcomes;
  }
}

namespace {

std::vector<TrackOutcome> WriteTracksOrThrow(ID3DB *db, const std::vector<std::string> &paths, Id3v2Mode mode) {
  // Whatever a crash cut short is made whole first, so that every file of it is old or new.
  FileBatch batch(db, HistoryOp::kWrite);
  const Status begun = batch.Begin();
  std::vector<TrackOutcome> outcomes(paths.size());
  std::vector<FileChange> changes(paths.size());
  std::vector<std::vector<unsigned char>> regions(paths.size()), olds(paths.size());  // kTags: new and old ID3v2 tags
  std::vector<FileChange> planned;
  const std::vector<KeptWholeText> kept_whole = KeptWholeTexts(db);  // read once for the batch
  for (size_t i = 0; i < paths.size(); ++i) {
    TrackOutcome &o = outcomes[i];
    o.path = paths[i];
    if (!begun.ok()) {
      o.status = Status::Fail(StatusCode::kFileFailed, "nothing written: " + begun.text);
      continue;
    }
    if (!(id3db_find(db, paths[i].c_str(), &o.track) & 0xFF)) {
      o.status = Status::Fail(StatusCode::kNotFound, "not in the database");
      continue;
    }
    FileChange &c = changes[i];
    c.kind = ChangeKind::kTag;
    c.path = paths[i];
    // The file the write is planned on, read through one descriptor: its identity and length,
    // which the write checks it still has, and its last 128 bytes.
    uint64_t size = 0;
    errno = 0;
    const int r = ReadPlannedTail(paths[i], &c, &size);
    if (r < 0) {
      o.status = TagFileError(r, errno);
      continue;
    }
    c.had_tag = r == 0;
    if (!c.had_tag) std::memset(c.old_tag, 0, sizeof c.old_tag);
    c.has_tag = true;
    RenderTrackTag(o.track, c.had_tag, c.old_tag, c.new_tag);
    c.size_after = c.had_tag ? size : size + 128;
    if (mode != Id3v2Mode::kNever) {
      IDEAL3_ID3V1 before{}, after{};
      const bool parsed = c.had_tag && IDeal3_parse_ID3v1(c.old_tag, &before) == 0;
      IDeal3_parse_ID3v1(c.new_tag, &after);
      Id3v2Plan plan;
      const WholeFields whole = PendingWholeTexts(kept_whole, o.track);
      const Status planned =
          PlanId3v2(paths[i], after, parsed ? &before : nullptr, mode, &plan, id3db_tag_charset(db), &whole);
      if (!planned.ok()) {
        o.status = planned;
        continue;
      }
      o.id3v2 = plan.note;
      if (plan.change) {
        c.kind = ChangeKind::kTags;
        DescribeRegions(plan.old_region, plan.new_region, &c);
        c.size_after = c.size_after - c.v2_old_size + c.v2_new_size;
        regions[i] = std::move(plan.new_region);
        olds[i] = std::move(plan.old_region);
      }
    }
    planned.push_back(c);
  }
  if (planned.empty()) return outcomes;

  // The history first: once it is on the disk, any tag that reaches a file can be taken back.
  const size_t count = planned.size();
  const Status recorded = batch.Journal(std::move(planned));
  if (!recorded.ok()) {
    for (TrackOutcome &o : outcomes)
      if (o.status.ok()) o.status = Status::Fail(StatusCode::kFileFailed, "nothing written: " + recorded.text);
    return outcomes;
  }

  // Every file, its data synced (a large batch: one syncfs for each file system once every file
  // is written); then every record, in one store session.
  FileSystemSync fs_sync;
  std::set<std::string> folders;
  std::vector<std::string> to_rename;  // new files waiting for the file system's sync
  const bool batch_sync = count >= kSyncFsFrom;
  std::vector<size_t> written;
  std::vector<int> watched(paths.size(), -1);
  std::vector<bool> attempted(paths.size(), false);
  for (size_t i = 0; i < paths.size(); ++i) {
    TrackOutcome &o = outcomes[i];
    if (!o.status.ok()) continue;
    attempted[i] = true;
    watched[i] = batch_sync ? fs_sync.Watch(paths[i]) : -1;
    if (changes[i].kind == ChangeKind::kTags) {
      o.status = PutTags(changes[i], regions[i], olds[i], watched[i] >= 0, &folders, &to_rename);
      std::vector<unsigned char>().swap(regions[i]);
      std::vector<unsigned char>().swap(olds[i]);
      if (!o.status.ok()) continue;
      written.push_back(i);
      continue;
    }
    o.status = PutTag(changes[i], watched[i] >= 0);
    if (!o.status.ok()) continue;
    written.push_back(i);
  }
  // The file systems of the files written (in place, or new beside their originals), then the
  // new files renamed over the originals, then their folders.
  fs_sync.SyncAll();
  std::set<size_t> renamed_failed;
  const std::set<std::string> renaming(to_rename.begin(), to_rename.end());
  for (size_t i : written) {
    if (!renaming.count(paths[i])) continue;
    const Status put = RenameNewFile(paths[i], fs_sync.Synced(watched[i]), &folders);
    if (!put.ok()) {
      outcomes[i].status = put;
      renamed_failed.insert(i);
    }
  }
  written.erase(std::remove_if(written.begin(), written.end(), [&](size_t i) { return renamed_failed.count(i) != 0; }),
                written.end());
  std::set<std::string> unsynced;
  for (const std::string &folder : folders)
    if (core_file_calls().sync_folder(folder.c_str()) != 0) unsynced.insert(folder);
  written.erase(std::remove_if(written.begin(), written.end(),
                               [&](size_t i) {
                                 if (!unsynced.count(FolderOfPath(paths[i])) ||
                                     changes[i].kind != ChangeKind::kTags ||
                                     changes[i].v2_old_size == changes[i].v2_new_size)
                                   return false;
                                 outcomes[i].status = Status::Fail(
                                     StatusCode::kFileFailed, "the file was replaced but its folder could not be synced");
                                 return true;
                               }),
                written.end());
  written.erase(std::remove_if(written.begin(), written.end(),
                               [&](size_t i) {
                                 if (watched[i] < 0 || fs_sync.Synced(watched[i])) return false;
                                 outcomes[i].status = Status::Fail(
                                     StatusCode::kFileFailed, "the tag was written but could not be synced to the disk");
                                 return true;
                               }),
                written.end());
  StoreSession session(db);
  for (size_t i : written) {
    TrackOutcome &o = outcomes[i];
    o.track.synchronized = 255;
    if (changes[i].kind == ChangeKind::kTags)
      o.track.size = changes[i].size_after > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(changes[i].size_after);
    if (!(id3db_synchronize(db, ID3DB_STORE, &o.track) & 0xFF))
      o.record = StoreFailure(db, "the tag was written into the file, but ");
  }
  if (!session.End()) {
    // The session's end writes what it gathered, then syncs: a track that reads back as
    // written reached the file and only its sync failed; any other did not reach the store.
    const std::string reason = session.Reason();
    for (size_t i : written) {
      TrackOutcome &o = outcomes[i];
      if (!o.record.ok()) continue;
      ID3DB_ITEM back{};
      const bool stored = (id3db_find(db, o.path.c_str(), &back) & 0xFF) && back.synchronized &&
                          std::memcmp(back.title, o.track.title, sizeof back.title) == 0 &&
                          std::memcmp(back.artist, o.track.artist, sizeof back.artist) == 0 &&
                          std::memcmp(back.album, o.track.album, sizeof back.album) == 0 &&
                          std::memcmp(back.comment, o.track.comment, sizeof back.comment) == 0 &&
                          back.year == o.track.year && back.track == o.track.track;
      o.record = Status::Fail(StatusCode::kStoreFailed,
                              stored ? "the tag was written into the file and the track stored as written, but the "
                                       "database could not be synced to the disk" + reason +
                                           " (a power cut may bring the track back as pending; writing it again is harmless)"
                                     : "the tag was written into the file, but the database could not store the track" +
                                           reason);
    }
  }
  // The whole texts of the tracks stored as written are in their files now.
  std::vector<std::string> done;
  for (size_t i : written)
    if (outcomes[i].record.ok()) done.push_back(paths[i]);
  DropWholeTexts(db, done);  // a text left behind no longer applies: its track is written
  // Every file is old or new now: the batch ended. A file whose write failed half way had its
  // old bytes put back, which the next command's repair checks: the batch is left to it.
  for (size_t i = 0; i < paths.size(); ++i)
    if (attempted[i] && !outcomes[i].status.ok() && outcomes[i].status.code == StatusCode::kFileFailed) return outcomes;
  const Status finished = batch.Finish(!written.empty());
  if (!finished.ok())
    for (size_t i : written)
      if (outcomes[i].record.ok()) outcomes[i].record = Status::Fail(StatusCode::kStoreFailed, "the tag was written, but " + finished.text);
  return outcomes;
}

}  // namespace

bool DeletePermanentlySetting() {
  std::string value;
  return ReadSetting(SettingsFile(), "DeletePermanently", &value) && (value == "1" || value == "true");
}

DeleteOutcome DeleteTrackFile(ID3DB *db, const std::string &path, bool permanent) {
  const TrackOutcome o = DeleteTrackFiles(db, {path}, permanent).front();
  return DeleteOutcome{o.status, o.record};
}

std::vector<TrackOutcome> DeleteTrackFiles(ID3DB *db, const std::vector<std::string> &paths, bool permanent) {
  std::vector<TrackOutcome> outcomes(paths.size());
  FileBatch batch(db, HistoryOp::kDelete);
  const Status begun = batch.Begin();
  std::vector<FileChange> planned;
  for (size_t i = 0; i < paths.size(); ++i) {
    outcomes[i].path = paths[i];
    if (!begun.ok()) {
      outcomes[i].status = Status::Fail(StatusCode::kFileFailed, "nothing deleted: " + begun.text);
      continue;
    }
    struct stat st;
    if (::lstat(paths[i].c_str(), &st) != 0) {
      outcomes[i].status = Status::Fail(StatusCode::kFileFailed, SystemError("cannot remove the file", errno));
      continue;
    }
    FileChange c;
    c.kind = permanent ? ChangeKind::kUnlink : ChangeKind::kTrash;
    c.path = paths[i];
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    planned.push_back(c);
  }
  if (planned.empty()) return outcomes;
  const Status recorded = batch.Journal(std::move(planned));
  if (!recorded.ok()) {
    for (TrackOutcome &o : outcomes)
      if (o.status.ok()) o.status = Status::Fail(StatusCode::kFileFailed, "nothing deleted: " + recorded.text);
    return outcomes;
  }
  std::vector<size_t> gone;
  std::set<std::string> folders;
  for (size_t i = 0; i < paths.size(); ++i) {
    TrackOutcome &o = outcomes[i];
    if (!o.status.ok()) continue;
    if (permanent) {
      if (core_file_calls().unlink(paths[i].c_str()) != 0) {
        o.status = Status::Fail(StatusCode::kFileFailed, SystemError("cannot remove the file", errno));
        continue;
      }
      folders.insert(FolderOfPath(paths[i]));
    } else {
      FileIdentity identity;
      o.status = TrashFile(paths[i], &identity);
      if (!o.status.ok()) continue;
    }
    gone.push_back(i);
  }
  // The removals on the disk before the store forgets the tracks.
  for (const std::string &folder : folders) core_file_calls().sync_folder(folder.c_str());
  StoreSession session(db);
  for (size_t i : gone) outcomes[i].record = RemoveTrack(db, paths[i]);
  if (!session.End())
    for (size_t i : gone)
      if (outcomes[i].record.ok())
        outcomes[i].record = Status::Fail(StatusCode::kStoreFailed, "cannot remove the track from the database");
  const Status finished = batch.Finish(!gone.empty());
  if (!finished.ok())
    for (size_t i : gone)
      if (outcomes[i].record.ok()) outcomes[i].record = Status::Fail(StatusCode::kStoreFailed, "deleted, but " + finished.text);
  return outcomes;
}

Status RemoveTrack(ID3DB *db, const std::string &path) {
  ID3DB_ITEM item{};
  if (!(id3db_set_file(&item, path.c_str()) & 0xFF))
    return Status::Fail(StatusCode::kNotFound, "not in the database");
  if (!(id3db_synchronize(db, ID3DB_REMOVE, &item) & 0xFF))
    return Status::Fail(StatusCode::kStoreFailed, "cannot remove the track from the database");
  if (item.bid == 0) return Status::Fail(StatusCode::kNotFound, "not in the database");
  return Status::Ok();
}

Status CommandWords(const std::string &line, std::vector<std::string> *words) {
  std::string error;
  if (!SplitCommandLine(line, *words, error))
    return Status::Fail(StatusCode::kBadCommand, "cannot be used: " + error);
  if (words->empty()) return Status::Fail(StatusCode::kBadCommand, "names no program");
  return Status::Ok();
}

Status ConfiguredCommand(const char *key, std::vector<std::string> *words) {
  words->clear();
  std::string line;
  if (!ReadSetting(SettingsFile(), key, &line))
    return Status::Fail(StatusCode::kNotFound, std::string("config error : no ") + key + " entry");
  return CommandWords(line, words);
}

std::vector<std::string> PlayerCall(const std::vector<std::string> &words, const std::string &path) {
  std::vector<std::string> argv = words;
  argv.push_back(path);
  return argv;
}

std::vector<PlayerStep> PlaySteps(const std::vector<std::string> &play, const std::vector<std::string> &enqueue,
                                  const std::vector<std::string> &paths, std::chrono::milliseconds pause) {
  std::vector<PlayerStep> steps;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 0)
      steps.push_back({PlayerCall(play, paths[i]), false, pause});
    else
      steps.push_back({PlayerCall(enqueue, paths[i]), true, std::chrono::milliseconds(0)});
  }
  return steps;
}

std::vector<PlayerStep> EnqueueSteps(const std::vector<std::string> &enqueue, const std::vector<std::string> &paths) {
  std::vector<PlayerStep> steps;
  for (const std::string &path : paths) steps.push_back({PlayerCall(enqueue, path), true, std::chrono::milliseconds(0)});
  return steps;
}

namespace {

bool Asked(const std::function<bool()> &stop) { return stop && stop(); }

// Sleeps the pause, in short slices so that a stop is heard; false when stopped.
bool Pause(std::chrono::milliseconds pause, const std::function<bool()> &stop) {
  const auto end = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < end) {
    if (Asked(stop)) return false;
    const auto left = end - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
  }
  return true;
}

}  // namespace

PlayerRun RunPlayerSteps(const std::vector<PlayerStep> &steps, const std::function<bool()> &stop,
                         const std::function<void(size_t)> &progress) {
  PlayerRun run;
  for (const PlayerStep &step : steps) {
    if (Asked(stop)) {
      run.stopped = true;
      break;
    }
    std::string error;
    Status failure;
    if (!step.wait) {
      if (StartCommand(step.argv, &error) <= 0) failure = Status::Fail(StatusCode::kBadCommand, error);
    } else {
      const int code = RunCommandUntil(step.argv, stop, &error);
      if (code == -2) {
        run.stopped = true;
      } else if (code != 0) {
        // Not started (-1) or ended by a signal: the reason is said; else the exit code.
        failure = Status::Fail(StatusCode::kBadCommand, !error.empty() ? error
                                                       : step.argv[0] + " ended with exit code " + std::to_string(code));
      }
    }
    ++run.done;
    if (!failure.ok() && run.status.ok()) run.status = failure;
    if (progress) progress(run.done);
    if (run.stopped) break;
    if (step.pause.count() > 0 && !Pause(step.pause, stop)) {
      run.stopped = true;
      break;
    }
  }
  return run;
}

Status PlayFiles(const std::vector<std::string> &play, const std::vector<std::string> &enqueue,
                 const std::vector<std::string> &paths, std::chrono::milliseconds pause) {
  return RunPlayerSteps(PlaySteps(play, enqueue, paths, pause), nullptr, nullptr).status;
}

Status EnqueueFiles(const std::vector<std::string> &enqueue, const std::vector<std::string> &paths) {
  return RunPlayerSteps(EnqueueSteps(enqueue, paths), nullptr, nullptr).status;
}
