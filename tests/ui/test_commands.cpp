// The window through its command table: commands run by name, menus with one mnemonic each, a
// key changed and used, sorting and the right-click menu from the keyboard, the panels after
// every kind of change (the notification of change), Revert to file, the translated window,
// and the defects a new user met: the folder chooser, label sizes, a narrow tag panel, the
// Play icon, the toolkit's warnings at start.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "command_table.h"
#include "files_fixture.h"
#include "folders.h"
#include "keys_dialog.h"
#include "tag_panel.h"
#include "translations.h"
#include "trash_aside.h"

// Runs the main window through its own commands and keys, then checks what the user would see:
// menu labels, grid cells, the tag and folder panels, and the status bar. Tests mostly put small
// MP3 files into the test's folder with Add, select rows, run a command by name, id or real key
// stroke, and compare the window with the database record or the file's bytes. Modal dialogs are
// answered by hooks passed to wxTEST_DIALOG. Settings and records outlive a frame, which Reopen
// uses to play a restart. The last test runs the built program as a separate process and hands it
// environ, declared here.
extern char **environ;

namespace {

using filestest::FilesTest;
using uitest::CellText;
using uitest::Column;
using uitest::Command;
using uitest::ExpectMessage;
using uitest::Mp3Shape;
using uitest::Result;

// Selected rows, the undo steps and the panels belong to the open frame, so a pointer taken from
// frame (a menu item, a panel, the config) must be fetched again after Reopen.
class Commands : public FilesTest {
 protected:
  void TearDown() override {
    FilesTest::TearDown();
    LoadTranslations("en");  // the source texts again for the next test
  }
  // The name may hold a subfolder, as in "old/a.mp3", which the tests create beforehand. The
  // returned path is the full one, the same text that the File column shows and that Stored looks
  // up.
  std::string Add(const std::string &name, const std::string &artist, const std::string &title = "Song") {
    Mp3Shape shape;
    shape.artist = artist;
    shape.title = title;
    shape.album = "Album";
    const std::string path = PathIn(name);
    AddTrack(path, shape);
    return path;
  }
  // A restart within one process: only what went into the settings or the database is there
  // afterwards. A failed ASSERT here leaves this helper alone, not the calling test.
  void Reopen() {
    CloseFrame();
    ASSERT_NE(OpenFrame(), nullptr);
  }
  wxMenuItem *MenuItem(int id) { return frame->GetMenuBar()->FindItem(id); }
  std::string KeyOfItem(int id) {
    wxMenuItem *item = MenuItem(id);
    if (!item) return "<none>";
    std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
    return accel ? accel->ToRawString().utf8_string() : "";
  }
  wxString Shown(TagField field) { return frame->m_tagPanel->Field(field)->GetValue(); }
};

// The letter after '&' in a label, lower case; 0 when none.
wxChar Mnemonic(const wxString &label) {
  // For "Ta&gs" the '&' is at 2 and the result is 'g'. A label that ends in '&' has no letter
  // after it and gives 0, like one without '&'.
  const int at = label.Find('&');
  return at == wxNOT_FOUND || at + 1 >= static_cast<int>(label.length()) ? wxChar(0) : static_cast<wxChar>(wxTolower(label[at + 1]));
}

// ---- The table ----

TEST_F(Commands, EveryMenuItemHasItsOwnMnemonicInEnglishAndInFrench) {
  // Titles stand in the order of the menu bar, since they are compared by position.
  const struct {
    const char *language;
    std::vector<wxString> titles;
    wxString ready;
  } cases[] = {
      {"en", {"&File", "&Edit", "&View", "&Tracks", "Ta&gs", "T&ools", "&Help"}, "Ready."},
      {"fr",
       {"&Fichier", wxString::FromUTF8("&Édition"), "&Affichage", "&Pistes", "&Tags", "&Outils", "Ai&de"},
       wxString::FromUTF8("Prêt.")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    // For "en" either result is accepted, because English is the language of the source texts and
    // needs no catalogue.
    ASSERT_TRUE(LoadTranslations(c.language) || std::string(c.language) == "en");
    // The language is loaded before the frame is built, so the new menus take their labels from
    // it.
    Reopen();
    wxMenuBar *bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), c.titles.size());
    std::set<wxChar> titleKeys;
    for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
      EXPECT_EQ(bar->GetMenuLabel(m), c.titles[m]);
      // insert reports false for a letter already taken. The English titles give f, e, v, t, g, o
      // and h, all different.
      EXPECT_TRUE(titleKeys.insert(Mnemonic(bar->GetMenuLabel(m))).second) << bar->GetMenuLabel(m);
      // Started afresh for each menu: a letter must be unique within its menu, but may return in
      // another.
      std::map<wxChar, wxString> keys;
      for (wxMenuItem *item : bar->GetMenu(m)->GetMenuItems()) {
        if (item->IsSeparator()) continue;
        const wxChar key = Mnemonic(item->GetItemLabel());
        EXPECT_NE(key, 0) << item->GetItemLabel();
        // On a clash emplace keeps the first entry, so keys[key] in the message names the item
        // that had the letter before.
        EXPECT_TRUE(keys.emplace(key, item->GetItemLabel()).second)
            << item->GetItemLabel() << " and " << keys[key] << " in " << bar->GetMenuLabel(m);
      }
    }
    EXPECT_EQ(uitest::Result(frame), c.ready);
    // The status line and a column heading show that the language reaches texts outside the menus
    // too.
    EXPECT_EQ(Grid()->GetColLabelValue(COL_LENGTH), wxString::FromUTF8(c.language == std::string("fr") ? "Durée" : "Length"));
  }
}

// At start the catalogue of the user's language is taken, as the environment names it.
TEST_F(Commands, TheUsersLanguageComesFromTheEnvironment) {
  const char *before = std::getenv("LANGUAGE");
  // Copied, because setenv may invalidate the text that getenv returned. Afterwards the old
  // pointer serves only to tell a variable that was unset from one that was set, so that each is
  // restored as it was.
  const std::string kept = before ? before : "";
  setenv("LANGUAGE", "fr", 1);
  EXPECT_TRUE(LoadTranslations());
  Reopen();
  EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0), "&Fichier");
  EXPECT_EQ(wxGetTranslation("Scan a folder"), wxString::FromUTF8("Analyser un dossier"));
  if (before)
    setenv("LANGUAGE", kept.c_str(), 1);
  else
    unsetenv("LANGUAGE");
}

// RunCommand returns whether the name is in the table, not whether there was work: write_all with
// nothing pending still gives true and explains itself in the status bar.
TEST_F(Commands, CommandsRunByNameAsTheirMenuItemsDo) {
  EXPECT_TRUE(frame->RunCommand("tracks.write_all"));
  EXPECT_EQ(Result(frame), "No track holds edits to write.");
  EXPECT_FALSE(frame->RunCommand("tracks.no_such_command"));
  // Every row of the table has a menu item with its label and help, and its key.
  for (const CommandRow &row : CommandTable()) {
    wxMenuItem *item = MenuItem(row.id);
    ASSERT_NE(item, nullptr) << row.name;
    // Both sides are compared without the '&' and the key text, which are part of the label but
    // not of its wording.
    EXPECT_EQ(item->GetItemLabelText(), wxStripMenuCodes(row.label)) << row.name;
    EXPECT_EQ(item->GetHelp(), row.help) << row.name;
    // Normalise brings the key as the table spells it to the spelling the menu item reports.
    EXPECT_EQ(KeyOfItem(row.id), KeyMap::Normalise(row.key)) << row.name;
  }
}

// ---- Keys ----

TEST_F(Commands, AKeyChangedInTheKeysDialogIsRefusedOnAClashThenUsedShownAndKept) {
  // The lambda runs while the dialog is up, and the id it returns becomes the dialog's result.
  // wxID_OK therefore accepts the one assignment that succeeded.
  wxTEST_DIALOG(frame->EditKeys(), uitest::ExpectDialog<KeysDialog>([](KeysDialog *d) {
                  EXPECT_FALSE(d->Assign("tracks.write_all", "Ctrl+E"));
                  EXPECT_EQ(d->Problem(), "Ctrl+E is already the key of \"Enqueue\".");
                  EXPECT_FALSE(d->Assign("tracks.write_all", "Ctrl+Nonsense"));
                  EXPECT_EQ(d->Problem(), "\"Ctrl+Nonsense\" is not a key.");
                  EXPECT_EQ(d->Keys().KeyOf("tracks.write_all"), "Ctrl+Shift+W");  // refusals change nothing
                  // Lower case and a hyphen are accepted on input. The key is then shown and
                  // stored in its normal form, Ctrl+K.
                  EXPECT_TRUE(d->Assign("tracks.write_all", "ctrl-k"));
                  EXPECT_EQ(d->Problem(), "");
                  return wxID_OK;
                }));
  EXPECT_EQ(KeyOfItem(ID_WRITE_ALL), "Ctrl+K");
  EXPECT_EQ(frame->m_config->Read("Keys/tracks.write_all"), "Ctrl+K");
  // Emptied first, so that the text checked next can only come from the key press.
  frame->SetResult("");
  PressKey('K', true);
  EXPECT_EQ(Result(frame), "No track holds edits to write.");
  // Ctrl+Shift+W is no longer Write all: Shift then changes nothing, and Ctrl+W writes the
  // selected rows.
  PressKey('W', true, true);
  // The hint is put together from the current key, so it names Ctrl+K and no longer Ctrl+Shift+W.
  EXPECT_EQ(Result(frame), "No selected row holds edits to write (Ctrl+K writes every pending tag).");

  // Kept over a restart.
  Reopen();
  EXPECT_EQ(KeyOfItem(ID_WRITE_ALL), "Ctrl+K");
  // The help lists every command with its key.
  wxTEST_DIALOG(frame->RunCommand("help.keys"), uitest::ExpectDialog<KeysHelpDialog>([](KeysHelpDialog *d) {
                  const auto &table = CommandTable();
                  // The help has one line for each row of the table, in the same order, which lets
                  // the loop below use the list's row as the index into the table.
                  EXPECT_EQ(static_cast<size_t>(d->m_list->GetItemCount()), table.size());
                  for (long row = 0; row < d->m_list->GetItemCount(); ++row)
                    if (table[static_cast<size_t>(row)].name == "tracks.write_all") {
                      EXPECT_EQ(d->m_list->GetItemText(row, 0), "Write all pending tags (Tracks)");
                      EXPECT_EQ(d->m_list->GetItemText(row, 1), "Ctrl+K");
                    }
                  return wxID_CLOSE;
                }));
  // A key the settings give twice (written there by hand) goes to the command earlier in the
  // table; the later one gets none.
  frame->m_config->Write("Keys/tracks.play", "Ctrl+K");
  // Puts the hand-written key on disk before the frame that reads it is opened.
  frame->m_config->Flush();
  Reopen();
  EXPECT_EQ(KeyOfItem(ID_PLAY), "Ctrl+K");
  EXPECT_EQ(KeyOfItem(ID_WRITE_ALL), "");
  // A command outside the clash keeps its key.
  EXPECT_EQ(KeyOfItem(ID_ENQUEUE), "Ctrl+E");
}

TEST_F(Commands, TheViewMenuSortsByEveryColumnFromItsKey) {
  Add("b.mp3", "Beta");
  Add("a.mp3", "alpha");
  Add("c.mp3", "Gamma");
  for (int col = 0; col < COL_COUNT; ++col) {
    // The sort items have consecutive ids in the order of the columns, so a column's number added
    // to ID_SORT_FIRST finds its item.
    wxMenuItem *item = MenuItem(ID_SORT_FIRST + col);
    ASSERT_NE(item, nullptr) << col;
    EXPECT_EQ(item->GetItemLabelText(), "Sort by " + ColumnLabel(col));
  }
  PressKey('2', true);  // Artist, ascending, letter case aside
  // Sorted by plain byte values, "alpha" would come last, as lower-case letters follow the
  // capitals.
  EXPECT_EQ(Column(Grid(), COL_ARTIST), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  PressKey('2', true);  // again: the other way round
  EXPECT_EQ(Column(Grid(), COL_ARTIST), (std::vector<std::string>{"Gamma", "Beta", "alpha"}));
  EXPECT_TRUE(frame->RunCommand("view.sort_file"));
  // Another column starts ascending, although the Artist sort before it was descending.
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{PathIn("a.mp3"), PathIn("b.mp3"), PathIn("c.mp3")}));
}

TEST_F(Commands, TheRightClickMenuOpensOnTheMenuKeyAndShiftF10) {
  Add("a.mp3", "Abba");
  Add("b.mp3", "Bee Gees");
  SelectRows({1});
  Grid()->SetGridCursor(1, 0);
  const struct {
    const char *how;
    int key;
    bool shift;
  } cases[] = {{"Menu", WXK_MENU, false}, {"Shift+F10", WXK_F10, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    // Filled by the handler below with the first menu that opens. It stays null if the key opened
    // none, and the comparison with m_popup then fails.
    wxMenu *opened = nullptr;
    auto open = [&](wxMenuEvent &event) {
      if (!opened) {
        opened = event.GetMenu();
        // An open popup menu runs its own event loop and would hold the test there. The Escape is
        // queued now and sent from within that loop, which closes the menu.
        frame->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
      }
      // Passes the event on, so the window's own handling of an opening menu still runs.
      event.Skip();
    };
    frame->Bind(wxEVT_MENU_OPEN, open);
    uitest::FocusForKeys(Grid()->GetGridWindow());
    PressKey(c.key, false, c.shift);
    uitest::PumpUntil([&] { return opened != nullptr; }, 2000);
    // The handler refers to locals of this pass of the loop, so it must be unbound before they go.
    // Unbind finds it only when given the same object that was bound.
    frame->Unbind(wxEVT_MENU_OPEN, open);
    EXPECT_EQ(opened, frame->m_popup);
    EXPECT_TRUE(Grid()->IsInSelection(1, 0));  // the menu acts on the rows selected
  }
}

// ---- The notification of change ----

TEST_F(Commands, UndoingAMoveBringsTheFolderPanelTheRowsAndTheTagPanelBack) {
  filestest::MakeDir(PathIn("old"));
  const std::string base = filestest::MakeDir(PathIn("sorted"));
  Add("old/a.mp3", "Abba", "Waterloo");
  Add("old/b.mp3", "Abba", "SOS");
  // The tracks went in behind the window's back, so the panels are brought up to date before the
  // first count.
  frame->FollowStore();
  FolderPanel *folders = frame->m_folders;
  ASSERT_EQ(folders->OwnTracks(PathIn("old")), 2);
  wxConfigBase *config = frame->m_config;
  // Moving is on while renaming and the artist and album folders are off, so old/a.mp3 becomes
  // sorted/a.mp3: the folder changes and the name stays.
  config->Write("MoveFile", true);
  config->Write("BaseDir", PathToWx(base.c_str()));
  config->Write("RenameFile", false);
  config->Write("DirArtist", false);
  config->Write("DirAlbum", false);
  SelectRows({0, 1});
  wxTEST_DIALOG(Command(frame, ID_RENAME), filestest::ExpectRename([](RenameDialog *d) {
                  filestest::ClickButton(d, ID_RENAME_OK);
                  return d->GetReturnCode();
                }));
  EXPECT_EQ(folders->AllTracks(base), 2);
  EXPECT_EQ(folders->AllTracks(PathIn("old")), 0);

  // One row is selected, yet both files come back below: the undo takes back the whole move, not
  // the selected part of it.
  SelectRows({0});
  wxTEST_DIALOG(Command(frame, ID_UNDO_FILES), ExpectMessage(wxID_YES));
  EXPECT_EQ(folders->AllTracks(base), 0);
  // A folder left without tracks is gone from the tree, not shown with a count of 0.
  EXPECT_FALSE(folders->Find(base).IsOk());
  EXPECT_EQ(folders->OwnTracks(PathIn("old")), 2);
  std::vector<std::string> paths = Column(Grid(), COL_FILE);
  // Sorted here, because this check is about which paths are back and not about the order of the
  // rows.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{PathIn("old/a.mp3"), PathIn("old/b.mp3")}));
  uitest::Pump();
  // Compared with whatever row 0 now shows, since either file may stand there. Both have the
  // artist Abba, so the next check holds for either.
  EXPECT_EQ(frame->m_tagPanel->Paths(), (std::vector<std::string>{CellText(Grid(), 0, COL_FILE)}));
  EXPECT_EQ(Shown(TagField::Artist), "Abba");
}

TEST_F(Commands, UndoingADeletionPutsTheTrackBackIntoTheFolderPanel) {
  // Ends the test before anything is deleted unless kSet is true.
  ASSERT_TRUE(trashaside::kSet);
  filestest::MakeDir(PathIn("d"));
  Add("d/a.mp3", "Abba");
  Add("d/b.mp3", "Bee Gees");
  frame->FollowStore();
  FolderPanel *folders = frame->m_folders;
  ASSERT_EQ(folders->OwnTracks(PathIn("d")), 2);
  SelectRows({0});
  wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_YES));
  EXPECT_EQ(folders->OwnTracks(PathIn("d")), 1);
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{PathIn("d/b.mp3")}));
  EXPECT_EQ(uitest::Counts(frame), "1 track shown, 0 not written");

  wxTEST_DIALOG(Command(frame, ID_UNDO_FILES), ExpectMessage(wxID_YES));
  EXPECT_EQ(folders->OwnTracks(PathIn("d")), 2);
  // The record is back in the database as well, not just the count in the panel.
  EXPECT_TRUE(Stored(PathIn("d/a.mp3")));
}

TEST_F(Commands, FillShowsTheFilledValuesInTheTagPanelAtOnce) {
  const std::string file = PathIn("dvorak.mp3");
  uitest::CopyFixture("id3v2.3-utf16.mp3", file);
  AddRowFor(file);
  SelectRows({0});
  frame->m_tagPanel->Reload();
  // Empty beforehand, so a title seen later must come from the fill.
  ASSERT_EQ(Shown(TagField::Title), "");
  wxTEST_DIALOG(frame->RunCommand("tracks.fill"), ExpectMessage(wxID_OK));
  // Without waiting for the panel's idle time: the notification reloads it.
  EXPECT_EQ(Shown(TagField::Title), "Humoresque");
  EXPECT_EQ(Shown(TagField::Album), "Humoresky");
  EXPECT_EQ(Shown(TagField::Year), "1894");
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "Humoresque");
  // The filled values are pending like a typed edit: they are in the record and the grid, but not
  // yet in the file.
  EXPECT_EQ(uitest::Counts(frame), "1 track shown, 1 not written");
}

// ---- Revert to file ----

TEST_F(Commands, RevertPutsPendingTracksBackToTheirFilesAsAStepOfUndoAlsoAfterARestart) {
  const std::string a = Add("a.mp3", "Abba", "Waterloo");
  // Kept to show that neither the edit, the revert nor the undo writes to the file.
  const std::string bytes = uitest::ReadFileBytes(a);
  TrackEdit edit;
  edit.title = std::string("Typed");
  ASSERT_EQ(frame->EditTracks({a}, edit, ""), 1);
  // Pink marks an edit not yet written, plain a row in step with its file.
  ASSERT_EQ(frame->m_table->Shade(0), RowShade::kPink);
  SelectRows({0});
  EXPECT_TRUE(frame->RunCommand("tracks.revert"));
  EXPECT_EQ(Result(frame), "Reverted 1 track to its file (Ctrl+Z takes it back).");
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "Waterloo");
  EXPECT_EQ(frame->m_table->Shade(0), RowShade::kPlain);
  EXPECT_EQ(Shown(TagField::Title), "Waterloo");
  EXPECT_EQ(uitest::Counts(frame), "1 track shown, 0 not written");
  // The revert is the latest step, so one Undo brings back the typed title and its pending state,
  // not the state before the edit.
  frame->Undo();
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "Typed");
  EXPECT_EQ(frame->m_table->Shade(0), RowShade::kPink);
  EXPECT_EQ(uitest::ReadFileBytes(a), bytes);

  // Over a restart Ctrl+Z has nothing left; Revert still takes the edit back.
  Reopen();
  frame->Undo();
  EXPECT_TRUE(Result(frame).StartsWith("Nothing to undo"));
  uitest::Search(frame, "a.mp3");
  ASSERT_EQ(Grid()->GetNumberRows(), 1);
  ASSERT_EQ(frame->m_table->Shade(0), RowShade::kPink);
  SelectRows({0});
  EXPECT_TRUE(frame->RunCommand("tracks.revert"));
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "Waterloo");
  ID3DB_ITEM stored{};
  ASSERT_TRUE(Stored(a, &stored));
  // 255 marks a record in step with its file; a pending edit is stored as 0.
  EXPECT_EQ(stored.synchronized, 255);
  EXPECT_EQ(uitest::ReadFileBytes(a), bytes);
  // A row in step with its file has nothing to revert.
  EXPECT_TRUE(frame->RunCommand("tracks.revert"));
  EXPECT_EQ(Result(frame), "No selected row holds edits not yet written: nothing to revert.");
}

// ---- What a new user met ----

TEST_F(Commands, TheFolderChooserNeverLeavesAFolderItMadeAndScansNothingThen) {
  const std::string typed = PathIn("typed-and-completed");
  long style = 0;
  wxTEST_DIALOG(Command(frame, ID_SCAN), uitest::ExpectDialog<wxDirDialog>([&](wxDirDialog *d) {
                  style = d->GetWindowStyleFlag();
                  // What GTK does with a typed name that does not exist and Enter.
                  ::mkdir(typed.c_str(), 0777);
                  // The base class's version is named outright, so the path is only recorded as
                  // the answer and the GTK chooser's own override is not called.
                  d->wxDirDialogBase::SetPath(wxString::FromUTF8(typed));
                  return wxID_OK;
                }));
  EXPECT_TRUE(style & wxDD_DIR_MUST_EXIST);
  // A non-zero result from access means that the folder made inside the hook is gone again.
  EXPECT_NE(::access(typed.c_str(), F_OK), 0);
  EXPECT_EQ(Result(frame), "No folder was scanned: the chooser had made a new, empty folder, which is removed again.");
  EXPECT_FALSE(frame->StoreBusy());
  EXPECT_EQ(Grid()->GetNumberRows(), 0);
}

TEST_F(Commands, AtEightHundredPixelsEveryTagFieldShowsAndTheCountsFit) {
  Add("a.mp3", "Abba");
  SelectRows({0});
  frame->SetSize(800, 600);
  frame->Layout();
  frame->m_tagPanel->Layout();
  uitest::Pump();
  TagPanel *panel = frame->m_tagPanel;
  const wxSize room = panel->GetClientSize();
  for (wxWindow *field : {static_cast<wxWindow *>(panel->Field(TagField::Title)), static_cast<wxWindow *>(panel->Field(TagField::Artist)),
                          static_cast<wxWindow *>(panel->Field(TagField::Album)), static_cast<wxWindow *>(panel->Field(TagField::Year)),
                          static_cast<wxWindow *>(panel->Field(TagField::Track)), static_cast<wxWindow *>(panel->Field(TagField::Comment)),
                          static_cast<wxWindow *>(panel->m_length), static_cast<wxWindow *>(panel->m_info),
                          static_cast<wxWindow *>(panel->m_id3v2)}) {
    const wxRect rect = field->GetRect();
    // A field squeezed to almost nothing would still lie inside the panel, so a width of more than
    // three characters is asked for as well.
    EXPECT_GT(rect.width, 3 * field->GetCharWidth()) << field->GetName();
    EXPECT_LE(rect.GetRight(), room.GetWidth()) << field->GetName();
    EXPECT_LE(rect.GetBottom(), room.GetHeight()) << field->GetName();
  }
  wxStatusBar *status = frame->GetStatusBar();
  wxRect counts;
  ASSERT_TRUE(status->GetFieldRect(1, counts));
  wxClientDC dc(status);
  // Measured in the status bar's own font with six-digit counts, so the field has to hold far more
  // than this test's single track.
  EXPECT_GT(counts.width, dc.GetTextExtent("999,999 tracks shown, 999,999 not written").GetWidth());
}

TEST_F(Commands, ThePlayToolIsInColourAndEnabledOnceARowIsSelected) {
  Add("a.mp3", "Abba");
  wxToolBar *tools = frame->GetToolBar();
  SelectRows({});
  // Enabling follows wxWidgets' update events, which otherwise come at idle time. This sends them
  // at once, down to the child windows.
  frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_FALSE(tools->GetToolEnabled(ID_PLAY));
  SelectRows({0});
  frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_TRUE(tools->GetToolEnabled(ID_PLAY));
  const wxImage icon = tools->FindById(ID_PLAY)->GetNormalBitmap().ConvertToImage();
  bool coloured = false;
  for (int y = 0; y < icon.GetHeight(); ++y)
    for (int x = 0; x < icon.GetWidth(); ++x) {
      const int r = icon.GetRed(x, y), g = icon.GetGreen(x, y), b = icon.GetBlue(x, y);
      const bool opaque = !icon.HasAlpha() || icon.GetAlpha(x, y) > 128;
      // Counts as green when green leads the larger of red and blue by more than 60: (40, 160, 60)
      // gives 100 and passes, while any grey gives 0. One such pixel is enough, and mostly
      // transparent ones are skipped.
      if (opaque && g - std::max(r, b) > 60) coloured = true;
    }
  EXPECT_TRUE(coloured);
}

// The keyboard's focus shows from the start, also after a click; the grid shows a cursor cell
// once it has the keyboard.
TEST_F(Commands, TheFocusIsDrawnFromTheStartAndTheGridShowsACursor) {
  using GetFocusVisible = int (*)(void *);
  // Looked up at run time among the libraries already loaded, so the test needs no GTK headers.
  // The null check must come before the first call.
  const auto focusVisible = reinterpret_cast<GetFocusVisible>(::dlsym(RTLD_DEFAULT, "gtk_window_get_focus_visible"));
  ASSERT_NE(focusVisible, nullptr);
  EXPECT_TRUE(focusVisible(frame->GetHandle()));
  Add("a.mp3", "Abba");
  Add("b.mp3", "Bee Gees");
  wxUIActionSimulator mouse;
  // Four pixels inside the control's top left corner, in screen coordinates as the simulator
  // expects.
  mouse.MouseMove(frame->m_folders->m_subfolders->GetScreenRect().GetPosition() + wxPoint(4, 4));
  uitest::Pump();
  mouse.MouseClick();
  uitest::Pump();
  EXPECT_TRUE(focusVisible(frame->GetHandle()));
  uitest::FocusForKeys(Grid()->GetGridWindow());
  // The cursor may arrive a little after the focus, so events are handled for up to a second until
  // row 0 has it.
  uitest::PumpUntil([this] { return Grid()->GetGridCursorRow() == 0; }, 1000);
  EXPECT_EQ(Grid()->GetGridCursorRow(), 0);
  EXPECT_GE(Grid()->GetCellHighlightPenWidth(), 2);
}

// The program itself, started as a user starts it: nothing on its standard error.
TEST_F(Commands, TheProgramStartsWithoutToolkitWarningsOnItsStandardError) {
  // Only the started program's window is then open during the run.
  CloseFrame();
  const std::string err = PathIn("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is redirected in the child alone; the test's own standard error stays where it
  // was.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char *program = TUNEVOX_PROGRAM;
  char *argv[] = {const_cast<char *>(program), nullptr};
  pid_t pid = 0;
  // posix_spawn returns 0 or an error number. Passing environ gives the child the test's
  // environment, including the display it needs.
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Long enough for the window to be built, shown and drawn.
  uitest::PumpUntil([] { return false; }, 3000);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after waitpid, when the child has ended and can write no more.
  const std::string said = uitest::ReadFileBytes(err);
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
  EXPECT_EQ(said.find("Gtk-"), std::string::npos) << said;
  // Leaves a frame open for TearDown, as the other tests do.
  ASSERT_NE(OpenFrame(), nullptr);
}

}  // namespace
