// Edit, "History...": the batches of changes the program made to files, newest first, one row
// each (batch, time, operation, files, whether it can be undone), with an Undo button.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include "history.h"

class HistoryDialog : public wxDialog {
 public:
  HistoryDialog(wxWindow *parent, const std::vector<HistoryBatch> &batches);

  wxListCtrl *List() const { return m_list; }
  // The batch of the selected row, 0 when no row is selected.
  uint64_t Chosen() const;

 private:
  void OnUndo(wxCommandEvent &event);

  wxListCtrl *m_list = nullptr;
  std::vector<uint64_t> m_ids;  // by row
};

// The words a batch is shown with: "write of 3 files, 2026-12-16 21:30:05 UTC".
wxString BatchText(const HistoryBatch &batch);
