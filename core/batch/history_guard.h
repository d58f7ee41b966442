// What a recorded change may act on. The journal's records are checksummed, not signed: a
// record made by hand (or by a fault) names any path it likes. Before an undo or a repair acts
// on a change, ChangeBelongs checks that every file it would touch is one the database knows,
// so that no record of the journal can make the program change a file outside the collection.
#pragma once

#include "history.h"
#include "id3db.h"
#include "status.h"
#include "trash.h"

// Ok when every file taking back `c` would act on belongs to the database `db`:
//   - a tag change (kTag, kTags): its path is a track of `db`;
//   - a move (kMove): its new path (`to`, the file moved back) is a track of `db`;
//   - a file brought back from the Trash (kTrash undone): the Trash's entry with the recorded
//     device and inode, when there is one, has a ".trashinfo" that names the recorded path (a
//     change whose file is not in the Trash acts on nothing);
//   - a file sent to the Trash again (kRestore undone): its path is a track of `db`;
//   - a re-encoding (kReplace): its path is a track, and the original's Trash entry (when there
//     is one) names that path;
//   - a deletion for good (kUnlink) acts on nothing.
// Else kChanged, with the reason ("not a track of this database; left as it is"); kFileFailed
// when memory ran out. Lookups go through the database's index (id3db_find): a database opened
// without it knows no track. For undo and for the repairs of batches cut short alike.
Status ChangeBelongs(ID3DB *db, const FileChange &c, TrashFinder &finder);

// The original path the ".trashinfo" file at `info` names: its "Path=" key in the "[Trash Info]"
// group, %-escapes decoded; a relative path (as a Trash at the top of a mount keeps them,
// ".Trash-UID" or ".Trash/UID") is taken from that top. "" when the file cannot be read or names
// no path.
std::string TrashInfoPath(const std::string &info);
