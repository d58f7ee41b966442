// Start-up, quitting, closing and the About box.
#include "main.h"

bool MainApp::OnInit() {
  auto *frame = new AppFrame("tuneVox", wxPoint(50, 50), wxSize(450, 340));
  if (!frame->m_db) {
    // No database, no window: the frame goes without being shown, releasing its settings,
    // once the user has been told why.
    wxMessageBox(frame->m_openError, "tuneVox", wxOK | wxICON_ERROR);
    frame->Close(true);
    return false;
  }
  frame->Show(true);
  return true;
}

void AppFrame::OnQuit(wxCommandEvent &) { Close(true); }

void AppFrame::OnClose(wxCloseEvent &) {
  // An edit still open in a cell is kept like any other before the database goes.
  if (m_grid) CommitCellEdit();
  delete m_config;
  m_config = nullptr;
  if (m_db) {
    id3db_close(m_db);
    m_db = nullptr;
  }
  Destroy();
}

void AppFrame::OnAbout(wxCommandEvent &) {
  wxMessageBox("Tunevox version 0.1\ntuneVox developers - https://tunevox.invalid", "About",
               wxOK | wxICON_INFORMATION, this);
}
