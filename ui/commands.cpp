// Where the commands are found: the Tracks menu, the tool bar, the keys that lead to the search
// field, and the window's title, which names the database open.
#include <unistd.h>

#include <wx/settings.h>

#include "command_table.h"
#include "frame.h"
#include "text.h"

void AppFrame::CreateTools() {
  wxToolBar *toolBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxNO_BORDER, wxID_ANY);
  AddTools(toolBar);
  toolBar->AddSeparator();
  // The controls take their natural sizes: a size below what the theme needs makes GTK warn.
  m_searchInput = new wxTextCtrl(toolBar, ID_SEARCH_INPUT, wxEmptyString, wxDefaultPosition,
                                 wxSize(22 * toolBar->GetCharWidth(), -1), wxTE_PROCESS_ENTER,
                                 wxDefaultValidator, "searchInput");
  m_searchInput->SetToolTip(_("A regular expression over title, artist, album and path; Enter searches (Ctrl-F)"));
  toolBar->AddControl(m_searchInput);
  auto *searchButton = new wxButton(toolBar, ID_SEARCH_BUTTON, "Search...", wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "searchButton");
  searchButton->SetToolTip(_("List the tracks that match the pattern"));
  toolBar->AddControl(searchButton);
  m_append = new wxCheckBox(toolBar, ID_APPEND, "Append");
  m_append->SetToolTip(_("Add the tracks found to those shown instead of replacing them"));
  toolBar->AddControl(m_append);
  toolBar->Realize();
}

void AppFrame::NameDatabase() {
  char folder[4096];
  if (::getcwd(folder, sizeof folder)) SetTitle(PathToWx(folder) + " - tuneVox");
}

void AppFrame::FocusSearch() {
  m_searchInput->SetFocus();
  m_searchInput->SelectAll();
}

// The grid opens the editor when the button goes up over the current cell, also on the first
// click of a double click; that release opens nothing at once, and the editor follows once the
// time of a double click has passed without a second click.
void AppFrame::BindGridMouse() {
  m_grid->GetGridWindow()->Bind(wxEVT_LEFT_UP, &AppFrame::OnGridLeftUp, this);
  m_slowClickTimer.SetOwner(this);
  Bind(wxEVT_TIMER, &AppFrame::OnSlowClick, this, m_slowClickTimer.GetId());
}

void AppFrame::OnGridLeftUp(wxMouseEvent &event) {
  event.Skip();
  const bool doubleClick = m_doubleClicked;
  m_doubleClicked = false;
  m_noEditor = true;
  m_editorAsked = false;
  // Once the grid has handled this release.
  CallAfter([this, doubleClick] {
    m_noEditor = false;
    if (!m_editorAsked || doubleClick) return;
    int wait = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
    if (wait <= 0) wait = 400;
    m_slowClickTimer.StartOnce(wait + 50);
  });
}

void AppFrame::OnSlowClick(wxTimerEvent &) {
  if (m_grid->GetGridCursorRow() < 0 || m_grid->IsCellEditControlEnabled()) return;
  if (m_grid->CanEnableCellControl()) m_grid->EnableCellEditControl();
}

// ---- The command table's commands ----

bool AppFrame::RunCommand(const std::string &name) {
  const CommandRow *row = FindCommand(name);
  if (!row || !row->run) return false;
  row->run(*this);
  return true;
}

void AppFrame::OnTableCommand(wxCommandEvent &event) {
  const CommandRow *row = CommandOfId(event.GetId());
  if (row && row->run) row->run(*this);
}

void AppFrame::OnUpdateCommand(wxUpdateUIEvent &event) {
  const CommandRow *row = CommandOfId(event.GetId());
  event.Enable(!row || !row->enabled || row->enabled(*this));
}

void AppFrame::ShowPopup() {
  if (!m_grid) return;
  CommitCellEdit();
  // At the current row when it is selected; else the first selected row; else the grid's top.
  int row = m_grid->GetGridCursorRow();
  if (row < 0 || !m_grid->IsInSelection(row, 0)) {
    const wxGridBlockCoordsVector blocks = m_grid->GetSelectedRowBlocks();
    row = blocks.empty() ? -1 : blocks.front().GetTopRow();
  }
  wxPoint at(m_grid->GetRowLabelSize() + 8, m_grid->GetColLabelSize());
  if (row >= 0) {
    m_grid->MakeCellVisible(row, 0);
    const wxRect cell = m_grid->CellToRect(row, 0);
    at = m_grid->GetGridWindow()->ClientToScreen(m_grid->CalcScrolledPosition(cell.GetBottomLeft()) + wxPoint(8, 0));
  } else {
    at = m_grid->ClientToScreen(at);
  }
  PopupMenu(m_popup, ScreenToClient(at));
}

void AppFrame::KeysChanged() {
  m_keys.Save(m_config);
  RelabelMenus(GetMenuBar(), m_popup, m_keys);
}
