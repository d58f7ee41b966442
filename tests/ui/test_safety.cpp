// What keeps a stray key from deleting files or losing an edit: the delete question, the
// question before closing or scanning with edits not written, and Ctrl-Z.
#include <unistd.h>

#include <wx/uiaction.h>

#include "files_fixture.h"

namespace {

using filestest::FilesTest;
using uitest::CellText;
using uitest::Column;
using uitest::Command;
using uitest::ExpectMessage;
using uitest::Mp3Shape;
using uitest::Result;
using uitest::Seen;

class Safety : public FilesTest {
 protected:
  // Tracks n0.mp3 ... with artists "Artist 0" ..., one row each.
  void AddTracks(int count) {
    for (int i = 0; i < count; ++i) {
      Mp3Shape shape;
      shape.artist = "Artist " + std::to_string(i);
      AddTrack(PathIn("n" + std::to_string(i) + ".mp3"), shape);
    }
  }

  // Types `text` into a cell through its editor, as the grid takes an edit.
  void Edit(int row, int col, const wxString &text) {
    Grid()->SetGridCursor(row, col);
    Grid()->EnableCellEditControl();
    ASSERT_TRUE(Grid()->IsCellEditControlEnabled());
    wxGridCellEditor *editor = Grid()->GetCellEditor(row, col);
    dynamic_cast<wxTextEntry *>(editor->GetControl())->ChangeValue(text);
    editor->DecRef();
    Grid()->DisableCellEditControl();
  }

  ID3DB_ITEM StoredTrack(const std::string &path) {
    ID3DB_ITEM item{};
    EXPECT_TRUE(Stored(path, &item)) << path;
    return item;
  }
};

// The question names how many files and the first of them, and No is its default answer.
TEST_F(Safety, TheDeleteQuestionNamesTheFilesAndDefaultsToNo) {
  AddTracks(7);
  SelectRows({1, 2});
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_NO, seen));
  EXPECT_EQ(seen->message, "Move these files to the Trash ?");
  EXPECT_EQ(seen->extended, "2 files:\n" + PathToWx(PathIn("n1.mp3").c_str()) + "\n" + PathToWx(PathIn("n2.mp3").c_str()));
  EXPECT_EQ(seen->title, "Confirm suppression");
  EXPECT_EQ(seen->style & (wxYES_NO | wxNO_DEFAULT), wxYES_NO | wxNO_DEFAULT);
  EXPECT_EQ(Result(frame), "Nothing deleted.");

  PressKey('A', true);
  wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_NO, seen));
  wxString names;
  for (int i = 0; i < 5; ++i) names += "\n" + PathToWx(PathIn("n" + std::to_string(i) + ".mp3").c_str());
  EXPECT_EQ(seen->extended, "7 files:" + names + "\nand 2 more");
  EXPECT_EQ(Grid()->GetNumberRows(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(::access(PathIn("n" + std::to_string(i) + ".mp3").c_str(), F_OK), 0);
}

// Closing with edits not written asks first: Cancel keeps the window, "Keep pending" closes
// with the edits kept in the database, "Write" writes them into the files.
TEST_F(Safety, ClosingWithEditsNotWrittenAsksFirst) {
  AddTracks(2);
  Edit(0, COL_TITLE, "Edited");
  ASSERT_TRUE(uitest::RowHasColour(Grid(), 0, RowPink()));

  wxWeakRef<AppFrame> ref(frame);
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(frame->Close(), ExpectMessage(wxID_CANCEL, seen));
  uitest::Pump();
  ASSERT_TRUE(ref) << "Cancel keeps the window";
  EXPECT_EQ(seen->message, "The edits of 1 track shown are not yet written into their files.");
  EXPECT_EQ(seen->title, "Edits not written");
  EXPECT_EQ(seen->style & (wxYES_NO | wxCANCEL), wxYES_NO | wxCANCEL);

  // Exit asks the same way.
  wxTEST_DIALOG(Command(frame, ID_QUIT), ExpectMessage(wxID_NO));
  EXPECT_TRUE(uitest::PumpUntil([&ref] { return !ref; }));
  frame = nullptr;
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_STREQ(StoredTrack(PathIn("n0.mp3")).title, "Edited");
  EXPECT_EQ(StoredTrack(PathIn("n0.mp3")).synchronized, 0) << "kept pending";

  uitest::Search(frame, "Artist 0");
  ASSERT_TRUE(uitest::RowHasColour(Grid(), 0, RowPink()));
  ref = frame;
  wxTEST_DIALOG(frame->Close(), ExpectMessage(wxID_YES));
  EXPECT_TRUE(uitest::PumpUntil([&ref] { return !ref; }));
  frame = nullptr;
  Mp3Shape written;
  written.artist = "Artist 0";
  written.title = "Edited";
  EXPECT_EQ(uitest::Tail128(PathIn("n0.mp3")), uitest::Id3v1Bytes(written));
}

// Ctrl-Z takes the cell edits back, the last first, from the grid and from the search field;
// a row whose edits are all taken back is no longer pink.
TEST_F(Safety, CtrlZTakesTheLastEditsBack) {
  AddTracks(2);
  Edit(0, COL_ARTIST, "First");
  Edit(1, COL_TITLE, "Second");
  Edit(0, COL_TRACK, "7");
  EXPECT_EQ(uitest::Counts(frame), "2 tracks shown, 2 not written");

  wxUIActionSimulator keys;
  uitest::FocusForKeys(Grid()->GetGridWindow());
  keys.Char('z', wxMOD_CONTROL);
  ASSERT_TRUE(uitest::PumpUntil([this] { return CellText(Grid(), 0, COL_TRACK) == "0"; }));
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "First");
  EXPECT_EQ(StoredTrack(PathIn("n0.mp3")).track, 0);
  EXPECT_EQ(Result(frame), "Edit taken back: " + PathToWx(PathIn("n0.mp3").c_str()) + " (2 more edits can be taken back)");

  uitest::FocusForKeys(frame->m_searchInput);
  keys.Char('z', wxMOD_CONTROL);
  ASSERT_TRUE(uitest::PumpUntil([this] { return CellText(Grid(), 1, COL_TITLE).empty(); }));
  EXPECT_FALSE(uitest::RowHasColour(Grid(), 1, RowPink()));
  EXPECT_EQ(StoredTrack(PathIn("n1.mp3")).synchronized, 255);

  Command(frame, ID_UNDO);
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Artist 0");
  EXPECT_FALSE(uitest::RowHasColour(Grid(), 0, RowPink()));
  const ID3DB_ITEM back = StoredTrack(PathIn("n0.mp3"));
  EXPECT_STREQ(back.artist, "Artist 0");
  EXPECT_EQ(back.synchronized, 255);
  EXPECT_EQ(uitest::Counts(frame), "2 tracks shown, 0 not written");
  Command(frame, ID_UNDO);
  EXPECT_EQ(Result(frame),
            "Nothing to undo: no edit not yet written was made since the last write, move, deletion or scan.");

  // What was written into a file is not taken back.
  Edit(0, COL_ARTIST, "Written");
  SelectRows({0});
  Command(frame, ID_SAVE);
  Command(frame, ID_UNDO);
  EXPECT_STREQ(StoredTrack(PathIn("n0.mp3")).artist, "Written");
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Written");
}

// The command keys work from the search field too; keys that edit its text stay its own.
TEST_F(Safety, CommandKeysWorkFromTheSearchField) {
  AddTracks(3);
  SelectRows({2});
  frame->m_searchInput->ChangeValue("some text");
  uitest::FocusForKeys(frame->m_searchInput);
  auto seen = std::make_shared<Seen>();
  wxUIActionSimulator keys;
  wxTEST_DIALOG(
      {
        keys.Char('d', wxMOD_CONTROL);
        uitest::PumpUntil([&seen] { return seen->shown; });
      },
      ExpectMessage(wxID_NO, seen));
  EXPECT_EQ(seen->extended, "1 file:\n" + PathToWx(PathIn("n2.mp3").c_str()));

  // Delete and Ctrl-A edit the text: no row is removed, none selected.
  uitest::FocusForKeys(frame->m_searchInput);
  frame->m_searchInput->SetInsertionPoint(0);
  keys.Char(WXK_DELETE);
  keys.Char('a', wxMOD_CONTROL);
  uitest::PumpUntil([this] { return frame->m_searchInput->GetValue() == "ome text"; });
  uitest::Pump();
  EXPECT_EQ(frame->m_searchInput->GetValue(), "ome text");
  EXPECT_EQ(Grid()->GetNumberRows(), 3);
  EXPECT_FALSE(Grid()->IsInSelection(0, 0));
}

}  // namespace
