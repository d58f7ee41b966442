/*
 * Sends file operations through a table of function pointers, g_calls, which starts as a copy of
 * the system's calls and can be replaced whole or in part. WriteAllAt and SyncAll go through that
 * table, while FileSystemSync looks up, opens and closes its folders directly. It holds one open
 * folder descriptor for each device: Watch finds or adds it, then SyncAll flushes it and records
 * the outcome that Synced reports. Nothing locks the table, so swap it while no other thread is
 * making calls.
 */
#include "file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

int SysOpen(const char *path, int flags, int mode) { return ::open(path, flags | O_CLOEXEC, mode); }
ssize_t SysPwrite(int fd, const void *buffer, size_t size, off_t offset) { return ::pwrite(fd, buffer, size, offset); }
int SysSync(int fd) { return ::fdatasync(fd); }
int SysTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SysClose(int fd) { return ::close(fd); }
// Without replace, the test for an existing target and the move are one kernel step, so no file
// can appear in between. Where the call number is not defined, it fails with ENOSYS instead of
// falling back to a rename that overwrites.
int SysRename(const char *from, const char *to, bool replace) {
  if (replace) return ::rename(from, to);
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}
int SysLink(const char *from, const char *to) { return ::link(from, to); }
int SysUnlink(const char *path) { return ::unlink(path); }
int SysMkdir(const char *path, mode_t mode) { return ::mkdir(path, mode); }
int SysSyncFolder(const char *path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  // close may change errno, so the code from fsync is kept and put back for the caller.
  const int code = errno;
  ::close(fd);
  errno = code;
  return rc;
}

int SysSyncFs(int fd) { return ::syncfs(fd); }

const CoreFileCalls kSystem = {SysOpen, SysPwrite, SysSync,  SysTruncate,   SysClose, SysRename,
                               SysLink, SysUnlink, SysMkdir, SysSyncFolder, SysSyncFs};
CoreFileCalls g_calls = kSystem;

template <typename F>
void Keep(F &member, F system) {
  if (!member) member = system;
}

}  // namespace

const CoreFileCalls &core_file_calls() { return g_calls; }

void SetCoreFileCalls(const CoreFileCalls *calls) {
  // The table is copied, so the caller's need not outlive this call.
  g_calls = calls ? *calls : kSystem;
  Keep(g_calls.open, kSystem.open);
  Keep(g_calls.pwrite, kSystem.pwrite);
  Keep(g_calls.sync, kSystem.sync);
  Keep(g_calls.truncate, kSystem.truncate);
  Keep(g_calls.close, kSystem.close);
  Keep(g_calls.rename, kSystem.rename);
  Keep(g_calls.link, kSystem.link);
  Keep(g_calls.unlink, kSystem.unlink);
  Keep(g_calls.mkdir, kSystem.mkdir);
  Keep(g_calls.sync_folder, kSystem.sync_folder);
  Keep(g_calls.sync_fs, kSystem.sync_fs);
}

FileSystemSync::~FileSystemSync() {
  for (const Device &d : devices_) ::close(d.fd);
}

int FileSystemSync::Watch(const std::string &path) {
  // Files of one folder come one after another: their folder's file system is known.
  const std::string folder = FolderOfPath(path);
  if (last_ >= 0 && folder == last_folder_) return last_;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return -1;
  int found = -1;
  // Files are grouped by device number, so two folders on one file system share a descriptor.
  // Entries are not removed, which keeps the returned index valid.
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].dev == st.st_dev) found = static_cast<int>(i);
  if (found < 0) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    devices_.push_back({static_cast<unsigned long long>(st.st_dev), fd, false});
    found = static_cast<int>(devices_.size() - 1);
  }
  last_folder_ = folder;
  last_ = found;
  return found;
}

void FileSystemSync::SyncAll() {
  // Each run overwrites the result of the one before.
  for (Device &d : devices_) d.synced = g_calls.sync_fs(d.fd) == 0;
}



std::string FolderOfPath(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAllAt(int fd, const void *buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = g_calls.pwrite(fd, static_cast<const char *>(buffer) + done, size - done,
                                       offset + static_cast<off_t>(done));
    // An interrupted write moved nothing, so it is repeated with done unchanged.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of zero bytes would repeat forever and sets no errno, so it is reported as a full
      // disk.
      if (put == 0) errno = ENOSPC;
      return false;
    }
    // A short write goes on where it stopped: if 6 of 10 bytes went out, the next call asks for 4
    // at offset + 6.
    done += static_cast<size_t>(put);
  }
  return true;
}
