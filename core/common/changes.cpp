#include "changes.h"

#include <set>

bool TrackChanges::Empty() const {
  return !everything && added.empty() && changed.empty() && dropped.empty() && moved.empty() && pending.empty() &&
         written.empty();
}

bool TrackChanges::PathsChanged() const { return everything || !added.empty() || !dropped.empty() || !moved.empty(); }

void TrackChanges::Merge(const TrackChanges &other) {
  added.insert(added.end(), other.added.begin(), other.added.end());
  changed.insert(changed.end(), other.changed.begin(), other.changed.end());
  dropped.insert(dropped.end(), other.dropped.begin(), other.dropped.end());
  moved.insert(moved.end(), other.moved.begin(), other.moved.end());
  pending.insert(pending.end(), other.pending.begin(), other.pending.end());
  written.insert(written.end(), other.written.begin(), other.written.end());
  stored.insert(stored.end(), other.stored.begin(), other.stored.end());
  everything = everything || other.everything;
}

TrackChanges ChangesOfTracks(const std::vector<ID3DB_ITEM> &stored) {
  TrackChanges changes;
  for (const ID3DB_ITEM &track : stored) {
    changes.changed.push_back(track.file);
    if (!track.synchronized) changes.pending.push_back(track.file);
    changes.stored.push_back(track);
  }
  return changes;
}

TrackChanges ChangesOfWrite(const std::vector<TrackOutcome> &outcomes) {
  TrackChanges changes;
  for (const TrackOutcome &o : outcomes) {
    if (!o.status.ok()) continue;  // the file was left as it was
    changes.changed.push_back(o.path);
    // The file holds the new tag; a record that could not follow still reads as pending.
    (o.record.ok() ? changes.written : changes.pending).push_back(o.path);
    if (o.record.ok()) changes.stored.push_back(o.track);
  }
  return changes;
}

TrackChanges ChangesOfDelete(const std::vector<TrackOutcome> &outcomes) {
  TrackChanges changes;
  for (const TrackOutcome &o : outcomes)
    if (o.status.ok()) changes.dropped.push_back(o.path);  // the file is gone (its track should be too)
  return changes;
}

TrackChanges ChangesOfMove(const std::string &from, const MoveOutcome &outcome) {
  TrackChanges changes;
  if (!outcome.moved) return changes;
  if (outcome.to != from) changes.moved.emplace_back(from, outcome.to);
  // A re-encoded file or one whose tag was written first has other stored values too; a file
  // that could not be read at its new place is known by its path alone.
  if (outcome.read) {
    changes.changed.push_back(outcome.to);
    if (!outcome.track.synchronized) changes.pending.push_back(outcome.to);
    changes.stored.push_back(outcome.track);
  }
  return changes;
}

TrackChanges ChangesOfUndo(const HistoryBatch &batch, const std::vector<std::pair<std::string, Status>> &skipped) {
  std::set<std::string> left;
  for (const auto &skip : skipped) left.insert(skip.first);
  TrackChanges changes;
  for (const FileChange &c : batch.changes) {
    if (left.count(c.path) || (!c.to.empty() && left.count(c.to))) continue;
    switch (c.kind) {
      case ChangeKind::kTag:
      case ChangeKind::kTags:
      case ChangeKind::kReplace:
        changes.changed.push_back(c.path);
        changes.written.push_back(c.path);
        break;
      case ChangeKind::kMove:
        changes.moved.emplace_back(c.to, c.path);
        break;
      case ChangeKind::kTrash:
        changes.added.push_back(c.path);
        break;
      case ChangeKind::kRestore:
        changes.dropped.push_back(c.path);
        break;
      case ChangeKind::kAudio:
        changes.changed.push_back(c.path);  // its stream's facts
        break;
      case ChangeKind::kUnlink:
        break;  // cannot be taken back
    }
  }
  return changes;
}
