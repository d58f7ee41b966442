// The tag panel's whole texts: a text typed that ID3v1 cannot hold is kept whole for the ID3v2
// tag, shown whole with a mark whose tip says what ID3v1 holds, while the grid shows ID3v1's
// form; Ctrl-Z takes the whole text back with the edit.
#include <string>
#include <vector>

#include "files_fixture.h"
#include "tag_panel.h"
#include "id3v2.h"
#include "whole_texts.h"

namespace {

using filestest::FilesTest;
using uitest::CellText;

class WholeMarkTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    uitest::Mp3Shape shape;
    shape.title = "Old";
    shape.artist = "Band";
    a_ = PathIn("a.mp3");
    b_ = PathIn("b.mp3");
    AddTrack(a_, shape);
    AddTrack(b_, shape);
  }
  TagPanel *Panel() { return frame->m_tagPanel; }

  // Puts a text into a field as typed and presses Enter there.
  void Enter(TagField field, const wxString &text) {
    wxTextCtrl *control = Panel()->Field(field);
    control->ChangeValue(text);
    control->MarkDirty();
    wxCommandEvent enter(wxEVT_TEXT_ENTER, control->GetId());
    enter.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(enter);
    uitest::Pump();
  }
  std::string Shown(TagField field) { return std::string(Panel()->Field(field)->GetValue().utf8_str()); }
  std::string MarkOf(TagField field) { return std::string(Panel()->Mark(field)->GetLabel().utf8_str()); }
  std::string MarkTip(TagField field) { return std::string(Panel()->Mark(field)->GetToolTipText().utf8_str()); }

  std::string a_, b_;
};

TEST_F(WholeMarkTest, TextsId3v1CannotHoldAreShownWholeWithAMarkAndKeptForId3v2) {
  const std::string forty = "A title that is forty characters long..!";  // 40 bytes
  const struct {
    TagField field;
    int col;
    std::string typed;  // UTF-8
    std::string v1;     // what ID3v1 holds, as the grid shows it
    bool marked;
  } cases[] = {
      {TagField::Title, COL_TITLE, "Fits", "Fits", false},
      {TagField::Title, COL_TITLE, forty, forty.substr(0, 30), true},
      {TagField::Artist, COL_ARTIST, "\xc5\x81\xc3\xb3\x64\xc5\xba \xe6\x9d\xb1\xe4\xba\xac", "L\xc3\xb3" "dz ??", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    SelectRows({0, 1});
    uitest::Pump();
    const std::string before = Shown(c.field);
    Enter(c.field, wxString::FromUTF8(c.typed));
    for (int row : {0, 1}) EXPECT_EQ(CellText(Grid(), row, c.col), c.v1);
    EXPECT_EQ(Shown(c.field), c.typed);
    EXPECT_EQ(MarkOf(c.field), c.marked ? "\xe2\x80\xa6" : "");
    EXPECT_EQ(MarkTip(c.field),
              c.marked ? "ID3v1 holds \"" + c.v1 + "\"; the ID3v2 tag gets the whole text" : std::string());
    // The whole text waits for the write beside the store.
    ID3DB_ITEM item{};
    ASSERT_TRUE(Stored(b_, &item));
    const WholeFields pending = PendingWholeTexts(frame->m_db, item);
    const unsigned bit = c.field == TagField::Title ? IDEAL3_ID3V2_TITLE : IDEAL3_ID3V2_ARTIST;
    EXPECT_EQ(pending.count(bit) ? pending.at(bit) : std::string(), c.marked ? c.typed : std::string());

    // Ctrl-Z takes the text and its whole form back.
    frame->RunCommand("edit.undo");
    uitest::Pump();
    EXPECT_EQ(Shown(c.field), before);
    EXPECT_EQ(MarkOf(c.field), "");
    ASSERT_TRUE(Stored(b_, &item));
    EXPECT_TRUE(PendingWholeTexts(frame->m_db, item).empty());
  }
}

}  // namespace
