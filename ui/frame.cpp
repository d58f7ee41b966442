// The main window: its menus, status bar, tool bar, grid and event table.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>

#include "feedback.h"
#include "text.h"
#include "icon.h"
#include "frame.h"
#include "live_search.h"
#include "command_table.h"
#include "tag_panel.h"
#include "audio_check_dialog.h"

namespace {

// The toolkit's status bar paints a new text at once, waiting for the display to finish
// everything before it: after a search of a whole collection that wait was a third of the
// time the rows took to show. Here the field is only marked for painting, which comes with
// the rest of the window's in the same round.
class StatusBar : public wxStatusBar {
 public:
  using wxStatusBar::wxStatusBar;

 protected:
  void DoUpdateStatusText(int field) override {
    wxRect rect;
    if (GetFieldRect(field, rect))
      RefreshRect(rect, true);
    else
      Refresh();
  }
};

}  // namespace

wxStatusBar *AppFrame::OnCreateStatusBar(int number, long style, wxWindowID id, const wxString &name) {
  auto *bar = new StatusBar(this, id, style, name);
  bar->SetFieldsCount(number);
  return bar;
}

namespace {

struct ColumnSpec {
  const char *name;
  const char *label;
  const char *sortLabel;
  int width;
};

constexpr ColumnSpec kColumns[] = {
    {"file", wxTRANSLATE("File"), wxTRANSLATE("Sort by &File"), 260},
    {"artist", wxTRANSLATE("Artist"), wxTRANSLATE("Sort by &Artist"), 100},
    {"title", wxTRANSLATE("Title"), wxTRANSLATE("Sort by &Title"), 100},
    {"album", wxTRANSLATE("Album"), wxTRANSLATE("Sort by Al&bum"), 100},
    {"track", wxTRANSLATE("Track"), wxTRANSLATE("Sort by Trac&k"), 50},
    {"length", wxTRANSLATE("Length"), wxTRANSLATE("Sort by &Length"), 50},
    {"info", wxTRANSLATE("Info"), wxTRANSLATE("Sort by &Info"), 240},
    {"audio", wxTRANSLATE("Audio"), wxTRANSLATE("Sort by Au&dio"), 60},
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

  // The menus, the tool bar's tools and the keys come from the command table, with the keys
  // the user gave in the settings.
  std::vector<wxString> keyProblems;
  m_keys.Load(m_config, &keyProblems);
  m_popup = BuildPopup(m_keys);
  SetMenuBar(BuildMenuBar(m_keys));
  for (const CommandRow &row : CommandTable()) {
    Bind(wxEVT_MENU, &AppFrame::OnTableCommand, this, row.id);
    Bind(wxEVT_UPDATE_UI, &AppFrame::OnUpdateCommand, this, row.id);
  }

  CreateStatusBar(2, wxSTB_DEFAULT_STYLE);
  // The counts' field is as wide as the longest text it shows for a large collection.
  const int countsWidth =
      GetStatusBar()->GetTextExtent(Counted(999999, "track", "tracks") + _(" shown, ") + "999,999" + _(" not written"))
          .GetWidth() + 24;
  const int fieldWidths[] = {-1, std::max(280, countsWidth)};
  SetStatusWidths(2, fieldWidths);
  SetStatusText(_("Ready."), 0);

  CreateTools();
  live_search::Attach(this);

  BuildBrowser();
  m_grid->DisableDragRowSize();
  // Labels as large as their texts: six-digit row numbers, and each column's label with its
  // sort arrow.
  {
    wxClientDC dc(m_grid->GetGridRowLabelWindow());
    dc.SetFont(m_grid->GetLabelFont());
    m_grid->SetRowLabelSize(dc.GetTextExtent("0000000").GetWidth() + 12);
    m_grid->SetColLabelSize(std::max(22, dc.GetTextExtent("Ag").GetHeight() + 8));
  }
  m_grid->SetSelectionMode(wxGrid::wxGridSelectRows);
  for (int col = 0; col < COL_COUNT; ++col) {
    m_grid->SetColLabelValue(col, ColumnLabel(col));
    m_grid->SetColSize(col, std::max(kColumns[col].width, LabelWidth(col)));
  }
  m_grid->HideCol(COL_AUDIO);  // shown once the database's files were checked (OpenAudioColumn)
  BindGridMouse();
  ShowFocus();
  // What the parts share.
  m_context.config = m_config;
  m_context.rows = m_table;
  m_context.grid = m_grid;
  m_context.tell = [this](const wxString &text) { SetResult(text); };
  m_context.edit = [this](const std::vector<std::string> &paths, const TrackEdit &edit, const wxString &notes) {
    return EditTracks(paths, edit, notes);
  };
  // The tags of the selected rows below the grid, right of the folder panel.
  m_tagPanel = new TagPanel(m_gridPanel, &m_context);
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
  m_context.db = m_db;
  OpenAudioColumn(m_db, m_grid);
  FollowChanges();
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
wxString ColumnLabel(int col) { return col >= 0 && col < COL_COUNT ? wxGetTranslation(kColumns[col].label) : ""; }
const char *ColumnName(int col) { return col >= 0 && col < COL_COUNT ? kColumns[col].name : ""; }
const char *ColumnSortLabel(int col) { return col >= 0 && col < COL_COUNT ? kColumns[col].sortLabel : ""; }

void AppFrame::RestoreGeometry() {
  wxString columns;
  if (m_config->Read(kKeyColumns, &columns)) {
    wxStringTokenizer widths(columns, ",");
    std::vector<long> values;
    long width = 0;
    while (widths.HasMoreTokens())
      if (widths.GetNextToken().ToLong(&width) && (width == 0 || (width >= 8 && width <= 4000))) values.push_back(width);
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
    if (!m_grid->IsColShown(col)) continue;  // a hidden column (0 wide) stays hidden
    std::vector<std::pair<size_t, int>> longest;  // length, row
    // The texts' lengths come from the row model: the five text columns hold them as bytes;
    // Length and Info are made from the stream facts, in texts of nearly one length, so their
    // first rows stand for all.
    const int measured = col < TrackRow::kTextColumns ? rows : std::min<int>(rows, kMeasured);
    for (int row = 0; row < measured && row < m_grid->GetNumberRows(); ++row) {
      const size_t length = col < TrackRow::kTextColumns ? m_table->Text(static_cast<size_t>(row), col).size()
                                               : m_grid->GetCellValue(row, col).length();
      if (longest.size() < kMeasured) {
        longest.emplace_back(length, row);
      } else {
        auto shortest = std::min_element(longest.begin(), longest.end());
        if (length > shortest->first) *shortest = {length, row};
      }
    }
    int width = LabelWidth(col);
    dc.SetFont(m_grid->GetDefaultCellFont());
    for (const auto &text : longest)
      width = std::max(width, dc.GetTextExtent(m_grid->GetCellValue(text.second, col)).GetWidth() + kMargin);
    width = std::min(width, kFittedMost);
    if (grow) width = std::max(width, m_grid->GetColSize(col));
    if (width != m_grid->GetColSize(col)) m_grid->SetColSize(col, width);
  }
}

// GTK draws the keyboard's focus (the ring around the folder tree, the check box, a button)
// only once a key was pressed in the window: the window asks for it at once, and again after
// the pointer moved the focus. The grid, drawn by the toolkit, shows its cursor cell: a grid
// that gets the focus without one puts it on its first row.
void AppFrame::ShowFocus() {
  using SetFocusVisible = void (*)(void *, int);
  static const auto setFocusVisible =
      reinterpret_cast<SetFocusVisible>(::dlsym(RTLD_DEFAULT, "gtk_window_set_focus_visible"));
  const auto show = [this] {
    if (setFocusVisible && GetHandle()) setFocusVisible(GetHandle(), 1);
  };
  show();
  Bind(wxEVT_CHILD_FOCUS, [show](wxChildFocusEvent &event) {
    event.Skip();
    show();
  });
  Bind(wxEVT_SHOW, [show](wxShowEvent &event) {
    event.Skip();
    show();
  });
  m_grid->GetGridWindow()->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent &event) {
    event.Skip();
    if (m_grid->GetGridCursorRow() < 0 && m_grid->GetNumberRows() > 0) m_grid->SetGridCursor(0, 0);
  });
  m_grid->SetCellHighlightPenWidth(2);
  m_grid->SetCellHighlightROPenWidth(2);
}

int AppFrame::LabelWidth(int col) const {
  wxClientDC dc(m_grid->GetGridColLabelWindow());
  dc.SetFont(m_grid->GetLabelFont());
  return dc.GetTextExtent(ColumnLabel(col) + wxString::FromUTF8(" \u25BC")).GetWidth() + 16;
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
  SetResult(_("Busy: wait until the scan or search ends, or stop it."));
  return false;
}
