// Where the commands are found: the Tracks menu, the tool bar, the keys that lead to the search
// field, and the window's title, which names the database open.
#include <unistd.h>

#include <wx/artprov.h>
#include <wx/settings.h>

#include "frame.h"
#include "text.h"

namespace {

// An icon of the desktop's theme by its freedesktop.org name, or the toolkit's own when the
// theme has none.
wxBitmap ToolIcon(const char *themeName, const wxArtID &fallback) {
  wxBitmap icon = wxArtProvider::GetBitmap(themeName, wxART_TOOLBAR);
  return icon.IsOk() ? icon : wxArtProvider::GetBitmap(fallback, wxART_TOOLBAR);
}

}  // namespace

wxMenu *AppFrame::TracksMenu() {
  auto *menu = new wxMenu;
  menu->Append(ID_PLAY, "&Play\tCtrl-P", "Play the selected files");
  menu->Append(ID_ENQUEUE, "&Enqueue\tCtrl-E", "Add the selected files to the player's list");
  menu->AppendSeparator();
  menu->Append(ID_SAVE, "&Write ID3 Tag\tCtrl-W", "Write the tags of the selected pink rows into their files");
  menu->Append(ID_WRITE_ALL, "Write &all pending tags\tCtrl-Shift-W",
               "Write every tag not yet written into its file, shown or not");
  menu->Append(ID_FILL, "&Fill from ID3v2\tCtrl-T", "Fill empty ID3v1 fields from ID3v2 tags");
  menu->AppendSeparator();
  menu->Append(ID_RENAME, "Rename/&move...\tCtrl-M", "Rename or move files...");
  menu->Append(ID_DELETE, "&Delete\tCtrl-D", "Delete files");
  menu->Append(ID_REMOVE, "&Remove\tDel", "Remove files from grid");
  return menu;
}

void AppFrame::CreateTools() {
  wxToolBar *toolBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxNO_BORDER, wxID_ANY);
  toolBar->AddTool(ID_SCAN, "Scan", ToolIcon("folder-open", wxART_FOLDER_OPEN), "Scan a folder (Ctrl-S)");
  toolBar->AddSeparator();
  toolBar->AddTool(ID_SAVE, "Write", ToolIcon("document-save", wxART_FILE_SAVE),
                   "Write the tags of the selected pink rows (Ctrl-W)");
  toolBar->AddTool(ID_WRITE_ALL, "Write all", ToolIcon("document-save-as", wxART_FILE_SAVE_AS),
                   "Write all pending tags, shown or not (Ctrl-Shift-W)");
  toolBar->AddTool(ID_RENAME, "Rename/move", ToolIcon("edit-rename", wxART_EDIT),
                   "Rename or move the selected files (Ctrl-M)");
  toolBar->AddTool(ID_DELETE, "Delete", ToolIcon("edit-delete", wxART_DELETE), "Delete the selected files (Ctrl-D)");
  toolBar->AddTool(ID_PLAY, "Play", ToolIcon("media-playback-start", wxART_GO_FORWARD),
                   "Play the selected files (Ctrl-P)");
  toolBar->AddSeparator();

  // The controls take their natural sizes: a size below what the theme needs makes GTK warn.
  m_searchInput = new wxTextCtrl(toolBar, ID_SEARCH_INPUT, wxEmptyString, wxDefaultPosition,
                                 wxSize(22 * toolBar->GetCharWidth(), -1), wxTE_PROCESS_ENTER,
                                 wxDefaultValidator, "searchInput");
  m_searchInput->SetToolTip("A regular expression over title, artist, album and path; Enter searches (Ctrl-F)");
  toolBar->AddControl(m_searchInput);
  auto *searchButton = new wxButton(toolBar, ID_SEARCH_BUTTON, "Search...", wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "searchButton");
  searchButton->SetToolTip("List the tracks that match the pattern");
  toolBar->AddControl(searchButton);
  m_append = new wxCheckBox(toolBar, ID_APPEND, "Append");
  m_append->SetToolTip("Add the tracks found to those shown instead of replacing them");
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

void AppFrame::OnFind(wxCommandEvent &) { FocusSearch(); }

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
