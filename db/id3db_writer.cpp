// The scan's writer: what the readers read, stored in the walk's order and reported once its
// record is in the file.
#include <xxhash.h>

#include "id3db_scan.h"

namespace id3db {

void Scan::tell(int event, const std::string &path) {
  switch (event) {
    case ID3DB_SCAN_UNREADABLE:
    case ID3DB_SCAN_STORE_FAILED:
    case ID3DB_SCAN_FOLDER_UNREADABLE:
    case ID3DB_SCAN_STORE_UNFINISHED:
      clean_ = false;
      break;
    default:
      break;
  }
  if (report_) report_(user_, event, path.c_str(), stored_);
}

namespace {

uint64_t path_hash(const char *path, size_t length) { return XXH3_64bits(path, length); }

}  // namespace

void Scan::keep_file(const char *path, uint32_t bid) {
  const char *key = static_cast<const char *>(lego_index_key(db_->index, bid));
  if (!key || strcmp(key, path) != 0) {
    // Another track's hash: the file is read as any other.
    ID3DB_ITEM item{};
    if (!(id3db_set_file(&item, path) & 0xFF)) return;
    uint16_t genre = 0;
    take_file(item, read_track(&item, &genre));
    return;
  }
  if (bid >= refreshed_.size()) refreshed_.resize(std::max<size_t>(bid + 1, refreshed_.size() * 2), false);
  if (!refreshed_[bid]) ++refreshed_count_;
  refreshed_[bid] = true;
  ++stored_;
  tell(ID3DB_SCAN_STORED, path);
}

void Scan::allow_keeping(const std::string &root, const std::vector<ScanTime> &times) {
  kept_since_ = 0;
  kept_below_.clear();
  stored_sizes_.clear();
  std::string prefix = root;
  if (prefix.back() != WUT_SEPARATOR) prefix += WUT_SEPARATOR;
  for (const ScanTime &t : times) {
    std::string under = t.root;
    if (under.back() != WUT_SEPARATOR) under += WUT_SEPARATOR;
    if (prefix.compare(0, under.size(), under) == 0)
      kept_since_ = std::max(kept_since_, t.sec);  // the scan's folder or one above it
    else if (under.compare(0, prefix.size(), prefix) == 0)
      kept_below_.push_back(t);
  }
  if ((kept_since_ == 0 && kept_below_.empty()) || !db_->index) return;
  stored_sizes_.reserve(lego_index_entries(db_->index));
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  for (uint32_t bid = lego_find_at_least(db_->index, &cursor, prefix.c_str()); bid;
       bid = lego_match_index(db_->index, &cursor, nullptr, nullptr, LEGO_NEXT)) {
    const char *key = static_cast<const char *>(cursor.key);
    if (id3db_match_file(const_cast<char *>(prefix.c_str()), key) != 0) {
      if (!folded_prefix(prefix, key)) break;
      continue;
    }
    stored_sizes_.push_back(Stored{path_hash(key, strlen(key)), id3db_key_size(key), bid});
  }
  const auto by_hash = [](const Stored &a, const Stored &b) { return a.hash < b.hash; };
  if (stored_sizes_.size() < 4096) {
    std::sort(stored_sizes_.begin(), stored_sizes_.end(), by_hash);
  } else {
    // Hashes spread evenly: a counting sort on their top bits leaves runs of a track or two,
    // each then sorted in place, in a fraction of a comparison sort's time.
    constexpr int kBits = 16;
    std::vector<uint32_t> starts((size_t{1} << kBits) + 1, 0);
    for (const Stored &t : stored_sizes_) ++starts[(t.hash >> (64 - kBits)) + 1];
    for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<Stored> sorted(stored_sizes_.size());
    for (const Stored &t : stored_sizes_) sorted[starts[t.hash >> (64 - kBits)]++] = t;
    // Each bucket's start has moved on to its end.
    size_t begin = 0;
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
      const size_t end = starts[b];
      if (end - begin > 1) std::sort(sorted.begin() + begin, sorted.begin() + end, by_hash);
      begin = end;
    }
    stored_sizes_.swap(sorted);
  }
  // A hash two tracks share (two paths, or a path stored twice by an older build): read.
  for (size_t i = 1; i < stored_sizes_.size(); ++i)
    if (stored_sizes_[i].hash == stored_sizes_[i - 1].hash) stored_sizes_[i].size = stored_sizes_[i - 1].size = UINT32_MAX;
}

bool Scan::kept(const char *path, int at, const char *name, uint32_t *bid) const {
  if (stored_sizes_.empty()) return false;
  const size_t length = strlen(path);
  const uint64_t hash = path_hash(path, length);
  const auto stored = std::lower_bound(stored_sizes_.begin(), stored_sizes_.end(), hash,
                                       [](const Stored &s, uint64_t h) { return s.hash < h; });
  if (stored == stored_sizes_.end() || stored->hash != hash || stored->size == UINT32_MAX) return false;
  struct stat st {};
  if (fstatat(at, name, &st, 0) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != stored->size)
    return false;
  int64_t since = kept_since_;
  for (const ScanTime &t : kept_below_)
    if (t.sec > since && length > t.root.size() && t.root.compare(0, t.root.size(), path, t.root.size()) == 0 &&
        (path[t.root.size()] == WUT_SEPARATOR || t.root.back() == WUT_SEPARATOR))
      since = t.sec;
  // Whole seconds apart: a change in the second the scan started, or the second before (the
  // kernel stamps ctime from a clock that may lag the one the start was read from), is read.
  if (since == 0 || static_cast<int64_t>(st.st_ctim.tv_sec) + 1 >= since) return false;
  *bid = stored->bid;
  return true;
}

void Scan::take_file(ID3DB_ITEM &item, bool read) {
  if (!read) {
    tell(ID3DB_SCAN_UNREADABLE, item.file);
    failed_.emplace_back(item.file);
    return;
  }
  if (!put(item)) failed_.emplace_back(item.file);
}

bool Scan::should_stop() {
  if (!stopped_ && stop_ && stop_(user_)) stopped_ = true;
  return stopped_;
}

bool Scan::put(ID3DB_ITEM &item) {
  if (!db_->index) {
    tell(ID3DB_SCAN_STORE_FAILED, item.file);
    return false;
  }
  // A folder that held no track before the walk holds none the walk has not stored itself,
  // and the walk meets each path once: there is no stored track to look up.
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  uint32_t bid = fresh_ ? 0 : lego_find(db_->index, &cursor, item.file, 0);
  if (bid && id3db_key_pending(cursor.key)) {
    // Edits not yet written into the file survive: the stored tag stays, pending; only
    // the stream facts are the file's.
    id3db::CPtr<ID3DB_ITEM> stored(static_cast<ID3DB_ITEM *>(lego_read(db_->lego, bid)));
    if (stored) {
      ID3DB_ITEM kept = *stored;
      kept.vbr = item.vbr;
      kept.length = item.length;
      kept.bitrate = item.bitrate;
      kept.header = item.header;
      kept.size = item.size;
      item = kept;
    }
  }
  item.bid = static_cast<int32_t>(bid);
  if (!(lego_write(db_->lego, &bid, &item) & 0xFF)) {
    tell(ID3DB_SCAN_STORE_FAILED, item.file);
    return false;
  }
  // The entries' strings keep their room from one batch to the next.
  if (unconfirmed_count_ == unconfirmed_.size()) unconfirmed_.emplace_back();
  unconfirmed_[unconfirmed_count_].first = bid;
  unconfirmed_[unconfirmed_count_].second.assign(item.file);
  if (++unconfirmed_count_ % kConfirmEvery == 0) confirm();
  return true;
}

bool Scan::confirm() {
  dropped_.clear();
  lego_flush(
      db_->lego, [](void *self, uint32_t bid) { static_cast<Scan *>(self)->dropped_.push_back(bid); }, this);
  size_t waiting = 0;
  for (size_t i = 0; i < unconfirmed_count_; ++i) {
    const uint32_t bid = unconfirmed_[i].first;
    const std::string &path = unconfirmed_[i].second;
    if (lego_pending(db_->lego, bid) & 0xFF) {
      // Not in the file yet: told at a later confirmation.
      std::swap(unconfirmed_[waiting++], unconfirmed_[i]);
      continue;
    }
    if (std::find(dropped_.begin(), dropped_.end(), bid) != dropped_.end()) {
      failed_.push_back(path);  // met all the same: its old record, if any, is not to be dropped
      tell(ID3DB_SCAN_STORE_FAILED, path);
    } else {
      if (bid >= refreshed_.size()) refreshed_.resize(std::max<size_t>(bid + 1, refreshed_.size() * 2), false);
      if (!refreshed_[bid]) ++refreshed_count_;
      refreshed_[bid] = true;
      ++stored_;
      tell(ID3DB_SCAN_STORED, path);
    }
  }
  unconfirmed_count_ = waiting;
  return dropped_.empty();
}

}  // namespace id3db
