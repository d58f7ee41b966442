// The rename/move dialog: its controls, its settings and the base folder chooser.
#include <string>

#include "files_fixture.h"

namespace {

using filestest::ClickButton;
using filestest::ExpectRename;
using filestest::FilesTest;
using uitest::Command;
using uitest::Seen;

// What the dialog showed when it opened.
struct Shown {
  wxString title;
  wxSize size;
  wxString baseDir;
  bool move = false, rename = false, artist = false, album = false, reEncode = false;
  bool baseEditable = true;
  int gauge = -1, gaugeRange = -1;
};

Shown Look(RenameDialog *d) {
  Shown s;
  s.title = d->GetTitle();
  s.size = d->GetSize();
  s.baseDir = d->m_baseDir->GetValue();
  s.move = d->m_moveFile->GetValue();
  s.rename = d->m_renameFile->GetValue();
  s.artist = d->m_dirArtist->GetValue();
  s.album = d->m_dirAlbum->GetValue();
  s.reEncode = d->m_reEncode->GetValue();
  s.baseEditable = d->m_baseDir->IsEditable();
  s.gauge = d->m_gauge->GetValue();
  s.gaugeRange = d->m_gauge->GetRange();
  return s;
}

// Closes the dialog with its close box; the modal loop then ends as cancelled.
int CloseBox(RenameDialog *d) {
  d->Close();
  return wxID_CANCEL;
}

class RenameDialogTest : public FilesTest {};

TEST_F(RenameDialogTest, FirstRunShowsTheDefaults) {
  Shown shown;
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                  shown = Look(d);
                  EXPECT_EQ(d->GetParent(), frame);
                  EXPECT_EQ(d->GetName(), "dialogBox");
                  EXPECT_EQ(d->m_moveFile->GetLabel(), "Move to :");
                  EXPECT_EQ(d->m_renameFile->GetLabel(), "Rename");
                  EXPECT_EQ(d->m_dirArtist->GetLabel(), "Use Artist as folder");
                  EXPECT_EQ(d->m_dirAlbum->GetLabel(), "Use Album as folder");
                  EXPECT_EQ(d->m_reEncode->GetLabel(), "Re-encode with Lame");
                  EXPECT_EQ(d->FindWindow(ID_SELECT_DIR)->GetLabel(), "...");
                  EXPECT_EQ(d->FindWindow(ID_RENAME_OK)->GetLabel(), "OK");
                  EXPECT_EQ(d->FindWindow(ID_BASE_DIR), d->m_baseDir);
                  EXPECT_EQ(d->m_fileLabel->GetLabel(), "");
                  // Every label and the "..." button show in full, inside the dialog.
                  for (wxWindow *control : {static_cast<wxWindow *>(d->m_moveFile), static_cast<wxWindow *>(d->m_renameFile),
                                            static_cast<wxWindow *>(d->m_dirArtist), static_cast<wxWindow *>(d->m_dirAlbum),
                                            static_cast<wxWindow *>(d->m_reEncode), d->FindWindow(ID_SELECT_DIR),
                                            d->FindWindow(ID_RENAME_OK)}) {
                    EXPECT_GE(control->GetSize().GetWidth(), control->GetBestSize().GetWidth()) << control->GetLabel();
                    EXPECT_TRUE(wxRect(d->GetClientSize()).Contains(control->GetRect())) << control->GetLabel();
                  }
                  return CloseBox(d);
                }));
  EXPECT_EQ(shown.title, "Rename or move files...");
  EXPECT_EQ(shown.baseDir, "");
  EXPECT_FALSE(shown.move);
  EXPECT_FALSE(shown.rename);
  EXPECT_TRUE(shown.artist);
  EXPECT_TRUE(shown.album);
  EXPECT_FALSE(shown.reEncode);
  EXPECT_FALSE(shown.baseEditable);
  EXPECT_EQ(shown.gauge, 0);
  EXPECT_EQ(shown.gaugeRange, 100);
  // Closing wrote the settings; the dialog is gone.
  bool artist = false;
  EXPECT_TRUE(frame->m_config->Read("DirArtist", &artist));
  EXPECT_TRUE(artist);
  uitest::Pump();
  EXPECT_EQ(wxWindow::FindWindowByName("dialogBox"), nullptr);
}

TEST_F(RenameDialogTest, TheCloseBoxKeepsTheChoicesForTheNextTime) {
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([](RenameDialog *d) {
                  d->m_renameFile->SetValue(true);
                  d->m_moveFile->SetValue(true);
                  d->m_dirAlbum->SetValue(false);
                  d->m_reEncode->SetValue(true);
                  d->m_baseDir->SetValue("/srv/music");
                  return CloseBox(d);
                }));
  Shown shown;
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                  shown = Look(d);
                  return CloseBox(d);
                }));
  EXPECT_TRUE(shown.rename);
  EXPECT_TRUE(shown.move);
  EXPECT_TRUE(shown.artist);
  EXPECT_FALSE(shown.album);
  EXPECT_TRUE(shown.reEncode);
  EXPECT_EQ(shown.baseDir, "/srv/music");
  bool flag = true;
  EXPECT_TRUE(frame->m_config->Read("DirAlbum", &flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(frame->m_config->Read("BaseDir", ""), "/srv/music");
}

TEST_F(RenameDialogTest, TheFolderChooserStartsAtTheShownFolderAndCancelKeepsIt) {
  const std::string start = filestest::MakeDir(PathIn("start"));
  const std::string chosen = filestest::MakeDir(PathIn("base"));
  frame->m_config->Write("BaseDir", wxString(start));
  auto first = std::make_shared<Seen>();
  auto second = std::make_shared<Seen>();
  wxString afterCancel, afterOK;
  wxTEST_DIALOG(
      Command(frame, ID_RENAME),
      ExpectRename([&](RenameDialog *d) {
        ClickButton(d, ID_SELECT_DIR);
        afterCancel = d->m_baseDir->GetValue();
        ClickButton(d, ID_SELECT_DIR);
        afterOK = d->m_baseDir->GetValue();
        return CloseBox(d);
      }),
      filestest::ExpectChooser("/elsewhere", wxID_CANCEL, first),
      filestest::ExpectChooser(chosen, wxID_OK, second));
  EXPECT_EQ(first->message, "Choose a base directory !");
  EXPECT_EQ(first->path, start);
  EXPECT_EQ(second->path, start);
  EXPECT_EQ(afterCancel, start);
  EXPECT_EQ(afterOK, chosen);
  EXPECT_EQ(frame->m_config->Read("BaseDir", ""), chosen);
}

TEST_F(RenameDialogTest, CtrlMOpensTheDialogAndAnOpenEditorIsClosedFirst) {
  uitest::Mp3Shape shape;
  shape.title = "Title";
  shape.artist = "Artist";
  AddTrack(PathIn("a.mp3"), shape);
  Grid()->SetGridCursor(0, 1);
  Grid()->EnableCellEditControl();
  ASSERT_TRUE(Grid()->IsCellEditControlEnabled());
  bool editorOpen = true;
  wxTEST_DIALOG(PressKey('M', true), ExpectRename([&](RenameDialog *d) {
                  editorOpen = Grid()->IsCellEditControlEnabled();
                  return CloseBox(d);
                }));
  EXPECT_FALSE(editorOpen);
}

}  // namespace
