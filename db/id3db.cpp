// The database handle: opening, closing, and pattern searches.

#include "id3db.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "id3db_internal.h"
#include "id3db_scan.h"
#include "wut.h"

ID3DB *id3db_open_status(const char *path, int flags, int *result, int *error) {
  // These values reach the caller when path is null or the allocation fails, since lego_open,
  // which reports its own reason, is then not called.
  int why = LEGO_OPEN_BAD_ARGUMENT, errno_value = EINVAL;
  ID3DB *db = nullptr;
  // The braces fill ID3DB in the order its members are declared, so a field added or moved there
  // must be added or moved here too. With nothrow, a failed allocation gives null and the call
  // ends below like any other failure.
  if (path && (db = new (std::nothrow) ID3DB{nullptr, nullptr, 0, ID3DB_FAILURE{ID3DB_STEP_NONE, 0, 0}, 0, 0, 0, ID3DB_CHARSET_ISO_8859_1})) {
    uint32_t block_size = ID3DB_BLOCK_SIZE;
    db->lego = lego_open(path, ID3DB_SIGNATURE, &block_size, id3db_unpack, id3db_pack, free,
                         (flags & ID3DB_READ_ONLY) ? LEGO_READ_ONLY : 0, &why, &errno_value);
    // A handle without a store is not handed out: the caller gets null, and the reason stays in
    // why and errno_value.
    if (!db->lego) {
      delete db;
      db = nullptr;
    } else if (why == LEGO_OPEN_CREATED) {
      // Times of scans kept beside a store that is new are some other store's.
      unlink(id3db::scan_times_path(lego_path(db->lego)).c_str());
    }
    // Only the store decides whether the opening succeeds. When the index cannot be built,
    // db->index is null, the handle is returned all the same, and the calls that need the index
    // test for it.
    if (db && (flags & ID3DB_INDEX_FILE)) {
      // Built by a writer, the index also reclaims what a crash left in the file.
      db->index = lego_new_index(db->lego, id3db_get_key_file, id3db_compare_string, free);
    }
  }
  if (result) *result = why;
  if (error) *error = errno_value;
  return db;
}

ID3DB *id3db_open(const char *path, int flags) { return id3db_open_status(path, flags, nullptr, nullptr); }

int id3db_last_failure(const ID3DB *db, ID3DB_FAILURE *failure) {
  if (!db || !failure) return 0;
  *failure = db->failure;
  return -1;
}

namespace {

// The tag layer's reason for a failed read or write of a file, by its result.
const char *tag_reason(int step, int code) {
  // The step matters for -1 alone, where a write has its own wording. Steps that touch no file
  // carry code 0 and get null, which leaves the reason out of the message.
  switch (code) {
    case -1: return step == ID3DB_STEP_WRITE ? "the file cannot be opened for writing" : "the file cannot be opened";
    case -2: return "the file is shorter than 128 bytes";
    case -3: return "the end of the file cannot be read";
    case -4: return "the 128 bytes of the tag could not all be written";
    default: return nullptr;
  }
}

}  // namespace

void id3db_failure_text(const ID3DB_FAILURE *failure, char *out, size_t size) {
  if (!out || size == 0) return;
  // Emptied first, so a null failure and ID3DB_STEP_NONE both leave an empty text.
  out[0] = 0;
  if (!failure) return;
  const char *what;
  switch (failure->step) {
    case ID3DB_STEP_NONE: return;
    case ID3DB_STEP_PATH: what = "the path cannot be looked up in the database"; break;
    case ID3DB_STEP_REMOVE: what = "the track could not be removed from the database"; break;
    case ID3DB_STEP_READ: what = "the tag or stream could not be read from the file"; break;
    case ID3DB_STEP_LOAD: what = "the track could not be read from the database"; break;
    case ID3DB_STEP_WRITE: what = "the tag could not be written into the file"; break;
    case ID3DB_STEP_STORE: what = "the database could not store the track"; break;
    case ID3DB_STEP_SYNC: what = "the track reached the database but could not be synced"; break;
    default: what = "the track could not be handled"; break;
  }
  const char *reason = tag_reason(failure->step, failure->code);
  // Reason and errno are each optional, which makes four forms. A write step with code -1 and
  // EACCES gives "the tag could not be written into the file: the file cannot be opened for
  // writing (Permission denied)".
  if (reason && failure->error)
    snprintf(out, size, "%s: %s (%s)", what, reason, strerror(failure->error));
  else if (reason)
    snprintf(out, size, "%s: %s", what, reason);
  else if (failure->error)
    snprintf(out, size, "%s: %s", what, strerror(failure->error));
  else
    snprintf(out, size, "%s", what);
}

namespace {

// Points into path and copies nothing, so the result lives as long as path does. "/m/id3db.lgo"
// gives "id3db.lgo"; null gives "".
const char *base_name(const char *path) {
  const char *slash = path ? strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "");
}

}  // namespace

void id3db_open_error_text(const char *path, int result, int error, char *out, size_t size) {
  if (!out || size == 0) return;
  const char *name = path ? path : "";
  switch (result) {
    case LEGO_OPEN_IN_USE:
      snprintf(out, size, "%s is in use by another process", name);
      break;
    case LEGO_OPEN_NOT_A_STORE:
      snprintf(out, size, "%s is not a tuneVox track database (left untouched)", name);
      break;
    case LEGO_OPEN_DAMAGED:
      snprintf(out, size, "%s is damaged: its header is cut short (left untouched); run tunevox-cli check", name);
      break;
    case LEGO_OPEN_CANNOT_CREATE:
      snprintf(out, size, "cannot create the database %s: %s", name, strerror(error));
      break;
    case LEGO_OPEN_CANNOT_OPEN:
      // The text for ENOENT has one placeholder; the strerror argument is then surplus, which
      // snprintf ignores.
      snprintf(out, size, error == ENOENT ? "no database at %s" : "cannot open the database %s: %s", name,
               strerror(error));
      break;
    default:
      snprintf(out, size, "cannot open the database %s", name);
      break;
  }
}

namespace {

// "id3db.lgo: 2 unreadable tracks, 1 damaged block; run tunevox-cli check", or "".
void met_text(const char *name, unsigned unreadable, unsigned stray, char *out, size_t size) {
  // Needs room for at least one byte; both callers test size before they call.
  out[0] = 0;
  if (!unreadable && !stray) return;
  std::string text = std::string(name) + ": ";
  if (unreadable) text += std::to_string(unreadable) + (unreadable == 1 ? " unreadable track" : " unreadable tracks");
  if (unreadable && stray) text += ", ";
  if (stray) text += std::to_string(stray) + (stray == 1 ? " damaged block" : " damaged blocks");
  // The text goes in as an argument and not as the format, so a percent sign in the file name is
  // printed as it is.
  snprintf(out, size, "%s; run tunevox-cli check", text.c_str());
}

}  // namespace

void id3db_met_damage_text(const ID3DB *db, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!db || !db->lego) return;
  // Uses the counts that run_pass and id3db_folder_tracks saved in the handle, where
  // id3db_damage_text asks the store for its own.
  met_text(base_name(lego_path(db->lego)), db->met_unreadable, db->met_stray, out, size);
}

void id3db_damage_text(const ID3DB *db, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!db || !db->lego) return;
  const LEGO *store = db->lego;
  const char *name = base_name(lego_path(store));
  const unsigned unreadable = lego_unreadable(store), reclaimed = lego_reclaimed(store), cut = lego_cut(store);
  // A reader reclaims nothing, so it reports what it met; a writer reports what its opening did to
  // the file.
  if (lego_read_only(store)) {
    met_text(name, unreadable, lego_stray(store), out, size);
  } else if (reclaimed || cut) {
    // With 3 blocks reclaimed, 1 unreadable track and a cut, this reads "id3db.lgo: 3 damaged
    // blocks reclaimed (1 unreadable track dropped, a partial block cut off); run tunevox-cli
    // check".
    snprintf(out, size, "%s: %u damaged block%s reclaimed (%u unreadable track%s dropped%s); run tunevox-cli check",
             name, reclaimed, reclaimed == 1 ? "" : "s", unreadable, unreadable == 1 ? "" : "s",
             cut ? ", a partial block cut off" : "");
  }
}

int id3db_close(ID3DB *db) {
  if (!db) return -1;
  // lego_free releases the index with its keys as well.
  const int result = db->lego ? lego_free(db->lego) : -1;
  // Callers read errno after a result of 0, and delete may change it, so it is kept across the
  // delete.
  const int error = errno;
  delete db;
  errno = error;
  return result;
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
  // A pattern that does not compile matches nothing.
  ID3DB_MATCH match{pattern, flags, nullptr};
  // match.compiled only borrows the pattern, so both possible owners are declared outside the
  // branches and live until lego_match has returned.
  std::unique_ptr<id3db::TextPattern> text;
  std::unique_ptr<id3db::Pattern> bytes;
  if (flags & ID3DB_UTF8_PATTERN) {
    text = std::make_unique<id3db::TextPattern>(pattern, db->tag_charset);
    if (!text->ok()) return nullptr;
    match.compiled = text.get();
  } else {
    bytes = std::make_unique<id3db::Pattern>(pattern);
    if (!bytes->ok()) return nullptr;
    match.compiled = bytes->get();
  }
  // A zero or negative bid becomes 0, no record at hand. Cast directly, -1 would become record
  // number 4294967295.
  uint32_t cursor = item->bid > 0 ? static_cast<uint32_t>(item->bid) : 0;
  id3db::CPtr<ID3DB_ITEM> found(
      static_cast<ID3DB_ITEM *>(lego_match(db->lego, &cursor, id3db_match_item, &match, mode)));
  if (!found) return nullptr;
  *item = *found;
  // The stored form has no bid, so the copy needs it set here. It is also the cursor: passing the
  // same item again with ID3DB_NEXT goes on from this track.
  item->bid = static_cast<int32_t>(cursor);
  return item;
}

namespace {

// One pass of a search: the compiled pattern, the caller's visitor and how many it may have.
struct SearchPass {
  ID3DB_MATCH match;
  // When set, search_predicate looks at synchronized alone and leaves match unused, which is why
  // id3db_pending may fill match with nulls.
  bool pending_only;
  long limit;
  // Counts the track at which the visitor stops as well.
  long handed = 0;
  ID3DB_VISIT visit;
  void *user;
};

// Follows the sense of id3db_match_item: 0 is a match, 1 is not. A pending track therefore yields
// 0, and a null record 1.
int search_predicate(void *user, const void *record) {
  const auto *pass = static_cast<const SearchPass *>(user);
  const auto *item = static_cast<const ID3DB_ITEM *>(record);
  if (pass->pending_only) return item && !item->synchronized ? 0 : 1;
  return id3db_match_item(const_cast<ID3DB_MATCH *>(&pass->match), record);
}

int search_visit(void *user, uint32_t bid, const void *record) {
  auto *pass = static_cast<SearchPass *>(user);
  // The record is const and its bid is 0 after unpacking, so the visitor gets a copy that carries
  // the number.
  ID3DB_ITEM track = *static_cast<const ID3DB_ITEM *>(record);
  track.bid = static_cast<int32_t>(bid);
  ++pass->handed;
  const bool go_on = pass->visit(pass->user, &track) & 0xFF;
  // The limit is tested after the track was handed over. With limit 2, the first track gives 1 < 2
  // and the walk goes on; the second gives 2 < 2, which ends it.
  return go_on && (pass->limit < 0 || pass->handed < pass->limit);
}

long run_pass(ID3DB *db, SearchPass *pass) {
  // search_visit would hand over one track before it looked at the limit, so a limit of 0 has to
  // end here.
  if (pass->limit == 0) return 0;
  const int walked = lego_fetch_records(db->lego, search_predicate, search_visit, pass);
  // Saved before the result is tested, so a walk that broke off also leaves its counts for
  // id3db_met_damage_text.
  db->met_unreadable = lego_unreadable(db->lego);
  db->met_stray = lego_stray(db->lego);
  if (!(walked & 0xFF)) return -1;
  return pass->handed;
}

}  // namespace

long id3db_search(ID3DB *db, const char *pattern, int fields, long limit, ID3DB_VISIT visit, void *user) {
  if (!db || !db->lego || !visit) return 0;
  // Taken out before the mask below clears it, then put back into the flags of the match:
  // id3db_match_item needs the bit to know which kind of compiled pattern it is given.
  const int utf8 = fields & ID3DB_UTF8_PATTERN;
  fields &= ID3DB_TITLE | ID3DB_ARTIST | ID3DB_ALBUM | ID3DB_COMMENT | ID3DB_FILE;
  if (!fields) return 0;
  if (utf8) {
    id3db::TextPattern compiled(pattern, db->tag_charset);
    if (!compiled.ok()) return 0;
    SearchPass pass{{pattern, fields | utf8, &compiled}, false, limit, 0, visit, user};
    return run_pass(db, &pass);
  }
  id3db::Pattern compiled(pattern);
  if (!compiled.ok()) return 0;
  SearchPass pass{{pattern, fields, compiled.get()}, false, limit, 0, visit, user};
  return run_pass(db, &pass);
}

long id3db_pending(ID3DB *db, ID3DB_VISIT visit, void *user) {
  if (!db || !db->lego || !visit) return 0;
  SearchPass pass{{nullptr, 0, nullptr}, true, -1, 0, visit, user};
  return run_pass(db, &pass);
}

int id3db_set_tag_charset(ID3DB *db, int charset) {
  if (!db || !id3db_charset_name(charset)) return 0;
  // Takes effect with the next search: a UTF-8 pattern is compiled for the set that holds when the
  // search begins.
  db->tag_charset = charset;
  return -1;
}

int id3db_tag_charset(const ID3DB *db) { return db ? db->tag_charset : ID3DB_CHARSET_ISO_8859_1; }

int id3db_set_file(ID3DB_ITEM *item, const char *path) {
  if (!item || !path) return 0;
  // Looks at no more than 261 bytes. A path of 260 gives 260 and fits with its zero; a longer one
  // gives 261 and is refused, not cut, as a cut path would name another file.
  const size_t n = strnlen(path, sizeof item->file);
  if (n >= sizeof item->file) return 0;
  memcpy(item->file, path, n + 1);
  return -1;
}

int id3db_find(ID3DB *db, const char *path, ID3DB_ITEM *out) {
  if (!db || !db->lego || !db->index || !out) return 0;
  ID3DB_ITEM key{};
  // A null or overlong path cannot be a key, so it ends here as not found.
  if (!(id3db_set_file(&key, path) & 0xFF)) return 0;
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  const uint32_t bid = lego_find(db->index, &cursor, key.file, 0);
  if (!bid) return 0;
  id3db::CPtr<ID3DB_ITEM> stored(static_cast<ID3DB_ITEM *>(lego_read(db->lego, bid)));
  if (!stored) return 0;
  *out = *stored;
  // Set after the copy, which brought the unpacked bid of 0 with it.
  out->bid = static_cast<int32_t>(bid);
  return -1;
}

int id3db_holds_track(ID3DB *db, const char *path) {
  if (!db || !db->lego || !db->index) return 0;
  ID3DB_ITEM key{};
  if (!(id3db_set_file(&key, path) & 0xFF)) return 0;
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  // A track whose record no longer reads still counts as held, unlike in id3db_find.
  return lego_find(db->index, &cursor, key.file, 0) ? -1 : 0;
}

int id3db_info_text(const ID3DB_ITEM *item, char *text, size_t size) {
  if (!item) return 0;
  if (item->header == 0) {  // no MPEG frame was found: no stream facts to tell
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  // The version table holds 2.5, 2.0 and 1.0 (0 for the reserved value): written with one
  // decimal by hand, so that no locale turns the point into a comma.
  const int tenths = static_cast<int>(IDeal3_MPEG_version_array[(item->header >> 19) & 3] * 10.0f + 0.5f);
  // Header 0xFFFB9000 has version bits 3, which give tenths 10 and print as 1.0, and layer bits 1,
  // which print as 4 - 1 = 3. The size is rounded down: 5000000 bytes are 4882 Ko.
  return snprintf(text, size, "%s%d Kbps - %s - Mpeg %d.%d layer %d - %u Ko", item->vbr ? "VBR " : "",
                  static_cast<int>(item->bitrate), IDeal3_MPEG_mode_array[(item->header >> 6) & 3],
                  tenths / 10, tenths % 10, 4 - static_cast<int>((item->header >> 17) & 3),
                  static_cast<unsigned>(item->size >> 10));
}

int id3db_length_text(const ID3DB_ITEM *item, char *text, size_t size) {
  if (!item) return 0;
  if (item->header == 0) {
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  // 245 seconds give "4:05".
  return snprintf(text, size, "%u:%02u", static_cast<unsigned>(item->length / 60),
                  static_cast<unsigned>(item->length % 60));
}

void id3db_move(void) {}

// ---- Folders ----

long id3db_paths(ID3DB *db, ID3DB_VISIT_PATH visit, void *user) {
  if (!db || !db->index || !visit) return -1;
  long handed = 0;
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  for (uint32_t bid = lego_match_index(db->index, &cursor, nullptr, nullptr, LEGO_FIRST); bid;
       bid = lego_match_index(db->index, &cursor, nullptr, nullptr, LEGO_NEXT)) {
    ++handed;
    // The key starts with the path and its NUL, so it reads as a C string although the pending
    // byte and the size follow. The index owns it; a visitor copies what it keeps.
    if (!(visit(user, static_cast<const char *>(cursor.key)) & 0xFF)) break;
  }
  return handed;
}

namespace {

// The tracks of one folder listing: their record numbers in the index's order, and the tracks
// as the pass over the store file finds them.
struct FolderPass {
  // Sorted by bid before the pass, so folder_pass_visit can search it by halves. The place leads
  // back to the index's order, by which tracks and found are numbered.
  std::vector<std::pair<uint32_t, size_t>> by_bid;  // bid, place in the index's order
  std::vector<ID3DB_ITEM> tracks;
  std::vector<bool> found;
};

int folder_pass_visit(void *user, uint32_t bid, const void *record) {
  auto *pass = static_cast<FolderPass *>(user);
  // Pairs compare by bid first, then by place; with place 0, the least there is, the search lands
  // on the entry of this bid if there is one.
  const auto at = std::lower_bound(pass->by_bid.begin(), pass->by_bid.end(), std::make_pair(bid, size_t{0}));
  // A record from outside the listing is no reason to stop: -1 keeps the pass going.
  if (at == pass->by_bid.end() || at->first != bid) return -1;
  ID3DB_ITEM &track = pass->tracks[at->second];
  track = *static_cast<const ID3DB_ITEM *>(record);
  track.bid = static_cast<int32_t>(bid);
  pass->found[at->second] = true;
  return -1;
}

}  // namespace

long id3db_folder_tracks(ID3DB *db, const char *folder, int below, ID3DB_VISIT visit, void *user) {
  if (!db || !db->lego || !db->index || !folder || !visit) return -1;
  // Ends up with exactly one separator at the end: "/m/Abba//" becomes "/m/Abba/", and "/" stays
  // "/". That separator keeps "/m/Abbacus/x.mp3" out of the listing of "/m/Abba".
  std::string prefix = folder;
  while (!prefix.empty() && prefix.back() == WUT_SEPARATOR) prefix.pop_back();
  prefix += WUT_SEPARATOR;
  // The paths under the folder are one run of neighbouring keys, letter case aside (the index
  // folds ASCII case first); among them, those whose bytes begin with the folder's.
  std::vector<uint32_t> bids;
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  // The folder's prefix is shorter than any path under it and begins the same, so it sorts before
  // them all and the walk starts at the head of the run.
  for (uint32_t bid = lego_find_at_least(db->index, &cursor, prefix.c_str()); bid;
       bid = lego_match_index(db->index, &cursor, nullptr, nullptr, LEGO_NEXT)) {
    const char *key = static_cast<const char *>(cursor.key);
    bool folded = true;
    // A key shorter than the prefix is not read past its end: its NUL differs from every byte of
    // the prefix and ends the loop.
    for (size_t i = 0; i < prefix.size() && folded; ++i)
      folded = id3db::ascii_lower(static_cast<unsigned char>(prefix[i])) ==
               id3db::ascii_lower(static_cast<unsigned char>(key[i]));
    if (!folded) break;  // past the run
    // Passed over without ending the walk: for "/m/Abba/", the key "/m/ABBA/x.mp3" lies in the
    // same run, and keys that do match may come after it.
    if (id3db_match_file(const_cast<char *>(prefix.c_str()), key) != 0) continue;
    // A separator after the prefix means a deeper folder: "live/x.mp3" is left out here, "x.mp3"
    // is kept.
    if (!below && std::strchr(key + prefix.size(), WUT_SEPARATOR)) continue;
    bids.push_back(bid);
  }

  long handed = 0;
  // The lookups below add to these counts one by one, so they must start at zero; the single pass
  // replaces them with the store's own.
  db->met_unreadable = 0;
  db->met_stray = 0;
  // A few tracks are read one by one; more in one pass over the file, which costs about as
  // much as a few dozen lookups (each opens the file).
  constexpr size_t kLookups = 64;
  if (bids.size() <= kLookups) {
    for (uint32_t bid : bids) {
      id3db::CPtr<ID3DB_ITEM> stored(static_cast<ID3DB_ITEM *>(lego_read(db->lego, bid)));
      if (!stored) {
        ++db->met_unreadable;  // the index knows it, the file no longer holds it whole
        continue;
      }
      ID3DB_ITEM track = *stored;
      track.bid = static_cast<int32_t>(bid);
      ++handed;
      if (!(visit(user, &track) & 0xFF)) break;
    }
    return handed;
  }
  FolderPass pass;
  pass.by_bid.reserve(bids.size());
  for (size_t i = 0; i < bids.size(); ++i) pass.by_bid.emplace_back(bids[i], i);
  // For bids 9, 4, 7 in index order, this gives (4, 1), (7, 2), (9, 0): record 4 then goes to
  // tracks[1], wherever it lies in the file.
  std::sort(pass.by_bid.begin(), pass.by_bid.end());
  pass.tracks.resize(bids.size());
  pass.found.assign(bids.size(), false);
  const int walked = lego_fetch_records(db->lego, nullptr, folder_pass_visit, &pass);
  db->met_unreadable = lego_unreadable(db->lego);
  db->met_stray = lego_stray(db->lego);
  // Nothing has been handed over yet, so a failed pass gives the visitor no tracks at all, unlike
  // id3db_search.
  if (!(walked & 0xFF)) return -1;
  for (size_t i = 0; i < pass.tracks.size(); ++i) {
    // A place not filled belongs to a track the index knows but the pass did not deliver; its
    // entry in tracks holds no data.
    if (!pass.found[i]) continue;
    ++handed;
    if (!(visit(user, &pass.tracks[i]) & 0xFF)) break;
  }
  return handed;
}
