// Moving a file without ever overwriting another one.
#pragma once

#include <string>

enum class MoveResult {
  Moved,         // the file is at `to` and no longer at `from`
  TargetExists,  // something already is at `to`; nothing changed
  Failed,        // nothing changed (errno-like code in *error)
};

// Gives the file at `from` the name `to`, refusing when `to` exists, also when it appears
// between any check of the caller and this call. Within one file system this is one
// no-replace rename (or a hard link and an unlink where the file system has no such rename).
// Across file systems the file is copied to a temporary name in the target folder, flushed to
// disk, given its final name without replacing, and only then removed from its old place; its
// permission bits and modification time come along. An interruption leaves the file whole at
// its old place or at its new one; at worst a temporary copy stays beside the target under
// CopyNameFor(to), which the next command's repair removes.
MoveResult MoveNoReplace(const std::string &from, const std::string &to, int *error = nullptr);

// The name a copy to `to` across file systems is made under before it takes its name. The
// history records `to` before a move begins, so the repair of a move cut short knows the copy
// by this name (and by its bytes, which begin the file it copies); a file already there is not
// the program's own, and the copy is not made.
std::string CopyNameFor(const std::string &to);

// The copying way of MoveNoReplace, also on one file system (exposed for tests).
MoveResult MoveByCopy(const std::string &from, const std::string &to, int *error = nullptr);

// True when something (a file, a folder, a dangling link) has the name `path`.
bool PathExists(const std::string &path);

// True when `a` and `b` name the same file: the same text, or both exist and are one inode.
bool SameFile(const std::string &a, const std::string &b);
