// The reader ring: the walk on a thread of its own fills slots, a reader per core reads their
// files, and the writer on the calling thread takes them in the walk's order.
#include "id3db_scan.h"

namespace id3db {

void Readers::run(const std::string &root, const struct stat &st) {
  // A lister for every two readers, two at least and six at most (past that they only wait on
  // each other). A scan that reads every file waits on its readers, whose time listers take on
  // fewer than eight cores; a rescan, which reads few, waits on the walk, which listers spare
  // from three cores on.
  const bool listing_ahead = count_ >= 8 || (count_ >= 3 && scan_.keeps_files());
  listers_ = std::make_unique<Listers>(listing_ahead ? std::clamp(count_ / 2, 2u, 6u) : 0u, scan_.pseudo());
  walker_ = std::thread([this, root, st] {
    pthread_setname_np(pthread_self(), "scan walk");
    try {
      scan_.enter(root, st);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      quit_ = true;
    }
    end_walk();
  });
  for (unsigned i = 0; i < count_; ++i)
    readers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "scan read");
      read_loop();
    });
  write_loop();
  finish();
  if (error_) std::rethrow_exception(error_);
}

void Readers::push_file(const std::string &path) {
  Slot *slot = next_slot();
  if (!slot) return;
  slot->event = -1;
  slot->keep = false;
  // Only the path: the reader clears the rest of the track, on its own core.
  memcpy(slot->item.file, path.c_str(), path.size() + 1);
  filled();
}

void Readers::push_event(int event, const std::string &path) {
  Slot *slot = next_slot();
  if (!slot) return;
  slot->event = event;
  slot->path = path;
  filled();
}

void Readers::publish() {
  if (filled_ == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  publish_locked();
}

// consumed_seen_ may lag behind consumed_, which can only make the ring look fuller than it is, so
// the walk takes the lock here only when it seems full.
Readers::Slot *Readers::next_slot() {
  const uint64_t n = walked_seen_ + filled_;
  if (n - consumed_seen_ >= kSlots) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Filled slots must go out before the wait: unpublished, they could never be consumed, and the
    // room might never come.
    publish_locked();
    // Woken once a quarter of the ring is free, not for every slot.
    room_wanted_ = n - kSlots + 1 + kSlots / 4;
    walk_waiting_ = true;
    room_.wait(lock, [&] { return quit_ || consumed_ >= room_wanted_; });
    walk_waiting_ = false;
    consumed_seen_ = consumed_;
    if (quit_) return nullptr;
  }
  Slot *s = &slot(n);
  s->ready = false;
  s->read = false;
  return s;
}

void Readers::filled() {
  if (++filled_ >= kRun) publish();
}

void Readers::publish_locked() {
  walked_ += filled_;
  walked_seen_ = walked_;
  filled_ = 0;
  consumed_seen_ = consumed_;
  // One waiting reader woken, which wakes the next if more is left than it takes: the walk
  // spends one wake on a publication, not one for each run of slots.
  if (readers_waiting_ && claimed_ < walked_) work_.notify_one();
}

void Readers::end_walk() {
  std::lock_guard<std::mutex> lock(mutex_);
  publish_locked();
  walk_done_ = true;
  work_.notify_all();
  ready_.notify_all();
}

void Readers::read_loop() {
  for (;;) {
    uint64_t first, end;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++readers_waiting_;
      work_.wait(lock, [&] { return quit_ || claimed_ < walked_ || walk_done_; });
      --readers_waiting_;
      if (quit_ || claimed_ == walked_) return;  // stopped, or the walk is over and all taken
      first = claimed_;
      end = std::min(walked_, first + kRun);
      claimed_ = end;
      if (readers_waiting_ && claimed_ < walked_) work_.notify_one();
    }
    FolderAt folder;
    for (uint64_t n = first; n < end; ++n) {
      Slot &s = slot(n);
      if (s.event >= 0 || quitting()) continue;
      {
        ID3DB_ITEM fresh{};
        memcpy(fresh.file, s.item.file, strlen(s.item.file) + 1);
        s.item = fresh;
      }
      uint16_t genre = 0;
      const char *name;
      const int at = folder.resolve(s.item.file, &name);
      uint32_t bid;
      if (scan_.kept(s.item.file, at, name, &bid)) {
        s.keep = true;
        s.item.bid = static_cast<int32_t>(bid);
        continue;
      }
      s.read = read_track(&s.item, &genre, at, name);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint64_t n = first; n < end; ++n) slot(n).ready = true;
    if (writer_waiting_ && first == consumed_) ready_.notify_one();
  }
}

void Readers::write_loop() {
  for (;;) {
    uint64_t first, end;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        first = consumed_;
        end = first;
        while (end < walked_ && end - first < kSlots / 4 && slot(end).ready) ++end;
        if (end > first || quit_ || (walk_done_ && first == walked_)) break;
        writer_waiting_ = true;
        const bool woken = ready_.wait_for(lock, kPoll, [&] {
          return quit_ || (consumed_ < walked_ && slot(consumed_).ready) || (walk_done_ && consumed_ == walked_);
        });
        writer_waiting_ = false;
        if (!woken) {
          // The stop question is the writer's: asked without the lock, as often as it waits.
          lock.unlock();
          const bool stop = scan_.should_stop();
          lock.lock();
          if (stop) quit_ = true;
        }
      }
      if (quit_ || end == first) break;
    }
    // No lock is held: the readers are done with these slots, and the walk cannot refill them
    // until consumed_ moves past them.
    for (uint64_t n = first; n < end; ++n) {
      if (scan_.should_stop()) {
        stop();
        return;
      }
      Slot &s = slot(n);
      if (s.event >= 0)
        scan_.tell(s.event, s.path);
      else if (s.keep)
        scan_.keep_file(s.item.file, static_cast<uint32_t>(s.item.bid));
      else
        scan_.take_file(s.item, s.read);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    consumed_ = end;
    if (walk_waiting_ && consumed_ >= room_wanted_) room_.notify_one();
  }
  stop();
}

void Readers::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    room_.notify_all();
    work_.notify_all();
  }
  if (listers_) listers_->stop();
}

void Readers::finish() {
  stop();
  if (walker_.joinable()) walker_.join();
  for (std::thread &t : readers_)
    if (t.joinable()) t.join();
  readers_.clear();
  listers_.reset();
}

}  // namespace id3db
