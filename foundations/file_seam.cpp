/*
 * Routes file operations through a table of function pointers that starts as thin wrappers over
 * the system calls and can be swapped at run time. SetFileCalls copies a given table into the
 * shared g_calls and fills its gaps from kSystem, so a member can be called without a null check.
 * ReplaceFileWhole works through the same table, so a replacement sees its open, writes, sync,
 * close and rename in that order.
 */
#include "file_seam.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

int SysOpen(const char *path, int flags, int mode) { return ::open(path, flags | O_CLOEXEC, mode); }
ssize_t SysPwrite(int fd, const void *buffer, size_t size, off_t offset) { return ::pwrite(fd, buffer, size, offset); }
int SysSync(int fd) { return ::fdatasync(fd); }
int SysTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SysClose(int fd) { return ::close(fd); }
int SysRename(const char *from, const char *to, bool replace) {
  if (replace) return ::rename(from, to);
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
  // Fails rather than falling back to a plain rename, which would overwrite an existing target.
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
  // Saved because close may change errno, and the caller needs the one fsync left.
  const int code = errno;
  ::close(fd);
  errno = code;
  return rc;
}
int SysSyncFs(int fd) { return ::syncfs(fd); }
int SysOpenAt(int folder, const char *path, int flags, int mode) { return ::openat(folder, path, flags | O_CLOEXEC, mode); }
ssize_t SysPread(int fd, void *buffer, size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); }
int SysFsync(int fd) { return ::fsync(fd); }
int SysFstat(int fd, struct stat *st) { return ::fstat(fd, st); }

// Filled by position, so the order must match the members of FileCalls; sync, close, sync_fs and
// fsync share one signature, and the compiler would accept them swapped.
const FileCalls kSystem = {SysOpen,       SysPwrite, SysSync,   SysTruncate, SysClose, SysRename,
                           SysLink,       SysUnlink, SysMkdir,  SysSyncFolder, SysSyncFs, SysOpenAt,
                           SysPread,      SysFsync,  SysFstat};
FileCalls g_calls = kSystem;

template <typename F>
void Keep(F &member, F system) {
  if (!member) member = system;
}

}  // namespace

const FileCalls &file_calls() { return g_calls; }
const FileCalls &system_file_calls() { return kSystem; }

void SetFileCalls(const FileCalls *calls) {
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
  Keep(g_calls.openat, kSystem.openat);
  Keep(g_calls.pread, kSystem.pread);
  Keep(g_calls.fsync, kSystem.fsync);
  Keep(g_calls.fstat, kSystem.fstat);
}

bool ReplaceFileWhole(const char *path, const void *bytes, size_t size) {
  const FileCalls &calls = file_calls();
  const std::string temporary = std::string(path) + ".new";
  const int fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  const char *p = static_cast<const char *>(bytes);
  size_t done = 0;
  // A write may stop short: with size 10 and a first put of 4, the next pass writes 6 bytes at
  // offset 4. With size 0 the loop is skipped and an empty file is put in place.
  while (done < size) {
    const ssize_t put = calls.pwrite(fd, p + done, size - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  // The data is synced before the rename, so the new name cannot lead to content that a crash
  // lost.
  bool ok = done == size && calls.sync(fd) == 0;
  int error = ok ? 0 : (errno ? errno : EIO);
  calls.close(fd);
  if (ok && calls.rename(temporary.c_str(), path, true) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    calls.unlink(temporary.c_str());
    // Set last, since unlink may have changed errno.
    errno = error;
  }
  return ok;
}
