/*
 * Finds a path's folder, reads a file's last 128 bytes, writes whole buffers at an offset, and
 * flushes changed files one file system at a time. A FileSystemSync keeps one open folder
 * descriptor per device: Watch returns its index, SyncAll records the result there, and Synced
 * looks it up by that index. Watch has to come before a file's change and SyncAll after it.
 */
#include "file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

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
  // Folders on the same device share one entry, so files in /a and /b with equal st_dev cost one
  // descriptor and one sync.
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
  for (Device &d : devices_) d.synced = core_file_calls().sync_fs(d.fd) == 0;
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
    const ssize_t put = core_file_calls().pwrite(fd, static_cast<const char *>(buffer) + done, size - done,
                                       offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so the caller is given one to report.
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

int ReadFileTail(const std::string &path, struct stat *st, unsigned char tail[128]) {
  const CoreFileCalls &calls = core_file_calls();
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG test below then
  // turns it away.
  const int fd = calls.open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  int result = -1;
  if (calls.fstat(fd, st) != 0) {
    // errno says why
  } else if (!S_ISREG(st->st_mode)) {
    errno = EINVAL;
  } else if (st->st_size < 128) {
    result = -2;
  } else {
    const uint64_t size = static_cast<uint64_t>(st->st_size);
    size_t done = 0;
    while (done < 128) {
      // For a 1000-byte file the first read starts at 872; if it yields 100 bytes, the next asks
      // for 28 at 972.
      const ssize_t got = calls.pread(fd, tail + done, 128 - done, static_cast<off_t>(size - 128 + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        break;
      }
      done += static_cast<size_t>(got);
    }
    if (done == 128) result = 0;
  }
  // The close may overwrite errno, so the reason for a failure is kept across it.
  const int code = errno;
  calls.close(fd);
  errno = code;
  return result;
}
