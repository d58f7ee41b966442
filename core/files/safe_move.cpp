#include "safe_move.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "file_calls.h"

namespace {

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = core_file_calls().close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// A temporary file name that is removed unless kept.
class TempName {
 public:
  explicit TempName(std::string path) : path_(std::move(path)) {}
  TempName(const TempName &) = delete;
  TempName &operator=(const TempName &) = delete;
  ~TempName() {
    if (!path_.empty()) core_file_calls().unlink(path_.c_str());
  }
  const std::string &path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

MoveResult Fail(int *error, int code) {
  if (error) *error = code;
  return code == EEXIST ? MoveResult::TargetExists : MoveResult::Failed;
}

// Gives `from` the name `to` without replacing, on one file system: the no-replace rename,
// else a hard link plus the removal of the old name. Returns 0 or an errno value.
int LinkNoReplace(const std::string &from, const std::string &to) {
  const CoreFileCalls &calls = core_file_calls();
  if (calls.rename(from.c_str(), to.c_str(), false) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (calls.link(from.c_str(), to.c_str()) != 0) return errno;
  if (calls.unlink(from.c_str()) != 0) {
    const int code = errno;
    calls.unlink(to.c_str());  // the file stays under its old name only
    return code;
  }
  return 0;
}

bool SyncFolder(const std::string &folder) { return core_file_calls().sync_folder(folder.c_str()) == 0; }

// After a change of names: the new name's folder on the disk first (the file is never without a
// name there), then the old one's.
void SyncFolders(const std::string &from, const std::string &to) {
  SyncFolder(FolderOfPath(to));
  if (FolderOfPath(from) != FolderOfPath(to)) SyncFolder(FolderOfPath(from));
}

// Copies the contents of `in` to `out`; 0 or an errno value.
int CopyContents(int in, int out) {
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    if (!WriteAllAt(out, buffer.data(), static_cast<size_t>(got), at)) return errno;
    at += got;
  }
}

}  // namespace

std::string CopyNameFor(const std::string &to) { return to + ".tunevox-part"; }

bool PathExists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string &a, const std::string &b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

MoveResult MoveByCopy(const std::string &from, const std::string &to, int *error) {
  if (PathExists(to)) return Fail(error, EEXIST);
  Fd in(core_file_calls().open(from.c_str(), O_RDONLY, 0));
  if (in.get() < 0) return Fail(error, errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return Fail(error, errno);
  if (!S_ISREG(st.st_mode)) return Fail(error, EINVAL);

  // The copy is made under its own name beside the target, so a half-written copy never
  // carries the target's name; a file already under that name is not ours to replace.
  const std::string name = CopyNameFor(to);
  Fd out(core_file_calls().open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600));
  if (out.get() < 0) return Fail(error, errno == EEXIST ? EBUSY : errno);
  TempName temp(name);

  if (const int code = CopyContents(in.get(), out.get())) return Fail(error, code);
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return Fail(error, errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);  // a lost time stamp loses no data
  if (core_file_calls().sync(out.get()) != 0) return Fail(error, errno);
  if (!out.Close()) return Fail(error, errno);

  if (const int code = LinkNoReplace(temp.path(), to)) return Fail(error, code);
  temp.Keep();
  SyncFolder(FolderOfPath(to));
  in.Close();
  if (core_file_calls().unlink(from.c_str()) != 0) {
    // The old name cannot go: take the copy back, so the file stays where it was, once.
    const int code = errno;
    core_file_calls().unlink(to.c_str());
    SyncFolder(FolderOfPath(to));
    return Fail(error, code);
  }
  SyncFolder(FolderOfPath(from));
  if (error) *error = 0;
  return MoveResult::Moved;
}

MoveResult MoveNoReplace(const std::string &from, const std::string &to, int *error) {
  const int code = LinkNoReplace(from, to);
  if (code == 0) {
    SyncFolders(from, to);
    if (error) *error = 0;
    return MoveResult::Moved;
  }
  if (code == EXDEV) return MoveByCopy(from, to, error);
  return Fail(error, code);
}
