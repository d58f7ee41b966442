/*
 * For each path, finds the stored track, reads a pending one's file into a fresh record and stores
 * that record in its place. Outcomes come back one per path, in the order given. A separate query
 * lists the pending paths, which can serve as input to the revert.
 */
#include "revert.h"

#include <cstring>

#include "store_session.h"

std::vector<RevertOutcome> RevertTracks(ID3DB *db, const std::vector<std::string> &paths) {
  std::vector<RevertOutcome> outcomes;
  StoreSession session(db);
  for (const std::string &path : paths) {
    RevertOutcome o;
    o.path = path;
    if (!(id3db_find(db, path.c_str(), &o.before) & 0xFF)) {
      o.status = Status::Fail(StatusCode::kNotFound, "not in the database");
    } else if (o.before.synchronized) {
      o.track = o.before;
    } else {
      // The file is read into a record of its own first: a file that does not read leaves the
      // stored track as it is.
      ID3DB_ITEM read{};
      id3db_set_file(&read, path.c_str());
      if (!(id3db_synchronize(db, ID3DB_READ, &read) & 0xFF)) {
        o.status = Status::Fail(StatusCode::kFileFailed, "cannot read the file's tag");
      } else {
        // The fresh record began zeroed, so it is given the stored track's bid before it is
        // stored.
        read.bid = o.before.bid;
        if (!(id3db_synchronize(db, ID3DB_STORE, &read) & 0xFF)) {
          o.status = Status::Fail(StatusCode::kStoreFailed, "cannot store the track in the database");
        } else {
          o.reverted = true;
          o.track = read;
        }
      }
    }
    outcomes.push_back(std::move(o));
  }
  // A failed end marks every reverted track kStoreFailed, though its own store succeeded;
  // `reverted` stays true, so it alone does not prove success.
  if (!session.End())
    for (RevertOutcome &o : outcomes)
      if (o.reverted) o.status = Status::Fail(StatusCode::kStoreFailed, "the database could not be synced" + session.Reason());
  return outcomes;
}

Status PendingPaths(ID3DB *db, std::vector<std::string> *paths) {
  paths->clear();
  const long found = id3db_pending(
      db,
      [](void *user, const ID3DB_ITEM *t) -> int {
        static_cast<std::vector<std::string> *>(user)->push_back(t->file);
        // Nonzero keeps the walk going to the next pending track.
        return -1;
      },
      paths);
  if (found < 0) return Status::Fail(StatusCode::kStoreFailed, "cannot read the database");
  return Status::Ok();
}
