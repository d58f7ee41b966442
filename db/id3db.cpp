// The database handle: opening, closing, and pattern searches.

#include "id3db.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "id3db_internal.h"

ID3DB *id3db_open(const char *path, int flags) {
  if (!path) return nullptr;
  ID3DB *db = new (std::nothrow) ID3DB{nullptr, nullptr};
  if (!db) return nullptr;
  uint32_t block_size = ID3DB_BLOCK_SIZE;
  db->lego = lego_new(path, ID3DB_SIGNATURE, &block_size, id3db_unpack, id3db_pack, free);
  if (!db->lego) {
    delete db;
    return nullptr;
  }
  if (flags & ID3DB_INDEX_FILE)
    db->index = lego_new_index(db->lego, id3db_get_key_file, id3db_compare_string, free);
  return db;
}

void id3db_close(ID3DB *db) {
  if (!db) return;
  if (db->lego) lego_free(db->lego);  // releases the index with its keys as well
  delete db;
}

ID3DB_ITEM *id3db_match(ID3DB *db, const char *pattern, int flags, ID3DB_ITEM *item) {
  if (!db || !db->lego || !item) return nullptr;
  int mode = LEGO_FIRST;  // also when no direction bit is set
  if (flags & ID3DB_FIRST)
    mode = LEGO_FIRST;
  else if (flags & ID3DB_NEXT)
    mode = LEGO_NEXT;
  else if (flags & ID3DB_LAST)
    mode = LEGO_LAST;
  else if (flags & ID3DB_PREVIOUS)
    mode = LEGO_PREVIOUS;
  const int fields = ID3DB_TITLE | ID3DB_ARTIST | ID3DB_ALBUM | ID3DB_COMMENT | ID3DB_FILE;
  if (!(flags & fields)) return nullptr;  // no field to try: nothing can match
  id3db::Pattern compiled(pattern);
  if (!compiled.ok()) return nullptr;  // a pattern that does not compile matches nothing
  ID3DB_MATCH match{pattern, flags, compiled.get()};
  uint32_t cursor = item->bid > 0 ? static_cast<uint32_t>(item->bid) : 0;
  id3db::CPtr<ID3DB_ITEM> found(
      static_cast<ID3DB_ITEM *>(lego_match(db->lego, &cursor, id3db_match_item, &match, mode)));
  if (!found) return nullptr;
  *item = *found;
  item->bid = static_cast<int32_t>(cursor);
  return item;
}

void id3db_move(void) {}
