// The database handle: opening, closing, pattern searches and the folder test.

#include "id3db.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "id3db_internal.h"
#include "wut.h"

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

int id3db_check_pattern(const char *pattern) { return id3db::Pattern(pattern).ok() ? -1 : 0; }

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

int id3db_match_item(void *user, const void *record) {
  const auto *match = static_cast<const ID3DB_MATCH *>(user);
  const auto *item = static_cast<const ID3DB_ITEM *>(record);
  if (!match || !item) return 1;  // a record that could not be read is passed over
  const regex_t *re = static_cast<const regex_t *>(match->compiled);
  id3db::Pattern own(re ? nullptr : match->pattern);
  if (!re) {
    if (!own.ok()) return 1;
    re = own.get();
  }
  const struct {
    int flag;
    const char *text;
  } fields[] = {{ID3DB_TITLE, item->title},
                {ID3DB_ARTIST, item->artist},
                {ID3DB_ALBUM, item->album},
                {ID3DB_COMMENT, item->comment},
                {ID3DB_FILE, item->file}};
  for (const auto &f : fields)
    if ((match->flags & f.flag) && regexec(re, f.text, 0, nullptr, 0) == 0) return 0;
  return 1;
}

// Accepts a key only when it is the folder path (letter case aside) followed by a separator:
// the folder /music/A takes /music/A/x.mp3 but neither /music/AB/x.mp3 nor /music/A itself.
// Trailing separators of the folder are ignored, so "/" takes every absolute path; an empty
// folder takes nothing.
int id3db_match_file(void *user, const void *key) {
  const auto *folder = static_cast<const unsigned char *>(user);
  const auto *k = static_cast<const unsigned char *>(key);
  if (!folder || !k || !*folder) return 1;
  size_t n = strlen(reinterpret_cast<const char *>(folder));
  while (n > 0 && folder[n - 1] == WUT_SEPARATOR) --n;
  for (size_t i = 0; i < n; ++i)
    if (id3db::ascii_lower(folder[i]) != id3db::ascii_lower(k[i])) return 1;  // also at k's end
  return k[n] == WUT_SEPARATOR ? 0 : 1;
}

int id3db_check(const char *path, LEGO_CHECK_PROBLEM problem, void *user,
                LEGO_CHECK_REPORT *report) {
  if (!path) return 0;
  return lego_check(path, ID3DB_SIGNATURE, id3db_unpack, free, problem, user, report);
}

void id3db_move(void) {}
