// One track between its file, the caller's record and the database (id3db_synchronize).
#include "id3db_scan.h"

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

// The store step: replaces the stored track with the same path, or adds a new one.
bool store_track(ID3DB *db, ID3DB_ITEM *item) {
  uint32_t bid = lookup(db, item->file);
  item->bid = static_cast<int32_t>(bid);
  if (!(lego_write(db->lego, &bid, item) & 0xFF)) return false;
  item->bid = static_cast<int32_t>(bid);
  return true;
}

bool has_index(const ID3DB *db) { return db && db->lego && db->index; }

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

namespace id3db {

bool read_track(ID3DB_ITEM *item, uint16_t *genre, int folder, const char *name,
                int *code) {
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

}  // namespace id3db

using namespace id3db;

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

int id3db_holds_stream(const char *path) {
  if (!path) return 0;
  IDEAL3_MPEG_INFO info{};
  return IDeal3_read_MPEG_info(path, &info, 0) == 0 ? -1 : 0;
}
