// Edit, "Undo last change to files" and Edit, "History...": the window takes back what a
// command did to files, after a question naming the batch; Delete sends files to the Trash.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/spinctrl.h>

#include "files_fixture.h"
#include "history.h"
#include "id3v2_sync.h"
#include "history_dialog.h"
#include "trash_aside.h"
#include "tracks.h"

namespace {

using uitest::Command;
using uitest::ExpectMessage;
using uitest::Seen;

class WindowHistory : public filestest::FilesTest {
 protected:
  // A track with this title in a file of its own, shown in a row; its bytes.
  std::string Add(const std::string &name, const std::string &title) {
    uitest::Mp3Shape shape;
    shape.title = title;
    shape.artist = "Artist";
    AddTrack(PathIn(name), shape);
    return uitest::ReadFileBytes(PathIn(name));
  }
  void Edit(const std::string &name, const std::string &title) {
    TrackEdit edit;
    edit.title = title;
    ASSERT_TRUE(EditTrack(frame->m_db, PathIn(name), edit, nullptr).ok());
  }
};

TEST_F(WindowHistory, UndoLastChangeToFilesNamesTheBatchAsksAndPutsTheFilesBack) {
  const std::string a = Add("a.mp3", "Old A"), b = Add("b.mp3", "Old B");
  Edit("a.mp3", "New A");
  Edit("b.mp3", "New B");
  for (const TrackOutcome &o : WriteTracks(frame->m_db, {PathIn("a.mp3"), PathIn("b.mp3")})) ASSERT_TRUE(o.status.ok());
  ASSERT_NE(uitest::ReadFileBytes(PathIn("a.mp3")), a);

  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_UNDO_FILES), ExpectMessage(wxID_NO, seen));
  EXPECT_EQ(seen->title, "Undo last change to files");
  EXPECT_EQ(seen->message.substr(0, 34), "Undo batch 1, write of 2 files, 20");
  EXPECT_EQ(seen->message.Right(6), " UTC ?");
  EXPECT_EQ(uitest::Result(frame), "Nothing undone.");
  EXPECT_NE(uitest::ReadFileBytes(PathIn("a.mp3")), a);

  wxTEST_DIALOG(Command(frame, ID_UNDO_FILES), ExpectMessage(wxID_YES));
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("a.mp3")), a);
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("b.mp3")), b);
  EXPECT_TRUE(uitest::Result(frame).StartsWith("Undid batch 1, write of 2 files, "));
  EXPECT_TRUE(uitest::Result(frame).EndsWith(": 2 files put back."));
  // The rows show the tracks as the files hold them again.
  EXPECT_EQ(Grid()->GetCellValue(0, COL_TITLE), "Old A");
  EXPECT_EQ(Grid()->GetCellValue(1, COL_TITLE), "Old B");
  // The undo itself is not what a second "Undo last change to files" takes back.
  Command(frame, ID_UNDO_FILES);
  EXPECT_EQ(uitest::Result(frame), "No change to files to undo.");
}

TEST_F(WindowHistory, DeleteSendsFilesToTheTrashAndHistoryUndoesTheChosenBatch) {
  const std::string a = Add("a.mp3", "Old A"), b = Add("b.mp3", "B");
  Edit("a.mp3", "New A");
  ASSERT_TRUE(WriteTrack(frame->m_db, PathIn("a.mp3")).ok());

  // The window's Delete: one batch, the file in the Trash.
  SelectRows({1});
  auto asked = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_YES, asked));
  EXPECT_EQ(asked->message, "Move these files to the Trash ?");
  EXPECT_EQ(asked->title, "Confirm suppression");
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("b.mp3")), "");
  EXPECT_EQ(Grid()->GetNumberRows(), 1);
  std::map<std::string, std::string> trashed;
  for (const auto &e : std::filesystem::directory_iterator(trashaside::TrashFiles()))
    trashed[e.path().string()] = uitest::ReadFileBytes(e.path().string());
  bool found = false;
  for (const auto &t : trashed) found = found || t.second == b;
  EXPECT_TRUE(found);

  // History lists both batches, newest first; Undo on the write asks, then undoes it alone.
  std::vector<std::vector<wxString>> rows;
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_HISTORY), uitest::ExpectDialog<HistoryDialog>([&](HistoryDialog *d) {
                  wxListCtrl *list = d->List();
                  for (long row = 0; row < list->GetItemCount(); ++row) {
                    rows.emplace_back();
                    for (int col = 0; col < 5; ++col) rows.back().push_back(list->GetItemText(row, col));
                  }
                  list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                  return wxID_OK;
                }),
                ExpectMessage(wxID_YES, seen));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "2");
  EXPECT_EQ(rows[0][2], "delete");
  EXPECT_EQ(rows[0][3], "1");
  EXPECT_EQ(rows[0][4], "can be undone");
  EXPECT_EQ(rows[1][0], "1");
  EXPECT_EQ(rows[1][2], "write");
  EXPECT_EQ(seen->message.substr(0, 32), "Undo batch 1, write of 1 file, 2");
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("a.mp3")), a);
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("b.mp3")), "");  // still in the Trash

  // Closing the list undoes nothing.
  wxTEST_DIALOG(Command(frame, ID_HISTORY),
                uitest::ExpectDialog<HistoryDialog>([](HistoryDialog *) { return wxID_CANCEL; }));
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("b.mp3")), "");
}

TEST_F(WindowHistory, PreferencesSetTheHistorysSizeAndDeletionForGood) {
  const std::string a = Add("a.mp3", "A");
  wxTEST_DIALOG(Command(frame, ID_PREFERENCES), uitest::ExpectDialog<wxDialog>([](wxDialog *d) {
                  auto *size = dynamic_cast<wxSpinCtrl *>(d->FindWindow("HistoryLimitMB"));
                  auto *forGood = dynamic_cast<wxCheckBox *>(d->FindWindow("DeletePermanently"));
                  EXPECT_NE(size, nullptr);
                  EXPECT_NE(forGood, nullptr);
                  if (!size || !forGood) return static_cast<int>(wxID_CANCEL);
                  EXPECT_EQ(size->GetValue(), 100);  // the default
                  EXPECT_FALSE(forGood->GetValue());
                  size->SetValue(7);
                  forGood->SetValue(true);
                  filestest::ClickButton(d, wxID_OK);
                  return d->GetReturnCode();
                }));
  // The core reads what the window wrote.
  EXPECT_EQ(HistoryLimit(), uint64_t{7} << 20);
  EXPECT_TRUE(DeletePermanentlySetting());

  // Delete now asks the question of a deletion for good and unlinks: nothing goes to the Trash.
  SelectRows({0});
  auto asked = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_YES, asked));
  EXPECT_EQ(asked->message, "Definitively delete these files ?");
  EXPECT_FALSE(std::filesystem::exists(PathIn("a.mp3")));
  const std::filesystem::path trash = trashaside::TrashFiles();
  EXPECT_TRUE(!std::filesystem::exists(trash) || std::filesystem::is_empty(trash));
  // The settings file outlives the test: later tests of this process start from the defaults.
  frame->m_config->DeleteEntry("HistoryLimitMB");
  frame->m_config->DeleteEntry("DeletePermanently");
  frame->m_config->Flush();
}

// Preferences choose what a write does with the ID3v2 tag, and the core reads it.
TEST_F(WindowHistory, PreferencesChooseWhatAWriteDoesWithTheId3v2Tag) {
  EXPECT_EQ(Id3v2ModeSetting(), Id3v2Mode::kPresent);
  for (Id3v2Mode mode : {Id3v2Mode::kNever, Id3v2Mode::kAlways, Id3v2Mode::kPresent}) {
    wxTEST_DIALOG(Command(frame, ID_PREFERENCES), uitest::ExpectDialog<wxDialog>([mode](wxDialog *d) {
                    auto *choice = dynamic_cast<wxChoice *>(d->FindWindow("ID3v2"));
                    EXPECT_NE(choice, nullptr);
                    if (!choice) return static_cast<int>(wxID_CANCEL);
                    EXPECT_EQ(choice->GetCount(), 3u);
                    choice->SetSelection(static_cast<int>(mode));
                    filestest::ClickButton(d, wxID_OK);
                    return d->GetReturnCode();
                  }));
    EXPECT_EQ(Id3v2ModeSetting(), mode) << Id3v2ModeName(mode);
  }
  frame->m_config->DeleteEntry("ID3v2");
  frame->m_config->Flush();
}

}  // namespace
