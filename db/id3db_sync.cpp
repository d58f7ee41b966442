// Moving a track between its file, the caller's record and the database, and the folder scan.

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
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
    case ID3DB_SCAN_FOLDER_UNREADABLE: return "cannot open folder";
    case ID3DB_SCAN_LOOP: return "link to a folder already being walked";
    case ID3DB_SCAN_REMOVE_FAILED: return "cannot remove from the database";
    case ID3DB_SCAN_STORE_UNFINISHED: return "cannot finish writing the database: recent tracks may be missing";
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

// One folder walk: the files stored so far and the folders on the current path, by device
// and inode, so that a link back to one of them is never entered again.
class Walk {
 public:
  Walk(ID3DB *db, ID3DB_SCAN_REPORT report, void *user) : db_(db), report_(report), user_(user) {}

  int count() const { return count_; }

  void top(const std::string &folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      tell(ID3DB_SCAN_FOLDER_UNREADABLE, folder);
      return;
    }
    enter(folder, st);
  }

  void tell(int event, const std::string &path) {
    if (report_) report_(user_, event, path.c_str(), count_);
  }

 private:
  struct Entry {
    std::string name;
    unsigned char type;
  };

  void enter(const std::string &folder, const struct stat &st) {
    for (const auto &on_path : path_)
      if (on_path.first == st.st_dev && on_path.second == st.st_ino) {
        tell(ID3DB_SCAN_LOOP, folder);
        return;
      }
    path_.emplace_back(st.st_dev, st.st_ino);
    walk(folder);
    path_.pop_back();
  }

  // Lists the folder whole and closes it before going down, so the depth of the tree never
  // costs open descriptors; entries are then taken in the listing's order.
  void walk(const std::string &folder) {
    std::vector<Entry> entries;
    {
      DIR *dir = opendir(folder.c_str());
      if (!dir) {
        tell(ID3DB_SCAN_FOLDER_UNREADABLE, folder);
        return;
      }
      while (const dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        entries.push_back({e->d_name, e->d_type});
      }
      closedir(dir);
    }
    const bool root = !folder.empty() && folder.back() == WUT_SEPARATOR;
    for (const Entry &e : entries) {
      std::string path = root ? folder + e.name : folder + WUT_SEPARATOR + e.name;
      const bool mp3 = is_mp3_name(e.name.c_str());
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
    if (path.size() >= sizeof(ID3DB_ITEM::file)) {
      tell(ID3DB_SCAN_PATH_TOO_LONG, path);
      return;
    }
    ID3DB_ITEM item{};
    memcpy(item.file, path.c_str(), path.size() + 1);
    uint16_t genre = 0;
    if (!read_track(&item, &genre)) {
      tell(ID3DB_SCAN_UNREADABLE, path);
    } else if (!db_->index || !store_track(db_, &item)) {
      tell(ID3DB_SCAN_STORE_FAILED, path);
    } else {
      ++count_;
      tell(ID3DB_SCAN_STORED, path);
    }
  }

  ID3DB *db_;
  ID3DB_SCAN_REPORT report_;
  void *user_;
  int count_ = 0;
  std::vector<std::pair<dev_t, ino_t>> path_;
};

// Drops every stored track under the folder. The tracks under a folder are one run of
// neighbouring keys in the index (the folder test and the key order fold case alike), so
// the run is found from its lower bound in logarithmic time and collected before anything
// is removed; a removal that fails is reported and the pass still ends.
void remove_folder(ID3DB *db, const char *folder, Walk *walk) {
  if (!db->index || !folder || !*folder) return;
  std::string prefix(folder);
  while (!prefix.empty() && prefix.back() == WUT_SEPARATOR) prefix.pop_back();
  prefix += WUT_SEPARATOR;

  BAOBAB *first = nullptr;
  for (BAOBAB *node = db->index->by_key; node;) {
    const auto *entry = static_cast<const LEGO_INDEX_NODE *>(node->data);
    if (id3db_compare_string(entry->key, prefix.c_str()) >= 0) {
      first = node;
      node = node->left;
    } else {
      node = node->right;
    }
  }
  std::vector<std::pair<uint32_t, std::string>> doomed;
  for (BAOBAB *node = first; node; node = baobab_match_next(node, nullptr, nullptr)) {
    const auto *entry = static_cast<const LEGO_INDEX_NODE *>(node->data);
    const char *key = static_cast<const char *>(entry->key);
    if (id3db_match_file(const_cast<char *>(folder), key) != 0) break;
    doomed.emplace_back(entry->bid, key);
  }
  for (const auto &track : doomed)
    if (!(lego_delete(db->lego, track.first) & 0xFF)) walk->tell(ID3DB_SCAN_REMOVE_FAILED, track.second);
}

// Holds the store file open for the length of a scan when the store allows it.
class Session {
 public:
  explicit Session(LEGO *store) : store_(store), held_(lego_begin_session(store) & 0xFF) {}
  ~Session() { end(); }
  // Ends the session; false when the store could not finish writing its file.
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

int id3db_scan_report(ID3DB *db, const char *folder, ID3DB_SCAN_REPORT report, void *user) {
  if (!db || !db->lego || !folder) return 0;
  Session session(db->lego);
  Walk walk(db, report, user);
  remove_folder(db, folder, &walk);
  if (*folder) walk.top(folder);
  if (!session.end()) walk.tell(ID3DB_SCAN_STORE_UNFINISHED, db->lego->path);
  return walk.count();
}

int id3db_scan(ID3DB *db, const char *folder) { return id3db_scan_report(db, folder, nullptr, nullptr); }

int id3db_recursive_scan(ID3DB *db, const char *folder) {
  if (!db || !db->lego || !folder || !*folder) return 0;
  Session session(db->lego);
  Walk walk(db, nullptr, nullptr);
  walk.top(folder);
  return walk.count();
}

int id3db_holds_stream(const char *path) {
  if (!path) return 0;
  IDEAL3_MPEG_INFO info{};
  return IDeal3_read_MPEG_info(path, &info, 0) == 0 ? -1 : 0;
}
