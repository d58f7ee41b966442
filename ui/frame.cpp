// The main window: its menus, status bar, tool bar, grid and event table.
#include <iterator>

#include "icon.h"
#include "main.h"

namespace {

struct ColumnSpec {
  const char *label;
  int width;
};

constexpr ColumnSpec kColumns[] = {
    {"File", 300}, {"Artist", 100}, {"Title", 100}, {"Album", 100},
    {"Track", 50}, {"Length", 50},  {"Info", 300},
};
static_assert(std::size(kColumns) == COL_COUNT, "one label and width per grid column");
static_assert(ID_QUIT == 1 && ID_ENQUEUE == 13 && ID_BASE_DIR == 14 && ID_RENAME_OK == 19,
              "command identifiers keep their values");

// The one place the window opens its database: "id3db.lgo" in the working directory, with
// the file-path index. The window is a writer (edits, written tags, moves, deletions), so
// it takes the store's lock, which it holds until the window closes.
ID3DB *OpenDatabase(int *result, int *error) {
  return id3db_open_status(ID3DB_FILE_NAME, ID3DB_INDEX_FILE, result, error);
}

}  // namespace

wxBEGIN_EVENT_TABLE(AppFrame, wxFrame)
  EVT_MENU(ID_QUIT, AppFrame::OnQuit)
  EVT_MENU(ID_SCAN, AppFrame::OnScan)
  EVT_MENU(ID_ABOUT, AppFrame::OnAbout)
  EVT_MENU(ID_SAVE, AppFrame::OnSave)
  EVT_MENU(ID_REMOVE, AppFrame::OnRemove)
  EVT_MENU(ID_DELETE, AppFrame::OnDelete)
  EVT_MENU(ID_RENAME, AppFrame::OnRename)
  EVT_MENU(ID_PLAY, AppFrame::OnMenuPlay)
  EVT_MENU(ID_ENQUEUE, AppFrame::OnMenuEnqueue)
  EVT_MENU(ID_FILL, AppFrame::OnFill)
  EVT_BUTTON(ID_SEARCH_BUTTON, AppFrame::OnSearch)
  EVT_TEXT_ENTER(ID_SEARCH_INPUT, AppFrame::OnSearch)
  EVT_CLOSE(AppFrame::OnClose)
  EVT_GRID_EDITOR_SHOWN(AppFrame::OnShowEdit)
  EVT_GRID_EDITOR_HIDDEN(AppFrame::OnHideEdit)
  EVT_GRID_CELL_RIGHT_CLICK(AppFrame::OnPopup)
  EVT_KEY_DOWN(AppFrame::OnKey)
  EVT_GRID_CELL_LEFT_DCLICK(AppFrame::OnLeftDClick)
  EVT_GRID_CELL_RIGHT_DCLICK(AppFrame::OnRightDClick)
  EVT_GRID_LABEL_LEFT_CLICK(AppFrame::OnLeftClickLabel)
wxEND_EVENT_TABLE()

AppFrame::AppFrame(const wxString &title, const wxPoint &pos, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE) {
  SetIcon(wxIcon(tunevox_icon_xpm));

  m_config = new wxConfig("tunevox");

  m_popup = new wxMenu("What to do ?");
  m_popup->Append(ID_PLAY, "&Play\tCtrl-P", "Play...");
  m_popup->Append(ID_ENQUEUE, "&Enqueue\tCtrl-E", "Enqueue...");
  m_popup->AppendSeparator();
  m_popup->Append(ID_REMOVE, "Remove\tDel", "Remove files from grid");
  m_popup->AppendSeparator();
  m_popup->Append(ID_FILL, "&Fill from ID3v2\tCtrl-T", "Fill empty ID3v1 fields from ID3v2 tags");
  m_popup->Append(ID_SAVE, "&Write ID3 Tag\tCtrl-W", "Write ID3 Tag to files");
  m_popup->Append(ID_RENAME, "Rename/&move...\tCtrl-M", "Rename or move files...");
  m_popup->Append(ID_DELETE, "Delete\tCtrl-D", "Delete files");

  auto *fileMenu = new wxMenu;
  fileMenu->Append(ID_SCAN, "&Scan folder\tCtrl-S", "Scan a folder");
  fileMenu->Append(ID_FILL, "&Fill from ID3v2\tCtrl-T", "Fill empty ID3v1 fields from ID3v2 tags");
  fileMenu->Append(ID_QUIT, "E&xit\tCtrl-Q", "Quit this program");
  auto *helpMenu = new wxMenu;
  helpMenu->Append(ID_ABOUT, "&About...", "Show about dialog");
  auto *menuBar = new wxMenuBar;
  menuBar->Append(fileMenu, "&File");
  menuBar->Append(helpMenu, "&Help");
  SetMenuBar(menuBar);

  CreateStatusBar(2, wxSTB_DEFAULT_STYLE);
  SetStatusText("Ready.", 0);

  wxToolBar *toolBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxNO_BORDER, wxID_ANY);
  m_searchInput = new wxTextCtrl(toolBar, ID_SEARCH_INPUT, wxEmptyString, wxPoint(0, 1),
                                 wxSize(150, 22), wxTE_PROCESS_ENTER, wxDefaultValidator,
                                 "searchInput");
  toolBar->AddControl(m_searchInput);
  auto *searchButton = new wxButton(toolBar, ID_SEARCH_BUTTON, "Search...", wxPoint(153, 1),
                                    wxDefaultSize, 0, wxDefaultValidator, "searchButton");
  toolBar->AddControl(searchButton);
  m_append = new wxCheckBox(toolBar, ID_APPEND, "Append", wxPoint(231, 6));
  toolBar->AddControl(m_append);
  toolBar->Realize();

  m_grid = new wxGrid(this, ID_GRID, wxPoint(0, 0), wxDefaultSize, 0, "grid");
  m_grid->CreateGrid(0, COL_COUNT);
  m_grid->DisableDragRowSize();
  m_grid->SetRowLabelSize(50);
  m_grid->SetColLabelSize(22);
  m_grid->SetSelectionMode(wxGrid::wxGridSelectRows);
  for (int col = 0; col < COL_COUNT; ++col) {
    m_grid->SetColLabelValue(col, kColumns[col].label);
    m_grid->SetColSize(col, kColumns[col].width);
  }

  // The window writes the database: it holds it locked while it is open, so that no other
  // process changes the file under its index.
  int result = 0, error = 0;
  m_db = OpenDatabase(&result, &error);
  char text[512];
  if (!m_db) {
    id3db_open_error_text(ID3DB_FILE_NAME, result, error, text, sizeof text);
    m_openError = wxString::FromUTF8(text);
    return;
  }
  id3db_damage_text(m_db, text, sizeof text);
  if (*text) SetStatusText(wxString::FromUTF8(text), 0);
}

AppFrame::~AppFrame() {
  delete m_config;
  if (m_db) id3db_close(m_db);
  delete m_popup;
}
