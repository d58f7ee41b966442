// The search of the window and the tool: the tracks that match a pattern, in path order.
#pragma once

#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"

// What a search found. The tracks come in the order of a folder's rows (the index's order,
// id3db_compare_string on the paths), and with a limit they are the first `limit` in that order,
// whichever places they hold in the store.
struct SearchResult {
  std::vector<ID3DB_ITEM> tracks;
  long matched = 0;   // every track that matched, also those past the limit
  bool more = false;  // more than `limit` matched: `tracks` holds the first `limit` by path
};

// The tracks whose `fields` (ID3DB_TITLE..ID3DB_FILE; ID3DB_UTF8_PATTERN for a UTF-8 pattern,
// as the front ends search) match `pattern` (id3db_search's rules), in path order; `limit` < 0:
// all of them. One pass over the store: with a limit only the first `limit` by path are kept
// at any time, so that memory follows the limit, not the matches. kBadPattern for a pattern that
// cannot be searched (with the regular expression's reason), kStoreFailed when the store could
// not be read to its end (the result then holds what was found until then, in order).
Status SearchTracks(ID3DB *db, const std::string &pattern, int fields, long limit, SearchResult *result);

// True when track `a` comes before `b` in path order.
bool PathOrderLess(const ID3DB_ITEM &a, const ID3DB_ITEM &b);

// Every stored track, in path order (through one pass over the store, as a search).
Status AllTracks(ID3DB *db, std::vector<ID3DB_ITEM> *tracks);
