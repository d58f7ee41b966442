// The desktop's Trash (the freedesktop.org Trash: the home trash under $XDG_DATA_HOME/Trash, or
// ".Trash-UID" / ".Trash/UID" at the top of another mount), through GIO, so that the file
// manager can restore what the program deleted, and the program can bring it back itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "status.h"

// The identity of a file: it keeps it in the Trash, since sending a file there renames it.
struct FileIdentity {
  uint64_t dev = 0, ino = 0;
};

// Sends the file at `path` to the Trash and puts the change on the disk, so that a power cut
// after it leaves the file in the Trash, restorable: its ".trashinfo" synced, then the Trash's
// "info" and "files" folders, the Trash folder and each folder made for it on the way (each
// synced in its parent, innermost first), and only then the file's old folder. `identity`
// receives the file's identity (taken before). kNoTrash when the file's mount has no Trash that
// can be used (nothing changed), kFileFailed for any other failure.
Status TrashFile(const std::string &path, FileIdentity *identity);

// The call that moves the file at `path` into the Trash (GIO's g_file_trash), for TrashFile:
// true when it did; else false with the reason in `error`, and `no_trash` set when the file's
// mount has no Trash that can be used. SetTrashCall replaces it (for tests); null puts GIO's
// back.
using TrashCall = bool (*)(const std::string &path, std::string *error, bool *no_trash);
void SetTrashCall(TrashCall call);

// Finds the files the Trash holds by their identity. One finder keeps what it has listed, so
// bringing back many files lists each Trash folder once.
class TrashFinder {
 public:
  // Where the file sent to the Trash from `original` with `identity` is now: its path in the
  // Trash's "files" folder and the path of its ".trashinfo". False when it is not there (the
  // Trash was emptied, or the file restored by other means).
  bool Find(const std::string &original, const FileIdentity &identity, std::string *file, std::string *info);
  // Forgets what was listed (after the Trash changed).
  void Forget() { listed_.clear(); }

 private:
  // Trash folder -> (dev, ino) -> name in its "files" folder.
  std::map<std::string, std::map<std::pair<uint64_t, uint64_t>, std::string>> listed_;
};

// Brings the trashed file at `file` (its ".trashinfo" at `info`) back to `path`, never over
// another file, and puts the change on the disk. kChanged when a file has the name `path`.
Status RestoreFromTrash(const std::string &file, const std::string &info, const std::string &path);
