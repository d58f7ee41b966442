// Where the commands are (the Tracks menu, the tool bar, the keys), Write all pending tags, and
// the window's behaviour around them: the double click, file names with '&',
// the title, the place of the window and the tool bar's layout.
#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "files_fixture.h"
#include "tag_panel.h"

namespace {

using filestest::FilesTest;
using uitest::Command;
using uitest::Mp3Shape;
using uitest::Result;

class WindowTest : public FilesTest {
 protected:
  // A file with a tag, its track stored and shown in a new last row; its path.
  std::string Add(const std::string &name, const std::string &artist) {
    Mp3Shape shape;
    shape.artist = artist;
    shape.title = "Song";
    const std::string path = PathIn(name);
    AddTrack(path, shape);
    return path;
  }

  // Edits the stored track as the window does, and shows the rows of it again.
  void MakePending(const std::string &path, const std::string &artist) {
    TrackEdit edit;
    edit.artist = artist;
    ID3DB_ITEM item{};
    ASSERT_TRUE(EditTrack(frame->m_db, path, edit, &item).ok());
    for (int row = 0; row < Grid()->GetNumberRows(); ++row)
      if (uitest::CellText(Grid(), row, COL_FILE) == path) frame->Read(row, &item);
  }

  std::string ArtistInFile(const std::string &path) {
    const std::string tail = uitest::Tail128(path);
    return tail.size() == 128 ? std::string(tail.c_str() + 33) : std::string();
  }
};

// ---- Write all pending tags ----

// Every pending track of the database is written, shown or not; the rows shown turn white and
// the other rows stay as they were. Ctrl-W meanwhile writes only selected rows, as its hint says.
TEST_F(WindowTest, WriteAllPendingWritesEveryPendingTrackShownOrNot) {
  const std::string a = Add("a.mp3", "Abba"), b = Add("b.mp3", "Bee Gees");
  const std::string hidden = PathIn("hidden.mp3");
  Mp3Shape shape;
  shape.artist = "Cher";
  uitest::WriteMp3(hidden, shape);
  ID3DB_ITEM item{};
  std::snprintf(item.file, sizeof item.file, "%s", hidden.c_str());
  ASSERT_TRUE(id3db_synchronize(frame->m_db, ID3DB_READ | ID3DB_STORE, &item) & 0xFF);
  MakePending(a, "ABBA");
  MakePending(hidden, "CHER");
  SelectRows({});
  const wxColour other = Grid()->GetCellBackgroundColour(1, COL_FILE);

  PressKey('W', true);
  EXPECT_EQ(Result(frame), "No selected row holds edits to write (Ctrl+Shift+W writes every pending tag).");
  EXPECT_EQ(ArtistInFile(a), "Abba");

  PressKey('W', true, true);  // Ctrl-Shift-W
  EXPECT_EQ(Result(frame), "Wrote every pending tag: 2 files.");
  EXPECT_EQ(ArtistInFile(a), "ABBA");
  EXPECT_EQ(ArtistInFile(hidden), "CHER");
  EXPECT_EQ(ArtistInFile(b), "Bee Gees");
  EXPECT_TRUE(uitest::RowHasColour(Grid(), 0, RowWhite()));
  EXPECT_TRUE(uitest::RowHasColour(Grid(), 1, other));
  ASSERT_TRUE(Stored(hidden, &item));
  EXPECT_EQ(item.synchronized, 255);
  EXPECT_EQ(frame->m_pendingShown, 0);

  Command(frame, ID_WRITE_ALL);
  EXPECT_EQ(Result(frame), "No track holds edits to write.");
}

// ---- Menus, tool bar, keys, title ----

// Every command on the selected rows is in the Tracks menu with its key; the right-click menu
// holds nothing that the Tracks menu lacks.
TEST_F(WindowTest, TheTracksMenuHoldsEveryCommandOnTheSelectedRowsWithItsKey) {
  wxMenuBar *bar = frame->GetMenuBar();
  const int at = bar->FindMenu("Tracks");
  ASSERT_NE(at, wxNOT_FOUND);
  wxMenu *tracks = bar->GetMenu(static_cast<size_t>(at));
  const struct {
    int id;
    int flags;
    int key;
  } commands[] = {
      {ID_PLAY, wxACCEL_CTRL, 'P'},    {ID_ENQUEUE, wxACCEL_CTRL, 'E'},
      {ID_SAVE, wxACCEL_CTRL, 'W'},    {ID_WRITE_ALL, wxACCEL_CTRL | wxACCEL_SHIFT, 'W'},
      {ID_RENAME, wxACCEL_CTRL, 'M'},  {ID_FILL, wxACCEL_CTRL, 'T'},
      {ID_DELETE, wxACCEL_CTRL, 'D'},  {ID_REMOVE, wxACCEL_NORMAL, WXK_DELETE},
  };
  for (const auto &c : commands) {
    wxMenuItem *item = tracks->FindItem(c.id);
    ASSERT_NE(item, nullptr) << c.id;
    std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
    ASSERT_TRUE(accel) << item->GetItemLabelText();
    EXPECT_EQ(accel->GetFlags(), c.flags) << item->GetItemLabelText();
    EXPECT_EQ(accel->GetKeyCode(), c.key) << item->GetItemLabelText();
    EXPECT_FALSE(item->GetHelp().empty()) << item->GetItemLabelText();
  }
  for (wxMenuItem *item : frame->m_popup->GetMenuItems()) {
    if (item->IsSeparator() || item->GetId() < ID_QUIT) continue;  // the title line
    EXPECT_NE(tracks->FindItem(item->GetId()), nullptr) << item->GetItemLabelText();
  }
  // Every command is in the menu bar once; the search field's key in the Edit menu.
  for (const CommandRow &row : CommandTable()) {
    int found = 0;
    for (size_t m = 0; m < bar->GetMenuCount(); ++m)
      for (wxMenuItem *item : bar->GetMenu(m)->GetMenuItems()) found += item->GetId() == row.id;
    EXPECT_EQ(found, 1) << row.name;
  }
  wxMenu *edit = bar->GetMenu(static_cast<size_t>(bar->FindMenu("Edit")));
  EXPECT_NE(edit->FindItem(ID_FIND), nullptr);
}

TEST_F(WindowTest, TheToolBarHasIconsAndEveryControlATooltip) {
  wxToolBar *tools = frame->GetToolBar();
  ASSERT_NE(tools, nullptr);
  for (int id : std::initializer_list<int>{ID_SCAN, ID_SAVE, ID_WRITE_ALL, ID_RENAME, ID_DELETE, ID_PLAY}) {
    const wxToolBarToolBase *tool = tools->FindById(id);
    ASSERT_NE(tool, nullptr) << id;
    EXPECT_TRUE(tool->GetNormalBitmap().IsOk()) << id;
    EXPECT_FALSE(tool->GetShortHelp().empty()) << id;
  }
  for (wxWindow *control : {static_cast<wxWindow *>(frame->m_searchInput), frame->FindWindow(ID_SEARCH_BUTTON),
                            static_cast<wxWindow *>(frame->m_append)})
    EXPECT_FALSE(control->GetToolTipText().empty()) << control->GetName();
  // A tool runs its command: Write all pending tags.
  wxCommandEvent click(wxEVT_TOOL, ID_WRITE_ALL);
  click.SetEventObject(tools);
  tools->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(Result(frame), "No track holds edits to write.");
}

// Ctrl-F and Ctrl-L put the cursor in the search field; Tab leads out of the grid again.
TEST_F(WindowTest, KeysLeadToTheSearchFieldAndTabOutOfTheGrid) {
  Add("a.mp3", "Abba");
  Add("b.mp3", "Bee Gees");
  wxUIActionSimulator keys;
  for (int key : {'F', 'L'}) {
    uitest::FocusForKeys(Grid()->GetGridWindow());
    keys.Char(key, wxMOD_CONTROL);
    EXPECT_TRUE(uitest::PumpUntil([this] { return wxWindow::FindFocus() == frame->m_searchInput; }, 1000))
        << char(key);
  }
  // Delete, Remove's key in the Tracks menu, stays the search field's own there.
  SelectRows({0, 1});
  frame->m_searchInput->ChangeValue("abc");
  frame->m_searchInput->SetInsertionPoint(0);
  keys.Char(WXK_DELETE);
  uitest::Pump();
  EXPECT_EQ(frame->m_searchInput->GetValue(), "bc");
  EXPECT_EQ(Grid()->GetNumberRows(), 2);

  SelectRows({0});
  uitest::FocusForKeys(Grid()->GetGridWindow());
  keys.Char(WXK_TAB);
  uitest::PumpUntil([this] { return !Grid()->IsDescendant(wxWindow::FindFocus()); }, 1000);
  wxWindow *focus = wxWindow::FindFocus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(frame->m_tagPanel->IsDescendant(focus)) << focus->GetName();
}

TEST_F(WindowTest, TheTitleNamesTheDatabasesFolder) {
  EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8(Dir().c_str()) + " - tuneVox");
}

// ---- The double click ----

// A real double click plays its row, and the release of the click opens no cell editor.
TEST_F(WindowTest, ADoubleClickPlaysItsRowAndOpensNoEditor) {
  Add("a.mp3", "Abba");
  Add("b.mp3", "Bee Gees");
  const std::string played = filestest::MakeDir(PathIn("played"));
  const std::string queued = filestest::MakeDir(PathIn("queued"));
  const std::string script = "'" + filestest::DataDir() + "/stand_in_record.sh' ";
  frame->m_config->Write("PlayCmd", PathToWx((script + "'" + played + "'").c_str()));
  frame->m_config->Write("EnqueueCmd", PathToWx((script + "'" + queued + "'").c_str()));
  uitest::FocusForKeys(Grid()->GetGridWindow());
  // The row clicked is the current one, as after a first click on it.
  Grid()->SetGridCursor(1, COL_ARTIST);
  const wxRect cell = Grid()->CellToRect(1, COL_ARTIST);
  wxUIActionSimulator mouse;
  mouse.MouseMove(Grid()->GetGridWindow()->ClientToScreen(cell.GetPosition() + wxPoint(5, 5)));
  uitest::Pump();
  mouse.MouseDblClick();
  const std::vector<filestest::Call> calls = filestest::WaitForCalls(played, 1);
  for (int i = 0; i < 20; ++i) uitest::Pump();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{PathIn("b.mp3")}));
  EXPECT_FALSE(Grid()->IsCellEditControlEnabled());
  // A slow second click on the current cell still opens its editor.
  mouse.MouseClick();
  EXPECT_TRUE(uitest::PumpUntil([this] { return Grid()->IsCellEditControlEnabled(); }, 2000));
}

// ---- Texts from files are plain text ----

TEST_F(WindowTest, AnAmpersandInAFolderNameShowsInTheProgressDialog) {
  const wxString where = wxString::FromUTF8("In /music/In\xC3\xA8s & the Oceans");
  auto *progress = new ProgressDialog(frame, "Scanning in progress...", &frame->m_storeWork);
  progress->ShowProgress("1 file & more", where);
  EXPECT_EQ(progress->m_where->GetLabelText(), where);
  EXPECT_EQ(progress->m_count->GetLabelText(), "1 file & more");
  progress->Destroy();
}

// ---- The window itself ----

TEST_F(WindowTest, TheWindowComesBackAtItsPlace) {
  CloseFrame();
  wxConfig config("tunevox");
  config.Write("Window/X", 230L);
  config.Write("Window/Y", 170L);
  config.Write("Window/Width", 900L);
  config.Write("Window/Height", 640L);
  config.Flush();
  ASSERT_NE(OpenFrame(), nullptr);
  uitest::PumpUntil([this] { return frame->GetPosition() == wxPoint(230, 170); }, 2000);
  EXPECT_EQ(frame->GetPosition(), wxPoint(230, 170));
  EXPECT_EQ(frame->GetSize(), wxSize(900, 640));
}

// GTK's warnings while the window starts, as GLib logs them.
struct GtkWarnings {
  std::vector<std::string> messages;
  static void Note(const char *, int, const char *message, void *user) {
    static_cast<GtkWarnings *>(user)->messages.push_back(message ? message : "");
  }
};

TEST_F(WindowTest, TheWindowStartsWithoutGtkWarnings) {
  using SetHandler = unsigned (*)(const char *, int, void (*)(const char *, int, const char *, void *), void *);
  using RemoveHandler = void (*)(const char *, unsigned);
  const auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "g_log_set_handler"));
  const auto remove = reinterpret_cast<RemoveHandler>(dlsym(RTLD_DEFAULT, "g_log_remove_handler"));
  ASSERT_TRUE(set && remove);
  CloseFrame();
  GtkWarnings warnings;
  constexpr int kWarningsAndWorse = (1 << 2) | (1 << 3) | (1 << 4);  // G_LOG_LEVEL_CRITICAL, WARNING, MESSAGE
  const unsigned id = set("Gtk", kWarningsAndWorse, &GtkWarnings::Note, &warnings);
  ASSERT_NE(OpenFrame(), nullptr);
  frame->SendSizeEvent();
  for (int i = 0; i < 10; ++i) uitest::Pump();
  remove("Gtk", id);
  EXPECT_TRUE(warnings.messages.empty()) << warnings.messages.front();
}

}  // namespace
