// What the parts of the window share, handed to the panels and controllers in place of the
// frame: the open database, the settings, the rows shown, and the notification of change.
// Parts report back through the callbacks, never through the frame's members.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "changes.h"
#include "tracks.h"

class TrackTable;
class wxConfigBase;
class wxGrid;

struct WindowContext {
  ID3DB *db = nullptr;             // null while no database is open
  wxConfigBase *config = nullptr;  // the settings (~/.tunevox)
  TrackTable *rows = nullptr;      // the row model behind the grid
  wxGrid *grid = nullptr;          // the grid showing it (its selection)

  // Says what a command did, in the status bar's first field.
  std::function<void(const wxString &)> tell;
  // Stores one edit of the tracks of `paths` as one step Ctrl-Z takes back; `notes` says how
  // the typed text was changed to fit the tag. The number of tracks stored.
  std::function<long(const std::vector<std::string> &, const TrackEdit &, const wxString &)> edit;

  // Adds a follower of the notification of change; they are called in the order they were
  // added, on the window's thread.
  void Follow(std::function<void(const TrackChanges &)> follower) { m_followers.push_back(std::move(follower)); }
  // Hands `changes` to every follower (nothing when they are empty).
  void Notify(const TrackChanges &changes) const {
    if (changes.Empty()) return;
    for (const auto &follower : m_followers) follower(changes);
  }

  // The path of a row (the file system's bytes), from the row model.
  std::string PathOfRow(int row) const;
  // The paths of the selected rows, top to bottom.
  std::vector<std::string> SelectedPaths() const;

 private:
  std::vector<std::function<void(const TrackChanges &)>> m_followers;
};
