// Start-up, quitting, closing and the About box.
#include <wx/uilocale.h>

#include "frame.h"
#include "translations.h"

bool MainApp::OnInit() {
  // The user's language for the window's texts, and their locale's conventions.
  wxUILocale::UseDefault();
  LoadTranslations();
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

// File, Exit (Close(false)) asks, as the close box does, when edits are not yet written; a close that cannot be
// refused (the session ends) keeps them pending without asking.
void AppFrame::OnClose(wxCloseEvent &event) {
  // No work may use the database or the window once they go: a scan or search stops where it
  // is (keeping what it stored, and saying so), the player calls not yet made are not made.
  m_storeWork.StopAndWait();
  m_playerWork.StopAndWait();
  // An edit still open in a cell is kept like any other before the database goes.
  if (m_grid) CommitCellEdit();
  if (event.CanVeto() && m_db && m_grid && !SettleEdits()) {
    event.Veto();
    return;
  }
  if (m_db) SaveGeometry();  // a window that never opened keeps the last geometry
  delete m_config;
  m_config = nullptr;
  if (m_db) {
    id3db_close(m_db);
    m_db = nullptr;
    m_context.db = nullptr;
  }
  Destroy();
}

void AppFrame::OnAbout(wxCommandEvent &) {
  wxMessageBox(_("Tunevox version 0.1\ntuneVox developers - https://tunevox.invalid"), _("About"),
               wxOK | wxICON_INFORMATION, this);
}
