// The folder scan's parts, shared by its files; not part of the database's interface.
//   id3db_track.cpp    one track between its file, the caller's record and the store
//   id3db_scan.cpp     the scan as a whole: its session, its threads, its result
//   id3db_walk.cpp     the walk: folders listed, files named
//   id3db_readers.cpp  the reader ring: the walk's and the readers' threads
//   id3db_listers.cpp  folder listings read ahead of the walk on threads of their own
//   id3db_writer.cpp   the writer: tracks stored and confirmed in the walk's order
//   id3db_sweep.cpp    the sweep: tracks whose files are gone, dropped
//   id3db_scans.cpp    the starts of complete scans, kept beside the store for rescans
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>


#include "id3db.h"
#include "id3db_internal.h"
#include "wut.h"

namespace id3db {

// The start of a complete scan of a folder (id3db_scans.cpp).
struct ScanTime {
  std::string root;  // the folder scanned, as its tracks' paths begin
  int64_t sec = 0;
  int32_t nsec = 0;
};
// The times file beside the store at `store_path` ("id3db.lgo": "id3db.scans").
std::string scan_times_path(const char *store_path);
// The times kept for the store file of device `dev` and inode `ino`; false (and none) when the
// file is missing, damaged or made for another store file. A time later than `now` (the start
// of the scan that asks) is left out: a clock that ran ahead, or a file made by hand, would
// else keep files changed since unread. Its folder counts as never scanned.
bool load_scan_times(const std::string &path, uint64_t dev, uint64_t ino, const struct timespec &now,
                     std::vector<ScanTime> &out);
// Writes the times for that store file whole, synced, in place of the old ones; false on failure.
bool save_scan_times(const std::string &path, uint64_t dev, uint64_t ino, const std::vector<ScanTime> &entries);

// Reads the file's tag and stream facts into the track (the read step). Stores the tag's
// genre (0 without a tag) in *genre. False when the file cannot be opened or either part
// of it cannot be read; a missing tag or frame header is not a failure. The file is opened as
// `name` in the open folder `folder` when given (see FolderAt), else by its path.
bool read_track(ID3DB_ITEM *item, uint16_t *genre, int folder = AT_FDCWD, const char *name = nullptr,
                int *code = nullptr);

// The folder of the files a scan is reading, kept open for a run of files from it: each file
// is then opened by its name in the folder, and the folder's path is looked up once for the
// run rather than once a file. Closed at the end of each run, so that a folder renamed meanwhile
// is not read through for long.
class FolderAt {
 public:
  FolderAt() = default;
  FolderAt(const FolderAt &) = delete;
  FolderAt &operator=(const FolderAt &) = delete;
  ~FolderAt() { close(); }

  // The folder to open the file at `path` in, with the file's name there in *name; AT_FDCWD
  // and the whole path when its folder cannot be opened.
  int resolve(const char *path, const char **name) {
    *name = path;
    const char *slash = strrchr(path, WUT_SEPARATOR);
    if (!slash) return AT_FDCWD;
    const size_t n = static_cast<size_t>(slash - path);
    if (!open_ || n != folder_.size() || memcmp(path, folder_.data(), n) != 0) {
      close();
      folder_.assign(path, n);
      fd_ = ::open(n ? folder_.c_str() : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      open_ = true;
    }
    if (fd_ < 0) return AT_FDCWD;
    *name = slash + 1;
    return fd_;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_ = false;
  }

 private:
  std::string folder_;
  int fd_ = -1;
  bool open_ = false;  // folder_ was tried (fd_ is -1 when it could not be opened)
};

struct CloseDir {
  void operator()(DIR *dir) const { closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, CloseDir>;

// A folder's listing: its entries but "." and "..", in the order the folder gave them, with the
// stat of each entry that is no plain file (stat follows links, so a link to a folder is
// walked and a link to a file is read).
struct Listing {
  struct Entry {
    uint32_t name;  // where its name begins in `names`
    unsigned char type;
    int status;  // for entries that are no plain file: 0 stat'ed (in the next of `stats`), else errno
  };
  bool complete = false;  // opened and read to its end; when false the folder cannot be listed
  std::vector<Entry> entries;
  std::string names;  // the entries' names, each ended by a NUL: one allocation, not one a name
  std::vector<struct stat> stats;

  const char *name(const Entry &e) const { return names.data() + e.name; }
};

// Lists `folder` into `out`, opening it as `name` in the open folder `parent` when given (one
// name looked up instead of the whole path); entries that are no plain file are stat'ed from
// the open folder. With `keep` and a complete listing, the folder is left open in *keep, for
// the folders in it to be opened by name.
void read_listing(const std::string &folder, int parent, const char *name, Listing &out, OpenDir *keep);

// Listings of the folders the walk will enter next, read ahead on threads of their own so that
// the walk, which must name the files in order, spends its time naming them and not waiting on
// the file system.
//
// Each folder asked for is known by its place in the walk's order (see Place); the listers read
// only among the next few dozen folders the walk will enter, nearest first, and ask for the
// folders in each listing they read. The walk takes each listing as it enters the folder: a
// listing being read is waited for, one not begun is read by the walk itself (which then asks
// for its folders), so the walk never waits on a lister that has not begun. Memory stays flat
// however far the tree reaches, and a folder (by device and inode) is asked for once, so a link
// that loops costs no listing.
//
// The walk gathers the listings read so far into a table of its own and locks only when the one
// it needs is not there, or every few folders to tell what it took: a lock for each folder
// would have the walk wait on the listers more than it waits on the disk.
class Listers {
 public:
  // A folder's place in the walk's order: the indexes, in each listing from the scan's folder
  // down, of the entries on its way, four bytes each, most significant first. The walk enters
  // folders in the order of their places compared as bytes, and a folder's place begins with
  // those of the folders above it. (A string: a shallow tree's places need no allocation.)
  using Place = std::string;
  // The place of entry `index` of the listing at `place`.
  static void descend(Place &place, uint32_t index) {
    const char bytes[4] = {static_cast<char>(index >> 24), static_cast<char>(index >> 16),
                           static_cast<char>(index >> 8), static_cast<char>(index)};
    place.append(bytes, 4);
  }
  static void ascend(Place &place) { place.resize(place.size() - 4); }

  // Starts up to `count` threads (fewer when the system has no more to give; with none, the
  // walk lists every folder itself). `pseudo` (see pseudo_devices) must outlive the listers.
  Listers(unsigned count, const std::set<dev_t> &pseudo);
  Listers(const Listers &) = delete;
  Listers &operator=(const Listers &) = delete;
  ~Listers();

  // ---- The walk's side ----

  // Moves the listing of `folder`, at `place`, into `out` when it was read ahead: true then.
  // Otherwise take() gets it, waiting for a lister or reading it.
  bool try_take(const std::string &folder, const Place &place, Listing &out);
  // The listing of `folder`, at `place` (see read_listing for the other arguments): the one read
  // ahead, else read here, in which case `keep` is used as read_listing uses it and the folders
  // in the listing are asked for.
  void take(const std::string &folder, const Place &place, int parent, const char *name, Listing &out,
            OpenDir *keep);
  // Drops what was asked at and below `place`: a folder the walk does not enter.
  void forget(const Place &place);

  // Ends the threads' work; listings not taken are dropped. Any thread.
  void stop();

 private:
  enum class State {
    kAsked,    // to read
    kReading,  // a lister reads it
    kRead,     // read, in `listing`
  };
  struct Pending {
    std::string path;
    State state = State::kAsked;
    bool forgotten = false;  // dropped once read
    Listing listing;
  };
  using PendingMap = std::map<Place, Pending>;

  // The listers stop while kLead listings are being read or read and not gathered by the walk,
  // or while more than kMostHeld listings, or kMostEntries entries, wait to be taken. The walk
  // gathers the listings read once its table holds no more than kLowWater.
  static constexpr size_t kLead = 64;
  static constexpr size_t kMostHeld = 4 * kLead;
  static constexpr size_t kMostEntries = 1 << 16;
  static constexpr size_t kLowWater = kLead / 2;

  // The folders to ask for in `listing` (of `folder`, at `place`): those a walk enters, unless on
  // a pseudo file system, as entries to merge into pending_ (and their places, and their devices
  // and inodes). Built without the lock, so that asking allocates nothing while holding it.
  struct Asking {
    PendingMap pending;
    std::set<Place> places;
    std::set<std::pair<dev_t, ino_t>> inodes;
    std::vector<std::pair<std::pair<dev_t, ino_t>, Place>> by_inode;
  };
  void folders_in(const std::string &folder, const Place &place, const Listing &listing, Asking &out) const;
  void ask_locked(Asking &asking);
  // How many folders the listers may begin now.
  size_t room_locked() const;
  // Wakes as many idle listers as there are folders for them to begin.
  void wake_locked();
  // The walk's: moves the listings read into its table, tells the listers what the table holds
  // and wakes them when there is work for them.
  void gather_locked();
  // The walk's: the listing of `folder` at `place` from its table, if there.
  bool from_table(const std::string &folder, const Place &place, Listing &out);
  void loop();

  const std::set<dev_t> &pseudo_;
  std::mutex mutex_;
  std::condition_variable work_, done_cv_;
  PendingMap pending_;        // asked and not gathered, in the walk's order
  std::set<Place> to_read_;   // the places of those asked and not begun, nearest first
  std::vector<Place> read_;   // the places of those read and not gathered
  size_t reading_ = 0;        // being read
  size_t read_entries_ = 0;   // in the listings read and not gathered
  size_t table_held_ = 0, table_entries_ = 0;  // the walk's table, as it last told
  std::set<std::pair<dev_t, ino_t>> asked_;  // every folder asked for
  unsigned idle_ = 0;                        // listers waiting for work
  bool walk_waiting_ = false;
  bool quit_ = false;
  std::vector<std::thread> threads_;
  // The walk's own, without the lock: the listings it gathered and not yet took (their entries
  // moved whole out of pending_, which costs no allocation under the lock), and their entries.
  PendingMap table_;
  size_t entries_in_table_ = 0;
};

// Whether a file name ends in ".mp3", the m and the p in either case.
bool is_mp3_name(const char *name);
// The devices of the mounted pseudo file systems (proc, sysfs, devtmpfs, cgroup...), whose
// folders a scan never enters: they are no music, some never end, and some block when read.
std::set<dev_t> pseudo_devices();
// Whether a folder lies on a pseudo file system, by its device or, where the mount table
// cannot be read, by the kind of its file system.
bool on_pseudo_fs(const std::set<dev_t> &devices, const std::string &folder, const struct stat &st);
std::string parent_of(const std::string &path);
std::string join(const std::string &folder, const std::string &name);
// The same path put into `out`, whose room is kept from one call to the next.
void join_into(std::string &out, const std::string &folder, const char *name);
// The folder path of a scan as its tracks' paths begin: no trailing separator but for the root.
std::string scan_root(const char *folder);

// One scan: walks the tree first, storing what it reads, then drops the stored tracks under
// the folder whose files it can tell are gone. A track is dropped only when the folder that
// holds it was listed completely and its file was not in the listing, or when a folder above
// it was listed completely without the folder on its way: a folder that cannot be listed, a
// scan that stops or fails, keeps every track it could not see.
//
// The scan has three roles: the walk lists folders and names the files to read, a reader
// reads a file's tag and stream facts, and the writer stores what was read, tells the report
// and asks whether to stop. On one core one thread plays all three, file by file. Otherwise
// the walk and the readers (one per core) run on threads of their own and hand their work to
// the writer, the calling thread, through the ring below, which the writer takes in the walk's
// order: the store, the report and the count are those of a scan on one thread.
class Readers;

class Scan {
 public:
  Scan(ID3DB *db, ID3DB_SCAN_REPORT report, ID3DB_SCAN_STOP stop, void *user)
      : db_(db), report_(report), stop_(stop), user_(user), pseudo_(pseudo_devices()) {}

  int stored() const { return stored_; }
  bool stopped() const { return stopped_; }
  // The devices of the pseudo file systems, whose folders are not walked (see pseudo_devices).
  const std::set<dev_t> &pseudo() const { return pseudo_; }

  void tell(int event, const std::string &path);

  // Walks the tree with `readers` readers (1: all on this thread).
  void walk(const std::string &root, unsigned readers);

  // The writer's part for one file the walk named: `read` tells whether its tag and stream
  // could be read into `item`.
  void take_file(ID3DB_ITEM &item, bool read);
  // The writer's part for a file found unchanged since a complete scan read it (see kept): its
  // stored track, at `bid`, is kept as it is and counted and reported as stored.
  void keep_file(const char *path, uint32_t bid);

  // Lets the walk keep, unread, the files under `root` that cannot have changed since the
  // complete scans in `times` (see id3db_set_full_scan): takes the sizes of the tracks
  // stored under `root` from the index. Call before the walk.
  void allow_keeping(const std::string &root, const std::vector<ScanTime> &times);
  // Whether allow_keeping left tracks that the walk may keep unread.
  bool keeps_files() const { return !stored_sizes_.empty(); }
  // Whether the file at `path`, opened as `name` in the open folder `at`, is one to keep
  // unread: stat'ed, its size is its stored track's and its ctime before a complete scan's
  // start. The track's bid then goes to *bid. Safe on any thread during the walk.
  bool kept(const char *path, int at, const char *name, uint32_t *bid) const;
  // Whether nothing was left unread or unstored that a later scan would then take as read:
  // no file unreadable or not stored, no folder unlisted, the store's last writes synced.
  bool clean() const { return clean_; }

  // The writer's question before each thing it takes: whether the scan is to stop.
  bool should_stop();

  // The walk's part: lists `folder` (device and inode in `st`) and everything below it.
  // `parent` (may be -1) is the open folder that holds it under `name`.
  void enter(const std::string &folder, const struct stat &st, int parent = -1, const char *name = nullptr);

  // Tells the scan that no track was stored under its folder before the walk.
  void set_fresh(bool fresh) { fresh_ = fresh; }

  // Whether the database holds a track under `root`.
  bool holds_tracks_under(const std::string &root) const;

  // Drops the stored tracks under `root` whose files are gone (see the class comment).
  void sweep(const std::string &root);

  // Reports as stored the tracks whose records reached the file, and as not stored those the
  // store dropped; true when none was dropped.
  bool confirm();

 private:
  static bool folded_prefix(const std::string &prefix, const char *key);

  bool refreshed(uint32_t bid) const { return bid < refreshed_.size() && refreshed_[bid]; }

  bool listed(const std::string &folder) const;

  // Whether the track's file is seen gone: its folder, or a folder above it, was listed
  // completely and the listing did not hold the next name on its path. Tracks the scan stored
  // are never asked about; folders and files met but not stored are in met_.
  bool gone(const std::string &root, const char *path);

  // The walk's own question: the writer's, or on one thread the same.
  bool walk_should_stop();
  // A thing the walk met, told in its place among the files.
  void walk_tell(int event, const std::string &path);

  // Folders below this depth stay open while the walk is below them, so that their folders
  // are opened by name; deeper ones are closed before the walk goes down, so the depth of a
  // tree never costs more than this many descriptors.
  static constexpr int kHeldFolders = 16;

  // Lists the folder whole and closes it before going down (but for the folders kept open, see
  // kHeldFolders), so the depth of the tree never costs open descriptors; entries are then taken
  // in the listing's order.
  void list(const std::string &folder, int parent = -1, const char *name = nullptr);

  // A file to read and store, named by the walk.
  void add(const std::string &path);

  // The writer's step for a file read: replaces the stored track with the same path, or adds
  // a new one. False when the track could not be stored (its old track, if any, stays).
  bool put(ID3DB_ITEM &item);

  // Tracks written between two confirmations: the store gathers new records and writes them a
  // few dozen at once, and a track is reported stored only once it is in the file.
  static constexpr size_t kConfirmEvery = 64;

  ID3DB *db_;
  ID3DB_SCAN_REPORT report_;
  ID3DB_SCAN_STOP stop_;
  void *user_;
  std::set<dev_t> pseudo_;
  int stored_ = 0;
  bool stopped_ = false;
  bool fresh_ = false;  // no track was stored under the folder before the walk
  bool clean_ = true;   // see clean()
  // What allow_keeping gave: the latest start of a complete scan of the scan's folder or one
  // above it (0: none), those of folders below it, and the sizes of the tracks stored under it.
  int64_t kept_since_ = 0;
  std::vector<ScanTime> kept_below_;
  // The tracks stored under the scan's folder by a 64-bit hash of their path, in hash order:
  // 16 bytes a track. A file found here is kept only once the writer has seen that the track
  // under `bid` has the file's path (keep_file), so two paths of one hash cost a read, never a
  // wrong track.
  struct Stored {
    uint64_t hash;
    uint32_t size;  // UINT32_MAX: read the file (4 GiB or more, or a hash two tracks share)
    uint32_t bid;
  };
  std::vector<Stored> stored_sizes_;
  Readers *readers_ = nullptr;  // the readers and the walk's thread, when the scan has them
  FolderAt folder_at_;  // the folder of the files read on this thread (one reader)
  int depth_ = 0;       // of the folder being listed
  Listers::Place place_;  // of the folder being listed, when folders are listed ahead
  std::string file_path_;  // the path of the file the walk names
  // The walk's own: every folder entered, whatever path led to it; the folders listed
  // completely; and in those listings the folders and other entries that are no plain file,
  // and .mp3 files whose path is too long.
  std::set<std::pair<dev_t, ino_t>> visited_;
  // One table for both, as every folder listed but the scan's own was met in its parent's
  // listing: the value says whether the entry is a folder listed completely.
  std::unordered_map<std::string, bool> met_;
  // The writer's: .mp3 files met but not stored, which keep their tracks (added to met_ once
  // the walk is over). The files it stored are told by their bids.
  std::vector<std::string> failed_;
  std::vector<bool> refreshed_;  // by bid: stored by this scan
  uint32_t refreshed_count_ = 0;  // bids set in refreshed_
  bool have_folder_ = false;
  std::string last_folder_;
  bool last_folder_listed_ = false;
  std::vector<std::pair<uint32_t, std::string>> unconfirmed_;
  size_t unconfirmed_count_ = 0;
  std::vector<uint32_t> dropped_;
};

// The threads of a scan on several cores: the walk on one, the readers on one each, the writer
// on the calling thread. The walk fills the ring's slots in its order; a reader takes a run of
// them, reads their files and marks them read; the writer takes them in order once read. The
// ring holds a fixed number of slots, so memory stays flat whatever the tree: the walk waits
// for room, the readers for the walk, the writer for the readers.
class Readers {
 public:
  Readers(Scan &scan, unsigned readers) : scan_(scan), count_(readers) {}
  Readers(const Readers &) = delete;
  Readers &operator=(const Readers &) = delete;
  ~Readers() { finish(); }

  // Runs the scan's walk from `root` (device and inode in `st`) and the readers on their
  // threads, and the writer here, until the walk is over and everything it named was taken,
  // or the writer stops. An exception on the walk's thread comes out here.
  void run(const std::string &root, const struct stat &st);

  // ---- The walk's side ----

  bool quitting() const { return quit_.load(std::memory_order_relaxed); }

  // A file to read and store (its path fits a track's).
  void push_file(const std::string &path);
  // A thing the walk met, told in its place.
  void push_event(int event, const std::string &path);
  // Hands the filled slots to the readers (before the walk goes down into a folder).
  void publish();
  // The listings read ahead of the walk; null when the scan lists on the walk's thread alone.
  Listers *listers() { return listers_.get(); }

 private:
  struct Slot {
    int event = -1;      // -1: a file to read; otherwise the ID3DB_SCAN_EVENT the walk met
    bool read = false;   // the file's tag and stream were read into `item`
    bool keep = false;   // kept unread (Scan::kept), its track at item.bid
    bool ready = false;  // the writer may take it
    std::string path;    // an event's path
    ID3DB_ITEM item{};
  };

  // The ring's size, and the most slots one reader takes at a time.
  static constexpr uint64_t kSlots = 2048;
  static constexpr uint64_t kRun = 64;
  // How often the writer, waiting, asks whether to stop.
  static constexpr std::chrono::milliseconds kPoll{20};

  Slot &slot(uint64_t n) { return ring_[n % kSlots]; }

  // The next slot for the walk to fill, or null when the scan is ending. It is the walk's alone
  // until filled() counts it and a publication hands it on.
  Slot *next_slot();

  // Counts the slot next_slot gave as filled; a run of them goes to the readers.
  void filled();

  void publish_locked();

  void end_walk();

  void read_loop();

  // The writer: takes the slots in the walk's order as they are read.
  void write_loop();

  void stop();

  void finish();

  Scan &scan_;
  const unsigned count_;
  std::vector<Slot> ring_ = std::vector<Slot>(kSlots);
  std::thread walker_;
  std::vector<std::thread> readers_;
  std::unique_ptr<Listers> listers_;
  std::exception_ptr error_;

  std::mutex mutex_;
  std::condition_variable room_, work_, ready_;
  // Slot numbers, each counting from the scan's start: published by the walk, taken by a
  // reader, taken by the writer. Guarded by mutex_, as are the flags.
  uint64_t walked_ = 0, claimed_ = 0, consumed_ = 0;
  uint64_t room_wanted_ = 0;  // what consumed_ must reach for the waiting walk to go on
  bool walk_done_ = false, walk_waiting_ = false, writer_waiting_ = false;
  unsigned readers_waiting_ = 0;
  std::atomic<bool> quit_{false};
  // The walk's own: slots filled and not published yet, and what it last saw of the counters.
  uint64_t filled_ = 0, walked_seen_ = 0, consumed_seen_ = 0;
};

// Holds a store session for the length of a scan when the store allows it.
class Session {
 public:
  explicit Session(LEGO *store) : store_(store), held_(lego_begin_session(store) & 0xFF) {}
  ~Session() { end(); }
  // Ends the session; false when the store could not put everything on the disk.
  bool end() {
    if (!held_) return true;
    held_ = false;
    return lego_end_session(store_) & 0xFF;
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

 private:
  LEGO *store_;
  bool held_;
};

// The readers a scan of `db` runs: its own setting, else one per core, counting only the
// cores this process may run on (a process pinned to one core scans on one thread).
unsigned readers_of(const ID3DB *db);

}  // namespace id3db
