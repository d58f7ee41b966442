// The file commands on the selected rows (remove, delete, play, enqueue) through the popup
// menu's commands, the keys and the double click.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <wx/uiaction.h>

#include "files_fixture.h"
#include "lego_internal.h"
#include "settings.h"

namespace {

using filestest::Call;
using filestest::FilesTest;
using uitest::Column;
using uitest::Command;
using uitest::ExpectMessage;
using uitest::Mp3Shape;
using uitest::Seen;

class FileCommands : public FilesTest {
 protected:
  // Four tracks a.mp3 to d.mp3 in the test's folder, one row each.
  void AddFour() {
    for (const char *name : {"a", "b", "c", "d"}) AddTrack(PathIn(std::string(name) + ".mp3"), {});
  }

  // Player commands that record their calls into two folders of their own.
  void ConfigurePlayer(bool play = true, bool enqueue = true) {
    playDir_ = filestest::MakeDir(PathIn("played"));
    enqueueDir_ = filestest::MakeDir(PathIn("enqueued"));
    const std::string script = "'" + filestest::DataDir() + "/stand_in_record.sh' ";
    if (play) frame->m_config->Write("PlayCmd", PathToWx((script + "'" + playDir_ + "'").c_str()));
    if (enqueue)
      frame->m_config->Write("EnqueueCmd", PathToWx((script + "'" + enqueueDir_ + "'").c_str()));
  }

  std::string playDir_, enqueueDir_;
};

TEST_F(FileCommands, RemoveTakesSelectedRowsOutOfTheGridOnly) {
  const struct {
    const char *how;
    std::function<void()> remove;
  } ways[] = {
      {"menu", [this] { Command(frame, ID_REMOVE); }},
      {"Delete key", [this] { PressKey(WXK_DELETE); }},
      {"Shift+Delete", [this] { PressKey(WXK_DELETE, false, true); }},
  };
  for (const auto &way : ways) {
    ClearRows();
    AddFour();
    SelectRows({0, 2});
    way.remove();
    EXPECT_EQ(Column(Grid(), 0), (std::vector<std::string>{PathIn("b.mp3"), PathIn("d.mp3")}))
        << way.how;
    // Files and records stay: a removed track comes back with the next search.
    for (const char *name : {"a.mp3", "c.mp3"}) {
      EXPECT_TRUE(uitest::ReadFileBytes(PathIn(name)).size() > 0) << way.how;
      EXPECT_TRUE(Stored(PathIn(name))) << way.how;
    }
  }
}

TEST_F(FileCommands, RemoveWithoutSelectionAndRemovingEverything) {
  AddFour();
  Grid()->ClearSelection();
  Command(frame, ID_REMOVE);
  EXPECT_EQ(Grid()->GetNumberRows(), 4);
  PressKey('A', true);  // Ctrl+A selects every row
  PressKey(WXK_DELETE);
  EXPECT_EQ(Grid()->GetNumberRows(), 0);
  EXPECT_TRUE(Stored(PathIn("d.mp3")));
}

TEST_F(FileCommands, DeleteAnsweredNoChangesNothing) {
  AddFour();
  SelectRows({0, 1});
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_NO, seen));
  EXPECT_EQ(seen->message, "Move these files to the Trash ?");
  EXPECT_EQ(seen->title, "Confirm suppression");
  EXPECT_TRUE(seen->style & wxYES_NO);
  EXPECT_EQ(Grid()->GetNumberRows(), 4);
  EXPECT_TRUE(Stored(PathIn("a.mp3")));
  EXPECT_EQ(::access(PathIn("a.mp3").c_str(), F_OK), 0);
}

TEST_F(FileCommands, DeleteWithoutSelectionStillAsksAndDeletesNothing) {
  AddFour();
  Grid()->ClearSelection();
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(PressKey('D', true), ExpectMessage(wxID_YES, seen));
  EXPECT_TRUE(seen->shown);
  EXPECT_EQ(Grid()->GetNumberRows(), 4);
  for (const char *name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
    EXPECT_EQ(::access(PathIn(name).c_str(), F_OK), 0) << name;
}

// Three selected files of which one lies in a folder that cannot be written, so it cannot be
// removed (for root too: the test gives up root's right to write into any folder meanwhile).
TEST_F(FileCommands, DeleteAnsweredYesDeletesWhatItCanAndKeepsTheRest) {
  const struct {
    const char *how;
    std::function<void()> del;
  } ways[] = {
      {"menu", [this] { Command(frame, ID_DELETE); }},
      {"Ctrl+D", [this] { PressKey('D', true); }},
  };
  for (const auto &way : ways) {
    SCOPED_TRACE(way.how);
    ClearRows();
    const std::string locked = filestest::MakeDir(PathIn(std::string("locked-") + way.how));
    const std::string x = PathIn(std::string("x-") + way.how + ".mp3");
    const std::string y = locked + "/y.mp3";
    const std::string z = PathIn(std::string("z-") + way.how + ".mp3");
    const std::string keep = PathIn(std::string("keep-") + way.how + ".mp3");
    for (const std::string &path : {x, y, z, keep}) AddTrack(path, {});
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    SelectRows({0, 1, 2});
    auto told = std::make_shared<Seen>();
    {
      filestest::WithoutFolderOverride guard;
      wxTEST_DIALOG(way.del(), ExpectMessage(wxID_YES), ExpectMessage(wxID_OK, told));
    }
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(told->message, "Cannot delete 1 file.");
    EXPECT_EQ(told->extended, PathToWx(y.c_str()) + ": cannot move the file to the Trash: Permission denied");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Deleted 2 of 3 files.");
    EXPECT_EQ(Column(Grid(), 0), (std::vector<std::string>{y, keep}));
    EXPECT_NE(::access(x.c_str(), F_OK), 0);
    EXPECT_NE(::access(z.c_str(), F_OK), 0);
    EXPECT_EQ(::access(y.c_str(), F_OK), 0);
    EXPECT_FALSE(Stored(x));
    EXPECT_FALSE(Stored(z));
    EXPECT_TRUE(Stored(y));
    EXPECT_TRUE(Stored(keep));
  }
}

TEST_F(FileCommands, DeleteSaysATrackTheDatabaseCouldNotDrop) {
  const std::string gone = PathIn("gone.mp3");
  AddTrack(gone, {});
  SelectRows({0});
  // Every write of the store fails from here on: the file goes, its record cannot.
  static LEGO_FILE_CALLS failing;
  failing = lego_system_calls();
  failing.pwrite = [](int, const void *, size_t, int64_t) -> int64_t {
    errno = EIO;
    return -1;
  };
  lego_set_file_calls(&failing);
  auto told = std::make_shared<Seen>();
  {
    filestest::WithoutFolderOverride guard;
    wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_YES), ExpectMessage(wxID_OK, told));
  }
  lego_set_file_calls(nullptr);
  EXPECT_NE(::access(gone.c_str(), F_OK), 0);
  EXPECT_EQ(told->message, "The files were deleted, but the database could not follow.");
  EXPECT_EQ(told->extended.Find(PathToWx(gone.c_str()) + ": the file was deleted, but cannot remove the track"), 0)
      << told->extended;
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Deleted 1 of 1 file.");
}

TEST_F(FileCommands, PlayStartsThePlayerForTheFirstRowAndEnqueuesTheOthers) {
  // Names a shell would have taken apart: blanks, both quotes, $, ;, a backslash, a leading
  // dash, and a byte that is not UTF-8.
  const std::string odd = filestest::MakeDir(PathIn("we\"ird 'folder'"));
  const std::vector<std::string> paths = {
      odd + "/a b \"c\" 'd'.mp3",
      odd + "/$HOME; touch pwned.mp3",
      odd + "/-x back\\slash \xff.mp3",
  };
  for (const std::string &path : paths) AddTrack(path, {});
  AddTrack(PathIn("unselected.mp3"), {});
  ConfigurePlayer();
  SelectRows({0, 1, 2});
  Command(frame, ID_PLAY);
  const std::vector<Call> played = filestest::WaitForCalls(playDir_, 1);
  const std::vector<Call> enqueued = filestest::WaitForCalls(enqueueDir_, 2);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].args, (std::vector<std::string>{paths[0]}));
  ASSERT_EQ(enqueued.size(), 2u);
  EXPECT_EQ(enqueued[0].args, (std::vector<std::string>{paths[1]}));
  EXPECT_EQ(enqueued[1].args, (std::vector<std::string>{paths[2]}));
  EXPECT_NE(::access(PathIn("pwned.mp3").c_str(), F_OK), 0);
}

// The player's command line reaches the player as the tool passes it: its words as the
// settings file holds them, $HOME a word of five characters, not the home folder.
TEST_F(FileCommands, ThePlayCommandIsTakenAsTheSettingsFileHoldsItNothingExpanded) {
  AddTrack(PathIn("a.mp3"), {});
  ConfigurePlayer();
  const std::string script = "'" + filestest::DataDir() + "/stand_in_record.sh' ";
  frame->m_config->Write("PlayCmd", PathToWx((script + "'" + playDir_ + "' --home $HOME").c_str()));
  SelectRows({0});
  Command(frame, ID_PLAY);
  const std::vector<Call> played = filestest::WaitForCalls(playDir_, 1);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].args, (std::vector<std::string>{"--home", "$HOME", PathIn("a.mp3")}));
}

TEST_F(FileCommands, EnqueueStartsTheEnqueueCommandForEachSelectedRow) {
  AddFour();
  ConfigurePlayer();
  const struct {
    const char *how;
    std::function<void()> enqueue;
  } ways[] = {
      {"menu", [this] { Command(frame, ID_ENQUEUE); }},
      {"Ctrl+E", [this] { PressKey('E', true); }},
      {"Ctrl+Shift+E", [this] { PressKey('E', true, true); }},
  };
  size_t expected = 0;
  for (const auto &way : ways) {
    SelectRows({1, 3});
    way.enqueue();
    expected += 2;
    const std::vector<Call> calls = filestest::WaitForCalls(enqueueDir_, expected);
    ASSERT_EQ(calls.size(), expected) << way.how;
    EXPECT_EQ(calls[expected - 2].args, (std::vector<std::string>{PathIn("b.mp3")})) << way.how;
    EXPECT_EQ(calls[expected - 1].args, (std::vector<std::string>{PathIn("d.mp3")})) << way.how;
  }
  EXPECT_TRUE(filestest::ReadCalls(playDir_).empty());
}

TEST_F(FileCommands, PlayKeysAndDoubleClickActOnTheirRows) {
  AddFour();
  ConfigurePlayer();
  SelectRows({2});
  PressKey('P', true, true);  // Shift changes nothing
  EXPECT_EQ(filestest::WaitForCalls(playDir_, 1).back().args,
            (std::vector<std::string>{PathIn("c.mp3")}));

  PressKey('P');  // without Ctrl: not a command
  // A double click plays its row alone, whatever was selected before.
  SelectRows({0, 1, 2, 3});
  DoubleClick(1);
  std::vector<Call> played = filestest::WaitForCalls(playDir_, 2);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].args, (std::vector<std::string>{PathIn("b.mp3")}));
  EXPECT_TRUE(Grid()->IsInSelection(1, 0));
  EXPECT_FALSE(Grid()->IsInSelection(0, 0));
  EXPECT_EQ(Grid()->GetGridCursorRow(), 1);

  // With Shift it enqueues its row alone.
  SelectRows({0, 1, 2, 3});
  DoubleClick(3, true);
  const std::vector<Call> enqueued = filestest::WaitForCalls(enqueueDir_, 1);
  ASSERT_EQ(enqueued.size(), 1u);
  EXPECT_EQ(enqueued[0].args, (std::vector<std::string>{PathIn("d.mp3")}));
  EXPECT_EQ(filestest::ReadCalls(playDir_).size(), 2u);
}

TEST_F(FileCommands, MissingPlayerEntriesAreReportedAndStartNothing) {
  AddFour();
  SelectRows({0});
  const struct {
    const char *how;
    bool play, enqueue;
    int command;
    const char *message;
  } cases[] = {
      {"Play, nothing configured", false, false, ID_PLAY, "config error : no PlayCmd entry"},
      {"Play, only PlayCmd", true, false, ID_PLAY, "config error : no EnqueueCmd entry"},
      {"Enqueue, only PlayCmd", true, false, ID_ENQUEUE, "config error : no EnqueueCmd entry"},
  };
  for (const auto &c : cases) {
    frame->m_config->DeleteAll();
    ConfigurePlayer(c.play, c.enqueue);
    auto seen = std::make_shared<Seen>();
    wxTEST_DIALOG(Command(frame, c.command), ExpectMessage(wxID_OK, seen));
    EXPECT_EQ(seen->message, c.message) << c.how;
    EXPECT_EQ(seen->title, "Info") << c.how;
    EXPECT_TRUE(seen->style & wxICON_INFORMATION) << c.how;
    uitest::Pump();
    EXPECT_TRUE(filestest::ReadCalls(playDir_).empty()) << c.how;
    EXPECT_TRUE(filestest::ReadCalls(enqueueDir_).empty()) << c.how;
  }
}

TEST_F(FileCommands, UnusablePlayerEntriesStartNothing) {
  AddFour();
  SelectRows({0});
  ConfigurePlayer();
  const struct {
    const char *entry;
    const char *log;
  } cases[] = {
      {"", "The EnqueueCmd entry names no program."},
      {"player 'unclosed", "The EnqueueCmd entry cannot be used: a single quote is not closed."},
  };
  for (const auto &c : cases) {
    log_->messages.clear();
    frame->m_config->Write("EnqueueCmd", c.entry);
    Command(frame, ID_ENQUEUE);
    uitest::Pump();
    ASSERT_EQ(log_->messages.size(), 1u) << c.entry;
    EXPECT_EQ(log_->messages[0], c.log);
  }
  EXPECT_TRUE(filestest::ReadCalls(enqueueDir_).empty());
}

TEST_F(FileCommands, RightDoubleClickDoesNothing) {
  AddFour();
  ConfigurePlayer();
  SelectRows({0, 2});
  wxGridEvent click(Grid()->GetId(), wxEVT_GRID_CELL_RIGHT_DCLICK, Grid(), 1, 0);
  Grid()->GetEventHandler()->ProcessEvent(click);
  uitest::Pump();
  EXPECT_TRUE(Grid()->IsInSelection(0, 0));
  EXPECT_FALSE(Grid()->IsInSelection(1, 0));
  EXPECT_EQ(Grid()->GetNumberRows(), 4);
  EXPECT_TRUE(filestest::ReadCalls(playDir_).empty());
}

}  // namespace

namespace {

// A real right click on a selected row opens the popup menu; its entry is chosen with its
// mnemonic key and acts on the rows selected before the click.
TEST_F(FileCommands, RightClickOnASelectedRowActsOnTheSelection) {
  AddFour();
  ConfigurePlayer();
  SelectRows({0, 1});
  uitest::FocusForKeys(Grid()->GetGridWindow());

  wxPoint clicked(-1, -1);
  Grid()->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, [&](wxGridEvent &event) {
    clicked = event.GetPosition();
    event.Skip();
  });
  wxMenu *opened = nullptr;
  wxPoint shownAt(-1, -1);
  frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent &event) {
    if (!opened) {
      opened = event.GetMenu();
      shownAt = filestest::PopupScreenPosition(opened);
      frame->CallAfter([] { wxUIActionSimulator().Char('e'); });  // "&Enqueue"
    }
    event.Skip();
  });
  const wxRect cell = Grid()->CellToRect(1, 1);
  wxPoint where = Grid()->GetGridWindow()->ClientToScreen(cell.GetPosition() + wxPoint(5, 5));
  int x = 0, y = 0;
  Grid()->CalcScrolledPosition(0, 0, &x, &y);
  where += wxPoint(x, y);
  wxUIActionSimulator mouse;
  mouse.MouseMove(where);
  uitest::Pump();
  mouse.MouseClick(wxMOUSE_BTN_RIGHT);

  const std::vector<Call> calls = filestest::WaitForCalls(enqueueDir_, 2);
  EXPECT_EQ(opened, frame->m_popup);
  // At the pointer, where the grid reported the click.
  EXPECT_EQ(shownAt, where);
  EXPECT_EQ(shownAt, Grid()->ClientToScreen(clicked));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{PathIn("a.mp3")}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{PathIn("b.mp3")}));
  EXPECT_TRUE(Grid()->IsInSelection(0, 0));
  EXPECT_TRUE(Grid()->IsInSelection(1, 0));
}

}  // namespace

namespace {

// An editor still open when rows go: its text lands in its own row's record, no other.
TEST_F(FileCommands, RemoveTakesAnOpenEditIntoItsOwnRowFirst) {
  AddFour();
  Grid()->SetGridCursor(1, 1);
  Grid()->EnableCellEditControl();
  ASSERT_TRUE(Grid()->IsCellEditControlEnabled());
  wxGridCellEditor *editor = Grid()->GetCellEditor(1, 1);
  dynamic_cast<wxTextEntry *>(editor->GetControl())->SetValue("Typed");
  editor->DecRef();
  SelectRows({0});
  Command(frame, ID_REMOVE);
  EXPECT_FALSE(Grid()->IsCellEditControlEnabled());
  EXPECT_EQ(Column(Grid(), 0),
            (std::vector<std::string>{PathIn("b.mp3"), PathIn("c.mp3"), PathIn("d.mp3")}));
  EXPECT_EQ(Column(Grid(), 1), (std::vector<std::string>{"Typed", "", ""}));
  ID3DB_ITEM item;
  ASSERT_TRUE(Stored(PathIn("b.mp3"), &item));
  EXPECT_STREQ(item.artist, "Typed");
  ASSERT_TRUE(Stored(PathIn("c.mp3"), &item));
  EXPECT_STREQ(item.artist, "");
}

TEST_F(FileCommands, CtrlWWritesTheSelectedEditedRows) {
  AddFour();
  for (int row : {0, 1}) {
    ID3DB_ITEM item;
    ASSERT_TRUE(Stored(uitest::CellText(Grid(), row, 0), &item));
    std::snprintf(item.artist, sizeof item.artist, "%s", "Edited");
    item.synchronized = 0;
    ASSERT_TRUE(uitest::StoreItem(frame->m_db, item));
    frame->Read(row, &item);
  }
  SelectRows({1, 2});
  PressKey('W', true);
  Mp3Shape edited;
  edited.artist = "Edited";
  EXPECT_EQ(uitest::Tail128(PathIn("b.mp3")).substr(0, 127),
            uitest::Id3v1Bytes(edited).substr(0, 127));
  EXPECT_TRUE(uitest::RowHasColour(Grid(), 1, *wxWHITE));
  EXPECT_EQ(uitest::Tail128(PathIn("a.mp3")), uitest::Id3v1Bytes(Mp3Shape{}));  // not selected
  EXPECT_TRUE(uitest::RowHasColour(Grid(), 0, wxColour(255, 192, 192)));
}

}  // namespace

namespace {

// ---- Defects found in use ----

// One real key press runs its command once, also when the command opens a dialog: the key
// handler takes the key, which then goes no further.
TEST_F(FileCommands, ACtrlKeyRunsItsCommandOnce) {
  AddFour();
  SelectRows({1});
  const struct {
    const char *how;
    char key;
  } cases[] = {
      {"Ctrl+D", 'd'},
      {"Ctrl+P without a player", 'p'},
      {"Ctrl+E without a player", 'e'},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    uitest::FocusForKeys(Grid()->GetGridWindow());
    auto seen = std::make_shared<Seen>();
    // One dialog expected, answered with a key as a user does: a second one fails the test.
    wxTEST_DIALOG(
        {
          wxUIActionSimulator().Char(c.key, wxMOD_CONTROL);
          uitest::PumpUntil([&seen] { return seen->shown; });
          for (int i = 0; i < 10; ++i) uitest::Pump();
        },
        uitest::ExpectMessageByKey(wxID_NO, seen));
    EXPECT_TRUE(seen->shown);
  }
  // Nothing was deleted: the one question was answered No.
  EXPECT_EQ(Grid()->GetNumberRows(), 4);
  EXPECT_EQ(::access(PathIn("b.mp3").c_str(), F_OK), 0);

  // The rename/move dialog opens once, however it is closed.
  uitest::FocusForKeys(Grid()->GetGridWindow());
  int opened = 0;
  wxTEST_DIALOG(
      {
        wxUIActionSimulator().Char('m', wxMOD_CONTROL);
        uitest::PumpUntil([&opened] { return opened > 0; });
        uitest::Pump();
      },
      filestest::ExpectRename([&opened](RenameDialog *d) {
        ++opened;
        uitest::StrokeAKey();
        d->Close();
        return wxID_CANCEL;
      }));
  EXPECT_EQ(opened, 1);
}

// A right click on a row that is not selected selects it alone, so that the menu acts on the
// row under the pointer.
TEST_F(FileCommands, ARightClickOnAnUnselectedRowSelectsItFirst) {
  AddFour();
  ConfigurePlayer();
  SelectRows({0, 1});
  uitest::FocusForKeys(Grid()->GetGridWindow());
  bool opened = false;
  frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent &event) {
    if (!opened) {
      opened = true;
      frame->CallAfter([] { wxUIActionSimulator().Char('e'); });  // "&Enqueue"
    }
    event.Skip();
  });
  const wxRect cell = Grid()->CellToRect(3, 1);
  wxPoint where = Grid()->GetGridWindow()->ClientToScreen(cell.GetPosition() + wxPoint(5, 5));
  int x = 0, y = 0;
  Grid()->CalcScrolledPosition(0, 0, &x, &y);
  wxUIActionSimulator mouse;
  mouse.MouseMove(where + wxPoint(x, y));
  uitest::Pump();
  mouse.MouseClick(wxMOUSE_BTN_RIGHT);

  const std::vector<Call> calls = filestest::WaitForCalls(enqueueDir_, 1);
  uitest::Pump();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{PathIn("d.mp3")}));
  EXPECT_TRUE(Grid()->IsInSelection(3, 0));
  EXPECT_FALSE(Grid()->IsInSelection(0, 0));
  EXPECT_FALSE(Grid()->IsInSelection(1, 0));
}

// Enqueued files reach the player in row order, however long each call takes: each call has
// ended before the next one starts.
TEST_F(FileCommands, EnqueuedFilesReachThePlayerInRowOrder) {
  const std::vector<std::string> names = {"1 slow.mp3", "2.mp3", "3 slow.mp3", "4.mp3"};
  for (const std::string &name : names) AddTrack(PathIn(name), {});
  const std::string list = PathIn("playlist");
  // The stand-in player's list: each call adds its file once it is done with it, the slow ones
  // later than the others.
  frame->m_config->Write("EnqueueCmd",
                         PathToWx(("sh -c 'case \"$1\" in *slow*) sleep 0.3;; esac; echo \"$1\" >> \"$0\"' '" + list + "'").c_str()));
  SelectRows({0, 1, 2, 3});
  Command(frame, ID_ENQUEUE);
  uitest::PumpUntil([&] {
    const std::string text = uitest::ReadFileBytes(list);
    return std::count(text.begin(), text.end(), '\n') == 4;
  }, 10000);
  std::string expected;
  for (const std::string &name : names) expected += PathIn(name) + "\n";
  EXPECT_EQ(uitest::ReadFileBytes(list), expected);
}

}  // namespace

namespace {

// Edit, Preferences sets the player and encoder commands, says how a command is split into
// words, refuses a command that cannot be split, and removes a setting left empty.
TEST_F(FileCommands, PreferencesSetThePlayerAndEncoderCommands) {
  frame->m_config->Write("LameCmd", "lame -V 2");
  wxString shownLame, explanation;
  auto told = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_PREFERENCES),
                uitest::ExpectDialog<wxDialog>([&](wxDialog *d) {
                  auto field = [d](const char *key) { return dynamic_cast<wxTextCtrl *>(d->FindWindow(key)); };
                  shownLame = field("LameCmd")->GetValue();
                  for (wxWindow *child : d->GetChildren())
                    if (auto *text = dynamic_cast<wxStaticText *>(child))
                      if (text->GetLabel().Contains("shell")) {
                        explanation = text->GetLabel();
                        explanation.Replace("\n", " ");
                      }
                  field("PlayCmd")->ChangeValue("player 'unclosed");
                  filestest::ClickButton(d, wxID_OK);  // refused: the dialog stays
                  field("PlayCmd")->ChangeValue("player --play \"$HOME\"");
                  field("EnqueueCmd")->ChangeValue("player --enqueue");
                  field("LameCmd")->ChangeValue("  ");
                  filestest::ClickButton(d, wxID_OK);
                  return d->GetReturnCode();
                }),
                ExpectMessage(wxID_OK, told));
  EXPECT_EQ(shownLame, "lame -V 2");
  EXPECT_TRUE(explanation.StartsWith("A command is split into words as a shell splits a simple command"))
      << explanation;
  EXPECT_TRUE(explanation.Contains("nothing is expanded")) << explanation;
  EXPECT_EQ(told->message, "The play command cannot be used: a single quote is not closed.");
  EXPECT_EQ(frame->m_config->Read("PlayCmd", ""), "player --play \"$HOME\"");
  EXPECT_EQ(frame->m_config->Read("EnqueueCmd", ""), "player --enqueue");
  EXPECT_FALSE(frame->m_config->HasEntry("LameCmd"));
  EXPECT_EQ(uitest::Result(frame), "Preferences saved.");
  // The tool reads the same file.
  std::string value;
  frame->m_config->Flush();
  EXPECT_TRUE(ReadSetting(SettingsFile(), "PlayCmd", &value));
  EXPECT_EQ(value, "player --play \"$HOME\"");
}

}  // namespace
