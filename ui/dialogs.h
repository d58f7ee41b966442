// The window's dialog of its own making that the frame opens: rename/move.
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>

#include "move.h"

class RenameDialog : public wxDialog {
 public:
  RenameDialog(wxWindow *parent, int id, const wxString &title, const wxPoint &pos,
               const wxSize &size, long style, const wxString &name);
  void Save();
  void OnSelDir(wxCommandEvent &event);
  void OnMyOK(wxCommandEvent &event);
  void OnClose(wxCloseEvent &event);
  // The options as the controls show them now.
  MoveOptions Options() const;
  // Lists each selected row's old path and the new path the run would give it, made by the
  // same plan the run carries out.
  void UpdatePreview();
  // The pattern field follows the boxes while it shows the fixed names; it is used with Rename.
  void FollowBoxes();

  wxTextCtrl *m_baseDir = nullptr;
  wxCheckBox *m_moveFile = nullptr;
  wxCheckBox *m_renameFile = nullptr;
  wxCheckBox *m_dirArtist = nullptr;
  wxCheckBox *m_dirAlbum = nullptr;
  wxGauge *m_gauge = nullptr;
  wxStaticText *m_fileLabel = nullptr;
  wxCheckBox *m_reEncode = nullptr;
  // The name pattern of a rename: it shows the fixed names of the boxes ticked as a pattern
  // until the user writes another one.
  wxTextCtrl *m_pattern = nullptr;
  wxListCtrl *m_preview = nullptr;
  wxStaticText *m_previewNote = nullptr;  // why nothing can be planned, when so
  wxString m_shownDefault;  // the fixed names' pattern the field showed last

 private:
  wxDECLARE_EVENT_TABLE();
};
