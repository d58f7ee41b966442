// Folder listings read ahead of the walk on threads of their own (see Listers).
#include "id3db_scan.h"

namespace id3db {

Listers::Listers(unsigned count, const std::set<dev_t> &pseudo) : pseudo_(pseudo) {
  // Never more listings read and not gathered than this: pushing one never allocates.
  read_.reserve(kLead);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "scan list");
        try {
          loop();
        } catch (...) {
          // Out of memory before it began a folder: this lister ends, and the walk lists what
          // the others do not.
        }
      });
    } catch (...) {
      break;  // the walk lists what the threads started do not
    }
  }
}

Listers::~Listers() {
  stop();
  for (std::thread &t : threads_) t.join();
}

void Listers::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  work_.notify_all();
  done_cv_.notify_all();
}

void Listers::folders_in(const std::string &folder, const Place &place, const Listing &listing, Asking &out) const {
  size_t next_stat = 0;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const Listing::Entry &e = listing.entries[i];
    if (e.type == DT_REG || e.status != 0) continue;
    const struct stat &st = listing.stats[next_stat++];
    if (!S_ISDIR(st.st_mode)) continue;
    std::string path = join(folder, listing.name(e));
    if (on_pseudo_fs(pseudo_, path, st)) continue;
    Place at = place;
    descend(at, static_cast<uint32_t>(i));
    if (!out.inodes.emplace(st.st_dev, st.st_ino).second) continue;  // twice in one listing
    out.by_inode.push_back({{st.st_dev, st.st_ino}, at});
    out.places.insert(at);
    Pending p;
    p.path = std::move(path);
    out.pending.emplace(std::move(at), std::move(p));
  }
}

void Listers::ask_locked(Asking &asking) {
  if (asking.pending.empty()) return;
  // A folder met already, by this path or another, is not asked again: what the merge leaves
  // behind is what was asked before.
  asked_.merge(asking.inodes);
  if (!asking.inodes.empty()) {
    for (const auto &f : asking.by_inode) {
      if (!asking.inodes.count(f.first)) continue;
      asking.pending.erase(f.second);
      asking.places.erase(f.second);
    }
  }
  pending_.merge(asking.pending);
  // A place asked for already (which a listing read once never gives) is left as it is.
  for (const auto &left : asking.pending) asking.places.erase(left.first);
  to_read_.merge(asking.places);
  wake_locked();
}

size_t Listers::room_locked() const {
  if (read_.size() + table_held_ >= kMostHeld || read_entries_ + table_entries_ >= kMostEntries) return 0;
  const size_t lead = reading_ + read_.size();
  return lead < kLead ? std::min(kLead - lead, to_read_.size()) : 0;
}

void Listers::wake_locked() {
  // One idle lister woken for each folder there is to begin, not all of them for any.
  const size_t wake = std::min<size_t>(idle_, room_locked());
  for (size_t i = 0; i < wake; ++i) work_.notify_one();
}

void Listers::gather_locked() {
  for (const Place &place : read_) {
    auto node = pending_.extract(place);
    if (node.empty()) continue;
    const size_t entries = node.mapped().listing.entries.size();
    if (table_.insert(std::move(node)).inserted) entries_in_table_ += entries;
  }
  read_.clear();
  read_entries_ = 0;
  table_held_ = table_.size();
  table_entries_ = entries_in_table_;
  wake_locked();
}

bool Listers::from_table(const std::string &folder, const Place &place, Listing &out) {
  auto it = table_.find(place);
  if (it == table_.end()) return false;
  // Read for this place under another path (the tree changed under the walk), it is not this
  // folder's listing: dropped, and the walk lists the folder itself.
  const bool here = it->second.path == folder;
  if (here) out = std::move(it->second.listing);
  entries_in_table_ -= here ? out.entries.size() : it->second.listing.entries.size();
  table_.erase(it);
  return here;
}

bool Listers::try_take(const std::string &folder, const Place &place, Listing &out) {
  if (threads_.empty()) return false;
  const bool found = from_table(folder, place, out);
  if (found && table_.size() > kLowWater) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  gather_locked();
  return found || from_table(folder, place, out);
}

void Listers::take(const std::string &folder, const Place &place, int parent, const char *name, Listing &out,
                   OpenDir *keep) {
  if (!threads_.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      gather_locked();
      if (from_table(folder, place, out)) return;
      auto it = pending_.find(place);
      if (it == pending_.end() || it->second.path != folder) break;  // not asked: read here
      if (it->second.state == State::kAsked) {  // not begun: read here
        to_read_.erase(place);
        pending_.erase(it);
        break;
      }
      if (it->second.state != State::kReading || quit_) break;
      // Being read: waited for until the lister is done with it (it may also drop it, when it
      // could not read the folder).
      walk_waiting_ = true;
      done_cv_.wait(lock, [&] {
        auto at = pending_.find(place);
        return quit_ || at == pending_.end() || at->second.state != State::kReading;
      });
      walk_waiting_ = false;
    }
  }
  read_listing(folder, parent, name, out, keep);
  if (!out.complete || threads_.empty()) return;
  Asking asking;
  folders_in(folder, place, out, asking);
  if (asking.pending.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!quit_) ask_locked(asking);
}

void Listers::forget(const Place &place) {
  if (threads_.empty()) return;
  // The folders below a place follow it in the walk's order, their places beginning with it.
  const auto below = [&](const Place &at) { return at.compare(0, place.size(), place) == 0; };
  for (auto it = table_.lower_bound(place); it != table_.end() && below(it->first);) {
    entries_in_table_ -= it->second.listing.entries.size();
    it = table_.erase(it);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = pending_.lower_bound(place); it != pending_.end() && below(it->first);) {
    Pending &p = it->second;
    if (p.state == State::kReading) {
      p.forgotten = true;
      ++it;
      continue;
    }
    if (p.state == State::kAsked) to_read_.erase(it->first);
    if (p.state == State::kRead) {
      read_.erase(std::find(read_.begin(), read_.end(), it->first));
      read_entries_ -= p.listing.entries.size();
    }
    it = pending_.erase(it);
  }
  gather_locked();
}

void Listers::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return quit_ || room_locked() > 0; });
    --idle_;
    if (quit_) return;
    // The nearest folder asked for. Its entry stays while it is read (only this thread erases
    // one being read), and map iterators outlive other entries' coming and going.
    auto first = to_read_.begin();
    const auto it = pending_.find(*first);
    if (it == pending_.end() || it->second.state != State::kAsked) {
      to_read_.erase(first);  // never: a place to read is that of a folder asked for
      continue;
    }
    // Copied first: should that fail, nothing has changed.
    const std::string folder = it->second.path;
    const Place place = it->first;
    to_read_.erase(first);
    Pending &p = it->second;
    p.state = State::kReading;
    ++reading_;
    lock.unlock();
    Listing listing;
    Asking asking;
    bool listed = true;
    try {
      read_listing(folder, -1, nullptr, listing, nullptr);
      if (listing.complete) folders_in(folder, place, listing, asking);
    } catch (...) {
      listed = false;  // out of memory: the walk lists the folder itself
    }
    lock.lock();
    --reading_;
    if (p.forgotten || quit_ || !listed || !listing.complete) {
      // Not wanted, or not read (a path too long to open whole, say): the walk lists the folder
      // itself if it must, and it alone says that a folder cannot be listed.
      pending_.erase(it);
    } else {
      p.state = State::kRead;
      read_entries_ += listing.entries.size();
      p.listing = std::move(listing);
      read_.push_back(place);
      ask_locked(asking);
    }
    if (walk_waiting_) done_cv_.notify_one();
  }
}

}  // namespace id3db
