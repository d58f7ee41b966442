// The file calls the core makes when it changes a user's files or the history of those changes,
// behind a replaceable table, so that a test can record their order (which write is synced
// before which rename, which folder is synced after which unlink) or make one of them fail.
// They follow the system calls they stand for: -1 with errno set on failure.
#pragma once

#include <sys/types.h>

#include <string>

struct CoreFileCalls {
  int (*open)(const char *path, int flags, int mode);
  ssize_t (*pwrite)(int fd, const void *buffer, size_t size, off_t offset);
  int (*sync)(int fd);  // the file's data on the disk (fdatasync)
  int (*truncate)(int fd, off_t length);
  int (*close)(int fd);
  int (*rename)(const char *from, const char *to, bool replace);  // replace false: EEXIST if taken
  int (*link)(const char *from, const char *to);
  int (*unlink)(const char *path);
  int (*mkdir)(const char *path, mode_t mode);
  int (*sync_folder)(const char *path);  // the folder's entries on the disk (open, fsync)
};

// The calls in force; SetCoreFileCalls(nullptr) goes back to the system's. A null member of a
// given table keeps the system's call.
const CoreFileCalls &core_file_calls();
void SetCoreFileCalls(const CoreFileCalls *calls);

// The folder that holds `path` ("." for a bare name, "/" for a name at the root).
std::string FolderOfPath(const std::string &path);

// Writes all `size` bytes at `offset`; false with errno set when they could not all be written.
bool WriteAllAt(int fd, const void *buffer, size_t size, off_t offset);
