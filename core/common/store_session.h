// A store session held for a batch of changes to files: the records of the whole batch reach
// the disk with one sync at its end, after every file's change is on the disk.
#pragma once

#include <cstring>
#include <string>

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
  // Ends the session; false when the store could not put everything on the disk (Reason says
  // why).
  bool End() {
    if (!held_) return true;
    held_ = false;
    return lego_end_session(lego_) & 0xFF;
  }
  // The system's reason for the store's last failure, as ": Input/output error" (empty when the
  // store names none).
  std::string Reason() const {
    const int error = lego_ ? lego_error(lego_) : 0;
    return error ? std::string(": ") + std::strerror(error) : std::string();
  }

 private:
  LEGO *lego_;
  bool held_ = false;
};
