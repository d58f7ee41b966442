// The scan and search commands.
#include <cstring>
#include <string>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/evtloop.h>

#include "main.h"
#include "text.h"
#include "wut.h"

namespace {

constexpr size_t kRowLimit = 1000;

int CollectTrack(void *user, const ID3DB_ITEM *track) {
  static_cast<std::vector<ID3DB_ITEM> *>(user)->push_back(*track);
  return -1;
}

// Lets a freshly shown window paint itself before the event-loop thread goes busy. Every other
// window is disabled meanwhile, so no command can start; the wait ends at the window's first
// paint or after about a second. (Processing only the user-interface event category is not
// enough: GTK 3 paints from its frame clock, outside those events.)
void PaintNow(wxWindow *window) {
  bool painted = false;
  auto onPaint = [&painted](wxPaintEvent &event) {
    painted = true;
    event.Skip();
  };
  window->Bind(wxEVT_PAINT, onPaint);
  window->Update();
  for (int i = 0; i < 100 && !painted; ++i) {
    wxSafeYield(window, true);
    if (!painted) wxMilliSleep(10);
  }
  window->Unbind(wxEVT_PAINT, onPaint);
  window->Update();
}

}  // namespace

void AppFrame::OnScan(wxCommandEvent &) {
  CommitCellEdit();
  if (m_grid->GetNumberRows() > 0) m_grid->DeleteRows(0, m_grid->GetNumberRows());

  const wxString start = m_config->Read("ScanDir", wxGetHomeDir());
  wxDirDialog chooser(this, "Choose a directory to scan !", start);
  if (chooser.ShowModal() != wxID_OK) return;

  // The setting is kept even when the scan goes wrong.
  const wxString chosen = chooser.GetPath();
  m_config->Write("ScanDir", chosen);

  wxDialog busy(this, wxID_ANY, "Scanning in progress...", wxDefaultPosition, wxSize(300, 100),
                wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER |
                    wxSTAY_ON_TOP);
  busy.Show();
  PaintNow(&busy);

  // The path helper refuses a path longer than it can hold and leaves it as it was; such a
  // folder is not scanned.
  const std::string bytes = PathFromWx(chosen);
  if (!bytes.empty() && bytes.size() <= WUT_MAX_LENGTH) {
    // Room for the working directory in front of a relative path as well.
    char folder[2 * WUT_MAX_LENGTH + 2];
    std::memcpy(folder, bytes.c_str(), bytes.size() + 1);
    // The database is gone only if the window was closed while the busy dialog painted.
    if ((wut_full_path(folder) & 0xFF) && m_db) id3db_scan(m_db, folder);
  }
  busy.Hide();
}

void AppFrame::OnSearch(wxCommandEvent &) {
  CommitCellEdit();
  m_grid->BeginBatch();
  const wxString text = m_searchInput->GetValue();
  if (text.empty()) {
    m_grid->EndBatch();
    return;
  }
  if (!m_append->IsChecked() && m_grid->GetNumberRows() > 0)
    m_grid->DeleteRows(0, m_grid->GetNumberRows());
  m_grid->EnableEditing(false);

  // The pattern goes to the database as the same single-byte text the tags are kept in.
  const std::string pattern = TagFromWx(text);
  // The matches are collected first and their rows inserted at the top in one step: one
  // insertion per row costs a pass over every cell attribute of the grid, which makes an
  // appending search over thousands of rows slow. The grid shows the same rows in the same
  // order either way, since nothing is repainted inside the batch.
  // One pass over the store; one track past the limit tells that there were more.
  std::vector<ID3DB_ITEM> found;
  id3db_search(m_db, pattern.c_str(), ID3DB_SEARCH_FIELDS, kRowLimit + 1, CollectTrack, &found);
  if (!found.empty() && m_grid->InsertRows(0, static_cast<int>(found.size()))) {
    for (size_t row = 0; row < found.size(); ++row) Read(static_cast<int>(row), &found[row]);
  }
  if (found.size() > kRowLimit)
    wxMessageBox("More than 1000 files !", "Info", wxOK | wxICON_INFORMATION, this);

  m_grid->EnableEditing(true);
  m_grid->EndBatch();
}
