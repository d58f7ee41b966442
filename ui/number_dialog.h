// Tags, "Number tracks...": track numbers for the selected rows from a start number, in the
// grid's order or by path, counting again in each folder if asked. The dialog previews what OK
// stores, built again as the controls change; OK stores the new numbers as one edit that Ctrl-Z
// takes back (the rows turn pink), Cancel stores nothing.
#pragma once

#include <functional>
#include <vector>

#include <wx/wx.h>
#include <wx/spinctrl.h>

#include "numbering.h"
#include "retag_dialog.h"

class AppFrame;

enum {
  ID_NUMBER_TRACKS = 65,  // Tags, Number tracks...
};

class NumberDialog : public wxDialog {
 public:
  // `tracks` are the selected rows' stored tracks in the grid's order; `store` is called with
  // the preview on OK.
  NumberDialog(wxWindow *parent, std::vector<ID3DB_ITEM> tracks, std::function<void(const RetagPreview &)> store);

  // Builds the preview from the controls as they are now and shows it.
  void UpdatePreview();
  const RetagPreview &Preview() const { return preview_; }

  wxSpinCtrl *m_start = nullptr;
  wxChoice *m_order = nullptr;  // 0: the grid's order, 1: by path
  wxCheckBox *m_perFolder = nullptr;
  RetagList *m_preview = nullptr;
  wxStaticText *m_note = nullptr;

 private:
  void OnOK(wxCommandEvent &event);

  std::vector<ID3DB_ITEM> tracks_;
  std::function<void(const RetagPreview &)> store_;
  RetagPreview preview_;
};

// The command: the dialog over the selected rows of `frame`.
void NumberTracks(AppFrame &frame);
// Stores the numbers of `preview` as one step Ctrl-Z takes back and says what happened; the
// number of tracks stored.
long StoreNumbering(AppFrame &frame, const RetagPreview &preview);
