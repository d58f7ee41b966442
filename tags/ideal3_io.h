// The few file calls the tag module makes, behind a replaceable table, so that tests can make
// an open, a read or a write fail (or come up short) and check what the module then does.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace ideal3 {

struct IoOps {
  int (*open)(int folder, const char *path, int flags);  // openat: a path relative to `folder`
  int (*fstat)(int fd, struct stat *st);
  ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void *buf, size_t count, off_t offset);
  int (*fdatasync)(int fd);  // the file's data on the disk before a write reports success
  int (*ftruncate)(int fd, off_t length);
};

// The calls in use now.
const IoOps &io_ops();

// Replaces the calls (the table is copied; a null member keeps the system's call); null puts
// the system's calls back.
void set_io_ops(const IoOps *ops);

}  // namespace ideal3
