// Numbering tracks.
#include "numbering.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "file_calls.h"
#include "store_session.h"

// Works out new track numbers as a preview and later stores that preview through ApplyRetag. The
// preview walks pointers to the tracks, in the given order or stably sorted by path, and draws the
// numbers from one counter per folder, or from a single one under the key "". Storing runs inside
// a StoreSession, so a number can fail at two moments: in ApplyRetag itself, or when the session
// ends and writes what it gathered.
RetagPreview PreviewNumbering(const std::vector<ID3DB_ITEM> &tracks, const NumberingOptions &options) {
  std::vector<const ID3DB_ITEM *> order;
  order.reserve(tracks.size());
  for (const ID3DB_ITEM &t : tracks) order.push_back(&t);
  if (options.byPath)
    std::stable_sort(order.begin(), order.end(), [](const ID3DB_ITEM *a, const ID3DB_ITEM *b) {
      return id3db_compare_string(a->file, b->file) < 0;
    });
  RetagPreview preview;
  std::map<std::string, long> next;  // by folder; "" for all of them
  for (const ID3DB_ITEM *t : order) {
    RetagTrack track;
    track.path = std::string(t->file, strnlen(t->file, sizeof t->file));
    const std::string folder = options.perFolder ? FolderOfPath(track.path) : std::string();
    auto at = next.find(folder);
    if (at == next.end()) at = next.emplace(folder, options.start).first;
    // The counter moves on even past the range: with a start of 254, three tracks get 254, 255 and
    // a mark at 256, and those that follow under the same key are marked too.
    const long number = at->second++;
    RetagChange change;
    change.field = ID3DB_FILL_TRACK;
    change.before = std::to_string(t->track);
    change.after = std::to_string(number);
    if (number < 0 || number > 255) change.marks = RETAG_RANGE;
    if (change.before != change.after || change.marks) {
      if (change.changes()) track.edit.track = number;
      track.changes.push_back(change);
    }
    // A track has at most one change here, so tracks and fields go up together.
    if (track.changed()) ++preview.changed, ++preview.fields;
    if (change.marks) ++preview.marked;
    preview.tracks.push_back(std::move(track));
  }
  return preview;
}

RetagApplied ApplyNumbering(ID3DB *db, const RetagPreview &preview, std::vector<ID3DB_ITEM> *before) {
  StoreSession session(db);
  RetagApplied applied = ApplyRetag(db, preview, before);
  if (session.End()) return applied;
  // The session's end writes what it gathered, then syncs: a track that reads back with its new
  // number reached the file and only the sync failed; any other did not reach the store.
  const std::string reason = session.Reason();
  bool unsynced = false;
  for (const RetagTrack &track : preview.tracks) {
    if (!track.changed()) continue;
    const bool failed = std::any_of(applied.errors.begin(), applied.errors.end(),
                                    [&track](const RetagError &e) { return e.path == track.path; });
    // ApplyRetag did not count this track as stored and has listed its error, so handling it again
    // would lower the count wrongly and report it twice.
    if (failed) continue;
    ID3DB_ITEM back{};
    if ((id3db_find(db, track.path.c_str(), &back) & 0xFF) && back.track == *track.edit.track && !back.synchronized) {
      unsynced = true;
      continue;
    }
    --applied.stored;
    applied.errors.push_back(
        {track.path, Status::Fail(StatusCode::kStoreFailed, "the database could not store the new number" + reason)});
  }
  if (unsynced)
    applied.errors.push_back({"", Status::Fail(StatusCode::kStoreFailed,
                                               "the new numbers were stored, but the database could not be synced to "
                                               "the disk" + reason + " (a power cut may lose them)")});
  return applied;
}
