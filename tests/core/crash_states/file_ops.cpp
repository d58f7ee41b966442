/*
 * Gives the tests a scratch root and records the changes the core makes below it while they happen
 * for real. InstallSeam puts the Seam functions in place of the system's calls; while a Recorder
 * lives they find the file behind a path or descriptor and append an Op, otherwise they record
 * nothing. Syncs are recorded but not carried out, and the folder fs2 acts as a second file
 * system. A Recorder starts from a tree such as Snapshot returns, Stop hands out the Recording,
 * and WriteTree puts a tree back on the disk. The recorder is a single global, so one can live at
 * a time.
 */
#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "file_calls.h"
#include "trash.h"

// GLib keeps its first answer to where the home and the data folder are; asking once HOME is set
// fixes them inside the scratch folder (weak: resolved through the core's GIO).
extern "C" const char *g_get_home_dir(void) __attribute__((weak));
extern "C" const char *g_get_user_data_dir(void) __attribute__((weak));

namespace crash {

namespace fs = std::filesystem;

namespace {

std::string MakeRoot() {
  struct stat st;
  // Prefers the memory file system when it is there and can be written to, and falls back to /tmp.
  const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
  std::string tmpl = std::string(shm ? "/dev/shm" : "/tmp") + "/tv-crash-XXXXXX";
  const char *made = ::mkdtemp(tmpl.data());
  // Its real path: the system names descriptors by it (/proc/self/fd), and so must the harness.
  char real[PATH_MAX];
  const std::string root = made && ::realpath(made, real) ? real : "/tmp/tv-crash";
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
  // A weak symbol is null when nothing loaded defines it, so each is tested before the call. The
  // calls must come after the two setenv above.
  if (g_get_home_dir) g_get_home_dir();
  if (g_get_user_data_dir) g_get_user_data_dir();
  static const std::string *kept = new std::string(root);  // outlives the static strings
  // atexit takes a plain function, so the lambda can capture nothing and reaches the path through
  // the static pointer.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(*kept, ec);
  });
  return root;
}

}  // namespace

// Made on the first call, whichever file that comes from, and the same for the rest of the
// process.
const std::string &Root() {
  static const std::string root = MakeRoot();
  return root;
}

namespace {

// Made at start-up, before anything asks GLib where the home is.
const bool kMade = !Root().empty();

}  // namespace

std::string Rel(const std::string &path) {
  // The slash is part of the comparison, so a sibling whose name merely starts like the root does
  // not match. The root itself comes back unchanged.
  if (path.compare(0, Root().size() + 1, Root() + "/") == 0) return path.substr(Root().size() + 1);
  return path;
}

int FsOf(const std::string &path) {
  const std::string second = Root() + "/fs2";
  // File system 1 is the folder fs2 and what lies in it; all else is 0. The slash keeps a name
  // such as fs2x on file system 0.
  return path == second || path.compare(0, second.size() + 1, second + "/") == 0 ? 1 : 0;
}

// /a/b gives /a, while /a and a name without a slash both give /. The result has no trailing
// slash, the form that folder syncs are compared in.
std::string ParentOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Lies below the XDG_DATA_HOME that MakeRoot sets.
std::string TrashFolder() { return Root() + "/home/.local/share/Trash"; }

// The operations that become durable through a sync of the folders they change, not of the file.
bool IsNameOp(OpKind kind) {
  return kind == OpKind::kCreate || kind == OpKind::kRename || kind == OpKind::kLink || kind == OpKind::kUnlink ||
         kind == OpKind::kMkdir;
}

bool IsBarrier(OpKind kind) {
  return kind == OpKind::kSyncFile || kind == OpKind::kSyncFolder || kind == OpKind::kSyncFs;
}

// A file is shown by the name it had when its number was given, also after a rename. A number
// outside the list gives a question mark.
std::string Describe(const Op &op, const std::vector<std::string> &file_names) {
  const auto name = [&](int file) {
    return file >= 0 && static_cast<size_t>(file) < file_names.size() ? Rel(file_names[static_cast<size_t>(file)])
                                                                      : std::string("?");
  };
  switch (op.kind) {
    case OpKind::kCreate: return "create " + Rel(op.path);
    case OpKind::kWrite:
      return "write " + name(op.file) + " " + std::to_string(op.offset) + "+" + std::to_string(op.bytes.size());
    // For a truncation, offset holds the new length.
    case OpKind::kTruncate: return "truncate " + name(op.file) + " to " + std::to_string(op.offset);
    case OpKind::kSyncFile: return "sync " + name(op.file);
    case OpKind::kSyncFolder: return "syncdir " + Rel(op.path);
    case OpKind::kSyncFs: return std::string("syncfs ") + (op.fs ? "fs2" : "main");
    case OpKind::kRename:
      return std::string(op.replace ? "rename " : "rename-noreplace ") + Rel(op.path) + " " + Rel(op.to);
    case OpKind::kLink: return "link " + Rel(op.path) + " " + Rel(op.to);
    case OpKind::kUnlink: return "unlink " + Rel(op.path);
    case OpKind::kMkdir: return "mkdir " + Rel(op.path);
  }
  return "?";
}

// Reads until the end or an error. A file that cannot be opened gives an empty string, so a caller
// cannot tell it from an empty file.
std::string ReadWhole(const std::string &path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return out;
}

// Collects folders and regular files below the root, not the root itself. lstat keeps symbolic
// links from being followed, and they are left out. The inodes let a Recorder recognise the files
// later.
Tree Snapshot() {
  Tree tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(Root(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      tree.folders.insert(p);
    } else if (S_ISREG(st.st_mode)) {
      tree.files[p] = ReadWhole(p);
      tree.inodes[p] = st.st_ino;
    }
  }
  return tree;
}

// Empties the root but keeps the folder itself, so that the path from Root() stays valid.
void WipeRoot() {
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(Root(), ec)) fs::remove_all(entry.path(), ec);
}

// Writes over what is there without removing anything. A file that exists is emptied and filled in
// place and keeps its inode, which Materialise needs when it rewrites the journal. Names in links
// are passed over at first and linked last, once the files they point to exist.
void WriteTree(const Tree &tree, const std::map<std::string, std::string> &links) {
  for (const std::string &folder : tree.folders) ::mkdir(folder.c_str(), 0755);  // parents sort first
  for (const auto &f : tree.files) {
    if (links.count(f.first)) continue;
    const int fd = ::open(f.first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    size_t done = 0;
    // write may take fewer bytes than asked, so it is repeated from where it stopped.
    while (done < f.second.size()) {
      const ssize_t put = ::write(fd, f.second.data() + done, f.second.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    ::close(fd);
  }
  for (const auto &l : links) ::link(l.second.c_str(), l.first.c_str());
}

// ---- The recorder ----

namespace {

std::string Absolute(const char *path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + path;
}

// True just for paths below the root. Callers that want to include the root itself pass the folder
// with a slash added.
bool Under(const std::string &path) { return path.compare(0, Root().size() + 1, Root() + "/") == 0; }

std::string PathOfFd(int fd) {
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  // An empty string when the link cannot be read, which Under then treats as outside the tree.
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// All that one recording knows. The Seam functions take the mutex, and the methods here expect it
// to be held. names follows the run as it goes, while rec.before_names stays as it was at the
// start.
struct Live {
  std::mutex mutex;
  bool sync_everywhere = false;
  Recording rec;
  std::map<std::string, int> names;  // now
  // Descriptor -> identity and inode: a descriptor closed outside the seam (the copy of a move)
  // and opened again names another file.
  std::map<int, std::pair<int, uint64_t>> fds;
  std::vector<std::string> problems;
  std::map<int, uint64_t> inode_of;  // identity -> its inode in the recorded run

  void Add(Op op) {
    const bool change = !IsBarrier(op.kind);
    rec.ops.push_back(std::move(op));
    // With sync_everywhere each change is followed at once by a sync of both file systems, so one
    // create gives three operations. They are marked joined so that no power cut is placed between
    // the change and its syncs.
    if (change && sync_everywhere)
      for (int fs = 0; fs < 2; ++fs) {
        Op sync;
        sync.kind = OpKind::kSyncFs;
        sync.fs = fs;
        sync.joined = true;
        rec.ops.push_back(sync);
      }
  }
  int NewIdentity(const std::string &path, uint64_t inode) {
    // The number of a file is its index in file_names and file_fs, so the two must grow together
    // and entries are never removed.
    const int id = static_cast<int>(rec.file_names.size());
    rec.file_names.push_back(path);
    rec.file_fs.push_back(FsOf(path));
    rec.identity_of_inode[inode] = id;
    inode_of[id] = inode;
    return id;
  }
  // A file that is there but was made outside the seam (the copy of a move across file
  // systems, made by mkstemp and written by write(2)): made now, with what it holds.
  int Adopt(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      problems.push_back("a change to " + Rel(path) + ", which is no file");
      return -1;
    }
    // The file enters the record as a create and one write of all it holds now. With no sync
    // recorded for them, both count as not yet durable.
    const int id = NewIdentity(path, st.st_ino);
    Op create;
    create.kind = OpKind::kCreate;
    create.file = id;
    create.path = path;
    Add(create);
    names[path] = id;
    const std::string bytes = ReadWhole(path);
    if (!bytes.empty()) {
      Op write;
      write.kind = OpKind::kWrite;
      write.file = id;
      write.bytes = bytes;
      Add(write);
    }
    return id;
  }
  int Named(const std::string &path) {
    const auto it = names.find(path);
    struct stat st;
    if (it == names.end() || ::lstat(path.c_str(), &st) != 0) return Adopt(path);
    // The same path with another inode is another file. It gets a new number, and the problem is
    // noted for the test to see.
    if (inode_of[it->second] == st.st_ino) return it->second;
    problems.push_back(Rel(path) + " was replaced outside the seam");
    return Adopt(path);
  }
  // The identity behind a descriptor, -1 for one outside the scratch tree.
  int OfFd(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    const auto it = fds.find(fd);
    // Descriptor numbers are used again after a close, so the kept number holds only while the
    // inode is the same. Otherwise the file is found again through its path.
    if (it != fds.end() && it->second.second == st.st_ino) return it->second.first;
    const std::string path = PathOfFd(fd);
    if (!Under(path)) return -1;
    const int id = Named(path);
    Keep(fd, id);
    return id;
  }
  void Keep(int fd, int id) {
    struct stat st;
    fds[fd] = {id, ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0};
  }
};

// Null while nothing is recorded. The Seam functions test it before they take the mutex inside it.
Live *g_rec = nullptr;

const FileCalls &Sys() { return system_file_calls(); }

// A descriptor that is open (a sync of a closed one fails as the system's would).
bool Open(int fd) {
  if (::fcntl(fd, F_GETFD) != -1) return true;
  errno = EBADF;
  return false;
}

// Records what a successful open for writing did. The caller holds the mutex and has found out
// before the open whether the file existed; afterwards a new file and an old one look alike.
void Opened(int fd, const std::string &path, bool existed, int flags) {
  if (!Under(path)) return;
  Live &r = *g_rec;
  if (!existed) {
    struct stat st;
    ::fstat(fd, &st);
    const int id = r.NewIdentity(path, st.st_ino);
    Op create;
    create.kind = OpKind::kCreate;
    create.file = id;
    create.path = path;
    r.Add(create);
    r.names[path] = id;
    r.Keep(fd, id);
    return;
  }
  const int id = r.Named(path);
  r.Keep(fd, id);
  // An open can empty a file without a separate truncate call, so the truncation is recorded here.
  if (flags & O_TRUNC) {
    Op cut;
    cut.kind = OpKind::kTruncate;
    cut.file = id;
    r.Add(cut);
  }
}

int SeamOpen(const char *path, int flags, int mode) {
  // Opens for reading go straight to the system and are not recorded.
  if (!g_rec || (flags & O_ACCMODE) == O_RDONLY) return Sys().open(path, flags, mode);
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  const std::string p = Absolute(path);
  // Has to be asked before the open, which may create the file.
  const bool existed = ::access(p.c_str(), F_OK) == 0;
  const int fd = Sys().open(path, flags, mode);
  if (fd >= 0) Opened(fd, p, existed, flags);
  return fd;
}

int SeamOpenAt(int folder, const char *path, int flags, int mode) {
  if (!g_rec || (flags & O_ACCMODE) == O_RDONLY) return Sys().openat(folder, path, flags, mode);
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  // A relative path counts from the folder's descriptor, whose path comes from /proc, or from the
  // working folder for AT_FDCWD.
  const std::string p =
      path[0] == '/' ? std::string(path) : (folder == AT_FDCWD ? Absolute(path) : PathOfFd(folder) + "/" + path);
  const bool existed = ::access(p.c_str(), F_OK) == 0;
  const int fd = Sys().openat(folder, path, flags, mode);
  if (fd >= 0) Opened(fd, p, existed, flags);
  return fd;
}

ssize_t SeamPwrite(int fd, const void *buffer, size_t size, off_t offset) {
  if (!g_rec) return Sys().pwrite(fd, buffer, size, offset);
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  // Looked up before the write. An unknown file is adopted with all it holds, and after the write
  // that would already include the new bytes, which would then be recorded twice.
  const int id = g_rec->OfFd(fd);
  const ssize_t put = Sys().pwrite(fd, buffer, size, offset);
  if (put > 0 && id >= 0) {
    Op write;
    write.kind = OpKind::kWrite;
    write.file = id;
    write.offset = static_cast<uint64_t>(offset);
    // Records the bytes that were really written, which may be fewer than asked: if 100 of 300 are
    // taken, the operation holds 100.
    write.bytes.assign(static_cast<const char *>(buffer), static_cast<size_t>(put));
    g_rec->Add(write);
  }
  return put;
}

int SeamTruncate(int fd, off_t length) {
  if (!g_rec) return Sys().truncate(fd, length);
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  // Looked up first for the same reason as in SeamPwrite: an adopted file must enter with what it
  // held before the cut.
  const int id = g_rec->OfFd(fd);
  const int rc = Sys().truncate(fd, length);
  if (rc == 0 && id >= 0) {
    Op cut;
    cut.kind = OpKind::kTruncate;
    cut.file = id;
    cut.offset = static_cast<uint64_t>(length);
    g_rec->Add(cut);
  }
  return rc;
}

void RecordFileSync(int fd) {
  if (!g_rec) return;
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  const int id = g_rec->OfFd(fd);
  if (id < 0) return;
  Op sync;
  sync.kind = OpKind::kSyncFile;
  sync.file = id;
  g_rec->Add(sync);
}

void RecordFolderSync(const std::string &folder) {
  // With the slash added, a sync of the root itself is recorded too.
  if (!g_rec || !Under(folder + "/")) return;
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  Op sync;
  sync.kind = OpKind::kSyncFolder;
  sync.path = folder;
  g_rec->Add(sync);
}

// Answers success for an open descriptor without asking the system for a sync: what is durable is
// worked out later from the recorded operations.
int SeamSync(int fd) {
  if (!Open(fd)) return -1;
  RecordFileSync(fd);
  return 0;
}

int SeamFsync(int fd) {
  struct stat st;
  if (!Open(fd) || ::fstat(fd, &st) != 0) return -1;
  // A descriptor of a folder settles names and one of a file settles data, so the two are recorded
  // as different kinds.
  if (S_ISDIR(st.st_mode))
    RecordFolderSync(PathOfFd(fd));
  else
    RecordFileSync(fd);
  return 0;
}

int SeamSyncFolder(const char *path) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  // Trailing slashes are taken off because a folder sync is matched against ParentOf by comparing
  // the whole string.
  std::string folder = Absolute(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  RecordFolderSync(folder);
  return 0;
}

int SeamSyncFs(int fd) {
  if (!Open(fd)) return -1;
  if (!g_rec) return 0;
  const std::string path = PathOfFd(fd);
  // A descriptor outside the tree still gets success but leaves no operation.
  if (!Under(path + "/")) return 0;
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  Op sync;
  sync.kind = OpKind::kSyncFs;
  sync.fs = FsOf(path);
  g_rec->Add(sync);
  return 0;
}

// Names on two file systems: the system's answer to a rename or link between them.
bool Across(const std::string &from, const std::string &to) {
  // fs2 is an ordinary folder, so the system would allow such a rename. The error it gives between
  // real file systems is made here.
  if (FsOf(from) == FsOf(to)) return false;
  errno = EXDEV;
  return true;
}

int SeamRename(const char *from, const char *to, bool replace) {
  const std::string f = Absolute(from), t = Absolute(to);
  // Comes before the test for a recorder, so the two file systems stay apart even when nothing is
  // recorded.
  if (Across(f, t)) return -1;
  if (!g_rec) return Sys().rename(from, to, replace);
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  // The file has to be found while the old name still exists. If it was made outside the seam, its
  // create and write come before the rename.
  const int id = Under(f) && ::access(f.c_str(), F_OK) == 0 ? g_rec->Named(f) : -1;
  const int rc = Sys().rename(from, to, replace);
  if (rc == 0 && id >= 0) {
    Op op;
    op.kind = OpKind::kRename;
    op.file = id;
    op.path = f;
    op.to = t;
    op.replace = replace;
    g_rec->Add(op);
    // The number moves from the old name to the new one, where it replaces the number of a file
    // that was overwritten.
    g_rec->names.erase(f);
    g_rec->names[t] = id;
  }
  return rc;
}

int SeamLink(const char *from, const char *to) {
  const std::string f = Absolute(from), t = Absolute(to);
  if (Across(f, t)) return -1;
  if (!g_rec) return Sys().link(from, to);
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  const int id = Under(f) && ::access(f.c_str(), F_OK) == 0 ? g_rec->Named(f) : -1;
  const int rc = Sys().link(from, to);
  if (rc == 0 && id >= 0) {
    Op op;
    op.kind = OpKind::kLink;
    op.file = id;
    op.path = f;
    op.to = t;
    g_rec->Add(op);
    // Both names now stand for one number, so a write through either goes to the same file.
    g_rec->names[t] = id;
  }
  return rc;
}

int SeamUnlink(const char *path) {
  if (!g_rec) return Sys().unlink(path);
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  const std::string p = Absolute(path);
  // Looked up before the name is gone; afterwards there would be nothing left to identify.
  const int id = Under(p) && ::access(p.c_str(), F_OK) == 0 ? g_rec->Named(p) : -1;
  const int rc = Sys().unlink(path);
  if (rc == 0 && id >= 0) {
    Op op;
    op.kind = OpKind::kUnlink;
    op.file = id;
    op.path = p;
    g_rec->Add(op);
    g_rec->names.erase(p);
  }
  return rc;
}

int SeamMkdir(const char *path, mode_t mode) {
  if (!g_rec) return Sys().mkdir(path, mode);
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  const int rc = Sys().mkdir(path, mode);
  const std::string p = Absolute(path);
  // A folder is known by its path alone and gets no number.
  if (rc == 0 && Under(p)) {
    Op op;
    op.kind = OpKind::kMkdir;
    op.path = p;
    g_rec->Add(op);
  }
  return rc;
}

int SeamClose(int fd) {
  if (g_rec) {
    std::lock_guard<std::mutex> lock(g_rec->mutex);
    // Forgotten before the real close: once closed, the number can be given to another file at
    // once.
    g_rec->fds.erase(fd);
  }
  return Sys().close(fd);
}

}  // namespace

// Numbers the files that exist at the start and keeps them as the state before the run. g_rec is
// set last, so the Seam functions never see a recorder half filled.
Recorder::Recorder(const Tree &before, bool sync_everywhere) {
  auto *r = new Live;
  r->sync_everywhere = sync_everywhere;
  r->rec.before = before;
  for (const auto &f : before.files) {
    const int id = r->NewIdentity(f.first, before.inodes.count(f.first) ? before.inodes.at(f.first) : 0);
    r->rec.before_names[f.first] = id;
    r->names[f.first] = id;
  }
  g_rec = r;
}

Recorder::~Recorder() {
  delete g_rec;
  g_rec = nullptr;
}

// Returns a copy and clears the operations, but the recorder stays in place until it is destroyed,
// so problems() can still be read. A change made in between would be recorded anew.
Recording Recorder::Stop() {
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  Recording out = g_rec->rec;
  g_rec->rec.ops.clear();
  return out;
}

const std::vector<std::string> &Recorder::problems() const { return g_rec->problems; }

// ---- The Trash stand-in ----

namespace {

// The path as a .trashinfo holds it: percent-encoded but for the characters URIs keep and "/".
std::string Escaped(const std::string &path) {
  static const char *kHex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte above 127 would be negative as a plain char and give a wrong
  // index into kHex. A space becomes %20.
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-._~/!$&'()*+,;=:@", c))
      out.push_back(static_cast<char>(c));
    else
      out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
  }
  return out;
}

bool IsFolder(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Moves a file into the Trash folder: first its .trashinfo, then the file itself under the same
// name. False comes with the reason in *error, and *no_trash is set just when the file lies on the
// second file system.
bool StandInTrash(const std::string &path, std::string *error, bool *no_trash) {
  if (FsOf(path) != 0) {
    *no_trash = true;
    *error = "no Trash on that file system";
    return false;
  }
  const CoreFileCalls &calls = core_file_calls();
  const std::string trash = TrashFolder();
  // The Trash itself comes first, since mkdir makes one level at a time. EEXIST is no failure.
  for (const std::string &folder : {trash, trash + "/files", trash + "/info"})
    if (!IsFolder(folder) && calls.mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = std::strerror(errno);
      return false;
    }
  const std::string base = path.substr(path.rfind('/') + 1);
  for (int n = 1; n < 1000; ++n) {
    // For a.mp3 the names tried are a.mp3, a.mp3.2, a.mp3.3 and so on up to a.mp3.999.
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const std::string info = trash + "/info/" + name + ".trashinfo";
    // O_EXCL makes the info file a claim on the name: when it already exists, the next number is
    // tried.
    const int fd = calls.open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *error = std::strerror(errno);
      return false;
    }
    // The date is a constant, so the text depends on the path alone.
    const std::string text = "[Trash Info]\nPath=" + Escaped(path) + "\nDeletionDate=2024-01-01T00:00:00\n";
    const bool written = WriteAllAt(fd, text.data(), text.size(), 0);
    calls.close(fd);
    const std::string to = trash + "/files/" + name;
    // The rename must not replace, as the files folder may hold the name without an info file for
    // it.
    if (written && calls.rename(path.c_str(), to.c_str(), false) == 0) return true;
    // Saved before the unlink, which may change errno. A short write counts as EIO.
    const int code = written ? errno : EIO;
    // The claim is taken back, so that no info file stays without its file.
    calls.unlink(info.c_str());
    if (code == EEXIST) continue;
    *error = std::strerror(code);
    return false;
  }
  *error = "no free name in the Trash";
  return false;
}

// The static makes the lambda run once, however often this is called. The calls stay installed
// afterwards and pass changes on unrecorded while there is no Recorder.
void InstallSeam() {
  static const bool installed = [] {
    FileCalls calls{};
    calls.open = SeamOpen;
    calls.openat = SeamOpenAt;
    calls.pwrite = SeamPwrite;
    calls.sync = SeamSync;
    calls.truncate = SeamTruncate;
    calls.close = SeamClose;
    calls.rename = SeamRename;
    calls.link = SeamLink;
    calls.unlink = SeamUnlink;
    calls.mkdir = SeamMkdir;
    calls.sync_folder = SeamSyncFolder;
    calls.sync_fs = SeamSyncFs;
    calls.fsync = SeamFsync;
    SetFileCalls(&calls);
    SetTrashCall(StandInTrash);
    return true;
  }();
  (void)installed;
}

}  // namespace crash
