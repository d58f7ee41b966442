// The folder panel: the folders that hold stored tracks, as a tree made from the paths of the
// database's index (no folder on disk is listed), each with the number of tracks in it and
// below it. Choosing a folder lists its tracks in the grid.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/treectrl.h>

#include "tracks.h"

class FolderPanel : public wxPanel {
 public:
  // `choose(folder, below)` is called when the user chooses a folder, or ticks or unticks
  // "Include subfolders" while one is chosen.
  FolderPanel(wxWindow *parent, std::function<void(const std::string &, bool)> choose);

  // Makes the tree again from the stored tracks' paths. The folder chosen and the folders open
  // stay so where they still hold tracks; nothing is listed.
  void Rebuild(ID3DB *db);
  // Selects, without listing it, the node of `folder`; when it has none, the topmost node
  // under it (a scan of a folder whose tracks all lie deeper). Returns the folder selected, or
  // "" when no node is at or under `folder`.
  std::string SelectQuietly(const std::string &folder);
  // The folder chosen, or "".
  std::string Selected() const;
  bool IncludeSubfolders() const { return m_subfolders->GetValue(); }

  // The node of a folder (its full path, no trailing separator), or an invalid id.
  wxTreeItemId Find(const std::string &folder) const;
  // Tracks directly in a folder, and in it and below it (0 for a folder not in the tree).
  long OwnTracks(const std::string &folder) const;
  long AllTracks(const std::string &folder) const;

  wxTreeCtrl *m_tree = nullptr;
  wxCheckBox *m_subfolders = nullptr;

 private:
  struct Folder {
    long own = 0;
    long all = 0;
    wxTreeItemId node;
  };

  void OnSelected(wxTreeEvent &event);
  void OnSubfolders(wxCommandEvent &event);

  std::function<void(const std::string &, bool)> m_choose;
  std::map<std::string, Folder> m_folders;  // by full path
  bool m_quiet = false;                     // the tree is being changed by the program
};
