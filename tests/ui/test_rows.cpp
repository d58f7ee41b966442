// Grid rows: what a track looks like in its row, row colours, and sorting by a column.
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include <wx/uiaction.h>

#include "harness.h"

namespace uitest {
namespace {

class RowsTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(OpenFrame(), nullptr);
  }

  void Show(const std::vector<ID3DB_ITEM> &items, const wxString &pattern = "^/m/") {
    for (const ID3DB_ITEM &item : items) ASSERT_TRUE(StoreItem(frame->m_db, item));
    Search(frame, pattern);
    ASSERT_EQ(Grid()->GetNumberRows(), static_cast<int>(items.size()));
  }

  // A real left click in the middle of a label: a column label, or a row label with col -1.
  void ClickLabel(int row, int col) {
    wxWindow *labels = col >= 0 ? Grid()->GetGridColLabelWindow() : Grid()->GetGridRowLabelWindow();
    Grid()->MakeCellVisible(std::max(row, 0), std::max(col, 0));
    Pump();
    const wxRect cell = Grid()->CellToRect(std::max(row, 0), std::max(col, 0));
    const wxPoint middle = Grid()->CalcScrolledPosition(
        wxPoint(cell.GetLeft() + cell.GetWidth() / 2, cell.GetTop() + cell.GetHeight() / 2));
    const wxPoint at = col >= 0 ? wxPoint(middle.x, Grid()->GetColLabelSize() / 2)
                                : wxPoint(Grid()->GetRowLabelSize() / 2, middle.y);
    FocusForKeys(Grid()->GetGridWindow());
    wxUIActionSimulator sim;
    sim.MouseMove(labels->ClientToScreen(at));
    Pump();
    sim.MouseClick();
    Pump();
    Pump();
  }
};

ID3DB_ITEM WithStream(ID3DB_ITEM item, uint32_t header, int bitrate, uint32_t length,
                      uint32_t size, bool vbr) {
  item.header = header;
  item.bitrate = bitrate;
  item.length = length;
  item.size = size;
  item.vbr = vbr ? 255 : 0;
  return item;
}

TEST_F(RowsTest, ARowShowsTheTrackItsLengthAndItsStreamSummary) {
  const struct {
    ID3DB_ITEM item;
    const char *track, *length, *info;
  } cases[] = {
      // MPEG-1 layer III joint stereo, constant bit rate, exactly 5 MiB.
      {WithStream(MakeItem("/m/1.mp3", "Artist", "Title", "Album", 7), 0xFFFB9040u, 192, 245,
                  5u * 1024 * 1024, false),
       "7", "4:05", "192 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5120 Ko"},
      // MPEG-2.5 layer III single channel with a "Xing" header; an hour is 60 minutes.
      {WithStream(MakeItem("/m/2.mp3", "", "", "", 255), 0xFFE360C0u, 56, 3600, 1023, true),
       "255", "60:00", "VBR 56 Kbps - Single channel - Mpeg 2.5 layer 3 - 0 Ko"},
      // MPEG-2 layer I dual channel.
      {WithStream(MakeItem("/m/3.mp3"), 0xFFF71080u, 32, 59, 2048, false), "0", "0:59",
       "32 Kbps - Dual channel - Mpeg 2.0 layer 1 - 2 Ko"},
      // Reserved version and layer bits are shown as they decode.
      {WithStream(MakeItem("/m/4.mp3"), 0xFFE80000u, 0, 0, 4294967295u, false), "0", "0:00",
       "0 Kbps - Stereo - Mpeg 0.0 layer 4 - 4194303 Ko"},
  };
  std::vector<ID3DB_ITEM> items;
  for (const auto &c : cases) items.push_back(c.item);
  Show(items);
  for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
    SCOPED_TRACE(cases[row].info);
    EXPECT_EQ(CellText(Grid(), row, COL_FILE), cases[row].item.file);
    EXPECT_EQ(CellText(Grid(), row, COL_ARTIST), cases[row].item.artist);
    EXPECT_EQ(CellText(Grid(), row, COL_TITLE), cases[row].item.title);
    EXPECT_EQ(CellText(Grid(), row, COL_ALBUM), cases[row].item.album);
    EXPECT_EQ(CellText(Grid(), row, COL_TRACK), cases[row].track);
    EXPECT_EQ(CellText(Grid(), row, COL_LENGTH), cases[row].length);
    EXPECT_EQ(CellText(Grid(), row, COL_INFO), cases[row].info);

    int horizontal = 0, vertical = 0;
    for (int col : {COL_TRACK, COL_LENGTH}) {
      Grid()->GetCellAlignment(row, col, &horizontal, &vertical);
      EXPECT_EQ(horizontal, wxALIGN_RIGHT);
      EXPECT_EQ(vertical, wxALIGN_CENTRE);
    }
    for (int col = 0; col < COL_COUNT; ++col)
      EXPECT_EQ(Grid()->IsReadOnly(row, col), col == COL_LENGTH || col == COL_INFO || col == COL_AUDIO) << col;
  }
}

// A file with no MPEG frame has no stream facts: its Length and Info cells are empty.
TEST_F(RowsTest, AFileWithoutFramesShowsNoStreamFacts) {
  Show({WithStream(MakeItem("/m/silence.mp3", "Artist", "Title", "", 2), 0, 0, 0, 2176, false)});
  EXPECT_EQ(CellText(Grid(), 0, COL_TRACK), "2");
  EXPECT_EQ(CellText(Grid(), 0, COL_LENGTH), "");
  EXPECT_EQ(CellText(Grid(), 0, COL_INFO), "");
}

// From real encoder output (the tag reader's fixtures) through the database into the row.
TEST_F(RowsTest, RowsOfRealFilesShowTheirStreams) {
  const struct {
    const char *fixture, *length, *info;
  } cases[] = {
      {"xing-vbr-id3v1.mp3", "0:01", "VBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko"},
      {"mpeg25-8k-mono.mp3", "0:02", "8 Kbps - Single channel - Mpeg 2.5 layer 3 - 2 Ko"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = PathIn(c.fixture);
    CopyFixture(c.fixture, path);
    ID3DB_ITEM item{};
    std::snprintf(item.file, sizeof item.file, "%s", path.c_str());
    ASSERT_TRUE(id3db_synchronize(frame->m_db, ID3DB_READ | ID3DB_STORE, &item) & 0xFF);
    Search(frame, c.fixture);
    ASSERT_EQ(Grid()->GetNumberRows(), 1);
    EXPECT_EQ(CellText(Grid(), 0, COL_FILE), path);
    EXPECT_EQ(CellText(Grid(), 0, COL_LENGTH), c.length);
    EXPECT_EQ(CellText(Grid(), 0, COL_INFO), c.info);
  }
}

// A record's text ends with its field even when no NUL ends it.
TEST_F(RowsTest, AnUnterminatedFieldShowsOnlyItsOwnBytes) {
  ID3DB_ITEM item = MakeItem("", "", "", "next field");
  std::memset(item.file, 'F', sizeof item.file);
  std::memset(item.artist, 'A', sizeof item.artist);
  std::memset(item.title, 'T', sizeof item.title);
  ASSERT_TRUE(Grid()->InsertRows(0, 1));
  frame->Read(0, &item);
  EXPECT_EQ(CellText(Grid(), 0, COL_FILE), std::string(sizeof item.file, 'F'));
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), std::string(sizeof item.artist, 'A'));
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), std::string(sizeof item.title, 'T'));
  EXPECT_EQ(CellText(Grid(), 0, COL_ALBUM), "next field");
}

// The rows keep their texts apart from their records, in blocks handed over when rows are
// added and written anew once edits left more unused texts than used ones: every text must
// read back exactly through all of it.
TEST_F(RowsTest, RowsKeepTheirTextsThroughAppendsEditsAndCompaction) {
  struct Case {
    const char *file, *artist, *title, *album;
    int16_t track;
    const char *artistShown, *trackShown;
  };
  const std::string longPath = "/m/" + std::string(ID3DB_FILE_SIZE - 5, 'p');
  const Case cases[] = {
      {"/m/a.mp3", "Plain", "Title", "Album", 7, "Plain", "7"},
      {"/m/b.mp3", "Caf\xE9 \xFF", "", "", -1, "Caf\xC3\xA9 \xC3\xBF", "-1"},
      {longPath.c_str(), "", "T", "A", 0, "", "0"},
  };
  TrackTable table;
  std::vector<std::string> files, artists;
  // Three sets appended one after another, each with its own blocks.
  for (int set = 0; set < 3; ++set) {
    TrackRows rows;
    for (const Case &c : cases) {
      ID3DB_ITEM item = MakeItem(c.file, c.artist, c.title, c.album, c.track);
      ASSERT_TRUE(rows.Add(item));
    }
    table.InsertAt(table.Size(), std::move(rows));
    for (const Case &c : cases) files.push_back(c.file), artists.push_back(c.artistShown);
  }
  // Enough edits of one cell to leave over a MiB unused, which a compaction takes away.
  const std::string typed(200, 'x');
  for (int edit = 0; edit < 8000; ++edit)
    table.SetValue(4, COL_TITLE, wxString::FromUTF8((typed + std::to_string(edit)).c_str()));
  table.SetValue(1, COL_ARTIST, wxString::FromUTF8("Typed \xC3\xA9"));
  artists[1] = "Typed \xC3\xA9";
  ASSERT_EQ(table.Size(), 9u);
  for (size_t row = 0; row < table.Size(); ++row) {
    const Case &c = cases[row % 3];
    SCOPED_TRACE(row);
    EXPECT_EQ(table.Path(row), files[row]);
    EXPECT_EQ(table.Text(row, COL_ARTIST), artists[row]);
    EXPECT_EQ(table.Text(row, COL_TITLE), row == 4 ? typed + "7999" : std::string(c.title));
    EXPECT_EQ(table.Text(row, COL_ALBUM), c.album);
    EXPECT_EQ(table.Text(row, COL_TRACK), c.trackShown);
  }
  EXPECT_EQ(std::string(table.GetValue(1, COL_ARTIST).utf8_str()), "Typed \xC3\xA9");
  // Dropping rows keeps the others' texts.
  table.DeleteRows(0, 4);
  EXPECT_EQ(table.Path(0), files[4]);
  EXPECT_EQ(table.Text(0, COL_TITLE), typed + "7999");
}

TEST_F(RowsTest, OnlyUnsynchronisedTracksArePink) {
  Show({MakeItem("/m/a.mp3", "a", "", "", 1, true), MakeItem("/m/b.mp3", "b", "", "", 2, false)});
  EXPECT_TRUE(RowHasColour(Grid(), 0, Grid()->GetDefaultCellBackgroundColour()));
  EXPECT_TRUE(RowHasColour(Grid(), 1, RowPink()));
}

// A click on a label sorts by its column, a second click on it the other way; Track and Length
// sort as numbers; the label of the sorted column shows the order with an arrow.
TEST_F(RowsTest, ClickingALabelSortsAndClickingAgainReversesTheOrder) {
  Show({WithStream(MakeItem("/m/a.mp3", "a", "", "", 1), 0xFFFB9040u, 128, 600, 1, false),
        WithStream(MakeItem("/m/b.mp3", "b", "", "", 2), 0xFFFB9040u, 128, 61, 1, false),
        WithStream(MakeItem("/m/c.mp3", "c", "", "", 10, false), 0xFFFB9040u, 128, 59, 1, false),
        WithStream(MakeItem("/m/d.mp3", "d", "", "", 9), 0, 0, 0, 1, false)});
  Grid()->SelectRow(1);
  Grid()->SelectRow(3, true);

  ClickLabel(-1, COL_TRACK);
  EXPECT_EQ(Column(Grid(), COL_TRACK), (std::vector<std::string>{"1", "2", "9", "10"}));
  EXPECT_EQ(Column(Grid(), COL_FILE),
            (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3", "/m/d.mp3", "/m/c.mp3"}));
  EXPECT_EQ(Column(Grid(), COL_ARTIST), (std::vector<std::string>{"a", "b", "d", "c"}));
  for (int row = 0; row < 4; ++row)
    EXPECT_EQ(RowHasColour(Grid(), row, RowPink()), row == 3) << row;
  EXPECT_EQ(Grid()->GetSelectedRows().size(), 0u);
  EXPECT_FALSE(Grid()->IsInSelection(1, 0));
  EXPECT_TRUE(Grid()->IsReadOnly(1, COL_INFO));  // the same on every row
  EXPECT_EQ(Grid()->GetColLabelValue(COL_TRACK), wxString::FromUTF8("Track \u25B2"));
  EXPECT_EQ(Grid()->GetSortingColumn(), COL_TRACK);
  EXPECT_TRUE(Grid()->IsSortOrderAscending());

  ClickLabel(-1, COL_TRACK);
  EXPECT_EQ(Column(Grid(), COL_TRACK), (std::vector<std::string>{"10", "9", "2", "1"}));
  EXPECT_EQ(Grid()->GetColLabelValue(COL_TRACK), wxString::FromUTF8("Track \u25BC"));
  EXPECT_FALSE(Grid()->IsSortOrderAscending());

  // Length as a number of seconds; a file without frames (no length) first.
  ClickLabel(-1, COL_LENGTH);
  EXPECT_EQ(Column(Grid(), COL_LENGTH), (std::vector<std::string>{"", "0:59", "1:01", "10:00"}));
  EXPECT_EQ(Grid()->GetColLabelValue(COL_LENGTH), wxString::FromUTF8("Length \u25B2"));
  EXPECT_EQ(Grid()->GetColLabelValue(COL_TRACK), "Track");

  // A new search shows the rows in the database's order: no arrow.
  Search(frame, "^/m/");
  EXPECT_EQ(Grid()->GetColLabelValue(COL_LENGTH), "Length");
  EXPECT_EQ(Grid()->GetSortingColumn(), wxNOT_FOUND);
}

TEST_F(RowsTest, TextsEqualButForLetterCaseKeepTheirOrder) {
  for (bool upperFirst : {false, true}) {
    SCOPED_TRACE(upperFirst ? "ABBA first" : "abba first");
    const char *first = upperFirst ? "ABBA" : "abba";
    const char *second = upperFirst ? "abba" : "ABBA";
    const std::string tag = upperFirst ? "u" : "l";
    Show({MakeItem("/m/" + tag + "1.mp3", "zz"), MakeItem("/m/" + tag + "2.mp3", second),
          MakeItem("/m/" + tag + "3.mp3", first)},
         "^/m/" + tag);
    frame->BubbleSort(COL_ARTIST);
    EXPECT_EQ(Column(Grid(), COL_ARTIST), (std::vector<std::string>{second, first, "zz"}));
  }
}

// The comparison is on the bytes the cells stand for, not on the toolkit's collation: é is
// the byte 0xE9 and sorts after every ASCII letter.
TEST_F(RowsTest, SortingComparesTheBytesOfTheTexts) {
  Show({MakeItem("/m/a.mp3", "\xE9t\xE9"), MakeItem("/m/b.mp3", "Zoo"),
        MakeItem("/m/c.mp3", "eel")});
  frame->BubbleSort(COL_ARTIST);
  EXPECT_EQ(Column(Grid(), COL_FILE),
            (std::vector<std::string>{"/m/c.mp3", "/m/b.mp3", "/m/a.mp3"}));
}

TEST_F(RowsTest, ARowLabelClickNeitherSortsNorSelects) {
  Show({MakeItem("/m/b.mp3", "b"), MakeItem("/m/a.mp3", "a")});
  ClickLabel(1, -1);
  EXPECT_EQ(Column(Grid(), COL_ARTIST), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(Grid()->IsInSelection(1, 0));
  EXPECT_FALSE(Grid()->IsSelection());
}

TEST_F(RowsTest, SortingOneRowOnlyClearsTheSelection) {
  Show({MakeItem("/m/a.mp3", "a", "", "", 3, false)});
  Grid()->SelectRow(0);
  ClickLabel(-1, COL_ARTIST);
  EXPECT_EQ(Column(Grid(), COL_ARTIST), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_FALSE(Grid()->IsSelection());
}

// The order and colours after a sort are exactly those of a bubble sort that exchanges two
// neighbours when the first is strictly greater: texts by strcasecmp, Track by its number;
// descending, when the second is strictly greater.
TEST_F(RowsTest, SortingGivesExactlyTheBubbleSortOrder) {
  std::mt19937 random(7);
  const char *words[] = {"abba", "ABBA", "Abba", "b", "B", "", "a b", "a", "10", "9", "~", "_x",
                         // longer than eight and sixteen bytes, alike in their first eight or sixteen
                         "Greatest Hits", "GREATEST HITS", "greatest", "Greatest Hits 2", "Greatest\xE9",
                         "Greatest Hits Vol. 1", "GREATEST HITS VOL. 2", "greatest hits vol."};
  std::vector<ID3DB_ITEM> items;
  for (int i = 0; i < 80; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "/m/%03d.mp3", i);
    ID3DB_ITEM item = MakeItem(file, words[random() % std::size(words)], words[random() % std::size(words)], "",
                               static_cast<int>(random() % 30), random() % 3 != 0);
    // Stream facts for the Info column: some rows without any, bit rates of two and three digits.
    const uint32_t headers[] = {0, 0xFFFB9040u, 0xFFE360C0u};
    items.push_back(WithStream(item, headers[random() % 3], static_cast<int>(random() % 320), 200,
                               static_cast<uint32_t>(random() % 5000000), random() % 2 == 0));
  }
  Show(items);

  for (const auto &[col, ascending] : {std::pair{int{COL_ARTIST}, true}, {int{COL_TRACK}, true},
                                       {int{COL_TITLE}, false}, {int{COL_TRACK}, false},
                                       {int{COL_INFO}, true}, {int{COL_INFO}, false}}) {
    SCOPED_TRACE(col);
    struct Row {
      std::vector<std::string> cells;
      bool pink;
    };
    std::vector<Row> rows;
    for (int r = 0; r < Grid()->GetNumberRows(); ++r) {
      Row row{{}, RowHasColour(Grid(), r, RowPink())};
      for (int c = 0; c < COL_COUNT; ++c) row.cells.push_back(CellText(Grid(), r, c));
      rows.push_back(row);
    }
    const auto greater = [col = col](const Row &a, const Row &b) {
      return col == COL_TRACK ? std::atoi(a.cells[col].c_str()) > std::atoi(b.cells[col].c_str())
                              : strcasecmp(a.cells[col].c_str(), b.cells[col].c_str()) > 0;
    };
    const int n = static_cast<int>(rows.size());
    for (int p = 0; p < n - 1; ++p)
      for (int i = 0; i < n - 1 - p; ++i)
        if (ascending ? greater(rows[i], rows[i + 1]) : greater(rows[i + 1], rows[i])) std::swap(rows[i], rows[i + 1]);

    frame->SortRows(col, ascending);

    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < COL_COUNT; ++c) ASSERT_EQ(CellText(Grid(), r, c), rows[r].cells[c]);
      ASSERT_EQ(RowHasColour(Grid(), r, RowPink()), rows[r].pink) << r;
    }
  }
}

}  // namespace
}  // namespace uitest
