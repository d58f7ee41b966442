// The folder scan as a whole (id3db_scan_run): its session, its threads, its result.
#include "id3db_scan.h"

namespace id3db {

unsigned readers_of(const ID3DB *db) {
  if (db->scan_readers > 0) return static_cast<unsigned>(db->scan_readers);
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    cores = cores ? std::min(cores, static_cast<unsigned>(CPU_COUNT(&allowed))) : static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, cores);
}

}  // namespace id3db

using namespace id3db;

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

void id3db_set_full_scan(ID3DB *db, int full) {
  if (db) db->scan_full = full ? 1 : 0;
}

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
    // The start of this scan, taken before anything is listed or read, and what earlier
    // complete scans let it keep unread.
    struct timespec start {};
    clock_gettime(CLOCK_REALTIME, &start);
    struct stat store {};
    const bool known = stat(lego_path(db->lego), &store) == 0;
    const std::string times_path = scan_times_path(lego_path(db->lego));
    std::vector<ScanTime> times;
    if (known) load_scan_times(times_path, store.st_dev, store.st_ino, start, times);
    if (had_tracks && !db->scan_full) scan->allow_keeping(root, times);
    scan->walk(root, readers_of(db));
    if (scan->stopped()) {
      if (stopped) *stopped = -1;
    } else if (had_tracks) {
      scan->sweep(root);
    }
    if (!session.end()) scan->tell(ID3DB_SCAN_STORE_UNFINISHED, lego_path(db->lego));
    if (known && !scan->stopped() && scan->clean()) {
      // This scan's start replaces the times kept for its folder and those below it.
      std::string prefix = root;
      if (prefix.back() != WUT_SEPARATOR) prefix += WUT_SEPARATOR;
      times.erase(std::remove_if(times.begin(), times.end(),
                                 [&](const ScanTime &t) {
                                   return t.root == root || t.root.compare(0, prefix.size(), prefix) == 0;
                                 }),
                  times.end());
      times.push_back(ScanTime{root, static_cast<int64_t>(start.tv_sec), static_cast<int32_t>(start.tv_nsec)});
      // A times file that cannot be written only costs the next scan its reads.
      save_scan_times(times_path, store.st_dev, store.st_ino, times);
    }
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

