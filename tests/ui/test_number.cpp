// Tags, "Number tracks...": the preview follows the start number, the order and the folders;
// Cancel stores nothing; OK stores the numbers as pink rows that one Ctrl-Z takes back.
#include <string>
#include <vector>

#include "files_fixture.h"
#include "number_dialog.h"

namespace {

using filestest::ClickButton;
using filestest::FilesTest;
using uitest::CellText;
using uitest::ExpectDialog;

// The preview's lines, each "file|field|now|becomes|note".
std::vector<std::string> Lines(NumberDialog *d) {
  std::vector<std::string> lines;
  for (long i = 0; i < d->m_preview->GetItemCount(); ++i) {
    std::string line;
    for (int col = 0; col < RetagList::kColumns; ++col)
      line += (col ? "|" : "") + std::string(d->m_preview->Text(i, col).utf8_str());
    lines.push_back(line);
  }
  return lines;
}

class NumberTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    filestest::MakeDir(PathIn("A"));
    filestest::MakeDir(PathIn("B"));
    // The grid's order is not the path order: A/2, B/x, A/1.
    a2_ = PathIn("A/2.mp3");
    bx_ = PathIn("B/x.mp3");
    a1_ = PathIn("A/1.mp3");
    uitest::Mp3Shape shape;
    AddTrack(a2_, shape);
    AddTrack(bx_, shape);
    shape.track = 5;
    AddTrack(a1_, shape);
    before_ = uitest::ReadFileBytes(a1_);
  }
  std::vector<std::string> TrackCells() {
    return {CellText(Grid(), 0, COL_TRACK), CellText(Grid(), 1, COL_TRACK), CellText(Grid(), 2, COL_TRACK)};
  }
  bool Pink(int row) { return uitest::RowHasColour(Grid(), row, RowPink()); }

  std::string a2_, bx_, a1_, before_;
};

TEST_F(NumberTest, PreviewFollowsTheChoicesAndOkStoresWhatItShowsAsOneUndoStep) {
  wxMenuItem *entry = frame->GetMenuBar()->FindItem(ID_NUMBER_TRACKS);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetItemLabelText(), "Number tracks...");

  const struct {
    int start;
    bool byPath, perFolder;
    std::vector<std::string> cells;  // rows A/2, B/x, A/1 after OK
    std::string note;
  } cases[] = {
      {1, false, false, {"1", "2", "3"}, "3 tracks changed (3 fields)."},
      {3, true, false, {"4", "5", "3"}, "3 tracks changed (3 fields)."},
      {1, true, true, {"2", "1", "1"}, "3 tracks changed (3 fields)."},
      {1, false, true, {"1", "1", "2"}, "3 tracks changed (3 fields)."},
      // ID3v1.1 ends at 255: the third track keeps its number, marked.
      {254, false, false, {"254", "255", "5"}, "2 tracks changed (2 fields), 1 field marked."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start);
    SelectRows({0, 1, 2});
    wxString note;
    wxTEST_DIALOG(frame->RunCommand("tags.number"), ExpectDialog<NumberDialog>([&](NumberDialog *d) -> int {
                    d->m_start->SetValue(c.start);
                    d->m_order->SetSelection(c.byPath ? 1 : 0);
                    d->m_perFolder->SetValue(c.perFolder);
                    d->UpdatePreview();  // as the controls' events do
                    note = d->m_note->GetLabel();
                    ClickButton(d, wxID_OK);
                    return d->GetReturnCode();
                  }));
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(TrackCells(), c.cells);
    EXPECT_TRUE(Pink(0) && Pink(1));
    EXPECT_EQ(Pink(2), c.cells[2] != "5");
    EXPECT_EQ(uitest::ReadFileBytes(a1_), before_);  // nothing is written before Write
    // One Ctrl-Z takes back every number.
    frame->RunCommand("edit.undo");
    EXPECT_EQ(TrackCells(), (std::vector<std::string>{"0", "0", "5"}));
    EXPECT_FALSE(Pink(0) || Pink(1) || Pink(2));
  }
}

TEST_F(NumberTest, PreviewListsEachNewNumberAndCancelStoresNothing) {
  SelectRows({0, 2});  // A/2 and A/1
  std::vector<std::string> lines;
  wxTEST_DIALOG(frame->RunCommand("tags.number"), ExpectDialog<NumberDialog>([&](NumberDialog *d) -> int {
                  EXPECT_EQ(d->GetTitle(), "Number tracks");
                  d->m_order->SetSelection(1);
                  d->UpdatePreview();
                  lines = Lines(d);
                  ClickButton(d, wxID_CANCEL);
                  return wxID_CANCEL;
                }));
  // By path A/1 comes first.
  EXPECT_EQ(lines, (std::vector<std::string>{a1_ + "|track|5|1|", a2_ + "|track|0|2|"}));
  EXPECT_EQ(TrackCells(), (std::vector<std::string>{"0", "0", "5"}));
  EXPECT_FALSE(Pink(0) || Pink(2));
  ID3DB_ITEM item{};
  ASSERT_TRUE(Stored(a2_, &item));
  EXPECT_EQ(item.track, 0);
  EXPECT_EQ(item.synchronized, 255);
}

}  // namespace
