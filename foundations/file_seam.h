// The file calls every layer makes when it changes a file (the store, the tags, the core and
// the history of changes), behind one replaceable table, so that a test can record their order
// (which write is synced before which rename, which folder is synced after which unlink) or make
// one of them fail, in one place for the whole program. They follow the system calls they stand
// for: -1 with errno set on failure.
//
// The store's and the tag module's own tables (lego_set_file_calls, ideal3::set_io_ops) stay
// for their own fault tests; their system calls come through here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

struct FileCalls {
  int (*open)(const char *path, int flags, int mode);  // O_CLOEXEC is added
  ssize_t (*pwrite)(int fd, const void *buffer, size_t size, off_t offset);
  int (*sync)(int fd);  // the file's data on the disk (fdatasync)
  int (*truncate)(int fd, off_t length);
  int (*close)(int fd);
  int (*rename)(const char *from, const char *to, bool replace);  // replace false: EEXIST if taken
  int (*link)(const char *from, const char *to);
  int (*unlink)(const char *path);
  int (*mkdir)(const char *path, mode_t mode);
  int (*sync_folder)(const char *path);  // the folder's entries on the disk (open, fsync)
  int (*sync_fs)(int fd);                // everything written to the file system of `fd` (syncfs)
  // A path relative to the open folder `folder` (AT_FDCWD: the working folder); O_CLOEXEC added.
  int (*openat)(int folder, const char *path, int flags, int mode);
  ssize_t (*pread)(int fd, void *buffer, size_t size, off_t offset);
  int (*fsync)(int fd);  // the file, or an open folder's entries, on the disk (fsync)
  int (*fstat)(int fd, struct stat *st);
};

// The calls in force; SetFileCalls(nullptr) goes back to the system's. A null member of a given
// table keeps the system's call.
const FileCalls &file_calls();
void SetFileCalls(const FileCalls *calls);
// The system's own calls, for a replacement to forward to.
const FileCalls &system_file_calls();

// Writes `size` bytes as the whole new content of the file at `path`, through the calls in
// force: into `path` + ".new", synced, then renamed over `path`, so that a reader (and a crash)
// sees the old file or the new one, never a mix. The folder is not synced: a crash may keep the
// old file, which callers that keep only what can be made again (kept results, the times of
// scans) accept. False (errno set, the ".new" file removed) on failure.
bool ReplaceFileWhole(const char *path, const void *bytes, size_t size);
