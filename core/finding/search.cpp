// The search in path order.
#include "search.h"

#include <algorithm>

namespace {

struct Collect {
  long limit;
  SearchResult *result;
};

bool HeapLess(const ID3DB_ITEM &a, const ID3DB_ITEM &b) { return PathOrderLess(a, b); }

// With a limit the tracks form a max-heap by path of at most `limit` tracks: a match past the
// last of them is passed over without a copy.
int CollectMatch(void *user, const ID3DB_ITEM *track) {
  auto *c = static_cast<Collect *>(user);
  std::vector<ID3DB_ITEM> &kept = c->result->tracks;
  ++c->result->matched;
  if (c->limit < 0) {
    kept.push_back(*track);
  } else if (static_cast<long>(kept.size()) < c->limit) {
    kept.push_back(*track);
    std::push_heap(kept.begin(), kept.end(), HeapLess);
  } else if (c->limit > 0 && PathOrderLess(*track, kept.front())) {
    std::pop_heap(kept.begin(), kept.end(), HeapLess);
    kept.back() = *track;
    std::push_heap(kept.begin(), kept.end(), HeapLess);
  }
  return -1;
}

}  // namespace

bool PathOrderLess(const ID3DB_ITEM &a, const ID3DB_ITEM &b) { return id3db_compare_string(a.file, b.file) < 0; }

Status SearchTracks(ID3DB *db, const std::string &pattern, int fields, long limit, SearchResult *result) {
  *result = SearchResult{};
  char why[256];
  if (!(id3db_pattern_error(pattern.c_str(), fields, why, sizeof why) & 0xFF))
    return Status::Fail(StatusCode::kBadPattern, why);
  Collect collect{limit, result};
  const long handed = id3db_search(db, pattern.c_str(), fields, -1, CollectMatch, &collect);
  if (limit < 0)
    std::sort(result->tracks.begin(), result->tracks.end(), PathOrderLess);
  else
    std::sort_heap(result->tracks.begin(), result->tracks.end(), HeapLess);
  result->more = limit >= 0 && result->matched > limit;
  if (handed < 0) return Status::Fail(StatusCode::kStoreFailed, "the database could not be read to its end");
  return Status::Ok();
}

Status AllTracks(ID3DB *db, std::vector<ID3DB_ITEM> *tracks) {
  SearchResult result;
  // "^" matches every path, and costs next to nothing to match.
  const Status status = SearchTracks(db, "^", ID3DB_FILE, -1, &result);
  *tracks = std::move(result.tracks);
  return status;
}
