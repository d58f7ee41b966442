// The main window: its menus, status bar, tool bar, grid and event table.
#include <algorithm>
#include <cstring>
#include <iterator>

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>

#include "feedback.h"
#include "icon.h"
#include "frame.h"
#include "tag_panel.h"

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
  EVT_MENU(ID_FULL_SCAN, AppFrame::OnScan)
  EVT_MENU(ID_ABOUT, AppFrame::OnAbout)
  EVT_MENU(ID_SAVE, AppFrame::OnSave)
  EVT_MENU(ID_REMOVE, AppFrame::OnRemove)
  EVT_MENU(ID_DELETE, AppFrame::OnDelete)
  EVT_MENU(ID_RENAME, AppFrame::OnRename)
  EVT_MENU(ID_PLAY, AppFrame::OnMenuPlay)
  EVT_MENU(ID_ENQUEUE, AppFrame::OnMenuEnqueue)
  EVT_MENU(ID_FILL, AppFrame::OnFill)
  EVT_MENU(ID_WRITE_ALL, AppFrame::OnWriteAll)
  EVT_MENU(ID_FIND, AppFrame::OnFind)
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
  EVT_MENU(ID_SCAN_REPORT, AppFrame::OnScanReport)
  EVT_MENU(ID_UNDO, AppFrame::OnUndo)
  EVT_MENU(ID_UNDO_FILES, AppFrame::OnUndoFiles)
  EVT_MENU(ID_HISTORY, AppFrame::OnHistory)
  EVT_MENU(ID_PREFERENCES, AppFrame::OnPreferences)
  EVT_CHAR_HOOK(AppFrame::OnCharHook)
  EVT_GRID_COL_SIZE(AppFrame::OnColSize)
  // A second click on a label soon after the first arrives as a double click.
  EVT_GRID_LABEL_LEFT_DCLICK(AppFrame::OnLeftClickLabel)
wxEND_EVENT_TABLE()

AppFrame::AppFrame(const wxString &title, const wxPoint &pos, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE) {
  SetIcon(wxIcon(tunevox_icon_xpm));

  m_config = new wxConfig("tunevox");
  // Settings are taken as written: a '$' in a command or a folder name is a plain character,
  // as the command-line tool reads it.
  m_config->SetExpandEnvVars(false);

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
  fileMenu->Append(ID_FULL_SCAN, "&Full rescan...", "Scan a folder reading every file, also those unchanged since the last scan");
  fileMenu->Append(ID_WRITE_ALL, "Write &all pending tags\tCtrl-Shift-W",
                   "Write every tag not yet written into its file, shown or not");
  fileMenu->Append(ID_FILL, "&Fill from ID3v2\tCtrl-T", "Fill empty ID3v1 fields from ID3v2 tags");
  fileMenu->Append(ID_SCAN_REPORT, "Scan &report...", "What the last scan left out, and why");
  fileMenu->AppendSeparator();
  fileMenu->Append(ID_QUIT, "E&xit\tCtrl-Q", "Quit this program");
  auto *editMenu = new wxMenu;
  editMenu->Append(ID_UNDO, "&Undo edit\tCtrl-Z", "Take the last cell edit not yet written back");
  editMenu->Append(ID_FIND, "&Find...\tCtrl-F", "Put the cursor in the search field (also Ctrl-L)");
  editMenu->Append(ID_UNDO_FILES, "Undo last change to files", "Take back what the last command did to files");
  editMenu->Append(ID_HISTORY, "&History...", "The changes made to files, to undo");
  editMenu->AppendSeparator();
  editMenu->Append(ID_PREFERENCES, "&Preferences...", "The player and encoder commands");
  auto *helpMenu = new wxMenu;
  helpMenu->Append(ID_ABOUT, "&About...", "Show about dialog");
  auto *menuBar = new wxMenuBar;
  menuBar->Append(fileMenu, "&File");
  menuBar->Append(editMenu, "&Edit");
  menuBar->Append(TracksMenu(), "&Tracks");
  menuBar->Append(TagsMenu(), "Ta&gs");
  menuBar->Append(ToolsMenu(), "T&ools");
  menuBar->Append(helpMenu, "&Help");
  SetMenuBar(menuBar);

  CreateStatusBar(2, wxSTB_DEFAULT_STYLE);
  const int fieldWidths[] = {-1, 280};
  SetStatusWidths(2, fieldWidths);
  SetStatusText("Ready.", 0);

  CreateTools();

  BuildBrowser();
  m_grid->DisableDragRowSize();
  m_grid->SetRowLabelSize(50);
  m_grid->SetColLabelSize(22);
  m_grid->SetSelectionMode(wxGrid::wxGridSelectRows);
  for (int col = 0; col < COL_COUNT; ++col) {
    m_grid->SetColLabelValue(col, kColumns[col].label);
    m_grid->SetColSize(col, kColumns[col].width);
  }
  BindGridMouse();
  // The tags of the selected rows below the grid, right of the folder panel.
  m_tagPanel = new TagPanel(m_gridPanel, this);
  m_gridPanel->GetSizer()->Add(m_tagPanel, 0, wxEXPAND);
  RestoreGeometry();
  UpdateCounts();
  m_progressTimer.SetOwner(this);
  Bind(wxEVT_TIMER, &AppFrame::OnProgressTimer, this, m_progressTimer.GetId());

  // The window writes the database: it holds it locked while it is open, so that no other
  // process changes the file under its index.
  int result = 0, error = 0;
  m_db = OpenDatabase(&result, &error);
  char text[512];
  if (m_db && !m_db->index) {
    // Without its index no track can be found by its path: nothing could be edited or written.
    const int failed = lego_error(m_db->lego);
    m_openError = wxString::FromUTF8(ID3DB_FILE_NAME) + ": the database cannot be read" +
                  (failed ? wxString(": ") + wxString::FromUTF8(std::strerror(failed)) : wxString()) + ".";
    id3db_close(m_db);
    m_db = nullptr;
    return;
  }
  if (!m_db) {
    id3db_open_error_text(ID3DB_FILE_NAME, result, error, text, sizeof text);
    m_openError = wxString::FromUTF8(text);
    return;
  }
  NameDatabase();
  ApplyTagCharset();
  id3db_damage_text(m_db, text, sizeof text);
  if (*text) SetStatusText(wxString::FromUTF8(text), 0);
  FollowStore();
}

AppFrame::~AppFrame() {
  // No work may touch the database or this window once they go.
  m_storeWork.Cancel();
  m_playerWork.Cancel();
  delete m_config;
  if (m_db) id3db_close(m_db);
  delete m_popup;
}

// ---- Size, place and column widths ----

namespace {

constexpr int kFirstHeight = 600;   // the first window's client height
constexpr int kFittedMost = 420;    // a column fitted to its content gets at most this width

// The settings of the window's geometry, in a group of their own.
const char kKeyX[] = "Window/X", kKeyY[] = "Window/Y", kKeyWidth[] = "Window/Width",
           kKeyHeight[] = "Window/Height", kKeyMaximized[] = "Window/Maximized",
           kKeyColumns[] = "Window/Columns", kKeyColumnsByHand[] = "Window/ColumnsByHand";

}  // namespace

// The label text of a column, without a sort arrow.
wxString ColumnLabel(int col) { return col >= 0 && col < COL_COUNT ? kColumns[col].label : ""; }

void AppFrame::RestoreGeometry() {
  wxString columns;
  if (m_config->Read(kKeyColumns, &columns)) {
    wxStringTokenizer widths(columns, ",");
    std::vector<long> values;
    long width = 0;
    while (widths.HasMoreTokens())
      if (widths.GetNextToken().ToLong(&width) && width >= 8 && width <= 4000) values.push_back(width);
    if (values.size() == COL_COUNT) {
      for (int col = 0; col < COL_COUNT; ++col) m_grid->SetColSize(col, static_cast<int>(values[col]));
      m_config->Read(kKeyColumnsByHand, &m_columnsSized, false);
    }
  }

  wxRect screen = wxDisplay(static_cast<unsigned>(std::max(wxDisplay::GetFromWindow(this), 0))).GetClientArea();
  long width = 0, height = 0, x = 0, y = 0;
  if (m_config->Read(kKeyWidth, &width) && m_config->Read(kKeyHeight, &height) && width >= 200 && height >= 150) {
    const bool placed = m_config->Read(kKeyX, &x) && m_config->Read(kKeyY, &y);
    wxRect rect(placed ? wxPoint(int(x), int(y)) : GetPosition(), wxSize(int(width), int(height)));
    // A place on a screen that is gone: back on the first one.
    if (wxDisplay::GetFromPoint(rect.GetTopLeft() + wxPoint(20, 20)) == wxNOT_FOUND)
      rect.SetTopLeft(screen.GetTopLeft());
    SetSize(rect);
    // Window managers may place a window anew when it is first shown: the place is set again
    // once it shows.
    Bind(wxEVT_SHOW, [this, place = rect.GetTopLeft()](wxShowEvent &event) {
      event.Skip();
      if (!event.IsShown() || m_placeRestored) return;
      m_placeRestored = true;
      CallAfter([this, place] {
        if (!IsMaximized() && GetPosition() != place) Move(place);
      });
    });
    bool maximized = false;
    if (m_config->Read(kKeyMaximized, &maximized) && maximized) Maximize();
    return;
  }
  // The first window shows all seven columns at their widths, as far as the screen allows.
  int columnsWidth = m_grid->GetRowLabelSize() + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) + 4;
  for (int col = 0; col < COL_COUNT; ++col) columnsWidth += m_grid->GetColSize(col);
  columnsWidth += FolderPanelWidth();
  SetClientSize(columnsWidth, kFirstHeight);
  const wxSize outer = GetSize();
  const wxSize fits(std::min(outer.GetWidth(), screen.GetWidth()), std::min(outer.GetHeight(), screen.GetHeight()));
  if (fits != outer) SetSize(fits);
  if (!screen.Contains(wxRect(GetPosition(), GetSize()))) Move(screen.GetTopLeft());
}

void AppFrame::SaveGeometry() {
  if (!m_config || !m_grid) return;
  wxString columns;
  for (int col = 0; col < COL_COUNT; ++col) columns += wxString::Format(col ? ",%d" : "%d", m_grid->GetColSize(col));
  m_config->Write(kKeyColumns, columns);
  m_config->Write(kKeyColumnsByHand, m_columnsSized);
  if (IsIconized()) return;
  m_config->Write(kKeyMaximized, IsMaximized());
  if (IsMaximized()) return;
  const wxRect rect = GetRect();
  m_config->Write(kKeyX, long(rect.x));
  m_config->Write(kKeyY, long(rect.y));
  m_config->Write(kKeyWidth, long(rect.width));
  m_config->Write(kKeyHeight, long(rect.height));
}

// Measuring every cell of a thousand rows costs more than the search that filled them: a
// column's width is taken from its label and from the few longest texts of the rows, by their
// number of characters, measured in the cells' font.
void AppFrame::FitColumns(int rows, bool grow) {
  if (m_columnsSized || rows <= 0) return;
  constexpr size_t kMeasured = 3;  // texts measured per column
  constexpr int kMargin = 12;      // the cell's own margins and a little air
  wxClientDC dc(m_grid->GetGridWindow());
  for (int col = 0; col < COL_COUNT; ++col) {
    std::vector<std::pair<size_t, int>> longest;  // length, row
    for (int row = 0; row < rows && row < m_grid->GetNumberRows(); ++row) {
      const size_t length = m_grid->GetCellValue(row, col).length();
      if (longest.size() < kMeasured) {
        longest.emplace_back(length, row);
      } else {
        auto shortest = std::min_element(longest.begin(), longest.end());
        if (length > shortest->first) *shortest = {length, row};
      }
    }
    dc.SetFont(m_grid->GetLabelFont());
    int width = dc.GetTextExtent(m_grid->GetColLabelValue(col)).GetWidth() + kMargin;
    dc.SetFont(m_grid->GetDefaultCellFont());
    for (const auto &text : longest)
      width = std::max(width, dc.GetTextExtent(m_grid->GetCellValue(text.second, col)).GetWidth() + kMargin);
    width = std::min(width, kFittedMost);
    if (grow) width = std::max(width, m_grid->GetColSize(col));
    if (width != m_grid->GetColSize(col)) m_grid->SetColSize(col, width);
  }
}

void AppFrame::OnColSize(wxGridSizeEvent &event) {
  m_columnsSized = true;
  event.Skip();
}

// ---- Feedback ----

void AppFrame::SetResult(const wxString &text) { SetStatusText(text, 0); }

// The pink rows are counted as they are painted and deleted (PaintRow, DeleteGridRows): asking
// the grid for the colour of every row costs more than a search.
void AppFrame::UpdateCounts() {
  if (m_table) m_pendingShown = m_table->Pending();
  SetStatusText(Counted(m_grid->GetNumberRows(), "track", "tracks") + " shown, " +
                    wxString::FromUTF8(GroupDigits(m_pendingShown).c_str()) + " not written",
                1);
}

bool AppFrame::StoreFree() {
  if (!StoreBusy()) return true;
  SetResult("Busy: wait until the scan or search ends, or stop it.");
  return false;
}
