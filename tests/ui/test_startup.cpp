// Start-up, the window's parts, About, quitting and closing.
#include <sys/stat.h>

#include <fstream>

#include <wx/dcclient.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "harness.h"

namespace uitest {
namespace {

// Checks that the main window opens over a new, damaged, foreign or locked database, and that it
// closes and comes back with its settings. Most tests open the window with OpenFrame, which leaves
// it in frame; those about the program's own start call MainApp::OnInit and look at its result.
// Message boxes and choosers are answered by wxTEST_DIALOG, whose expectation records what was
// shown in a Seen. Closing only finishes while events are pumped, so tests wait on a wxWeakRef
// before they open the next window over the same folder.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using StartupTest = FrameTest;

TEST_F(StartupTest, FirstStartCreatesTheDatabaseAndAnEmptyGrid) {
  ASSERT_FALSE(Exists(PathIn("id3db.lgo")));
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_TRUE(Exists(PathIn("id3db.lgo")));
  // The title names the folder of the database open.
  EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8(Dir().c_str()) + " - tuneVox");
  EXPECT_EQ(Grid()->GetNumberRows(), 0);
  ASSERT_EQ(Grid()->GetNumberCols(), 8);  // the eighth, Audio, hidden until a check
  const char *labels[] = {"File", "Artist", "Title", "Album", "Track", "Length", "Info"};
  // Each column at least its first width and as wide as its label with a sort arrow; the row
  // labels hold six digits; the column labels a line of text.
  const int widths[] = {260, 100, 100, 100, 50, 50, 240};
  wxClientDC dc(Grid()->GetGridColLabelWindow());
  dc.SetFont(Grid()->GetLabelFont());
  for (int col = 0; col < 7; ++col) {
    EXPECT_EQ(Grid()->GetColLabelValue(col), labels[col]);
    EXPECT_GE(Grid()->GetColSize(col), widths[col]);
    EXPECT_GT(Grid()->GetColSize(col), dc.GetTextExtent(wxString(labels[col]) + wxString::FromUTF8(" \u25BC")).GetWidth())
        << labels[col];
  }
  EXPECT_EQ(Grid()->GetSelectionMode(), wxGrid::wxGridSelectRows);
  EXPECT_GT(Grid()->GetRowLabelSize(), dc.GetTextExtent("100000").GetWidth());
  EXPECT_GT(Grid()->GetColLabelSize(), dc.GetTextExtent("Ag").GetHeight());
  EXPECT_FALSE(Grid()->CanDragRowSize(0));
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Ready.");
  EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 2);
  EXPECT_TRUE(frame->GetIcon().IsOk());
  EXPECT_EQ(frame->GetIcon().GetWidth(), 32);
}


// The window writes the database: while another process holds it, the window says so and
// does not open; while the window is open, no other writer gets in.
TEST_F(StartupTest, DatabaseInUseIsSaidAndTheWindowHoldsItsOwn) {
  // This handle stands in for the other process. The lock also works between two handles of one
  // process, as the refused open further down shows.
  ID3DB *other = id3db_open(PathIn("id3db.lgo").c_str(), ID3DB_INDEX_FILE);
  ASSERT_NE(other, nullptr);
  auto *app = dynamic_cast<MainApp *>(wxTheApp);
  ASSERT_NE(app, nullptr);
  auto seen = std::make_shared<Seen>();
  // Starts as true, so that the check for false only passes if OnInit ran and returned false.
  bool opened = true;
  wxTEST_DIALOG(opened = app->OnInit(), ExpectMessage(wxID_OK, seen));
  EXPECT_FALSE(opened);
  EXPECT_EQ(seen->message, "id3db.lgo is in use by another process");
  Pump();
  // The lock must be released first, or OpenFrame would be refused as OnInit was.
  id3db_close(other);
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_EQ(id3db_open(PathIn("id3db.lgo").c_str(), ID3DB_INDEX_FILE), nullptr);
  // A read-only handle takes no part in the writers' exclusion, so it opens while the window holds
  // the database.
  ID3DB *reader = id3db_open(PathIn("id3db.lgo").c_str(), ID3DB_READ_ONLY);
  EXPECT_NE(reader, nullptr);
  id3db_close(reader);
}

TEST_F(StartupTest, DamageFoundAtOpeningIsShownInTheStatusBar) {
  {
    // Makes a valid empty store for the damage to be appended to, and closes it so that the window
    // can open it for writing.
    ID3DB *db = id3db_open(PathIn("id3db.lgo").c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db, nullptr);
    id3db_close(db);
  }
  {
    // The inner scope closes the stream, so the bytes are on file before the window opens it.
    std::ofstream out(PathIn("id3db.lgo"), std::ios::binary | std::ios::app);
    // A first block whose record cannot be unpacked, then half a block.
    const unsigned char head[12] = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1};
    // These 12 bytes and the 256 after them make one whole block of 268; the last 100 bytes are
    // too few for another and count as the partial block.
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    out << std::string(256, 'x') << std::string(100, 'y');
  }
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0),
            "id3db.lgo: 1 damaged block reclaimed (1 unreadable track dropped, a partial block cut off); run "
            "tunevox-cli check");
}

TEST_F(StartupTest, MainAppShowsTheWindowOverAGoodDatabase) {
  auto *app = dynamic_cast<MainApp *>(wxTheApp);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->OnInit());
  AppFrame *shown = nullptr;
  // OnInit does not hand its window to the fixture, so it is looked up among the top-level
  // windows.
  for (wxWindow *window : wxTopLevelWindows)
    if (auto *candidate = dynamic_cast<AppFrame *>(window)) shown = candidate;
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->IsShown());
  EXPECT_EQ(shown->GetTitle(), wxString::FromUTF8(Dir().c_str()) + " - tuneVox");
  // The first window shows all seven columns.
  int columns = shown->m_grid->GetRowLabelSize();
  // With the first start's widths this comes to 50 for the row labels plus 1000 for the columns,
  // 1050 pixels.
  for (int col = 0; col < COL_COUNT; ++col) columns += shown->m_grid->GetColSize(col);
  EXPECT_GE(shown->m_grid->GetClientSize().GetWidth(), columns);
  EXPECT_NE(shown->m_db, nullptr);
  wxWeakRef<AppFrame> ref(shown);
  shown->Close(true);
  EXPECT_TRUE(PumpUntil([&ref] { return !ref; }));
}

TEST_F(StartupTest, AForeignDatabaseFileIsLeftAloneAndNoWindowIsShown) {
  const std::string foreign = "LEGO" + std::string("another program's store file") +
                              std::string(64, '\x01');
  {
    std::ofstream out(PathIn("id3db.lgo"), std::ios::binary);
    out << foreign;
  }
  auto *app = dynamic_cast<MainApp *>(wxTheApp);
  ASSERT_NE(app, nullptr);
  auto seen = std::make_shared<Seen>();
  bool opened = true;
  wxTEST_DIALOG(opened = app->OnInit(), ExpectMessage(wxID_OK, seen));
  EXPECT_FALSE(opened);
  EXPECT_EQ(seen->message, "id3db.lgo is not a tuneVox track database (left untouched)");
  Pump();
  // A window that was built and then given up must be gone too, not merely hidden.
  for (wxWindow *window : wxTopLevelWindows) {
    EXPECT_EQ(dynamic_cast<AppFrame *>(window), nullptr) << "a main window is left";
  }
  EXPECT_EQ(ReadFileBytes(PathIn("id3db.lgo")), foreign);
  // A second attempt, by way of the fixture, must also fail without writing to the file.
  EXPECT_EQ(OpenFrame(), nullptr);
  EXPECT_EQ(ReadFileBytes(PathIn("id3db.lgo")), foreign);
}

// The tags' character set comes from the settings; a name that is no set is said, and the tags
// read as ISO-8859-1.
TEST_F(StartupTest, TheTagCharsetComesFromTheSettingsAndAnUnknownOneIsSaid) {
  std::ofstream(PathIn(".tunevox")) << "TagCharset=KOI8-R\n";
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_EQ(id3db_tag_charset(frame->m_db), ID3DB_CHARSET_KOI8_R);
  CloseFrame();

  std::ofstream(PathIn(".tunevox")) << "TagCharset=Klingon\n";
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_EQ(id3db_tag_charset(frame->m_db), ID3DB_CHARSET_ISO_8859_1);
  EXPECT_TRUE(Result(frame).StartsWith("TagCharset in ~/.tunevox: unknown character set \"Klingon\" (known: ISO-8859-1, "))
      << Result(frame);
  EXPECT_TRUE(Result(frame).EndsWith("; tags are read as ISO-8859-1.")) << Result(frame);
}

TEST_F(StartupTest, AboutShowsTheVersion) {
  ASSERT_NE(OpenFrame(), nullptr);
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_ABOUT), ExpectMessage(wxID_OK, seen));
  EXPECT_EQ(seen->title, "About");
  EXPECT_EQ(seen->message.BeforeFirst('\n'), "Tunevox version 0.1");
  EXPECT_FALSE(seen->message.AfterFirst('\n').empty());
  EXPECT_EQ(seen->style & (wxICON_MASK | wxOK), wxICON_INFORMATION | wxOK);
}

// Ctrl+S and Ctrl+Q belong to the menu bar, so they work wherever the keyboard is.
TEST_F(StartupTest, MenuKeysWorkFromTheGridAndTheSearchField) {
  // Ctrl+Q destroys the window, so each round opens its own.
  for (bool inGrid : {true, false}) {
    SCOPED_TRACE(inGrid ? "grid" : "search field");
    ASSERT_NE(OpenFrame(), nullptr);
    wxWindow *target = inGrid ? Grid()->GetGridWindow() : frame->m_searchInput;
    FocusForKeys(target);
    wxUIActionSimulator sim;

    auto seen = std::make_shared<Seen>();
    // The key arrives as an event, so pumping has to go on inside the macro until the chooser has
    // appeared. Cancel keeps a scan from starting before Ctrl+Q is tried.
    wxTEST_DIALOG(
        {
          sim.Char('s', wxMOD_CONTROL);
          PumpUntil([&seen] { return seen->shown; });
        },
        ExpectDir(Dir(), wxID_CANCEL, seen));
    EXPECT_EQ(seen->message, "Choose a directory to scan !");

    wxWeakRef<AppFrame> ref(frame);
    // The chooser took the keyboard focus, so it is set again.
    FocusForKeys(target);
    sim.Char('q', wxMOD_CONTROL);
    EXPECT_TRUE(PumpUntil([&ref] { return !ref; })) << "Ctrl+Q did not close the window";
    // If Ctrl+Q failed, the window is closed here so that the next round can open the database;
    // otherwise frame points to a destroyed window and must be cleared.
    if (ref) CloseFrame();
    frame = nullptr;
  }
}

// The window's size and place and the columns' widths come back in the next run; columns the
// user did not size are fitted to their content after a search.
TEST_F(StartupTest, SizePlaceAndColumnWidthsAreKeptBetweenRuns) {
  ASSERT_NE(OpenFrame(), nullptr);
  // The path is 67 characters long, too wide for the default 300 pixels, so fitting has to widen
  // the column.
  ID3DB_ITEM item = MakeItem("/m/" + std::string(60, 'f') + ".mp3", "A", "T");
  ASSERT_TRUE(StoreItem(frame->m_db, item));
  Search(frame, "^/m/");
  const int fitted = Grid()->GetColSize(COL_FILE);
  EXPECT_GT(fitted, 300) << "fitted to the path";

  frame->SetSize(wxRect(120, 80, 900, 500));
  Pump();
  // Read back instead of reusing the numbers above, since the window manager may adjust what was
  // asked for.
  const wxRect rect = frame->GetRect();
  // The user drags a column's border: the grid tells the window so.
  Grid()->SetColSize(COL_ARTIST, 234);
  // SetColSize called from code sends no event, so the one a real drag would cause is sent by
  // hand.
  wxGridSizeEvent dragged(Grid()->GetId(), wxEVT_GRID_COL_SIZE, Grid(), COL_ARTIST);
  Grid()->GetEventHandler()->ProcessEvent(dragged);
  CloseFrame();

  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_EQ(frame->GetRect(), rect);
  EXPECT_EQ(Grid()->GetColSize(COL_ARTIST), 234);
  // Compared before any search in this run, so the width can only come from the saved settings.
  EXPECT_EQ(Grid()->GetColSize(COL_FILE), fitted);
  Search(frame, "^/m/");
  EXPECT_EQ(Grid()->GetColSize(COL_ARTIST), 234) << "the user's widths stay";
}

TEST_F(StartupTest, TheCloseBoxClosesLikeExitAndKeepsTheSettings) {
  ASSERT_NE(OpenFrame(), nullptr);
  frame->m_config->Write("ScanDir", "/somewhere/else");
  wxWeakRef<AppFrame> ref(frame);
  frame->Close();  // not forced, as the close box asks
  EXPECT_TRUE(PumpUntil([&ref] { return !ref; }));
  frame = nullptr;
  // The settings live in the home folder, under the program's name.
  EXPECT_NE(ReadFileBytes(PathIn(".tunevox")).find("ScanDir=/somewhere/else"), std::string::npos);
  // A new window has to read the value from the file, not from the closed window's memory.
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_EQ(frame->m_config->Read("ScanDir", ""), "/somewhere/else");
}

}  // namespace
}  // namespace uitest
