// The scan's walk: folders listed once each, files named to the readers in the listing's order,
// what it meets told in its place.
#include "id3db_scan.h"

namespace id3db {

// Walks a folder tree depth first and passes each MP3 path on, either to reader threads or,
// without them, straight to the code that reads and stores it. enter() turns away folders already
// visited and kernel filesystems, list() goes through a folder's entries and calls enter() again
// for subfolders, and add() is where a file's path ends up. The recursion shares depth_, place_,
// visited_ and met_, so each step must leave depth_ and place_ as it found them. walk() settles
// and confirms the writes only after the traversal is over.
bool is_mp3_name(const char *name) {
  const size_t n = strlen(name);
  if (n < 4) return false;
  const char *s = name + n - 4;
  return s[0] == '.' && id3db::ascii_lower(s[1]) == 'm' && id3db::ascii_lower(s[2]) == 'p' &&
         s[3] == '3';
}

// An empty set also means that the mount table could not be opened; on_pseudo_fs() then asks about
// each folder instead.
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
    // A varying number of optional fields precedes the separator, so the type is found from the
    // dash and not by counting fields.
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

bool on_pseudo_fs(const std::set<dev_t> &devices, const std::string &folder, const struct stat &st) {
  if (devices.count(st.st_dev)) return true;
  // A set with anything in it is taken as the whole answer, which spares a statfs for each
  // ordinary folder.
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

// `name` must not point into `out`, which is overwritten before the name is appended.
void join_into(std::string &out, const std::string &folder, const char *name) {
  out.assign(folder);
  if (out.empty() || out.back() != WUT_SEPARATOR) out += WUT_SEPARATOR;
  out += name;
}

std::string join(const std::string &folder, const std::string &name) {
  std::string path;
  join_into(path, folder, name.c_str());
  return path;
}

// "/music//" becomes "/music", while "/" stays, as the loop never removes the last character.
std::string scan_root(const char *folder) {
  std::string root(folder);
  while (root.size() > 1 && root.back() == WUT_SEPARATOR) root.pop_back();
  return root;
}



void read_listing(const std::string &folder, int parent, const char *name, Listing &out, OpenDir *keep) {
  out = Listing{};
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
  // With a parent descriptor only `name` is resolved, not the whole path again; `folder` is used
  // when there is none.
  const int fd = parent >= 0 ? openat(parent, name, flags) : ::open(folder.c_str(), flags);
  if (fd < 0) return;
  // fdopendir takes over the descriptor only when it succeeds, so the failure branch still has to
  // close it.
  OpenDir dir(fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return;
  }
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent *e = readdir(dir.get())) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
      int status = 0;
      if (e->d_type != DT_REG) {
        struct stat st {};
        // Flags of 0 follow links, so a link to a folder is seen as a folder.
        if (fstatat(dirfd(dir.get()), e->d_name, &st, 0) == 0)
          out.stats.push_back(st);
        else
          status = errno ? errno : EIO;
      }
      // The offset is taken before the name is appended: after "a.mp3" and its terminator, the
      // next entry starts at 6.
      out.entries.push_back({static_cast<uint32_t>(out.names.size()), e->d_type, status});
      out.names.append(e->d_name, strlen(e->d_name) + 1);
    }
    errno = 0;
  }
  out.complete = errno == 0;
  if (out.complete && keep) *keep = std::move(dir);
}

void Scan::list(const std::string &folder, int parent, const char *name) {
  if (walk_should_stop()) return;
  Listing listing;
  OpenDir dir;
  // enter() has already raised depth_, so the root is listed at depth 1. From kHeldFolders down no
  // directory stays open, and subfolders are opened by full path.
  OpenDir *keep = depth_ < kHeldFolders ? &dir : nullptr;
  Listers *listers = readers_ ? readers_->listers() : nullptr;
  if (listers) {
    if (!listers->try_take(folder, place_, listing)) {
      // The listing is still to be read: what the walk named so far goes to the readers first.
      readers_->publish();
      listers->take(folder, place_, parent, name, listing, keep);
    }
  } else
    read_listing(folder, parent, name, listing, keep);
  if (!listing.complete) {
    walk_tell(ID3DB_SCAN_FOLDER_UNREADABLE, folder);
    return;
  }
  // A scan into a folder that held no track has nothing to sweep: what the sweep needs to
  // know of the listings is kept only when there is.
  const bool keep_met = !fresh_;
  // True marks a folder listed to its end. It replaces the false its parent's listing stored,
  // whereas the emplace calls never overwrite a true.
  if (keep_met) met_[folder] = true;
  // Advances only for entries that have a stat, as read_listing() stores none for plain files or
  // failures. For a file, a folder, a broken link and a folder, the two folders take stats 0 and
  // 1.
  size_t next_stat = 0;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const Listing::Entry &e = listing.entries[i];
    if (walk_should_stop()) return;
    const char *entry_name = listing.name(e);
    const bool mp3 = is_mp3_name(entry_name);
    if (e.type == DT_REG) {  // the listing already tells a plain file: no stat needed
      if (mp3) {
        join_into(file_path_, folder, entry_name);  // no allocation from file to file
        add(file_path_);
      }
      continue;
    }
    // A string of its own, since enter() recurses and the nested listings overwrite file_path_.
    const std::string path = join(folder, entry_name);
    if (keep_met) met_.emplace(path, false);  // folders, links, the unknown
    if (e.status != 0) {
      if (mp3 && path.size() >= sizeof(ID3DB_ITEM::file))
        walk_tell(ID3DB_SCAN_PATH_TOO_LONG, path);
      else if (mp3)
        walk_tell(ID3DB_SCAN_NOT_REGULAR, path);  // a broken link, or gone since the listing
      else if (e.type == DT_DIR)
        walk_tell(ID3DB_SCAN_FOLDER_UNREADABLE, path);
      continue;
    }
    const struct stat &st = listing.stats[next_stat++];
    // Tested before the name, so a folder called "x.mp3" is still walked.
    if (S_ISDIR(st.st_mode)) {
      if (listers) Listers::descend(place_, static_cast<uint32_t>(i));
      enter(path, st, dir ? dirfd(dir.get()) : -1, entry_name);
      if (listers) Listers::ascend(place_);
    } else if (!mp3)
      continue;
    else if (!S_ISREG(st.st_mode))
      walk_tell(ID3DB_SCAN_NOT_REGULAR, path);  // opening a fifo or a device could block
    else
      add(path);
  }
  folder_at_.close();
}

void Scan::walk(const std::string &root, unsigned readers) {
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    tell(ID3DB_SCAN_FOLDER_UNREADABLE, root);
    return;
  }
  if (readers > 1) {
    Readers threads(*this, readers);
    readers_ = &threads;
    // Declared after `threads` and so destroyed first: readers_ is null again before the threads
    // object goes, even if run() throws.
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
  // Must come before the loop over failed_, because confirm() can add paths to it.
  confirm();
  for (std::string &path : failed_) met_.emplace(std::move(path), false);
  failed_.clear();
}

void Scan::enter(const std::string &folder, const struct stat &st, int parent, const char *name) {
  // Device and inode identify the folder, so a second link to one already walked is reported as a
  // loop even when it is not an ancestor.
  const bool loop = !visited_.emplace(st.st_dev, st.st_ino).second;
  const bool pseudo = !loop && on_pseudo_fs(pseudo_, folder, st);
  if (loop || pseudo) {
    if (readers_ && readers_->listers()) readers_->listers()->forget(place_);
    walk_tell(loop ? ID3DB_SCAN_LOOP : ID3DB_SCAN_PSEUDO, folder);
    return;
  }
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
  // The terminator needs a byte too: the longest path accepted is one character shorter than the
  // field.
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
  uint32_t bid;
  // A kept file is not opened: its stored record is counted as refreshed by keep_file().
  if (kept(item.file, at, name, &bid)) {
    keep_file(item.file, bid);
    return;
  }
  // A failed read is passed on as well, since take_file() reports it and records the path in
  // failed_.
  const bool read = read_track(&item, &genre, at, name);
  take_file(item, read);
}

}  // namespace id3db
