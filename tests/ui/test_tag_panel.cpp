// The tag panel below the grid: what it shows for the selected rows, and the values typed into
// it, which are edits of every selected track.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/uiaction.h>

#include "files_fixture.h"
#include "ideal3.h"
#include "tag_panel.h"

namespace {

using filestest::FilesTest;
using uitest::Mp3Shape;
using uitest::Result;

class TagPanelTest : public FilesTest {
 protected:
  // Three tracks of one album whose artists and years differ in one place.
  void AddAlbum() {
    const char *titles[] = {"Waterloo", "SOS", "Fernando"};
    for (int i = 0; i < 3; ++i) {
      Mp3Shape shape;
      shape.title = titles[i];
      shape.artist = i == 2 ? "ABBA" : "Abba";
      shape.album = "Gold";
      shape.year = 1974;
      shape.comment = "first press";
      shape.track = i + 1;
      paths_.push_back(PathIn(std::string(titles[i]) + ".mp3"));
      AddTrack(paths_.back(), shape);
    }
  }

  TagPanel *Panel() { return frame->m_tagPanel; }
  wxString Shown(TagField field) { return Panel()->Field(field)->GetValue(); }

  // Selects rows and lets the panel follow, as it does when the window is idle.
  void Select(std::initializer_list<int> rows) {
    SelectRows(rows);
    uitest::Pump();
  }

  // Types a value into a field of the panel with real keys (its text replaced), then Enter.
  void TypeIn(TagField field, const char *keys) {
    wxTextCtrl *control = Panel()->Field(field);
    uitest::FocusForKeys(control);
    control->SelectAll();
    wxUIActionSimulator sim;
    sim.Text(keys);
    sim.Char(WXK_RETURN);
    uitest::Pump();
  }

  ID3DB_ITEM StoredTrack(const std::string &path) {
    ID3DB_ITEM item{};
    EXPECT_TRUE(Stored(path, &item)) << path;
    return item;
  }

  std::vector<std::string> paths_;
};

TEST_F(TagPanelTest, OneRowShowsItsTagAndWhatWasReadFromTheFile) {
  AddAlbum();
  Select({1});
  EXPECT_EQ(Panel()->Paths(), (std::vector<std::string>{paths_[1]}));
  const struct {
    TagField field;
    const char *text;
  } expected[] = {
      {TagField::Title, "SOS"},   {TagField::Artist, "Abba"}, {TagField::Album, "Gold"},
      {TagField::Year, "1974"},   {TagField::Track, "2"},     {TagField::Comment, "first press"},
  };
  for (const auto &e : expected) {
    EXPECT_EQ(Shown(e.field), e.text);
    EXPECT_TRUE(Panel()->Field(e.field)->IsEnabled());
    EXPECT_TRUE(Panel()->Field(e.field)->IsEditable());
  }
  EXPECT_EQ(Panel()->m_length->GetValue(), Grid()->GetCellValue(1, COL_LENGTH));
  EXPECT_EQ(Panel()->m_info->GetValue(), Grid()->GetCellValue(1, COL_INFO));
  EXPECT_FALSE(Panel()->m_length->IsEditable());
  EXPECT_FALSE(Panel()->m_info->IsEditable());

  Select({});
  EXPECT_EQ(Shown(TagField::Title), "");
  EXPECT_FALSE(Panel()->Field(TagField::Title)->IsEnabled());
}

// Several rows: a field that differs says so; a value typed there is one edit of every selected
// track, stored at once and pending, and one Ctrl-Z takes it back from all of them.
TEST_F(TagPanelTest, AValueTypedForSeveralRowsIsOneEditOfEachOfThem) {
  AddAlbum();
  Select({0, 1, 2});
  EXPECT_EQ(Shown(TagField::Title), TagPanel::kDifferent);
  EXPECT_EQ(Shown(TagField::Artist), TagPanel::kDifferent);
  EXPECT_EQ(Shown(TagField::Album), "Gold");
  EXPECT_EQ(Shown(TagField::Year), "1974");

  TypeIn(TagField::Album, "Arrival");
  TypeIn(TagField::Year, "1976");

  EXPECT_EQ(Result(frame).BeforeFirst(';'), "Edit stored for 3 tracks");
  for (int row = 0; row < 3; ++row) {
    const ID3DB_ITEM track = StoredTrack(paths_[row]);
    EXPECT_STREQ(track.album, "Arrival") << row;
    EXPECT_EQ(track.year, 1976) << row;
    EXPECT_EQ(track.synchronized, 0) << row;
    EXPECT_EQ(uitest::CellText(Grid(), row, COL_ALBUM), "Arrival") << row;
    EXPECT_TRUE(uitest::RowHasColour(Grid(), row, RowPink())) << row;
    EXPECT_EQ(uitest::Tail128(paths_[row]).substr(63, 4), "Gold") << "the file waits for Write";
  }
  // The field that differed and was left alone changed nothing.
  EXPECT_STREQ(StoredTrack(paths_[2]).artist, "ABBA");
  EXPECT_EQ(Shown(TagField::Album), "Arrival");

  uitest::Command(frame, ID_UNDO);  // the year, on all three
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(StoredTrack(paths_[row]).year, 1974) << row;
    EXPECT_STREQ(StoredTrack(paths_[row]).album, "Arrival") << row;
  }
  uitest::Command(frame, ID_UNDO);  // the album, on all three
  for (int row = 0; row < 3; ++row) {
    const ID3DB_ITEM track = StoredTrack(paths_[row]);
    EXPECT_STREQ(track.album, "Gold") << row;
    EXPECT_EQ(track.synchronized, 255) << row;
    EXPECT_EQ(uitest::CellText(Grid(), row, COL_ALBUM), "Gold") << row;
  }
  uitest::Pump();
  EXPECT_EQ(Shown(TagField::Album), "Gold");
}

// The same rules as the grid: numbers in range or nothing, texts said when cut or changed.
TEST_F(TagPanelTest, BadValuesAreRefusedAndCutTextsSaid) {
  AddAlbum();
  Select({0, 1});
  const struct {
    TagField field;
    const char *keys;
    const char *said;
    bool stored;
  } cases[] = {
      {TagField::Track, "300", "Track needs a number from 0 to 255, not '300'; the tracks keep their track.", false},
      {TagField::Track, "x1", "Track needs a number from 0 to 255, not 'x1'; the tracks keep their track.", false},
      {TagField::Year, "10000", "Year needs a number from 0 to 9999, not '10000'; the tracks keep their year.", false},
      {TagField::Comment, "a comment that is longer than thirty bytes", "Edit stored for 2 tracks (cut to 30 bytes);",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    const ID3DB_ITEM before = StoredTrack(paths_[0]);
    TypeIn(c.field, c.keys);
    EXPECT_TRUE(Result(frame).StartsWith(c.said)) << Result(frame);
    const ID3DB_ITEM after = StoredTrack(paths_[0]);
    EXPECT_EQ(after.track, before.track);
    EXPECT_EQ(after.year, before.year);
    EXPECT_EQ(after.synchronized, c.stored ? 0 : 255);
    if (!c.stored) {
      EXPECT_EQ(Shown(c.field), c.field == TagField::Track ? TagPanel::kDifferent : "1974");
    }
  }
  EXPECT_STREQ(StoredTrack(paths_[1]).comment, "a comment that is longer than ");
}

// Beyond the rows it reads from the database, the panel shows what the grid shows and leaves Year
// and Comment unread; a value typed there still goes to every selected track.
TEST_F(TagPanelTest, ManySelectedRowsAreShownFromTheGrid) {
  AddAlbum();
  const size_t readMost = TagPanel::s_readMost;
  TagPanel::s_readMost = 2;
  Select({0, 1, 2});
  EXPECT_EQ(Shown(TagField::Title), TagPanel::kDifferent);
  EXPECT_EQ(Shown(TagField::Album), "Gold");
  EXPECT_EQ(Shown(TagField::Year), "");
  EXPECT_EQ(Panel()->Field(TagField::Year)->GetHint(), "not read for more than 2 tracks");
  EXPECT_EQ(Shown(TagField::Comment), "");
  TypeIn(TagField::Year, "1980");
  TagPanel::s_readMost = readMost;
  for (int row = 0; row < 3; ++row) EXPECT_EQ(StoredTrack(paths_[row]).year, 1980) << row;
  Select({0});
  EXPECT_EQ(Shown(TagField::Comment), "first press");
  EXPECT_EQ(Panel()->Field(TagField::Year)->GetHint(), "");
}

// The panel's edits are written like any other: Ctrl-W writes the selected pink rows.
TEST_F(TagPanelTest, ThePanelsEditsAreWrittenIntoTheFiles) {
  AddAlbum();
  Select({0, 2});
  TypeIn(TagField::Artist, "ABBA");
  PressKey('W', true);
  for (int row : {0, 2}) EXPECT_EQ(uitest::Tail128(paths_[row]).substr(33, 5), std::string("ABBA\0", 5)) << row;
  EXPECT_EQ(uitest::Tail128(paths_[1]).substr(33, 5), std::string("Abba\0", 5));
}

// The ID3v2 line names the fields in which the file's ID3v2 tag says otherwise; writing the
// tag from the panel sets them there too, and then the line says they agree.
TEST_F(TagPanelTest, TheId3v2LineNamesTheFieldsThatDifferUntilTheyAreWritten) {
  AddAlbum();
  const std::string file = PathIn("Tagged twice.mp3");
  uitest::Mp3Shape shape;
  uitest::WriteMp3(file, shape);
  const std::string script = std::string(TUNEVOX_CORE_DATA_DIR) + "/id3v2_fixture.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' make '" + file +
                         "' 3 1 400 title=Other artist=Abba album=Gold year=1974 track=4 comment='first press'")
                            .c_str()),
            0);
  IDEAL3_ID3V1 v1{};
  std::snprintf(v1.title, sizeof v1.title, "Mamma Mia");
  std::snprintf(v1.artist, sizeof v1.artist, "Abba");
  std::snprintf(v1.album, sizeof v1.album, "Gold");
  std::snprintf(v1.comment, sizeof v1.comment, "first press");
  v1.year = 1974;
  v1.track = 4;
  ASSERT_EQ(IDeal3_write_ID3v1(file.c_str(), &v1, 1), 0);
  const int row = AddRowFor(file);
  Select({row});
  EXPECT_EQ(Panel()->m_id3v2->GetValue(), "ID3v2.3 differs: title");
  EXPECT_FALSE(Panel()->m_id3v2->IsEditable());
  Select({0, row});
  EXPECT_EQ(Panel()->m_id3v2->GetValue(), "1 of 2 files differ: title; 1 without an ID3v2 tag");
  Select({0, 1});
  EXPECT_EQ(Panel()->m_id3v2->GetValue(), "none of the 2 files has an ID3v2 tag");

  Select({row});
  TypeIn(TagField::Title, "Dancing Queen");
  PressKey('W', true);
  uitest::Pump();
  EXPECT_EQ(Panel()->m_id3v2->GetValue(), "ID3v2.3 agrees");
  FILE *p = ::popen(("/usr/bin/python3 '" + script + "' dump '" + file + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string dump;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) dump.append(buffer, n);
  ::pclose(p);
  EXPECT_NE(dump.find("text:TIT2\tDancing Queen\n"), std::string::npos) << dump;
}

}  // namespace
