// The predicates of the searches: the pattern test over a track and the folder test over a key.

#include <cstring>

#include "id3db.h"
#include "id3db_internal.h"
#include "wut.h"

int id3db_check_pattern(const char *pattern) { return id3db::Pattern(pattern).ok() ? -1 : 0; }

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
  id3db::CLocaleScope c_locale;
  for (const auto &f : fields)
    if ((match->flags & f.flag) && regexec(re, f.text, 0, nullptr, 0) == 0) return 0;
  return 1;
}

// Accepts a key only when it is the folder path followed by a separator: the folder /music/A
// takes /music/A/x.mp3 but neither /music/AB/x.mp3, /music/a/x.mp3 (another folder on this
// system) nor /music/A itself. Trailing separators of the folder are ignored, so "/" takes
// every absolute path; an empty folder takes nothing.
int id3db_match_file(void *user, const void *key) {
  const auto *folder = static_cast<const unsigned char *>(user);
  const auto *k = static_cast<const unsigned char *>(key);
  if (!folder || !k || !*folder) return 1;
  size_t n = strlen(reinterpret_cast<const char *>(folder));
  while (n > 0 && folder[n - 1] == WUT_SEPARATOR) --n;
  for (size_t i = 0; i < n; ++i)
    if (folder[i] != k[i]) return 1;  // also at k's end
  return k[n] == WUT_SEPARATOR ? 0 : 1;
}

