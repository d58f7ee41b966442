// The scan's sweep: the stored tracks under the folder whose files the walk saw gone, dropped.
#include "id3db_scan.h"

namespace id3db {

bool Scan::holds_tracks_under(const std::string &root) const {
  if (!db_->index) return false;
  std::string prefix = root;
  if (prefix.back() != WUT_SEPARATOR) prefix += WUT_SEPARATOR;
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  for (uint32_t bid = lego_find_at_least(db_->index, &cursor, prefix.c_str()); bid;
       bid = lego_match_index(db_->index, &cursor, nullptr, nullptr, LEGO_NEXT)) {
    const char *key = static_cast<const char *>(cursor.key);
    if (id3db_match_file(const_cast<char *>(prefix.c_str()), key) == 0) return true;
    if (!folded_prefix(prefix, key)) return false;  // past the run of keys under the folder
  }
  return false;
}

void Scan::sweep(const std::string &root) {
  if (!db_->index) return;
  // When the scan stored every track the database holds, none can be gone (nor stored twice).
  if (refreshed_count_ == lego_index_entries(db_->index)) return;
  std::string prefix = root;
  if (prefix.back() != WUT_SEPARATOR) prefix += WUT_SEPARATOR;
  std::vector<std::pair<uint32_t, std::string>> doomed;
  LEGO_CURSOR cursor{nullptr, nullptr, 0};
  const char *previous = "";  // keys stay in place while the walk reads them
  // The tracks under the folder are one run of neighbouring keys, letter case aside; among
  // them, those whose bytes begin with the folder's.
  for (uint32_t bid = lego_find_at_least(db_->index, &cursor, prefix.c_str()); bid;
       bid = lego_match_index(db_->index, &cursor, nullptr, nullptr, LEGO_NEXT)) {
    const char *key = static_cast<const char *>(cursor.key);
    if (id3db_match_file(const_cast<char *>(prefix.c_str()), key) != 0) {
      if (!folded_prefix(prefix, key)) break;
      continue;  // the same folder name in other letters: another folder
    }
    // A path stored twice (by an older build) keeps only the record the scan refreshed,
    // which lookups find first.
    const bool twice = !strcmp(previous, key);
    previous = key;
    if (twice || (!refreshed(bid) && gone(root, key))) doomed.emplace_back(bid, key);
  }
  for (const auto &track : doomed) {
    if (lego_delete(db_->lego, track.first) & 0xFF)
      tell(ID3DB_SCAN_DROPPED, track.second);
    else
      tell(ID3DB_SCAN_REMOVE_FAILED, track.second);
  }
}

bool Scan::folded_prefix(const std::string &prefix, const char *key) {
  for (size_t i = 0; i < prefix.size(); ++i)
    if (id3db::ascii_lower(static_cast<unsigned char>(prefix[i])) != id3db::ascii_lower(static_cast<unsigned char>(key[i])))
      return false;
  return true;
}

bool Scan::listed(const std::string &folder) const {
  const auto it = met_.find(folder);
  return it != met_.end() && it->second;
}

bool Scan::gone(const std::string &root, const char *path) {
  const char *slash = strrchr(path, WUT_SEPARATOR);
  if (!slash) return false;
  // Neighbouring keys mostly share their folder: its answer is kept for the next.
  if (!have_folder_ || size_t(slash - path) != last_folder_.size() ||
      strncmp(path, last_folder_.data(), last_folder_.size()) != 0) {
    have_folder_ = true;
    last_folder_.assign(path, size_t(slash - path));
    last_folder_listed_ = listed(last_folder_ == "" ? std::string(1, WUT_SEPARATOR) : last_folder_);
  }
  if (last_folder_listed_) return !met_.count(path);
  std::string child = last_folder_;
  for (std::string folder = parent_of(child); !folder.empty(); child = folder, folder = parent_of(folder)) {
    if (listed(folder)) return !met_.count(child);
    if (folder == root || folder.size() < root.size()) return false;
  }
  return false;
}

}  // namespace id3db
