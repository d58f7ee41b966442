// Moving a track between its file, the caller's record and the database, and the folder scan.

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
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
// of it cannot be read; a missing tag or frame header is not a failure.
bool read_track(ID3DB_ITEM *item, uint16_t *genre) {
  IDEAL3_ID3V1 tag{};
  IDEAL3_MPEG_INFO info{};
  int tag_result = 0, info_result = 0;
  if (IDeal3_read_file(item->file, &tag, &tag_result, &info, &info_result, 0) != 0) return false;
  if (tag_result < 0 || info_result < 0) return false;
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

int id3db_synchronize(ID3DB *db, int mode, ID3DB_ITEM *item) {
  if (!item) return 0;
  if (!memchr(item->file, 0, sizeof item->file)) return 0;  // an unterminated path is no key
  uint16_t genre = 255;
  bool have_genre = false;

  if (mode & ID3DB_REMOVE) {
    if (!has_index(db)) return 0;
    const uint32_t bid = lookup(db, item->file);
    item->bid = static_cast<int32_t>(bid);
    if (bid && !(lego_delete(db->lego, bid) & 0xFF)) return 0;
  }
  if (mode & ID3DB_READ) {
    if (!read_track(item, &genre)) return 0;
    have_genre = true;
  } else if (mode & ID3DB_LOAD) {
    if (!has_index(db)) return 0;
    const uint32_t bid = lookup(db, item->file);
    if (!bid) return 0;
    id3db::CPtr<ID3DB_ITEM> stored(static_cast<ID3DB_ITEM *>(lego_read(db->lego, bid)));
    if (!stored) return 0;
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
    if (IDeal3_write_ID3v1(item->file, &tag, 1) < 0) return 0;
    item->synchronized = 255;
  }
  if (mode & ID3DB_STORE) {
    if (!has_index(db)) return 0;
    if (!store_track(db, item)) return 0;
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
class Scan {
 public:
  Scan(ID3DB *db, ID3DB_SCAN_REPORT report, ID3DB_SCAN_STOP stop, void *user)
      : db_(db), report_(report), stop_(stop), user_(user), pseudo_(pseudo_devices()) {}

  int stored() const { return stored_; }
  bool stopped() const { return stopped_; }

  void tell(int event, const std::string &path) {
    if (report_) report_(user_, event, path.c_str(), stored_);
  }

  void walk(const std::string &root) {
    struct stat st {};
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      tell(ID3DB_SCAN_FOLDER_UNREADABLE, root);
      return;
    }
    enter(root, st);
    // Everything written is put in the file, so that every track stored is told.
    lego_settle(db_->lego);
    confirm();
  }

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
        met_.insert(path);  // met all the same: its old record, if any, is not to be dropped
        tell(ID3DB_SCAN_STORE_FAILED, path);
      } else {
        if (bid >= refreshed_.size()) refreshed_.resize(std::max<size_t>(bid + 1, refreshed_.size() * 2), false);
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
      last_folder_listed_ = listed_.count(last_folder_ == "" ? std::string(1, WUT_SEPARATOR) : last_folder_) != 0;
    }
    if (last_folder_listed_) return !met_.count(path);
    std::string child = last_folder_;
    for (std::string folder = parent_of(child); !folder.empty(); child = folder, folder = parent_of(folder)) {
      if (listed_.count(folder)) return !met_.count(child);
      if (folder == root || folder.size() < root.size()) return false;
    }
    return false;
  }

  bool should_stop() {
    if (!stopped_ && stop_ && stop_(user_)) stopped_ = true;
    return stopped_;
  }

  void enter(const std::string &folder, const struct stat &st) {
    if (!visited_.emplace(st.st_dev, st.st_ino).second) {
      tell(ID3DB_SCAN_LOOP, folder);
      return;
    }
    if (on_pseudo_fs(pseudo_, folder, st)) {
      tell(ID3DB_SCAN_PSEUDO, folder);
      return;
    }
    list(folder);
  }

  struct Entry {
    std::string name;
    unsigned char type;
  };

  // Lists the folder whole and closes it before going down, so the depth of the tree never
  // costs open descriptors; entries are then taken in the listing's order.
  void list(const std::string &folder) {
    if (should_stop()) return;
    std::vector<Entry> entries;
    {
      DIR *dir = opendir(folder.c_str());
      if (!dir) {
        tell(ID3DB_SCAN_FOLDER_UNREADABLE, folder);
        return;
      }
      errno = 0;
      while (const dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) entries.push_back({e->d_name, e->d_type});
        errno = 0;
      }
      const bool complete = errno == 0;
      closedir(dir);
      if (!complete) {
        tell(ID3DB_SCAN_FOLDER_UNREADABLE, folder);
        return;
      }
    }
    listed_.insert(folder);
    for (const Entry &e : entries) {
      if (should_stop()) return;
      const std::string path = join(folder, e.name);
      const bool mp3 = is_mp3_name(e.name.c_str());
      if (e.type != DT_REG) met_.insert(path);  // folders, links, the unknown
      if (e.type == DT_REG) {  // the listing already tells a plain file: no stat needed
        if (mp3) add(path);
        continue;
      }
      // stat follows links, so a link to a folder is walked and a link to a file is read.
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) {
        if (mp3 && path.size() >= sizeof(ID3DB_ITEM::file))
          tell(ID3DB_SCAN_PATH_TOO_LONG, path);
        else if (mp3)
          tell(ID3DB_SCAN_NOT_REGULAR, path);  // a broken link, or gone since the listing
        else if (e.type == DT_DIR)
          tell(ID3DB_SCAN_FOLDER_UNREADABLE, path);
        continue;
      }
      if (S_ISDIR(st.st_mode))
        enter(path, st);
      else if (!mp3)
        continue;
      else if (!S_ISREG(st.st_mode))
        tell(ID3DB_SCAN_NOT_REGULAR, path);  // opening a fifo or a device could block
      else
        add(path);
    }
  }

  void add(const std::string &path) {
    if (!store(path)) met_.insert(path);  // met, though not stored: its track stays
  }

  bool store(const std::string &path) {
    if (path.size() >= sizeof(ID3DB_ITEM::file)) {
      tell(ID3DB_SCAN_PATH_TOO_LONG, path);
      return false;
    }
    ID3DB_ITEM item{};
    memcpy(item.file, path.c_str(), path.size() + 1);
    uint16_t genre = 0;
    if (!read_track(&item, &genre)) {
      tell(ID3DB_SCAN_UNREADABLE, path);
      return false;
    }
    if (!db_->index) {
      tell(ID3DB_SCAN_STORE_FAILED, path);
      return false;
    }
    // A folder that held no track before the walk holds none the walk has not stored itself,
    // and the walk meets each path once: there is no stored track to look up.
    LEGO_CURSOR cursor{nullptr, nullptr, 0};
    uint32_t bid = fresh_ ? 0 : lego_find(db_->index, &cursor, item.file, 0);
    if (bid && id3db_key_pending(static_cast<const LEGO_INDEX_NODE *>(cursor.node->data)->key)) {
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
      tell(ID3DB_SCAN_STORE_FAILED, path);
      return false;
    }
    // The entries' strings keep their room from one batch to the next.
    if (unconfirmed_count_ == unconfirmed_.size()) unconfirmed_.emplace_back();
    unconfirmed_[unconfirmed_count_].first = bid;
    unconfirmed_[unconfirmed_count_].second.assign(path);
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
  std::set<std::pair<dev_t, ino_t>> visited_;  // every folder entered, whatever path led to it
  std::unordered_set<std::string> listed_;  // folders listed completely
  // In those listings: folders and other entries that are no plain file, and .mp3 files the
  // scan met but could not store. The files it stored are told by their bids.
  std::unordered_set<std::string> met_;
  std::vector<bool> refreshed_;  // by bid: stored by this scan
  bool have_folder_ = false;
  std::string last_folder_;
  bool last_folder_listed_ = false;
  std::vector<std::pair<uint32_t, std::string>> unconfirmed_;
  size_t unconfirmed_count_ = 0;
  std::vector<uint32_t> dropped_;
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

}  // namespace

int id3db_scan_run(ID3DB *db, const char *folder, ID3DB_SCAN_REPORT report, ID3DB_SCAN_STOP stop, void *user,
                   int *stopped) {
  if (stopped) *stopped = 0;
  if (!db || !db->lego || !folder || !*folder) return 0;
  const std::string root = scan_root(folder);
  Scan scan(db, report, stop, user);
  Session session(db->lego);
  // With no track stored under the folder before the walk, every track under it afterwards is
  // one the walk stored: there is nothing to sweep.
  const bool had_tracks = scan.holds_tracks_under(root);
  scan.set_fresh(!had_tracks);
  scan.walk(root);
  if (scan.stopped()) {
    if (stopped) *stopped = -1;
  } else if (had_tracks) {
    scan.sweep(root);
  }
  if (!session.end()) scan.tell(ID3DB_SCAN_STORE_UNFINISHED, db->lego->path);
  return scan.stored();
}

int id3db_scan_report(ID3DB *db, const char *folder, ID3DB_SCAN_REPORT report, void *user) {
  return id3db_scan_run(db, folder, report, nullptr, user, nullptr);
}

int id3db_scan(ID3DB *db, const char *folder) { return id3db_scan_run(db, folder, nullptr, nullptr, nullptr, nullptr); }

int id3db_recursive_scan(ID3DB *db, const char *folder) {
  if (!db || !db->lego || !folder || !*folder) return 0;
  Scan scan(db, nullptr, nullptr, nullptr);
  Session session(db->lego);
  scan.walk(scan_root(folder));
  return scan.stored();
}

int id3db_holds_stream(const char *path) {
  if (!path) return 0;
  IDEAL3_MPEG_INFO info{};
  return IDeal3_read_MPEG_info(path, &info, 0) == 0 ? -1 : 0;
}
