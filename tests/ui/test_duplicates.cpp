// Tools, "Find duplicates..." in the window: the question, the search off the window's thread,
// the list of groups with the file each keeps, another file made the one kept, and the button
// that shows the groups in the grid with every file but those kept selected.
#include <wx/filename.h>

#include "duplicates_dialog.h"
#include "harness.h"

namespace uitest {
namespace {

class DuplicatesTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(OpenFrame(), nullptr);
  }
};

TEST_F(DuplicatesTest, TheListShowsTheGroupsAndItsButtonSelectsTheOthersInTheGrid) {
  const std::string music = Dir() + "/music";
  ASSERT_TRUE(wxFileName::Mkdir(music + "/sub", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
  // Same frames, same audio, whatever the tags; a file of other frames alone.
  WriteMp3(music + "/a.mp3", {"Title A", "Artist", "", "", 0, 1, 0, true, 20});
  WriteMp3(music + "/sub/copy of a.mp3", {"Other", "Tags", "", "", 0, 2, 0, true, 20});
  WriteMp3(music + "/b.mp3", {"Title B", "Artist", "", "", 0, 3, 0, true, 40});
  WriteMp3(music + "/b2.mp3", {"", "", "", "", 0, 0, 0, false, 40});
  WriteMp3(music + "/alone.mp3", {"Title A", "Artist", "", "", 0, 1, 0, true, 60});
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music));
  ASSERT_TRUE(WaitForStore(frame));

  wxMenuItem *entry = frame->GetMenuBar()->FindItem(ID_DUPLICATES);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetItemLabelText(), "Find duplicates...");

  // Escape (Cancel) on the question finds nothing.
  wxTEST_DIALOG(Command(frame, ID_DUPLICATES),
                ExpectDialog<DuplicatesOptionsDialog>([](DuplicatesOptionsDialog *) { return wxID_CANCEL; }));
  EXPECT_FALSE(frame->StoreBusy());

  bool bracketsOffForAudio = false;
  wxTEST_DIALOG(Command(frame, ID_DUPLICATES), ExpectDialog<DuplicatesOptionsDialog>([&](DuplicatesOptionsDialog *d) {
                  bracketsOffForAudio = d->m_way->GetSelection() == 0 && !d->m_brackets->IsEnabled();
                  return wxID_OK;
                }));
  EXPECT_TRUE(bracketsOffForAudio);

  std::vector<std::vector<wxString>> rows;
  bool listed = false;
  wxTEST_DIALOG(
      {
        ASSERT_TRUE(WaitForStore(frame));
        PumpUntil([&listed] { return listed; });
      },
      ExpectDialog<DuplicatesDialog>([&](DuplicatesDialog *d) {
        EXPECT_TRUE(frame->m_grid->IsEditable());  // given back once the work ended
        wxListCtrl *list = d->List();
        for (long row = 0; row < list->GetItemCount(); ++row) {
          rows.emplace_back();
          for (int col : {0, 1, 6}) rows.back().push_back(list->GetItemText(row, col));
        }
        d->Keep(1);  // the copy of a is kept instead
        EXPECT_EQ(list->GetItemText(0, 1), "");
        EXPECT_EQ(list->GetItemText(1, 1), "keep");
        listed = true;
        return wxID_OK;
      }));
  ASSERT_TRUE(listed);
  EXPECT_EQ(rows, (std::vector<std::vector<wxString>>{{"1", "keep", music + "/a.mp3"},
                                                      {"1", "", music + "/sub/copy of a.mp3"},
                                                      {"2", "keep", music + "/b.mp3"},
                                                      {"2", "", music + "/b2.mp3"}}));

  // The grid shows the groups' files; every file but those kept is selected.
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{music + "/a.mp3", music + "/sub/copy of a.mp3",
                                                                music + "/b.mp3", music + "/b2.mp3"}));
  std::vector<bool> selected;
  for (int row = 0; row < Grid()->GetNumberRows(); ++row) selected.push_back(Grid()->IsInSelection(row, 0));
  EXPECT_EQ(selected, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(Result(frame), "2 duplicates selected, the files kept not: Delete (Ctrl-D) sends them to the Trash.");
}

}  // namespace
}  // namespace uitest
