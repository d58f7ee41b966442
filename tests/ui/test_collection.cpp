// The collection in the window: the folder panel, the rows behind the grid, the row limit,
// and how a selected row that holds edits looks.
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dcmemory.h>
#include <wx/spinctrl.h>


#include <chrono>
#include <cstdio>
#include <thread>

#include "files_fixture.h"
#include "folders.h"
#include "grid_table.h"

namespace uitest {
namespace {

using filestest::ClickButton;
using filestest::FilesTest;

class CollectionTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(OpenFrame(), nullptr);
  }

  // Stores the tracks and lets the folder panel take them in.
  void StoreAll(const std::vector<ID3DB_ITEM> &items) {
    for (const ID3DB_ITEM &item : items) ASSERT_TRUE(StoreItem(frame->m_db, item));
    frame->FollowStore();
  }

  FolderPanel *Folders() { return frame->m_folders; }
};

// The text a folder's node shows, or "(none)".
std::string Label(FolderPanel *folders, const std::string &path) {
  const wxTreeItemId node = folders->Find(path);
  return node.IsOk() ? std::string(folders->m_tree->GetItemText(node).utf8_str()) : "(none)";
}

// The labels of a node's children, in their order.
std::vector<std::string> ChildLabels(FolderPanel *folders, const std::string &path) {
  wxTreeCtrl *tree = folders->m_tree;
  const wxTreeItemId parent = path.empty() ? tree->GetRootItem() : folders->Find(path);
  std::vector<std::string> labels;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk(); child = tree->GetNextChild(parent, cookie))
    labels.push_back(std::string(tree->GetItemText(child).utf8_str()));
  return labels;
}

// Chooses a folder as a click in the tree does, sets "Include subfolders", and waits for the
// listing.
void Choose(AppFrame *frame, const std::string &folder, bool below) {
  FolderPanel *folders = frame->m_folders;
  if (folders->IncludeSubfolders() != below) {
    folders->m_subfolders->SetValue(below);
    wxCommandEvent tick(wxEVT_CHECKBOX, ID_FOLDER_SUBFOLDERS);
    tick.SetEventObject(folders->m_subfolders);
    tick.SetInt(below ? 1 : 0);
    folders->m_subfolders->GetEventHandler()->ProcessEvent(tick);
    WaitForStore(frame);
  }
  const wxTreeItemId node = folders->Find(folder);
  ASSERT_TRUE(node.IsOk()) << folder;
  folders->m_tree->UnselectAll();
  folders->m_tree->SelectItem(node);
  ASSERT_TRUE(WaitForStore(frame));
}

std::vector<ID3DB_ITEM> Shelf() {
  return {MakeItem("/m/Cher/1.mp3"),         MakeItem("/m/Abba/x.mp3"),    MakeItem("/m/Abba/Gold/2.mp3"),
          MakeItem("/m/Abba/Live/1.mp3"),    MakeItem("/m/ABBA/y.mp3"),    MakeItem("/m/Abba/Gold/1.mp3", "", "", "", 0, false)};
}

// Every folder that holds tracks, and every folder between them and the top, with the number
// of tracks in it and below it; names in order, letter case aside; a folder named alike in
// other letters is another folder.
TEST_F(CollectionTest, TheFolderPanelShowsTheStoredFoldersWithTheirCounts) {
  StoreAll(Shelf());
  EXPECT_EQ(ChildLabels(Folders(), ""), (std::vector<std::string>{"/m (6)"}));
  EXPECT_EQ(ChildLabels(Folders(), "/m"), (std::vector<std::string>{"ABBA (1)", "Abba (4)", "Cher (1)"}));
  EXPECT_EQ(ChildLabels(Folders(), "/m/Abba"), (std::vector<std::string>{"Gold (2)", "Live (1)"}));
  EXPECT_EQ(Folders()->OwnTracks("/m/Abba"), 1);
  EXPECT_EQ(Folders()->AllTracks("/m/Abba"), 4);
  EXPECT_TRUE(Folders()->m_tree->IsExpanded(Folders()->Find("/m"))) << "the top is open";

  // The same tree when the window opens on the database.
  CloseFrame();
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_EQ(ChildLabels(Folders(), "/m"), (std::vector<std::string>{"ABBA (1)", "Abba (4)", "Cher (1)"}));
}

TEST_F(CollectionTest, ChoosingAFolderListsItsTracksSortedByPath) {
  std::vector<ID3DB_ITEM> items = Shelf();
  // More tracks than the store is asked for one by one: these come from one pass over it.
  for (int i = 69; i >= 0; --i) {
    char file[32];
    std::snprintf(file, sizeof file, "/m/Many/%02d.mp3", i);
    items.push_back(MakeItem(file));
  }
  StoreAll(items);
  const struct {
    const char *folder;
    bool below;
    std::vector<std::string> files;
    const char *result;
  } cases[] = {
      {"/m/Abba", true,
       {"/m/Abba/Gold/1.mp3", "/m/Abba/Gold/2.mp3", "/m/Abba/Live/1.mp3", "/m/Abba/x.mp3"},
       "4 tracks in and below /m/Abba."},
      {"/m/Abba", false, {"/m/Abba/x.mp3"}, "1 track in /m/Abba."},
      {"/m/ABBA", true, {"/m/ABBA/y.mp3"}, "1 track in and below /m/ABBA."},
      {"/m/Abba/Gold", false, {"/m/Abba/Gold/1.mp3", "/m/Abba/Gold/2.mp3"}, "2 tracks in /m/Abba/Gold."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.folder) + (c.below ? " and below" : ""));
    Choose(frame, c.folder, c.below);
    EXPECT_EQ(Column(Grid(), COL_FILE), c.files);
    EXPECT_EQ(Result(frame), c.result);
  }
  // A pending track is pink in a folder's rows as in a search's.
  Choose(frame, "/m/Abba/Gold", false);
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_EQ(Counts(frame), "2 tracks shown, 1 not written");

  Choose(frame, "/m/Many", false);
  const std::vector<std::string> many = Column(Grid(), COL_FILE);
  ASSERT_EQ(many.size(), 70u);
  EXPECT_EQ(many.front(), "/m/Many/00.mp3");
  EXPECT_EQ(many.back(), "/m/Many/69.mp3");
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));

  Choose(frame, "/m", true);
  EXPECT_EQ(Grid()->GetNumberRows(), 76) << "a folder shows all its tracks, whatever the row limit";
}

// The limit of a search, set in Preferences: the default, a number, and none.
TEST_F(CollectionTest, PreferencesSetHowManyRowsASearchShows) {
  for (int i = 0; i < 1500; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "/many/%05d.mp3", i);
    ASSERT_TRUE(StoreItem(frame->m_db, MakeItem(file, "many")));
  }
  const struct {
    int limit;     // 0: "No limit" ticked; -1: the setting left as it is
    int rows;
    const char *message;  // nullptr: none
  } cases[] = {
      {-1, 1001, "More than 1000 files !"},
      {20, 21, "More than 20 files !"},
      {0, 1500, nullptr},
      {1500, 1500, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    if (c.limit >= 0) {
      wxTEST_DIALOG(Command(frame, ID_PREFERENCES), ExpectDialog<wxDialog>([&](wxDialog *d) {
                      auto *number = dynamic_cast<wxSpinCtrl *>(d->FindWindow("RowLimit"));
                      auto *none = dynamic_cast<wxCheckBox *>(d->FindWindow("NoRowLimit"));
                      EXPECT_NE(number, nullptr);
                      EXPECT_NE(none, nullptr);
                      if (!number || !none) return static_cast<int>(wxID_CANCEL);
                      none->SetValue(c.limit == 0);
                      if (c.limit > 0) number->SetValue(c.limit);
                      ClickButton(d, wxID_OK);
                      return d->GetReturnCode();
                    }));
    }
    auto seen = std::make_shared<Seen>();
    if (c.message) {
      wxTEST_DIALOG(Search(frame, "."), ExpectMessage(wxID_OK, seen));
      EXPECT_EQ(seen->message, c.message);
    } else {
      Search(frame, ".");
    }
    EXPECT_EQ(Grid()->GetNumberRows(), c.rows);
  }
  // The dialog shows the setting as it stands.
  wxTEST_DIALOG(Command(frame, ID_PREFERENCES), ExpectDialog<wxDialog>([&](wxDialog *d) {
                  EXPECT_EQ(dynamic_cast<wxSpinCtrl *>(d->FindWindow("RowLimit"))->GetValue(), 1500);
                  EXPECT_FALSE(dynamic_cast<wxCheckBox *>(d->FindWindow("NoRowLimit"))->GetValue());
                  return static_cast<int>(wxID_CANCEL);
                }));
}

// The rows behind the grid take what is set into a cell back as it was typed, and a row's
// colour moves with its row.
TEST_F(CollectionTest, TheRowsKeepWhatTheirCellsAreGiven) {
  StoreAll({MakeItem("/m/b.mp3", "b", "", "", 2), MakeItem("/m/a.mp3", "a", "", "", 1, false)});
  Search(frame, "^/m/");
  const struct {
    int col;
    const char *text;
  } cases[] = {
      {COL_ARTIST, "\xC5\x81\xC3\xB3" "d\xC5\xBA \xE6\x9D\xB1"},  // beyond ISO-8859-1: kept until stored
      {COL_TITLE, "  padded  "},
      {COL_TRACK, "abc"},
      {COL_ALBUM, ""},
  };
  for (const auto &c : cases) {
    Grid()->SetCellValue(1, c.col, wxString::FromUTF8(c.text));
    EXPECT_EQ(CellText(Grid(), 1, c.col), c.text);
  }
  // A zero character cannot end the text early.
  Grid()->SetCellValue(1, COL_TITLE, wxString("a") + wxUniChar(0) + "b");
  EXPECT_EQ(CellText(Grid(), 1, COL_TITLE), "a?b");
  EXPECT_EQ(CellText(Grid(), 1, COL_ALBUM), "");
  Grid()->SetCellValue(0, COL_FILE, PathToWx("/m/b\xE9.mp3"));  // not UTF-8: the same bytes back
  EXPECT_EQ(CellText(Grid(), 0, COL_FILE), "/m/b\xE9.mp3");
  EXPECT_EQ(frame->m_table->Pending(), 1);
  frame->SortRows(COL_FILE, true);
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{"/m/a.mp3", "/m/b\xE9.mp3"}));
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_TRUE(RowHasColour(Grid(), 1, Grid()->GetDefaultCellBackgroundColour()));
  frame->PaintRow(0, RowWhite());
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowWhite()));
  EXPECT_EQ(frame->m_table->Pending(), 0);
  frame->DeleteGridRows(0, 2);
  EXPECT_EQ(Grid()->GetNumberRows(), 0);
}

// A selected row that holds edits not yet written is painted in a deep pink, not in the plain
// selection colour, so that it still shows as pending.
TEST_F(CollectionTest, ASelectedPinkRowStillLooksPending) {
  StoreAll({MakeItem("/m/a.mp3", "a", "", "", 1, false), MakeItem("/m/b.mp3", "b", "", "", 2)});
  Search(frame, "^/m/");
  Grid()->SelectRow(0);
  Grid()->SelectRow(1, true);
  // Each row's Artist cell painted as the grid paints it, into a bitmap; the colour in its
  // corner is the background.
  const auto painted = [this](int row) {
    wxGridCellAttrPtr attr = static_cast<TrackGrid *>(Grid())->GetCellAttrPtr(row, COL_ARTIST);
    wxGridCellRendererPtr renderer = attr->GetRendererPtr(Grid(), row, COL_ARTIST);
    wxBitmap bitmap(60, 20);
    wxColour colour;
    wxMemoryDC dc(bitmap);
    renderer->Draw(*Grid(), *attr, dc, wxRect(0, 0, 60, 20), row, COL_ARTIST, Grid()->IsInSelection(row, COL_ARTIST));
    dc.GetPixel(2, 2, &colour);
    return colour;
  };
  ASSERT_TRUE(Grid()->IsInSelection(0, COL_ARTIST));
  EXPECT_EQ(painted(0), RowPinkSelected());
  EXPECT_NE(painted(1), RowPinkSelected()) << "a plain row is selected as the grid selects";
  EXPECT_NE(painted(1), Grid()->GetDefaultCellBackgroundColour());
  Grid()->ClearSelection();
  EXPECT_EQ(painted(0), RowPink());
}

// The folder panel follows a deletion and a move; a scan selects the scanned folder.
class CollectionFilesTest : public FilesTest {};

TEST_F(CollectionFilesTest, TheFolderPanelFollowsADeletionAndAMove) {
  const std::string music = filestest::MakeDir(PathIn("music"));
  filestest::MakeDir(music + "/A");
  filestest::MakeDir(music + "/B");
  Mp3Shape shape;
  shape.artist = "Art";
  shape.album = "Alb";
  for (const char *name : {"/A/1.mp3", "/A/2.mp3", "/B/3.mp3"}) WriteMp3(music + name, shape);
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music));
  ASSERT_TRUE(WaitForStore(frame));
  FolderPanel *folders = frame->m_folders;
  EXPECT_EQ(folders->Selected(), music);
  EXPECT_EQ(Label(folders, music), music + " (3)");
  EXPECT_EQ(Grid()->GetNumberRows(), 3);

  Choose(frame, music + "/A", true);
  ASSERT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{music + "/A/1.mp3", music + "/A/2.mp3"}));
  SelectRows({0});
  wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_YES));
  EXPECT_EQ(Label(folders, music), music + " (2)");
  EXPECT_EQ(Label(folders, music + "/A"), "A (1)");
  EXPECT_EQ(folders->Selected(), music + "/A") << "the chosen folder stays chosen";

  // The last track of A moves to base/Art/Alb: A goes, the base's folders come.
  const std::string base = filestest::MakeDir(PathIn("base"));
  frame->m_config->Write("MoveFile", true);
  frame->m_config->Write("BaseDir", PathToWx(base.c_str()));
  frame->m_config->Write("RenameFile", false);
  frame->m_config->Write("LameCmd", "false");
  SelectRows({0});
  wxTEST_DIALOG(Command(frame, ID_RENAME), filestest::ExpectRename([](RenameDialog *d) {
                  ClickButton(d, ID_RENAME_OK);
                  return d->GetReturnCode();
                }));
  ASSERT_EQ(CellText(Grid(), 0, COL_FILE), base + "/Art/Alb/2.mp3");
  EXPECT_EQ(Label(folders, music + "/A"), "(none)");
  EXPECT_EQ(Label(folders, music), "music (1)");
  EXPECT_EQ(Label(folders, base + "/Art/Alb"), "Alb (1)");
  EXPECT_EQ(Label(folders, Dir()), Dir() + " (2)") << "the top now holds both";
}

// File, Full rescan reads every file; a scan reads only what changed since the last complete
// scan. Shown with a stored title that disagrees with the file's tag behind the scan's back.
TEST_F(CollectionFilesTest, FullRescanReadsEveryFile) {
  const std::string music = filestest::MakeDir(PathIn("music"));
  Mp3Shape shape;
  shape.title = "In The File";
  WriteMp3(music + "/1.mp3", shape);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the file's ctime lies before the scan
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music));
  ASSERT_TRUE(WaitForStore(frame));
  ID3DB_ITEM item{};
  ASSERT_TRUE(LoadItem(frame->m_db, music + "/1.mp3", &item));
  std::snprintf(item.title, sizeof item.title, "Not In The File");
  ASSERT_TRUE(StoreItem(frame->m_db, item));

  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music));
  ASSERT_TRUE(WaitForStore(frame));
  ASSERT_TRUE(LoadItem(frame->m_db, music + "/1.mp3", &item));
  EXPECT_STREQ(item.title, "Not In The File");
  wxTEST_DIALOG(Command(frame, ID_FULL_SCAN), ExpectDir(music));
  ASSERT_TRUE(WaitForStore(frame));
  ASSERT_TRUE(LoadItem(frame->m_db, music + "/1.mp3", &item));
  EXPECT_STREQ(item.title, "In The File");
  EXPECT_EQ(frame->m_db->scan_full, 0) << "the next scan reads only what changed";
}

}  // namespace
}  // namespace uitest
