// The file calls the core makes when it changes a user's files or the history of those changes,
// and the helpers over them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "file_seam.h"

// The program's one table of file calls (foundations/file_seam.h), under the core's names.
using CoreFileCalls = FileCalls;
inline const CoreFileCalls &core_file_calls() { return file_calls(); }
inline void SetCoreFileCalls(const CoreFileCalls *calls) { SetFileCalls(calls); }

// The folder that holds `path` ("." for a bare name, "/" for a name at the root).
std::string FolderOfPath(const std::string &path);

// Puts a batch of changed files on the disk with one syncfs per file system instead of a sync
// of each file. Watch every file before it is changed: the file system's descriptor is opened
// then, so that a write-back error of any later change is reported by its syncfs.
class FileSystemSync {
 public:
  FileSystemSync() = default;
  FileSystemSync(const FileSystemSync &) = delete;
  FileSystemSync &operator=(const FileSystemSync &) = delete;
  ~FileSystemSync();
  // The file system's number for Synced, or -1 when the file's folder cannot be opened (the
  // file is then synced on its own).
  int Watch(const std::string &path);
  // Syncs each file system watched.
  void SyncAll();
  // True when the syncfs of file system `watched` (from Watch) succeeded.
  bool Synced(int watched) const { return watched >= 0 && devices_[static_cast<size_t>(watched)].synced; }

 private:
  struct Device {
    unsigned long long dev;
    int fd;
    bool synced;
  };
  std::vector<Device> devices_;
  std::string last_folder_;  // the folder of the last file watched, and its file system
  int last_ = -1;
};

// Reads the file at `path` through one descriptor: its identity and length into `st`, and its
// last 128 bytes into `tail`. 0: read; -2: a regular file shorter than 128 bytes (`st` filled,
// `tail` not); -1: it cannot be opened or read, or is no regular file (errno set).
int ReadFileTail(const std::string &path, struct stat *st, unsigned char tail[128]);

// Writes all `size` bytes at `offset`; false with errno set when they could not all be written.
bool WriteAllAt(int fd, const void *buffer, size_t size, off_t offset);
