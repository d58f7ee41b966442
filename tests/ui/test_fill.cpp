// "Fill from ID3v2" in the window: a collection tagged in ID3v2 is scanned, filled with the real
// key and written, and only the last 128 bytes of its files change.
#include <map>
#include <memory>

#include <wx/filename.h>
#include <wx/uiaction.h>

#include "harness.h"

namespace uitest {
namespace {

class FillTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(OpenFrame(), nullptr);
  }

  int RowOf(const std::string &path) {
    for (int row = 0; row < Grid()->GetNumberRows(); ++row)
      if (CellText(Grid(), row, COL_FILE) == path) return row;
    ADD_FAILURE() << "no row for " << path;
    return 0;
  }

  std::vector<std::string> Cells(int row) {
    return {CellText(Grid(), row, COL_ARTIST), CellText(Grid(), row, COL_TITLE),
            CellText(Grid(), row, COL_ALBUM), CellText(Grid(), row, COL_TRACK)};
  }
};

TEST_F(FillTest, CtrlTFillsTheSelectedRowsPinkReportsOnceAndWriteChangesOnlyTheTags) {
  const std::string music = Dir() + "/music";
  ASSERT_TRUE(wxFileName::Mkdir(music));
  const struct {
    const char *fixture, *name;
  } files[] = {{"id3v2.3-utf16.mp3", "dvorak.mp3"},
               {"id3v2.4-long-title.mp3", "long.mp3"},
               {"id3v2.3-and-id3v1.mp3", "both.mp3"},
               {"no-tags.mp3", "none.mp3"},
               {"id3v2.2.mp3", "unselected.mp3"}};
  std::map<std::string, std::string> before;
  for (const auto &f : files) {
    CopyFixture(f.fixture, music + "/" + f.name);
    before[f.name] = ReadFileBytes(music + "/" + f.name);
  }
  const auto file = [&music](const char *name) { return music + "/" + name; };

  // Step 1: scan. The ID3v2-only files show empty fields.
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music));
  ASSERT_TRUE(WaitForStore(frame));
  Search(frame, "/music/");
  ASSERT_EQ(Grid()->GetNumberRows(), 5);
  EXPECT_EQ(Cells(RowOf(file("dvorak.mp3"))), (std::vector<std::string>{"", "", "", "0"}));

  // The entry is in the File menu and the right-click menu, with its key.
  for (wxMenuItem *entry : {frame->GetMenuBar()->FindItem(ID_FILL), frame->m_popup->FindItem(ID_FILL)}) {
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetItemLabelText(), "Fill from ID3v2");
    const std::unique_ptr<wxAcceleratorEntry> key(entry->GetAccel());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetFlags(), wxACCEL_CTRL);
    EXPECT_EQ(key->GetKeyCode(), 'T');
  }

  // Step 2: fill the selected rows with the key; one report.
  Grid()->ClearSelection();
  for (const char *name : {"dvorak.mp3", "long.mp3", "both.mp3", "none.mp3"})
    Grid()->SelectRow(RowOf(file(name)), true);
  FocusForKeys(Grid()->GetGridWindow());
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(
      {
        wxUIActionSimulator sim;
        sim.Char('T', wxMOD_CONTROL);
        EXPECT_TRUE(PumpUntil([&seen] { return seen->shown; }));
        // A second box for the same key press would fail the test here.
        PumpUntil([] { return false; }, 500);
      },
      ExpectMessage(wxID_OK, seen));
  EXPECT_EQ(seen->title, "Info");
  EXPECT_EQ(seen->message,
            "3 tracks changed, 1 without an ID3v2 tag, 2 fields cut, "
            "2 fields with characters replaced.");

  const int dvorak = RowOf(file("dvorak.mp3")), longTitle = RowOf(file("long.mp3")),
            both = RowOf(file("both.mp3"));
  EXPECT_EQ(Cells(dvorak), (std::vector<std::string>{"Anton\xC3\xADn Dvor\xC3\xA1k", "Humoresque",
                                                     "Humoresky", "3"}));
  EXPECT_EQ(Cells(longTitle), (std::vector<std::string>{"Short Artist", "A Title Much Longer Than Thirt",
                                                        "An Album Of Exactly Thirty Chr", "0"}));
  // Both tags: only the empty fields were filled; the ID3v1 title, album and track stay.
  EXPECT_EQ(Cells(both),
            (std::vector<std::string>{"Both Tags Artist", "Old v1 title", "Old v1 album", "2"}));
  for (int row : {dvorak, longTitle, both}) EXPECT_TRUE(RowHasColour(Grid(), row, RowPink())) << row;
  for (const char *name : {"none.mp3", "unselected.mp3"}) {
    EXPECT_FALSE(RowHasColour(Grid(), RowOf(file(name)), RowPink())) << name;
    EXPECT_EQ(Cells(RowOf(file(name)))[0], "") << name;
  }
  ID3DB_ITEM pending{};
  ASSERT_TRUE(LoadItem(frame->m_db, file("dvorak.mp3"), &pending));
  EXPECT_EQ(pending.synchronized, 0);
  EXPECT_EQ(pending.year, 1894);
  EXPECT_STREQ(pending.comment, "Dvor\xE1k's best");
  for (const auto &f : files) EXPECT_EQ(ReadFileBytes(music + "/" + f.name), before[f.name]) << f.name;

  // The rows come back pink from the store in a new search.
  Search(frame, "/music/");
  EXPECT_TRUE(RowHasColour(Grid(), RowOf(file("long.mp3")), RowPink()));

  // Step 3: write every row. Only the pink ones are written, each only in its last 128 bytes.
  Grid()->SelectAll();
  Command(frame, ID_SAVE);
  for (const auto &f : files) {
    SCOPED_TRACE(f.name);
    const std::string after = ReadFileBytes(music + "/" + f.name);
    const std::string &old = before[f.name];
    const std::string name = f.name;
    if (name == "none.mp3" || name == "unselected.mp3") {
      EXPECT_EQ(after, old);
      continue;
    }
    const size_t kept = name == "both.mp3" ? old.size() - 128 : old.size();  // an old tag is replaced
    ASSERT_EQ(after.size(), kept + 128);
    EXPECT_EQ(after.compare(0, kept, old, 0, kept), 0) << "the ID3v2 tag or the audio changed";
  }
  Mp3Shape dvorakTag;
  dvorakTag.title = "Humoresque";
  dvorakTag.artist = "Anton\xEDn Dvor\xE1k";
  dvorakTag.album = "Humoresky";
  dvorakTag.year = 1894;
  dvorakTag.comment = "Dvor\xE1k's best";
  dvorakTag.track = 3;
  dvorakTag.genre = 255;  // a new tag has no genre
  EXPECT_EQ(Tail128(file("dvorak.mp3")), Id3v1Bytes(dvorakTag));
  EXPECT_FALSE(RowHasColour(Grid(), RowOf(file("dvorak.mp3")), RowPink()));
}

}  // namespace
}  // namespace uitest
