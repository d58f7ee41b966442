// What a command does to the disk, as a power cut sees it: every data operation, name operation
// and barrier the store, the tags, the history and the core make through the program's one table
// of file calls (foundations/file_seam.h), recorded in order with the identity of each file they
// touch, on a scratch tree of this process.
//
// The scratch tree (Root()) holds everything a command may change: the database's folder, the
// music, the Trash under a home of its own, and "fs2/", which stands for another file system:
// a rename or link between it and the rest fails with EXDEV, and each of the two has its own
// syncfs. The seam installed for the whole process (InstallSeam) gives that, makes syncs cost
// nothing (the page cache is all there is to a scratch tree; what a sync promises is the
// recording's business), and records while a Recorder runs. The Trash is a stand-in
// (StandInTrash) that does what GIO does, through the seam.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace crash {

// The scratch folder of this process, made at start-up with HOME pointing inside it before
// anything asks GLib where the Trash is. On tmpfs when /dev/shm can be written.
const std::string &Root();
// `path` without the scratch folder in front, for messages.
std::string Rel(const std::string &path);
// The file system a path is on: 1 below Root()/fs2, else 0.
int FsOf(const std::string &path);
std::string ParentOf(const std::string &path);
// The home Trash of the scratch home.
std::string TrashFolder();

enum class OpKind {
  kCreate,      // a new file `path` (identity `file`), empty
  kWrite,       // `bytes` at `offset` of `file`
  kTruncate,    // `file` cut or grown to `offset` bytes
  kSyncFile,    // `file`'s data and length on the disk (fdatasync, fsync)
  kSyncFolder,  // the entries of folder `path` on the disk
  kSyncFs,      // everything of file system `fs` on the disk (syncfs)
  kRename,      // `file` from `path` to `to` (over a file there when `replace`)
  kLink,        // `file` also at `to`
  kUnlink,      // the name `path` of `file` removed
  kMkdir,       // the folder `path`
};

struct Op {
  OpKind kind = OpKind::kWrite;
  int file = -1;
  std::string path, to;
  uint64_t offset = 0;
  std::string bytes;
  bool replace = false;
  int fs = 0;
  bool joined = false;  // made at once with the operation before it: no power cut between them
};

bool IsNameOp(OpKind kind);
bool IsBarrier(OpKind kind);
// The operation in a few words ("write history 16+341", "rename music/B/b11.mp3.tunevox-new
// music/B/b11.mp3").
std::string Describe(const Op &op, const std::vector<std::string> &file_names);

// The files and folders below the root.
struct Tree {
  std::map<std::string, std::string> files;  // full path -> bytes
  std::set<std::string> folders;             // full paths, the root not among them
  std::map<std::string, uint64_t> inodes;    // full path -> inode number
};
Tree Snapshot();
// Removes everything below the root (the root stays).
void WipeRoot();
// Makes the tree below the (wiped) root; hard links where `links` names a second path of a file
// (second path -> first path).
void WriteTree(const Tree &tree, const std::map<std::string, std::string> &links = {});

// A command's operations and the tree they began on.
struct Recording {
  Tree before;
  std::map<std::string, int> before_names;    // path in `before` -> identity
  std::vector<std::string> file_names;        // identity -> its first path (for messages)
  std::vector<int> file_fs;                   // identity -> its file system
  std::map<uint64_t, int> identity_of_inode;  // inode numbers of the recorded run -> identity
  std::vector<Op> ops;
};

// Records every change through the seam from construction to Stop. With `sync_everywhere`, each
// operation is followed by a syncfs of both file systems, joined to it: every operation durable
// at once.
class Recorder {
 public:
  Recorder(const Tree &before, bool sync_everywhere);
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;
  Recording Stop();
  // What the recorder could not follow (a change outside the scratch tree, a name it did not
  // know); empty when it followed everything.
  const std::vector<std::string> &problems() const;
};

// Installs the process's seam (idempotent) and the Trash stand-in.
void InstallSeam();

// The Trash call of the core (SetTrashCall) replaced: what GIO does for the home trash, through
// the seam: the Trash's folders made as needed, "info/NAME.trashinfo" created exclusively and
// written (no sync), then the file renamed to "files/NAME". A file on fs2 finds no Trash.
bool StandInTrash(const std::string &path, std::string *error, bool *no_trash);

}  // namespace crash
