// Fuzz targets' input as a file: an anonymous in-memory file, reachable by a path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Holds one input in an anonymous memory file for as long as the object lives. The constructor
// fills it, path() lets code that opens files by name reach it, and contents() rereads it for
// comparison.
class MemFile {
 public:
  MemFile(const char *name, const uint8_t *data, size_t size) {
    fd_ = memfd_create(name, MFD_CLOEXEC);
    if (fd_ < 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t w = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (w <= 0) std::abort();
      done += static_cast<size_t>(w);
    }
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;
  ~MemFile() { close(fd_); }
  const char *path() const { return path_; }
  std::vector<uint8_t> contents() const {
    // The size is asked anew because a write through path() may have changed it.
    std::vector<uint8_t> out(static_cast<size_t>(lseek(fd_, 0, SEEK_END)));
    if (!out.empty() && pread(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
      std::abort();
    return out;
  }

 private:
  int fd_ = -1;
  char path_[64];
};
