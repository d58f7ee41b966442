// The file calls of the store, replaceable for tests; the system's come through the program's
// one table (file_seam.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_seam.h"
#include "lego_internal.h"

namespace {

// Turns raw system calls, which may be interrupted or move only part of the data, into calls that
// finish or fail, so callers can compare one result with the size they asked for. The store
// reaches them through a table pointer that starts at the system's table and can be switched at
// run time. Interrupted calls are repeated, except for the size query and the close.
int system_open(const char *path, int flags, int mode) {
  int fd;
  do fd = file_calls().open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int64_t system_pread(int fd, void *buffer, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = file_calls().pread(fd, static_cast<char *>(buffer) + done, size - done, off_t(offset + int64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    // Bytes already read win over the error: if 24 of 40 arrive and the next call fails, the
    // result is 24, just as at the end of the file.
    if (got < 0) return done ? int64_t(done) : -1;
    if (got == 0) break;
    done += size_t(got);
  }
  return int64_t(done);
}

int64_t system_pwrite(int fd, const void *buffer, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put =
        file_calls().pwrite(fd, static_cast<const char *>(buffer) + done, size - done, off_t(offset + int64_t(done)));
    if (put < 0 && errno == EINTR) continue;
    // Zero also ends the loop, which would otherwise spin without progress.
    if (put <= 0) return done ? int64_t(done) : -1;
    done += size_t(put);
  }
  return int64_t(done);
}

int system_sync(int fd) {
  int result;
  do result = file_calls().sync(fd);
  while (result != 0 && errno == EINTR);
  return result;
}

int system_truncate(int fd, int64_t length) {
  int result;
  do result = file_calls().truncate(fd, off_t(length));
  while (result != 0 && errno == EINTR);
  return result;
}

int64_t system_size(int fd) {
  struct stat st {};
  return file_calls().fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

// flock, not fcntl: an fcntl lock is lost when the process closes any descriptor of the file,
// and the store's readers open and close it freely.
int system_lock(int fd) {
  int result;
  do result = ::flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  return result;
}

// Not repeated on EINTR: Linux has already released the descriptor by then, and its number may
// belong to another file.
int system_close(int fd) { return file_calls().close(fd); }

int system_sync_folder(int fd) {
  int result;
  do result = file_calls().fsync(fd);
  while (result != 0 && errno == EINTR);
  return result;
}

// Filled by position, so the order must follow the struct's fields; sync, lock, close and
// sync_folder share one type, and the compiler would accept them swapped.
const LEGO_FILE_CALLS system_calls = {system_open,     system_pread, system_pwrite, system_sync,
                                      system_truncate, system_size,  system_lock,   system_close,
                                      system_sync_folder};
const LEGO_FILE_CALLS *current_calls = &system_calls;

}  // namespace

const LEGO_FILE_CALLS &lego_file_calls() { return *current_calls; }
const LEGO_FILE_CALLS &lego_system_calls() { return system_calls; }
// Keeps the pointer, not a copy, so the caller's table must outlive its use.
void lego_set_file_calls(const LEGO_FILE_CALLS *calls) { current_calls = calls ? calls : &system_calls; }
