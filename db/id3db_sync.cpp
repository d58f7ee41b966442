// Moving a track between its file, the caller's record and the database, and the folder scan.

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
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "id3db.h"
#include "id3db_internal.h"
#include "wut.h"

namespace {

// Copies a tag text (at most 30 characters) into a text field of the same size.
void copy_text(char (&to)[ID3DB_TEXT_SIZE], const char *from) {
  const size_t n = strnlen(from, ID3DB_TEXT_SIZE - 1);
  memcpy(to, from, n);
  to[n] = 0;
}

// The bid of the first stored track whose path equals `file` (letter case aside), or 0.
uint32_t lookup(ID3DB *db, const char *file) {
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  return lego_find(db->index, &cursor, file, 0);
}

// Reads the file's tag and stream facts into the track (the read step). Stores the tag's
// genre (0 without a tag) in *genre. False when the file cannot be opened or either part
// of it cannot be read; a missing tag or frame header is not a failure. The file is opened as
// `name` in the open folder `folder` when given (see FolderAt), else by its path.
bool read_track(ID3DB_ITEM *item, uint16_t *genre, int folder = AT_FDCWD, const char *name = nullptr,
                int *code = nullptr) {
  IDEAL3_ID3V1 tag{};
  IDEAL3_MPEG_INFO info{};
  int tag_result = 0, info_result = 0;
  const int opened = IDeal3_read_file_at(folder, name ? name : item->file, &tag, &tag_result, &info, &info_result, 0);
  if (opened != 0) {
    if (code) *code = opened;
    return false;
  }
  if (tag_result < 0 || info_result < 0) {
    if (code) *code = tag_result < 0 ? tag_result : info_result;
    return false;
  }
  if (tag_result != 0) tag = IDEAL3_ID3V1{};
  if (info_result != 0) info = IDEAL3_MPEG_INFO{};
  copy_text(item->title, tag.title);
  copy_text(item->artist, tag.artist);
  copy_text(item->album, tag.album);
  copy_text(item->comment, tag.comment);
  item->track = tag.track;
  item->year = tag.year;
  item->vbr = info.vbr ? 255 : 0;
  item->length = info.length;
  item->bitrate = info.bitrate;
  item->header = info.header;
  item->size = info.size;
  item->synchronized = 255;
  *genre = tag.genre;
  return true;
}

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

// The store step: replaces the stored track with the same path, or adds a new one.
bool store_track(ID3DB *db, ID3DB_ITEM *item) {
  uint32_t bid = lookup(db, item->file);
  item->bid = static_cast<int32_t>(bid);
  if (!(lego_write(db->lego, &bid, item) & 0xFF)) return false;
  item->bid = static_cast<int32_t>(bid);
  return true;
}

bool has_index(const ID3DB *db) { return db && db->lego && db->index; }

}  // namespace

namespace {

// The step of id3db_synchronize that failed, kept in the handle for id3db_last_failure.
int failed(ID3DB *db, int step, int code, int error) {
  if (db) db->failure = ID3DB_FAILURE{step, code, error};
  return 0;
}

// A failure of the store at `step`: a sync's when the store says the change is in the file.
int store_failed(ID3DB *db, int step) {
  const int error = lego_error(db->lego);
  return failed(db, lego_failed_step(db->lego) == LEGO_STEP_SYNC ? ID3DB_STEP_SYNC : step, 0, error);
}

}  // namespace

int id3db_synchronize(ID3DB *db, int mode, ID3DB_ITEM *item) {
  if (db) db->failure = ID3DB_FAILURE{ID3DB_STEP_NONE, 0, 0};
  if (!item) return failed(db, ID3DB_STEP_PATH, 0, EINVAL);
  // An unterminated path is no key.
  if (!memchr(item->file, 0, sizeof item->file)) return failed(db, ID3DB_STEP_PATH, 0, ENAMETOOLONG);
  uint16_t genre = 255;
  bool have_genre = false;

  if (mode & ID3DB_REMOVE) {
    if (!has_index(db)) return failed(db, ID3DB_STEP_PATH, 0, 0);
    const uint32_t bid = lookup(db, item->file);
    item->bid = static_cast<int32_t>(bid);
    if (bid && !(lego_delete(db->lego, bid) & 0xFF)) return store_failed(db, ID3DB_STEP_REMOVE);
  }
  if (mode & ID3DB_READ) {
    int code = 0;
    errno = 0;
    if (!read_track(item, &genre, AT_FDCWD, nullptr, &code)) return failed(db, ID3DB_STEP_READ, code, errno);
    have_genre = true;
  } else if (mode & ID3DB_LOAD) {
    if (!has_index(db)) return failed(db, ID3DB_STEP_PATH, 0, 0);
    const uint32_t bid = lookup(db, item->file);
    if (!bid) return failed(db, ID3DB_STEP_LOAD, 0, 0);
    id3db::CPtr<ID3DB_ITEM> stored(static_cast<ID3DB_ITEM *>(lego_read(db->lego, bid)));
    if (!stored) return failed(db, ID3DB_STEP_LOAD, 0, lego_error(db->lego));
    *item = *stored;
    item->bid = static_cast<int32_t>(bid);
  }
  if (mode & ID3DB_WRITE) {
    IDEAL3_ID3V1 tag{};
    memcpy(tag.title, item->title, sizeof tag.title);
    memcpy(tag.artist, item->artist, sizeof tag.artist);
    memcpy(tag.album, item->album, sizeof tag.album);
    memcpy(tag.comment, item->comment, sizeof tag.comment);
    tag.title[30] = tag.artist[30] = tag.album[30] = tag.comment[30] = 0;
    tag.year = item->year;
    tag.track = item->track;
    if (!have_genre) {
      // The record keeps no genre: keep the one in the file's tag, or "none" without a tag.
      IDEAL3_ID3V1 current{};
      genre = IDeal3_read_ID3v1(item->file, &current) == 0 ? current.genre : 255;
    }
    tag.genre = genre;
    errno = 0;
    const int written = IDeal3_write_ID3v1(item->file, &tag, 1);
    if (written < 0) return failed(db, ID3DB_STEP_WRITE, written, errno);
    item->synchronized = 255;
  }
  if (mode & ID3DB_STORE) {
    if (!has_index(db)) return failed(db, ID3DB_STEP_PATH, 0, 0);
    if (!store_track(db, item)) return store_failed(db, ID3DB_STEP_STORE);
  }
  return -1;
}

const char *id3db_scan_event_text(int event) {
  switch (event) {
    case ID3DB_SCAN_STORED: return "stored";
    case ID3DB_SCAN_UNREADABLE: return "cannot read tag or stream";
    case ID3DB_SCAN_PATH_TOO_LONG: return "path longer than 260 characters";
    case ID3DB_SCAN_STORE_FAILED: return "cannot write to the database";
    case ID3DB_SCAN_NOT_REGULAR: return "not a regular file";
    case ID3DB_SCAN_FOLDER_UNREADABLE: return "cannot list folder; its tracks are kept";
    case ID3DB_SCAN_LOOP: return "folder already walked through another path";
    case ID3DB_SCAN_REMOVE_FAILED: return "cannot remove from the database";
    case ID3DB_SCAN_STORE_UNFINISHED: return "cannot finish writing the database: recent tracks may be missing";
    case ID3DB_SCAN_DROPPED: return "file gone: track dropped";
    case ID3DB_SCAN_PSEUDO: return "system folder, not walked";
    case ID3DB_SCAN_FAILED: return "the scan could not go on (out of memory or threads); what it stored is kept";
    default: return "unknown";
  }
}

namespace {

bool is_mp3_name(const char *name) {
  const size_t n = strlen(name);
  if (n < 4) return false;
  const char *s = name + n - 4;
  return s[0] == '.' && id3db::ascii_lower(s[1]) == 'm' && id3db::ascii_lower(s[2]) == 'p' &&
         s[3] == '3';
}

// The devices of the mounted pseudo file systems (proc, sysfs, devtmpfs, cgroup...), whose
// folders a scan never enters: they are no music, some never end, and some block when read.
std::set<dev_t> pseudo_devices() {
  static const char *const kinds[] = {"proc",   "sysfs",   "devtmpfs", "devpts",     "cgroup",  "cgroup2",
                                      "debugfs", "tracefs", "securityfs", "pstore",   "bpf",     "configfs",
                                      "fusectl", "efivarfs", "binfmt_misc", "mqueue", "autofs",  "hugetlbfs",
                                      "rpc_pipefs", "nsfs"};
  std::set<dev_t> devices;
  FILE *mounts = fopen("/proc/self/mountinfo", "re");
  if (!mounts) return devices;
  char *line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, mounts) > 0) {
    // "36 35 98:0 /root /mount options - fstype source options"
    unsigned major = 0, minor = 0;
    if (sscanf(line, "%*s %*s %u:%u", &major, &minor) != 2) continue;
    const char *dash = strstr(line, " - ");
    if (!dash) continue;
    char type[64] = {};
    if (sscanf(dash + 3, "%63s", type) != 1) continue;
    for (const char *kind : kinds)
      if (!strcmp(type, kind)) devices.insert(makedev(major, minor));
  }
  free(line);
  fclose(mounts);
  return devices;
}

// Whether a folder lies on a pseudo file system, by its device or, where the mount table
// cannot be read, by the kind of its file system.
bool on_pseudo_fs(const std::set<dev_t> &devices, const std::string &folder, const struct stat &st) {
  if (devices.count(st.st_dev)) return true;
  if (!devices.empty()) return false;
  struct statfs fs {};
  if (statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x1cd1:      // devpts
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
      return true;
    default:
      return false;
  }
}

std::string parent_of(const std::string &path) {
  const size_t slash = path.rfind(WUT_SEPARATOR);
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string(1, WUT_SEPARATOR);
  return path.substr(0, slash);
}

std::string join(const std::string &folder, const std::string &name) {
  return !folder.empty() && folder.back() == WUT_SEPARATOR ? folder + name : folder + WUT_SEPARATOR + name;
}

// The folder path of a scan as its tracks' paths begin: no trailing separator but for the root.
std::string scan_root(const char *folder) {
  std::string root(folder);
  while (root.size() > 1 && root.back() == WUT_SEPARATOR) root.pop_back();
  return root;
}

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

  void tell(int event, const std::string &path) {
    if (report_) report_(user_, event, path.c_str(), stored_);
  }

  // Walks the tree with `readers` readers (1: all on this thread).
  void walk(const std::string &root, unsigned readers);

  // The writer's part for one file the walk named: `read` tells whether its tag and stream
  // could be read into `item`.
  void take_file(ID3DB_ITEM &item, bool read) {
    if (!read) {
      tell(ID3DB_SCAN_UNREADABLE, item.file);
      failed_.emplace_back(item.file);
      return;
    }
    if (!put(item)) failed_.emplace_back(item.file);
  }

  // The writer's question before each thing it takes: whether the scan is to stop.
  bool should_stop() {
    if (!stopped_ && stop_ && stop_(user_)) stopped_ = true;
    return stopped_;
  }

  // The walk's part: lists `folder` (device and inode in `st`) and everything below it.
  // `parent` (may be -1) is the open folder that holds it under `name`.
  void enter(const std::string &folder, const struct stat &st, int parent = -1, const char *name = nullptr);

  // Tells the scan that no track was stored under its folder before the walk.
  void set_fresh(bool fresh) { fresh_ = fresh; }

  // Whether the database holds a track under `root`.
  bool holds_tracks_under(const std::string &root) const {
    if (!db_->index) return false;
    std::string prefix = root;
    if (prefix.back() != WUT_SEPARATOR) prefix += WUT_SEPARATOR;
    LEGO_CURSOR cursor{nullptr, nullptr, 0};
    for (uint32_t bid = lego_find_at_least(db_->index, &cursor, prefix.c_str()); bid;
         bid = lego_match_index(db_->index, &cursor, nullptr, nullptr, LEGO_NEXT)) {
      const char *key = static_cast<const char *>(cursor.key);
      if (id3db_match_file(const_cast<char *>(prefix.c_str()), key) == 0) return true;
      if (!folded_prefix(prefix, key)) return false;  // past the run of keys under the folder
    }
    return false;
  }

  // Drops the stored tracks under `root` whose files are gone (see the class comment).
  void sweep(const std::string &root) {
    if (!db_->index) return;
    // When the scan stored every track the database holds, none can be gone (nor stored twice).
    if (refreshed_count_ == lego_index_entries(db_->index)) return;
    std::string prefix = root;
    if (prefix.back() != WUT_SEPARATOR) prefix += WUT_SEPARATOR;
    std::vector<std::pair<uint32_t, std::string>> doomed;
    LEGO_CURSOR cursor{nullptr, nullptr, 0};
    const char *previous = "";  // keys stay in place while the walk reads them
    // The tracks under the folder are one run of neighbouring keys, letter case aside; among
    // them, those whose bytes begin with the folder's.
    for (uint32_t bid = lego_find_at_least(db_->index, &cursor, prefix.c_str()); bid;
         bid = lego_match_index(db_->index, &cursor, nullptr, nullptr, LEGO_NEXT)) {
      const char *key = static_cast<const char *>(cursor.key);
      if (id3db_match_file(const_cast<char *>(prefix.c_str()), key) != 0) {
        if (!folded_prefix(prefix, key)) break;
        continue;  // the same folder name in other letters: another folder
      }
      // A path stored twice (by an older build) keeps only the record the scan refreshed,
      // which lookups find first.
      const bool twice = !strcmp(previous, key);
      previous = key;
      if (twice || (!refreshed(bid) && gone(root, key))) doomed.emplace_back(bid, key);
    }
    for (const auto &track : doomed) {
      if (lego_delete(db_->lego, track.first) & 0xFF)
        tell(ID3DB_SCAN_DROPPED, track.second);
      else
        tell(ID3DB_SCAN_REMOVE_FAILED, track.second);
    }
  }

  // Reports as stored the tracks whose records reached the file, and as not stored those the
  // store dropped; true when none was dropped.
  bool confirm() {
    dropped_.clear();
    lego_flush(
        db_->lego, [](void *self, uint32_t bid) { static_cast<Scan *>(self)->dropped_.push_back(bid); }, this);
    size_t waiting = 0;
    for (size_t i = 0; i < unconfirmed_count_; ++i) {
      const uint32_t bid = unconfirmed_[i].first;
      const std::string &path = unconfirmed_[i].second;
      if (lego_pending(db_->lego, bid) & 0xFF) {
        // Not in the file yet: told at a later confirmation.
        std::swap(unconfirmed_[waiting++], unconfirmed_[i]);
        continue;
      }
      if (std::find(dropped_.begin(), dropped_.end(), bid) != dropped_.end()) {
        failed_.push_back(path);  // met all the same: its old record, if any, is not to be dropped
        tell(ID3DB_SCAN_STORE_FAILED, path);
      } else {
        if (bid >= refreshed_.size()) refreshed_.resize(std::max<size_t>(bid + 1, refreshed_.size() * 2), false);
        if (!refreshed_[bid]) ++refreshed_count_;
        refreshed_[bid] = true;
        ++stored_;
        tell(ID3DB_SCAN_STORED, path);
      }
    }
    unconfirmed_count_ = waiting;
    return dropped_.empty();
  }

 private:
  static bool folded_prefix(const std::string &prefix, const char *key) {
    for (size_t i = 0; i < prefix.size(); ++i)
      if (id3db::ascii_lower(static_cast<unsigned char>(prefix[i])) != id3db::ascii_lower(static_cast<unsigned char>(key[i])))
        return false;
    return true;
  }

  bool refreshed(uint32_t bid) const { return bid < refreshed_.size() && refreshed_[bid]; }

  bool listed(const std::string &folder) const {
    const auto it = met_.find(folder);
    return it != met_.end() && it->second;
  }

  // Whether the track's file is seen gone: its folder, or a folder above it, was listed
  // completely and the listing did not hold the next name on its path. Tracks the scan stored
  // are never asked about; folders and files met but not stored are in met_.
  bool gone(const std::string &root, const char *path) {
    const char *slash = strrchr(path, WUT_SEPARATOR);
    if (!slash) return false;
    // Neighbouring keys mostly share their folder: its answer is kept for the next.
    if (!have_folder_ || size_t(slash - path) != last_folder_.size() ||
        strncmp(path, last_folder_.data(), last_folder_.size()) != 0) {
      have_folder_ = true;
      last_folder_.assign(path, size_t(slash - path));
      last_folder_listed_ = listed(last_folder_ == "" ? std::string(1, WUT_SEPARATOR) : last_folder_);
    }
    if (last_folder_listed_) return !met_.count(path);
    std::string child = last_folder_;
    for (std::string folder = parent_of(child); !folder.empty(); child = folder, folder = parent_of(folder)) {
      if (listed(folder)) return !met_.count(child);
      if (folder == root || folder.size() < root.size()) return false;
    }
    return false;
  }

  // The walk's own question: the writer's, or on one thread the same.
  bool walk_should_stop();
  // A thing the walk met, told in its place among the files.
  void walk_tell(int event, const std::string &path);

  struct Entry {
    std::string name;
    unsigned char type;
    int status;  // for entries that are no plain file: 0 stat'ed (in the next of `stats`), else errno
  };

  // Lists the folder whole and closes it before going down, so the depth of the tree never
  // costs open descriptors; entries are then taken in the listing's order. Entries that are no
  // plain file are stat'ed from the open folder, which spares a lookup of the whole path.
  struct CloseDir {
    void operator()(DIR *dir) const { closedir(dir); }
  };

  // Opens `folder` for listing: as `name` in the open folder `parent` when given, which looks
  // up one name instead of the whole path.
  static std::unique_ptr<DIR, CloseDir> open_folder(const std::string &folder, int parent, const char *name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    const int fd = parent >= 0 ? openat(parent, name, flags) : ::open(folder.c_str(), flags);
    if (fd < 0) return nullptr;
    DIR *dir = fdopendir(fd);
    if (!dir) ::close(fd);
    return std::unique_ptr<DIR, CloseDir>(dir);
  }

  // Folders below this depth stay open while the walk is below them, so that their folders
  // are opened by name; deeper ones are closed before the walk goes down, so the depth of a
  // tree never costs more than this many descriptors.
  static constexpr int kHeldFolders = 16;

  void list(const std::string &folder, int parent = -1, const char *name = nullptr) {
    if (walk_should_stop()) return;
    std::vector<Entry> entries;
    std::vector<struct stat> stats;
    std::unique_ptr<DIR, CloseDir> dir = open_folder(folder, parent, name);
    if (!dir) {
      walk_tell(ID3DB_SCAN_FOLDER_UNREADABLE, folder);
      return;
    }
    {
      errno = 0;
      while (const dirent *e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
          int status = 0;
          if (e->d_type != DT_REG) {
            // stat follows links, so a link to a folder is walked and a link to a file is read.
            struct stat st {};
            if (fstatat(dirfd(dir.get()), e->d_name, &st, 0) == 0)
              stats.push_back(st);
            else
              status = errno ? errno : EIO;
          }
          entries.push_back({e->d_name, e->d_type, status});
        }
        errno = 0;
      }
      const bool complete = errno == 0;
      if (!complete || depth_ >= kHeldFolders) dir.reset();
      if (!complete) {
        walk_tell(ID3DB_SCAN_FOLDER_UNREADABLE, folder);
        return;
      }
    }
    // A scan into a folder that held no track has nothing to sweep: what the sweep needs to
    // know of the listings is kept only when there is.
    const bool keep = !fresh_;
    if (keep) met_[folder] = true;
    size_t next_stat = 0;
    for (const Entry &e : entries) {
      if (walk_should_stop()) return;
      const bool mp3 = is_mp3_name(e.name.c_str());
      if (e.type == DT_REG) {  // the listing already tells a plain file: no stat needed
        if (mp3) add(join(folder, e.name));
        continue;
      }
      const std::string path = join(folder, e.name);
      if (keep) met_.emplace(path, false);  // folders, links, the unknown
      if (e.status != 0) {
        if (mp3 && path.size() >= sizeof(ID3DB_ITEM::file))
          walk_tell(ID3DB_SCAN_PATH_TOO_LONG, path);
        else if (mp3)
          walk_tell(ID3DB_SCAN_NOT_REGULAR, path);  // a broken link, or gone since the listing
        else if (e.type == DT_DIR)
          walk_tell(ID3DB_SCAN_FOLDER_UNREADABLE, path);
        continue;
      }
      const struct stat &st = stats[next_stat++];
      if (S_ISDIR(st.st_mode))
        enter(path, st, dir ? dirfd(dir.get()) : -1, e.name.c_str());
      else if (!mp3)
        continue;
      else if (!S_ISREG(st.st_mode))
        walk_tell(ID3DB_SCAN_NOT_REGULAR, path);  // opening a fifo or a device could block
      else
        add(path);
    }
    folder_at_.close();
  }

  // A file to read and store, named by the walk.
  void add(const std::string &path);

  // The writer's step for a file read: replaces the stored track with the same path, or adds
  // a new one. False when the track could not be stored (its old track, if any, stays).
  bool put(ID3DB_ITEM &item) {
    if (!db_->index) {
      tell(ID3DB_SCAN_STORE_FAILED, item.file);
      return false;
    }
    // A folder that held no track before the walk holds none the walk has not stored itself,
    // and the walk meets each path once: there is no stored track to look up.
    LEGO_CURSOR cursor{nullptr, nullptr, 0};
    uint32_t bid = fresh_ ? 0 : lego_find(db_->index, &cursor, item.file, 0);
    if (bid && id3db_key_pending(cursor.key)) {
      // Edits not yet written into the file survive: the stored tag stays, pending; only
      // the stream facts are the file's.
      id3db::CPtr<ID3DB_ITEM> stored(static_cast<ID3DB_ITEM *>(lego_read(db_->lego, bid)));
      if (stored) {
        ID3DB_ITEM kept = *stored;
        kept.vbr = item.vbr;
        kept.length = item.length;
        kept.bitrate = item.bitrate;
        kept.header = item.header;
        kept.size = item.size;
        item = kept;
      }
    }
    item.bid = static_cast<int32_t>(bid);
    if (!(lego_write(db_->lego, &bid, &item) & 0xFF)) {
      tell(ID3DB_SCAN_STORE_FAILED, item.file);
      return false;
    }
    // The entries' strings keep their room from one batch to the next.
    if (unconfirmed_count_ == unconfirmed_.size()) unconfirmed_.emplace_back();
    unconfirmed_[unconfirmed_count_].first = bid;
    unconfirmed_[unconfirmed_count_].second.assign(item.file);
    if (++unconfirmed_count_ % kConfirmEvery == 0) confirm();
    return true;
  }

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
  Readers *readers_ = nullptr;  // the readers and the walk's thread, when the scan has them
  FolderAt folder_at_;  // the folder of the files read on this thread (one reader)
  int depth_ = 0;       // of the folder being listed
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
  void run(const std::string &root, const struct stat &st) {
    walker_ = std::thread([this, root, st] {
      pthread_setname_np(pthread_self(), "scan walk");
      try {
        scan_.enter(root, st);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
        quit_ = true;
      }
      end_walk();
    });
    for (unsigned i = 0; i < count_; ++i)
      readers_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "scan read");
        read_loop();
      });
    write_loop();
    finish();
    if (error_) std::rethrow_exception(error_);
  }

  // ---- The walk's side ----

  bool quitting() const { return quit_.load(std::memory_order_relaxed); }

  // A file to read and store (its path fits a track's).
  void push_file(const std::string &path) {
    Slot *slot = next_slot();
    if (!slot) return;
    slot->event = -1;
    slot->item = ID3DB_ITEM{};
    memcpy(slot->item.file, path.c_str(), path.size() + 1);
    filled();
  }
  // A thing the walk met, told in its place.
  void push_event(int event, const std::string &path) {
    Slot *slot = next_slot();
    if (!slot) return;
    slot->event = event;
    slot->path = path;
    filled();
  }
  // Hands the filled slots to the readers (before the walk goes down into a folder).
  void publish() {
    if (filled_ == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    publish_locked();
  }

 private:
  struct Slot {
    int event = -1;      // -1: a file to read; otherwise the ID3DB_SCAN_EVENT the walk met
    bool read = false;   // the file's tag and stream were read into `item`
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
  Slot *next_slot() {
    const uint64_t n = walked_seen_ + filled_;
    if (n - consumed_seen_ >= kSlots) {
      std::unique_lock<std::mutex> lock(mutex_);
      publish_locked();
      // Woken once a quarter of the ring is free, not for every slot.
      room_wanted_ = n - kSlots + 1 + kSlots / 4;
      walk_waiting_ = true;
      room_.wait(lock, [&] { return quit_ || consumed_ >= room_wanted_; });
      walk_waiting_ = false;
      consumed_seen_ = consumed_;
      if (quit_) return nullptr;
    }
    Slot *s = &slot(n);
    s->ready = false;
    s->read = false;
    return s;
  }

  // Counts the slot next_slot gave as filled; a run of them goes to the readers.
  void filled() {
    if (++filled_ >= kRun) publish();
  }

  void publish_locked() {
    walked_ += filled_;
    walked_seen_ = walked_;
    filled_ = 0;
    consumed_seen_ = consumed_;
    if (readers_waiting_) work_.notify_all();
  }

  void end_walk() {
    std::lock_guard<std::mutex> lock(mutex_);
    publish_locked();
    walk_done_ = true;
    work_.notify_all();
    ready_.notify_all();
  }

  void read_loop() {
    for (;;) {
      uint64_t first, end;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++readers_waiting_;
        work_.wait(lock, [&] { return quit_ || claimed_ < walked_ || walk_done_; });
        --readers_waiting_;
        if (quit_ || claimed_ == walked_) return;  // stopped, or the walk is over and all taken
        first = claimed_;
        end = std::min(walked_, first + kRun);
        claimed_ = end;
      }
      FolderAt folder;
      for (uint64_t n = first; n < end; ++n) {
        Slot &s = slot(n);
        if (s.event >= 0 || quitting()) continue;
        uint16_t genre = 0;
        const char *name;
        const int at = folder.resolve(s.item.file, &name);
        s.read = read_track(&s.item, &genre, at, name);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      for (uint64_t n = first; n < end; ++n) slot(n).ready = true;
      if (writer_waiting_ && first == consumed_) ready_.notify_one();
    }
  }

  // The writer: takes the slots in the walk's order as they are read.
  void write_loop() {
    for (;;) {
      uint64_t first, end;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
          first = consumed_;
          end = first;
          while (end < walked_ && end - first < kSlots / 4 && slot(end).ready) ++end;
          if (end > first || quit_ || (walk_done_ && first == walked_)) break;
          writer_waiting_ = true;
          const bool woken = ready_.wait_for(lock, kPoll, [&] {
            return quit_ || (consumed_ < walked_ && slot(consumed_).ready) || (walk_done_ && consumed_ == walked_);
          });
          writer_waiting_ = false;
          if (!woken) {
            // The stop question is the writer's: asked without the lock, as often as it waits.
            lock.unlock();
            const bool stop = scan_.should_stop();
            lock.lock();
            if (stop) quit_ = true;
          }
        }
        if (quit_ || end == first) break;
      }
      for (uint64_t n = first; n < end; ++n) {
        if (scan_.should_stop()) {
          stop();
          return;
        }
        Slot &s = slot(n);
        if (s.event >= 0)
          scan_.tell(s.event, s.path);
        else
          scan_.take_file(s.item, s.read);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      consumed_ = end;
      if (walk_waiting_ && consumed_ >= room_wanted_) room_.notify_one();
    }
    stop();
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    room_.notify_all();
    work_.notify_all();
  }

  void finish() {
    stop();
    if (walker_.joinable()) walker_.join();
    for (std::thread &t : readers_)
      if (t.joinable()) t.join();
    readers_.clear();
  }

  Scan &scan_;
  const unsigned count_;
  std::vector<Slot> ring_ = std::vector<Slot>(kSlots);
  std::thread walker_;
  std::vector<std::thread> readers_;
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

void Scan::walk(const std::string &root, unsigned readers) {
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    tell(ID3DB_SCAN_FOLDER_UNREADABLE, root);
    return;
  }
  if (readers > 1) {
    Readers threads(*this, readers);
    readers_ = &threads;
    struct Reset {
      Readers *&r;
      ~Reset() { r = nullptr; }
    } reset{readers_};
    threads.run(root, st);
  } else {
    enter(root, st);
  }
  // Everything written is put in the file, so that every track stored is told.
  lego_settle(db_->lego);
  confirm();
  for (std::string &path : failed_) met_.emplace(std::move(path), false);
  failed_.clear();
}

void Scan::enter(const std::string &folder, const struct stat &st, int parent, const char *name) {
  if (!visited_.emplace(st.st_dev, st.st_ino).second) {
    walk_tell(ID3DB_SCAN_LOOP, folder);
    return;
  }
  if (on_pseudo_fs(pseudo_, folder, st)) {
    walk_tell(ID3DB_SCAN_PSEUDO, folder);
    return;
  }
  // What the walk named so far goes to the readers before it lists another folder.
  if (readers_) readers_->publish();
  ++depth_;
  list(folder, parent, name);
  --depth_;
}

bool Scan::walk_should_stop() { return readers_ ? readers_->quitting() : should_stop(); }

void Scan::walk_tell(int event, const std::string &path) {
  if (readers_)
    readers_->push_event(event, path);
  else
    tell(event, path);
}

void Scan::add(const std::string &path) {
  if (path.size() >= sizeof(ID3DB_ITEM::file)) {
    if (!fresh_) met_.emplace(path, false);  // met, though not stored: its track stays
    walk_tell(ID3DB_SCAN_PATH_TOO_LONG, path);
    return;
  }
  if (readers_) {
    readers_->push_file(path);
    return;
  }
  ID3DB_ITEM item{};
  memcpy(item.file, path.c_str(), path.size() + 1);
  uint16_t genre = 0;
  const char *name;
  const int at = folder_at_.resolve(item.file, &name);
  const bool read = read_track(&item, &genre, at, name);
  take_file(item, read);
}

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
unsigned readers_of(const ID3DB *db) {
  if (db->scan_readers > 0) return static_cast<unsigned>(db->scan_readers);
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    cores = cores ? std::min(cores, static_cast<unsigned>(CPU_COUNT(&allowed))) : static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, cores);
}

}  // namespace

void id3db_set_scan_readers(ID3DB *db, int readers) {
  if (db) db->scan_readers = std::max(0, std::min(readers, 64));
}

int id3db_scan_run(ID3DB *db, const char *folder, ID3DB_SCAN_REPORT report, ID3DB_SCAN_STOP stop, void *user,
                   int *stopped) {
  if (stopped) *stopped = 0;
  if (!db || !db->lego || !folder || !*folder) return 0;
  std::unique_ptr<Scan> scan;
  // No exception leaves here: one that ends the walk (memory, or a thread that cannot be
  // started) ends the scan as a failure told through the report, keeping what was stored and
  // dropping nothing.
  try {
    const std::string root = scan_root(folder);
    scan = std::make_unique<Scan>(db, report, stop, user);
    Session session(db->lego);
    // With no track stored under the folder before the walk, every track under it afterwards
    // is one the walk stored: there is nothing to sweep.
    const bool had_tracks = scan->holds_tracks_under(root);
    scan->set_fresh(!had_tracks);
    scan->walk(root, readers_of(db));
    if (scan->stopped()) {
      if (stopped) *stopped = -1;
    } else if (had_tracks) {
      scan->sweep(root);
    }
    if (!session.end()) scan->tell(ID3DB_SCAN_STORE_UNFINISHED, lego_path(db->lego));
    return scan->stored();
  } catch (...) {
    const int stored = scan ? scan->stored() : 0;
    if (report) report(user, ID3DB_SCAN_FAILED, folder, stored);
    return stored;
  }
}

int id3db_scan_report(ID3DB *db, const char *folder, ID3DB_SCAN_REPORT report, void *user) {
  return id3db_scan_run(db, folder, report, nullptr, user, nullptr);
}

int id3db_scan(ID3DB *db, const char *folder) { return id3db_scan_run(db, folder, nullptr, nullptr, nullptr, nullptr); }

int id3db_recursive_scan(ID3DB *db, const char *folder) {
  if (!db || !db->lego || !folder || !*folder) return 0;
  std::unique_ptr<Scan> scan;
  try {
    scan = std::make_unique<Scan>(db, nullptr, nullptr, nullptr);
    Session session(db->lego);
    scan->walk(scan_root(folder), readers_of(db));
    return scan->stored();
  } catch (...) {
    return scan ? scan->stored() : 0;
  }
}

int id3db_holds_stream(const char *path) {
  if (!path) return 0;
  IDEAL3_MPEG_INFO info{};
  return IDeal3_read_MPEG_info(path, &info, 0) == 0 ? -1 : 0;
}
