// A store session held for a batch of changes to files: the records of the whole batch reach
// the disk with one sync at its end, after every file's change is on the disk.
#pragma once

#include "id3db.h"
#include "lego.h"

class StoreSession {
 public:
  explicit StoreSession(ID3DB *db) : lego_(db ? db->lego : nullptr) {
    held_ = lego_ && (lego_begin_session(lego_) & 0xFF);
  }
  ~StoreSession() { End(); }
  StoreSession(const StoreSession &) = delete;
  StoreSession &operator=(const StoreSession &) = delete;
  // Ends the session; false when the store could not put everything on the disk.
  bool End() {
    if (!held_) return true;
    held_ = false;
    return lego_end_session(lego_) & 0xFF;
  }

 private:
  LEGO *lego_;
  bool held_ = false;
};
