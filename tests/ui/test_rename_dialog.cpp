// The rename/move dialog: its controls, its settings and the base folder chooser.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "files_fixture.h"

namespace {

using filestest::ClickButton;
using filestest::ExpectRename;
using filestest::FilesTest;
using uitest::Command;
using uitest::Seen;

// What the dialog showed when it opened.
struct Shown {
  // The values are copied out while the dialog exists, because the checks run after wxTEST_DIALOG
  // has returned and the dialog may be gone by then.
  wxString title;
  wxSize size;
  wxString baseDir;
  // The starting values of artist, album and baseEditable are the opposite of what a first run
  // must show, so FirstRunShowsTheDefaults cannot pass on a Shown that Look never filled.
  bool move = false, rename = false, artist = false, album = false, reEncode = false;
  bool baseEditable = true;
  int gauge = -1, gaugeRange = -1;
};

// Only reads the controls, so it has to run before a test changes them or closes the dialog.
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
  // Close() goes through the dialog's own close handling, which is where the choices are saved.
  // The id returned next is what the expectation hands back as the dialog's result.
  d->Close();
  return wxID_CANCEL;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class RenameDialogTest : public FilesTest {};

TEST_F(RenameDialogTest, FirstRunShowsTheDefaults) {
  Shown shown;
  // Capturing locals by reference works because the lambda runs inside wxTEST_DIALOG, before the
  // enclosing scope moves on.
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                  shown = Look(d);
                  EXPECT_EQ(d->GetParent(), frame);
                  // The search by this name after closing finds nothing only if the dialog really
                  // went away; this check keeps a changed name from making that search pass.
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
                    // The best size is the width the control needs for its whole label, so a
                    // smaller actual width means the text is cut.
                    EXPECT_GE(control->GetSize().GetWidth(), control->GetBestSize().GetWidth()) << control->GetLabel();
                    // GetRect is relative to the control's parent and the client rectangle starts
                    // at 0,0, so this comparison holds for controls placed directly on the dialog.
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
  // The base folder cannot be typed by the user; it comes from the "..." chooser. SetValue, as the
  // next test uses it, still works on a read-only text control.
  EXPECT_FALSE(shown.baseEditable);
  EXPECT_EQ(shown.gauge, 0);
  EXPECT_EQ(shown.gaugeRange, 100);
  // Closing wrote the settings; the dialog is gone.
  bool artist = false;
  // Read returns true only when the entry exists, so this tells a written setting from a default.
  // The flag starts as false for the same reason.
  EXPECT_TRUE(frame->m_config->Read("DirArtist", &artist));
  EXPECT_TRUE(artist);
  // A destroyed top-level window may be deleted only when events are next handled, so the name is
  // looked up after pumping.
  uitest::Pump();
  EXPECT_EQ(wxWindow::FindWindowByName("dialogBox"), nullptr);
}

TEST_F(RenameDialogTest, TheCloseBoxKeepsTheChoicesForTheNextTime) {
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([](RenameDialog *d) {
                  // SetValue on a check box sends no event. What is kept must therefore be taken
                  // from the controls at closing, not collected from clicks.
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
  // The artist box was not touched in the first round, so its default has to survive being saved
  // together with the changed ones.
  EXPECT_TRUE(shown.artist);
  EXPECT_FALSE(shown.album);
  // Re-encoding loses quality: it is never remembered, whatever an older setting says.
  EXPECT_FALSE(shown.reEncode);
  EXPECT_EQ(shown.baseDir, "/srv/music");
  // Starts as the opposite of the expected value, so a Read that leaves it alone is noticed.
  bool flag = true;
  EXPECT_TRUE(frame->m_config->Read("DirAlbum", &flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(frame->m_config->Read("BaseDir", ""), "/srv/music");
}

TEST_F(RenameDialogTest, ReEncodeIsUntickedEachTimeTheDialogOpens) {
  // The entry is planted directly, since a dialog that never writes it would pass the close box
  // test above even if it still read the entry.
  frame->m_config->Write("ReEncode", true);  // as an older version left it
  Shown shown;
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                  shown = Look(d);
                  return CloseBox(d);
                }));
  EXPECT_FALSE(shown.reEncode);
}

// Cancel and Escape close the dialog as the close box does: the choices are kept, no file moves.
TEST_F(RenameDialogTest, CancelAndEscapeCloseTheDialogAndMoveNothing) {
  uitest::Mp3Shape shape;
  // With "Rename" ticked these tags would turn a.mp3 into "Foo - Bar.mp3", so a file still at
  // a.mp3 shows that closing did not start the run.
  shape.artist = "Foo";
  shape.title = "Bar";
  AddTrack(PathIn("a.mp3"), shape);
  SelectRows({0});
  const struct {
    const char *how;
    std::function<void(RenameDialog *)> close;
  } ways[] = {
      {"Cancel", [](RenameDialog *d) { ClickButton(d, wxID_CANCEL); }},
      {"Escape",
       [](RenameDialog *d) {
         // wxDialog handles Escape in its char hook, so the key is sent straight to the dialog and
         // does not depend on which control has the focus.
         wxKeyEvent key(wxEVT_CHAR_HOOK);
         key.m_keyCode = WXK_ESCAPE;
         key.SetEventObject(d);
         d->GetEventHandler()->ProcessEvent(key);
       }},
  };
  for (const auto &way : ways) {
    int code = -1;
    wxString label;
    wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                    // Without a Cancel button the label stays empty and the check below fails,
                    // where a null pointer would end the whole test program.
                    label = d->FindWindow(wxID_CANCEL) ? d->FindWindow(wxID_CANCEL)->GetLabel() : wxString();
                    d->m_renameFile->SetValue(true);
                    way.close(d);
                    // Taken from the dialog and not written as a constant, so the test sees which
                    // code each way of closing really set.
                    code = d->GetReturnCode();
                    return code;
                  }));
    EXPECT_EQ(label, "Cancel") << way.how;
    EXPECT_EQ(code, wxID_CANCEL) << way.how;
    EXPECT_EQ(::access(PathIn("a.mp3").c_str(), F_OK), 0) << way.how;
    EXPECT_EQ(uitest::CellText(Grid(), 0, COL_FILE), PathIn("a.mp3")) << way.how;
    bool rename = false;
    EXPECT_TRUE(frame->m_config->Read("RenameFile", &rename) && rename) << way.how;
    // Cleared again so that the Escape round cannot pass on the value the Cancel round saved.
    frame->m_config->Write("RenameFile", false);
  }
}

// The preview's columns are as wide as the paths they show.
TEST_F(RenameDialogTest, ThePreviewColumnsFitTheirPaths) {
  uitest::Mp3Shape shape;
  shape.artist = "An artist with a rather long name";
  shape.title = "And a title that is long as well";
  // The long folder widens both columns, as a rename leaves the file in its folder; the long
  // artist and title widen the second one further.
  const std::string path = filestest::MakeDir(PathIn("a folder with a long name, to be seen whole")) + "/a.mp3";
  AddTrack(path, shape);
  frame->m_config->Write("RenameFile", true);
  SelectRows({0});
  int widths[2] = {0, 0}, needed[2] = {0, 0};
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                  for (int col = 0; col < 2; ++col) {
                    widths[col] = d->m_preview->GetColumnWidth(col);
                    // Measured by the list itself, so the width is that of its own font, and
                    // inside the lambda, while the list still exists.
                    needed[col] = d->m_preview->GetTextExtent(d->m_preview->GetItemText(0, col)).GetWidth();
                  }
                  return CloseBox(d);
                }));
  for (int col = 0; col < 2; ++col) EXPECT_GE(widths[col], needed[col]) << col;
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
        // Each click opens a chooser and uses up the next expectation in the order given below:
        // the first is cancelled, the second answers with the new folder.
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
  // The second chooser starts at the old folder again, so the path offered by the cancelled one
  // left no trace.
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
  // Starts as true, so only a look from inside the open dialog can clear it.
  bool editorOpen = true;
  wxTEST_DIALOG(PressKey('M', true), ExpectRename([&](RenameDialog *d) {
                  editorOpen = Grid()->IsCellEditControlEnabled();
                  return CloseBox(d);
                }));
  EXPECT_FALSE(editorOpen);
}

// The dialog lists what OK will do to each selected file, made by the same plan as the run:
// the list follows the boxes as they are ticked, and the files end up exactly where it said.
TEST_F(RenameDialogTest, ThePreviewIsWhatOKDoes) {
  uitest::Mp3Shape shape;
  shape.artist = "Foo";
  shape.title = "Bar";
  shape.album = "Baz";
  shape.track = 1;
  // All three files carry the same tags, so their new names collide; c.mp3 stays unselected to
  // show that it is neither listed nor moved.
  for (const char *name : {"a.mp3", "b.mp3", "c.mp3"}) AddTrack(PathIn(name), shape);
  const std::string base = filestest::MakeDir(PathIn("base"));
  frame->m_config->Write("BaseDir", PathToWx(base.c_str()));
  frame->m_config->Write("RenameFile", true);
  frame->m_config->Write("LameCmd", "lame");  // not used: re-encoding is not ticked
  SelectRows({0, 1});
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const auto listed = [](RenameDialog *d) {
    Pairs pairs;
    for (long i = 0; i < d->m_preview->GetItemCount(); ++i)
      pairs.emplace_back(PathFromWx(d->m_preview->GetItemText(i, 0)), PathFromWx(d->m_preview->GetItemText(i, 1)));
    return pairs;
  };
  // SetValue alone sends no event and the preview would not follow, so the event a real click
  // sends is built and handled here.
  const auto tick = [](wxCheckBox *box) {
    box->SetValue(!box->GetValue());
    wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
    click.SetEventObject(box);
    click.SetInt(box->GetValue());
    box->GetEventHandler()->ProcessEvent(click);
  };
  Pairs renamed, moved;
  wxString note;
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                  renamed = listed(d);
                  tick(d->m_moveFile);
                  moved = listed(d);
                  note = d->m_previewNote->GetLabel();
                  // The run takes place within this click, so the lists must have been copied
                  // before it.
                  filestest::ClickButton(d, ID_RENAME_OK);
                  return d->GetReturnCode();
                }));
  // Both files want "Foo - Bar.mp3", which is not on disk yet. The second still gets " (1)", so
  // the plan also counts names given to earlier files of the same run.
  EXPECT_EQ(renamed, (Pairs{{PathIn("a.mp3"), PathIn("Foo - Bar.mp3")}, {PathIn("b.mp3"), PathIn("Foo - Bar (1).mp3")}}));
  const std::string folder = base + "/Foo/Baz/";
  // Ticking the move adds the artist and album folders, and track 1 puts "[01]" in place of the
  // dash.
  EXPECT_EQ(moved, (Pairs{{PathIn("a.mp3"), folder + "Foo [01] Bar.mp3"}, {PathIn("b.mp3"), folder + "Foo [01] Bar (1).mp3"}}));
  EXPECT_EQ(note, "");
  for (const auto &[from, to] : moved) {
    EXPECT_NE(::access(from.c_str(), F_OK), 0) << from;
    EXPECT_EQ(::access(to.c_str(), F_OK), 0) << to;
  }
  // Rows keep their order and only the paths in them change; the unselected third row keeps its
  // old path.
  EXPECT_EQ(uitest::Column(Grid(), COL_FILE), (std::vector<std::string>{moved[0].second, moved[1].second, PathIn("c.mp3")}));
  EXPECT_EQ(uitest::Result(frame), "Renamed or moved 2 files.");
}

}  // namespace
