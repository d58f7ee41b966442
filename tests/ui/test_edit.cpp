// In-grid editing with real key strokes, and writing tags into the files.
#include <sys/stat.h>
#include <unistd.h>

#include <wx/choice.h>
#include <wx/uiaction.h>

#include "harness.h"
#include "tag_panel.h"

namespace uitest {
namespace {

class EditTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(OpenFrame(), nullptr);
  }

  // Writes an MP3 file into the test's folder and reads it into the database.
  std::string AddTrack(const std::string &name, const Mp3Shape &shape) {
    const std::string path = PathIn(name);
    WriteMp3(path, shape);
    ID3DB_ITEM item{};
    std::snprintf(item.file, sizeof item.file, "%s", path.c_str());
    EXPECT_TRUE(id3db_synchronize(frame->m_db, ID3DB_READ | ID3DB_STORE, &item) & 0xFF);
    return path;
  }

  // Opens the editor of a cell with F2 and types `keys` as real key strokes: after the
  // cell's text, or in place of it (Ctrl+A in the editor selects it all first). The editor is
  // left open.
  void OpenAndType(int row, int col, const wxString &keys, bool replace = false) {
    Grid()->SetGridCursor(row, col);
    FocusForKeys(Grid()->GetGridWindow());
    wxUIActionSimulator sim;
    sim.Char(WXK_F2);
    ASSERT_TRUE(PumpUntil([this] { return Grid()->IsCellEditControlShown(); }));
    Pump();
    sim.Char(replace ? int('A') : int(WXK_END), replace ? wxMOD_CONTROL : wxMOD_NONE);
    if (!keys.empty()) sim.Text(keys.utf8_str());
    Pump();
  }

  // The same, then Enter, which accepts the edit and moves the cursor one row down.
  void TypeInto(int row, int col, const wxString &keys, bool replace = false) {
    OpenAndType(row, col, keys, replace);
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(PumpUntil([this] { return !Grid()->IsCellEditControlEnabled(); }));
    Pump();
  }

  // The text in the open editor's control.
  wxTextEntry *EditorEntry() {
    wxGridCellEditor *editor =
        Grid()->GetCellEditor(Grid()->GetGridCursorRow(), Grid()->GetGridCursorCol());
    auto *entry = dynamic_cast<wxTextEntry *>(editor->GetControl());
    editor->DecRef();
    return entry;
  }

  // Stores made-up tracks (no files needed for editing) and shows them with a search.
  void ShowMadeUp(const std::vector<ID3DB_ITEM> &items, const wxString &pattern) {
    for (const ID3DB_ITEM &item : items) ASSERT_TRUE(StoreItem(frame->m_db, item));
    Search(frame, pattern);
    ASSERT_EQ(Grid()->GetNumberRows(), static_cast<int>(items.size()));
  }

  ID3DB_ITEM Stored(const std::string &path) {
    ID3DB_ITEM item{};
    EXPECT_TRUE(LoadItem(frame->m_db, path, &item)) << path;
    return item;
  }
};

TEST_F(EditTest, TypingIntoArtistStoresTheRecordAndPaintsTheRowPink) {
  Mp3Shape shape;
  shape.artist = "Abba";
  shape.title = "Waterloo";
  shape.album = "Gold";
  shape.track = 3;
  const std::string path = AddTrack("a.mp3", shape);
  Search(frame, "Waterloo");
  ASSERT_EQ(Grid()->GetNumberRows(), 1);
  const wxColour before = Grid()->GetCellBackgroundColour(0, 0);

  TypeInto(0, COL_ARTIST, " and friends");

  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Abba and friends");
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_NE(before, RowPink());
  const ID3DB_ITEM item = Stored(path);
  EXPECT_STREQ(item.artist, "Abba and friends");
  EXPECT_STREQ(item.title, "Waterloo");
  EXPECT_EQ(item.synchronized, 0);
  // The file is untouched until the tag is written.
  EXPECT_EQ(Tail128(path), Id3v1Bytes(shape));
}


// A cell's edit is a change like any other: the tag panel and the counts follow it at once,
// without waiting for the window's idle time.
TEST_F(EditTest, ACellEditReachesTheTagPanelAndTheCountsAtOnce) {
  ASSERT_TRUE(StoreItem(frame->m_db, MakeItem("/m/a.mp3", "Abba", "Waterloo", "Gold", 3)));
  Search(frame, "Waterloo");
  ASSERT_EQ(Grid()->GetNumberRows(), 1);
  Grid()->SelectRow(0);
  frame->m_tagPanel->Reload();
  ASSERT_EQ(frame->m_tagPanel->Field(TagField::Artist)->GetValue(), "Abba");
  OpenAndType(0, COL_ARTIST, "Queen", true);
  Grid()->DisableCellEditControl();
  EXPECT_EQ(frame->m_tagPanel->Field(TagField::Artist)->GetValue(), "Queen");
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Queen");
  EXPECT_EQ(Counts(frame), "1 track shown, 1 not written");
  EXPECT_STREQ(Stored("/m/a.mp3").artist, "Queen");
}

// The status line after an edit, and Write's refusal, name the keys the user bound, or the
// menu item when a command has no key.
TEST_F(EditTest, TheStatusLinesNameTheKeysAsBound) {
  const struct {
    const char *writeAll;  // the key given to Write all pending tags
    const char *edited;    // the status line after an edit
    const char *refused;   // Write with no pink row selected
  } cases[] = {
      {"Ctrl+Shift+W",
       "Edit stored; not yet written into the file (Ctrl+W writes the selected pink rows, Ctrl+Shift+W every "
       "pending tag; Ctrl+Z takes it back).",
       "No selected row holds edits to write (Ctrl+Shift+W writes every pending tag)."},
      {"Alt+F7",
       "Edit stored; not yet written into the file (Ctrl+W writes the selected pink rows, Alt+F7 every "
       "pending tag; Ctrl+Z takes it back).",
       "No selected row holds edits to write (Alt+F7 writes every pending tag)."},
      {"",
       "Edit stored; not yet written into the file (Ctrl+W writes the selected pink rows, Tracks, Write all "
       "pending tags every pending tag; Ctrl+Z takes it back).",
       "No selected row holds edits to write (Tracks, Write all pending tags writes every pending tag)."},
  };
  ASSERT_TRUE(StoreItem(frame->m_db, MakeItem("/m/a.mp3", "Abba", "Waterloo")));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.writeAll);
    ASSERT_TRUE(frame->m_keys.Set("tracks.write_all", c.writeAll).ok());
    Search(frame, "Waterloo");
    ASSERT_EQ(Grid()->GetNumberRows(), 1);
    TypeInto(0, COL_ARTIST, "x");
    EXPECT_EQ(Result(frame), c.edited);
    Grid()->ClearSelection();
    EXPECT_TRUE(frame->RunCommand("tracks.write"));
    EXPECT_EQ(Result(frame), c.refused);
  }
}

// Each kind of cell, typed with real keys into a row of a made-up track. A track number is a
// whole number from 0 to 255, as the command-line tool takes it: anything else is refused with
// a message, and the track keeps its number. A text is said when it had to be cut.
TEST_F(EditTest, EachEditableColumnTakesItsTypedValue) {
  const struct {
    int col;
    const char *keys;
    bool replace;
    const char *cell;    // what the cell shows afterwards
    bool pink;
    const char *said;    // in the status bar
  } cases[] = {
      {COL_ARTIST, "Queen", true, "Queen", true, "Edit stored; not yet written"},
      {COL_TITLE, "  Bohemian  ", true, "Bohemian", true, "Edit stored;"},  // trimmed both ends
      {COL_ALBUM, "0123456789012345678901234567890123456789", true,
       "012345678901234567890123456789", true, "Edit stored (cut to 30 bytes);"},
      {COL_TRACK, " 7", true, "7", true, "Edit stored;"},
      {COL_TRACK, "255", true, "255", true, "Edit stored;"},
      {COL_TRACK, "0", true, "0", true, "Edit stored;"},
      {COL_TRACK, "999", true, "5", false, "Track needs a number from 0 to 255, not '999'; the track keeps 5."},
      {COL_TRACK, "abc", true, "5", false, "Track needs a number from 0 to 255, not 'abc'"},
      {COL_TRACK, "12abc", true, "5", false, "Track needs a number from 0 to 255, not '12abc'"},
      {COL_TRACK, "-3", true, "5", false, "Track needs a number from 0 to 255, not '-3'"},
      {COL_TRACK, "   ", true, "5", false, "Track needs a number from 0 to 255, not ''"},
      {COL_ARTIST, "   ", false, "Artist   ", false, nullptr},             // trailing blanks only
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("column ") + std::to_string(c.col) + " keys '" + c.keys + "'");
    const std::string path = "/made/up/" + std::to_string(c.col) + c.keys + ".mp3";
    ID3DB_ITEM original = MakeItem(path, "Artist", "Title", "Album", 5);
    ASSERT_TRUE(StoreItem(frame->m_db, original));
    Search(frame, "^/made/up/");
    int row = -1;
    for (int r = 0; r < Grid()->GetNumberRows(); ++r)
      if (CellText(Grid(), r, COL_FILE) == path) row = r;
    ASSERT_GE(row, 0);
    frame->SetResult("");

    TypeInto(row, c.col, c.keys, c.replace);

    const ID3DB_ITEM item = Stored(path);
    EXPECT_EQ(CellText(Grid(), row, c.col), c.cell);
    EXPECT_EQ(RowHasColour(Grid(), row, RowPink()), c.pink);
    EXPECT_EQ(item.synchronized, c.pink ? 0 : 255);
    if (c.said) {
      EXPECT_TRUE(Result(frame).StartsWith(c.said)) << Result(frame);
    }
    if (!c.pink) {
      EXPECT_STREQ(item.artist, "Artist");
      EXPECT_EQ(item.track, 5);
      continue;
    }
    const std::string expected = c.cell;
    if (c.col == COL_TRACK) {
      EXPECT_EQ(item.track, std::stoi(expected));
    } else {
      const char *field = c.col == COL_ARTIST ? item.artist
                          : c.col == COL_TITLE ? item.title
                                               : item.album;
      EXPECT_EQ(field, expected);
    }
    // The other fields come from the stored record, not from the row.
    if (c.col != COL_TITLE) {
      EXPECT_STREQ(item.title, "Title");
    }
    if (c.col != COL_TRACK) {
      EXPECT_EQ(item.track, 5);
    }
    EXPECT_EQ(item.length, 245u);
  }
}

TEST_F(EditTest, OpeningAndClosingTheEditorChangesOnlyALeadingBlank) {
  ShowMadeUp({MakeItem("/m/a.mp3", "Abba"), MakeItem("/m/b.mp3", "  Lead")}, "^/m/");
  TypeInto(0, COL_ARTIST, "");
  TypeInto(1, COL_ARTIST, "");

  EXPECT_FALSE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_EQ(Stored("/m/a.mp3").synchronized, 255);
  EXPECT_TRUE(RowHasColour(Grid(), 1, RowPink()));
  EXPECT_EQ(CellText(Grid(), 1, COL_ARTIST), "Lead");
  const ID3DB_ITEM lead = Stored("/m/b.mp3");
  EXPECT_STREQ(lead.artist, "Lead");
  EXPECT_EQ(lead.synchronized, 0);
}

// The File column is not edited in place: F2, a typed letter or a slow second click open no
// editor there (the name is Rename/move's to change), and the status bar says so.
TEST_F(EditTest, TheFileColumnOpensNoEditor) {
  ShowMadeUp({MakeItem("/m/a.mp3", "Abba")}, "^/m/");
  Grid()->SetGridCursor(0, COL_FILE);
  FocusForKeys(Grid()->GetGridWindow());
  wxUIActionSimulator sim;
  for (int key : {int(WXK_F2), int('x')}) {
    sim.Char(key);
    Pump();
    EXPECT_FALSE(Grid()->IsCellEditControlEnabled()) << key;
  }
  Grid()->EnableCellEditControl();
  EXPECT_FALSE(Grid()->IsCellEditControlEnabled());
  EXPECT_EQ(CellText(Grid(), 0, COL_FILE), "/m/a.mp3");
  EXPECT_FALSE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_EQ(Stored("/m/a.mp3").synchronized, 255);
  EXPECT_TRUE(Result(frame).StartsWith("The File column is not edited here")) << Result(frame);
}

TEST_F(EditTest, EscapeDiscardsWhatWasTyped) {
  ShowMadeUp({MakeItem("/m/a.mp3", "Abba")}, "^/m/");
  OpenAndType(0, COL_ARTIST, "Queen", true);
  wxUIActionSimulator sim;
  sim.Char(WXK_ESCAPE);
  ASSERT_TRUE(PumpUntil([this] { return !Grid()->IsCellEditControlEnabled(); }));
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Abba");
  EXPECT_FALSE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_STREQ(Stored("/m/a.mp3").artist, "Abba");
  EXPECT_EQ(Stored("/m/a.mp3").synchronized, 255);
}

// Edit, Preferences sets the tags' character set: the grid reads the stored bytes in it, a
// search finds them by their letters in either case, an edit stores the set's bytes, and a
// character the set lacks is said.
TEST_F(EditTest, PreferencesSetTheTagsCharacterSet) {
  // "Кино", "Группа" in Windows-1251.
  ShowMadeUp({MakeItem("/m/a.mp3", "\xca\xe8\xed\xee", "\xc3\xf0\xf3\xef\xef\xe0")}, "^/m/");
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "\xc3\x8a\xc3\xa8\xc3\xad\xc3\xae");  // read as ISO-8859-1
  wxTEST_DIALOG(Command(frame, ID_PREFERENCES), ExpectDialog<wxDialog>([&](wxDialog *d) {
                  auto *choice = dynamic_cast<wxChoice *>(d->FindWindow("TagCharset"));
                  EXPECT_NE(choice, nullptr);
                  if (!choice) return static_cast<int>(wxID_CANCEL);
                  EXPECT_EQ(choice->GetStringSelection(), "ISO-8859-1");
                  EXPECT_EQ(choice->GetCount(), static_cast<unsigned>(ID3DB_CHARSET_COUNT));
                  choice->SetStringSelection("Windows-1251");
                  wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                  click.SetEventObject(d->FindWindow(wxID_OK));
                  d->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
                  return d->GetReturnCode();
                }));
  EXPECT_EQ(Result(frame), "Preferences saved.");
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Кино");
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "Группа");
  wxString kept;
  EXPECT_TRUE(frame->m_config->Read("TagCharset", &kept));
  EXPECT_EQ(kept, "Windows-1251");

  Search(frame, wxString::FromUTF8("КИНО"));
  ASSERT_EQ(Grid()->GetNumberRows(), 1);
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "Группа");

  OpenAndType(0, COL_ALBUM, "", true);
  EditorEntry()->ChangeValue(wxString::FromUTF8("Звезда"));
  Grid()->DisableCellEditControl();
  EXPECT_TRUE(Result(frame).StartsWith("Edit stored; not yet written")) << Result(frame);
  EXPECT_STREQ(Stored("/m/a.mp3").album, "\xc7\xe2\xe5\xe7\xe4\xe0");
  EXPECT_EQ(CellText(Grid(), 0, COL_ALBUM), "Звезда");

  OpenAndType(0, COL_TITLE, "", true);
  EditorEntry()->ChangeValue(wxString::FromUTF8("Café 東"));
  Grid()->DisableCellEditControl();
  EXPECT_TRUE(Result(frame).StartsWith("Edit stored (characters outside Windows-1251 were replaced); not yet written"))
      << Result(frame);
  EXPECT_STREQ(Stored("/m/a.mp3").title, "Cafe ?");
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "Cafe ?");

  // The tag panel reads the track in the same set.
  Grid()->SelectRow(0);
  frame->m_tagPanel->Reload();
  EXPECT_EQ(frame->m_tagPanel->Field(TagField::Artist)->GetValue(), wxString::FromUTF8("Кино"));
  EXPECT_EQ(frame->m_tagPanel->Field(TagField::Album)->GetValue(), wxString::FromUTF8("Звезда"));
}

TEST_F(EditTest, TwoEditsInOneRowBothReachTheRecord) {
  ShowMadeUp({MakeItem("/m/a.mp3", "Abba", "Waterloo", "Gold", 1)}, "^/m/");
  TypeInto(0, COL_ARTIST, "ABBA", true);
  TypeInto(0, COL_TITLE, " (live)");
  const ID3DB_ITEM item = Stored("/m/a.mp3");
  EXPECT_STREQ(item.artist, "ABBA");
  EXPECT_STREQ(item.title, "Waterloo (live)");
  EXPECT_EQ(item.synchronized, 0);
}

// The simulator types ASCII only: characters beyond it go through the editor's own control.
// What does not fit the tag is said in the status bar.
TEST_F(EditTest, TagTextsAreSingleBytesAndOtherCharactersAreReplaced) {
  ShowMadeUp({MakeItem("/m/a.mp3", "x", "y")}, "^/m/");
  OpenAndType(0, COL_ARTIST, "", true);
  EditorEntry()->ChangeValue(wxString::FromUTF8("Beyonc\xC3\xA9"));
  Grid()->DisableCellEditControl();
  EXPECT_TRUE(Result(frame).StartsWith("Edit stored; not yet written")) << Result(frame);
  OpenAndType(0, COL_TITLE, "", true);
  // "Łódź 東京" and more, past 30 bytes once each character is one.
  EditorEntry()->ChangeValue(wxString::FromUTF8("\xC5\x81\xC3\xB3" "d\xC5\xBA \xE6\x9D\xB1\xE4\xBA\xAC and a long way further on"));
  Grid()->DisableCellEditControl();
  EXPECT_TRUE(Result(frame).StartsWith(
      "Edit stored (characters outside ISO-8859-1 were replaced, cut to 30 bytes); not yet written"))
      << Result(frame);

  const ID3DB_ITEM item = Stored("/m/a.mp3");
  EXPECT_STREQ(item.artist, "Beyonc\xE9");
  EXPECT_STREQ(item.title, "L\xF3" "dz ?? and a long way further");  // close forms where there are
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Beyonc\xC3\xA9");
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "L\xC3\xB3" "dz ?? and a long way further");
}

// An edit for a path the database no longer has: the row shows it, nothing is stored.
TEST_F(EditTest, AnEditWithoutAStoredRecordStoresNothing) {
  ShowMadeUp({MakeItem("/m/a.mp3", "Abba", "Waterloo")}, "^/m/");
  ID3DB_ITEM gone{};
  std::snprintf(gone.file, sizeof gone.file, "/m/a.mp3");
  ASSERT_TRUE(id3db_synchronize(frame->m_db, ID3DB_REMOVE, &gone) & 0xFF);
  TypeInto(0, COL_ARTIST, "Queen", true);
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Queen");
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowPink()));
  ID3DB_ITEM none{};
  EXPECT_FALSE(LoadItem(frame->m_db, "/m/a.mp3", &none));
  // Nothing was stored under an empty or any other path either.
  Search(frame, ".");
  EXPECT_EQ(Grid()->GetNumberRows(), 0);
}

TEST_F(EditTest, EditedRowsComeBackPinkAfterARestart) {
  ShowMadeUp({MakeItem("/m/a.mp3", "Abba"), MakeItem("/m/b.mp3", "Bee Gees")}, "^/m/");
  TypeInto(1, COL_ARTIST, "The Bee Gees", true);
  CloseFrame();
  ASSERT_NE(OpenFrame(), nullptr);
  Search(frame, "^/m/");
  ASSERT_EQ(Grid()->GetNumberRows(), 2);
  EXPECT_FALSE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_TRUE(RowHasColour(Grid(), 1, RowPink()));
  EXPECT_EQ(CellText(Grid(), 1, COL_ARTIST), "The Bee Gees");
}

// ---- Writing tags ----

TEST_F(EditTest, SaveWritesTheSelectedPinkRowsIntoTheirFilesAndTurnsThemWhite) {
  Mp3Shape a, b, c;
  a.artist = "Abba", a.title = "Waterloo", a.album = "Gold", a.track = 1, a.year = 1974;
  a.comment = "first";
  b.artist = "Bee Gees", b.title = "Jive", b.track = 2;
  c.artist = "Cher", c.title = "Believe", c.track = 3;
  const std::string pa = AddTrack("a.mp3", a), pb = AddTrack("b.mp3", b), pc = AddTrack("c.mp3", c);
  Search(frame, "mp3$");
  ASSERT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{pa, pb, pc}));
  TypeInto(0, COL_ARTIST, "ABBA", true);   // pink, selected
  TypeInto(1, COL_TRACK, "9", true);       // pink, not selected
  Grid()->ClearSelection();
  Grid()->SelectRow(0, true);
  Grid()->SelectRow(2, true);              // selected, not pink
  // Its record differs from its file, so writing it would show in the file.
  ID3DB_ITEM changed = Stored(pc);
  std::snprintf(changed.artist, sizeof changed.artist, "Changed");
  ASSERT_TRUE(StoreItem(frame->m_db, changed));

  Command(frame, ID_SAVE);

  Mp3Shape written = a;
  written.artist = "ABBA";
  const std::string tail = Tail128(pa);
  // Everything but the genre byte, which the file had and the record does not keep.
  EXPECT_EQ(tail.substr(0, 127), Id3v1Bytes(written).substr(0, 127));
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowWhite()));
  EXPECT_EQ(Stored(pa).synchronized, 255);

  EXPECT_EQ(Tail128(pb), Id3v1Bytes(b));
  EXPECT_TRUE(RowHasColour(Grid(), 1, RowPink()));
  EXPECT_EQ(Stored(pb).synchronized, 0);

  EXPECT_EQ(Tail128(pc), Id3v1Bytes(c));

  // Written once: a second save finds no pink row to write.
  Command(frame, ID_SAVE);
  EXPECT_EQ(Tail128(pa).substr(0, 127), Id3v1Bytes(written).substr(0, 127));
  EXPECT_TRUE(RowHasColour(Grid(), 1, RowPink()));
}

TEST_F(EditTest, SaveLeavesARowPinkWhenItsFileIsGone) {
  Mp3Shape a;
  a.artist = "Abba";
  const std::string pa = AddTrack("a.mp3", a);
  Search(frame, "Abba");
  TypeInto(0, COL_ARTIST, "ABBA", true);
  ASSERT_EQ(unlink(pa.c_str()), 0);
  Grid()->SelectRow(0);
  // A message says which tag could not be written, and why.
  auto told = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_SAVE), ExpectMessage(wxID_OK, told));
  EXPECT_EQ(told->message, "Cannot write the tags of 1 file.");
  EXPECT_EQ(told->extended, wxString::FromUTF8(pa.c_str()) + ": cannot write the tag into the file: No such file or directory");
  EXPECT_EQ(told->title, "Info");
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Wrote the tags of 0 of 1 file; the others stay pink.");
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_EQ(Stored(pa).synchronized, 0);
}

// ---- An editor still open when rows move or go ----

TEST_F(EditTest, AnOpenEditorIsCommittedToItsOwnRowBeforeASort) {
  ShowMadeUp({MakeItem("/m/b.mp3", "Bravo"), MakeItem("/m/a.mp3", "Alpha")}, "^/m/");
  ASSERT_EQ(CellText(Grid(), 0, COL_FILE), "/m/b.mp3");
  OpenAndType(0, COL_ARTIST, "  Zulu  ", true);
  ASSERT_TRUE(Grid()->IsCellEditControlEnabled());

  wxGridEvent click(Grid()->GetId(), wxEVT_GRID_LABEL_LEFT_CLICK, Grid(), -1, COL_FILE);
  Grid()->ProcessWindowEvent(click);
  EXPECT_FALSE(Grid()->IsCellEditControlEnabled());

  // Moving the cursor afterwards commits nothing anywhere.
  Grid()->SetGridCursor(1, COL_TITLE);
  Pump();
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3"}));
  EXPECT_EQ(Column(Grid(), COL_ARTIST), (std::vector<std::string>{"Alpha", "Zulu"}));
  EXPECT_TRUE(RowHasColour(Grid(), 1, RowPink()));
  EXPECT_FALSE(RowHasColour(Grid(), 0, RowPink()));
  EXPECT_STREQ(Stored("/m/b.mp3").artist, "Zulu");
  EXPECT_STREQ(Stored("/m/a.mp3").artist, "Alpha");
  EXPECT_EQ(Stored("/m/a.mp3").synchronized, 255);
}

TEST_F(EditTest, AnOpenEditorIsCommittedToItsOwnRecordBeforeASearch) {
  ShowMadeUp({MakeItem("/m/a.mp3", "Alpha"), MakeItem("/m/b.mp3", "Bravo")}, "^/m/");
  OpenAndType(1, COL_ARTIST, "Zulu", true);
  Search(frame, "^/m/a");
  EXPECT_FALSE(Grid()->IsCellEditControlEnabled());
  EXPECT_EQ(Column(Grid(), COL_ARTIST), (std::vector<std::string>{"Alpha"}));
  Grid()->SetGridCursor(0, COL_TITLE);
  Pump();
  EXPECT_STREQ(Stored("/m/a.mp3").artist, "Alpha");
  EXPECT_EQ(Stored("/m/a.mp3").synchronized, 255);
  EXPECT_STREQ(Stored("/m/b.mp3").artist, "Zulu");
  EXPECT_EQ(Stored("/m/b.mp3").synchronized, 0);
}

// A file name that is not UTF-8 (Latin-1 é) reaches the grid and comes back as the same bytes:
// the row finds its record, and the tag is written into that file.
TEST_F(EditTest, AFileNameThatIsNotUtf8StillLeadsToItsRecordAndFile) {
  Mp3Shape shape;
  shape.artist = "Edith";
  shape.title = "Caf\xE9";
  const std::string path = AddTrack("caf\xE9.mp3", shape);
  Search(frame, "Edith");
  ASSERT_EQ(Grid()->GetNumberRows(), 1);
  EXPECT_EQ(CellText(Grid(), 0, COL_FILE), path);
  EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), "Caf\xC3\xA9");

  TypeInto(0, COL_ARTIST, " Piaf");
  EXPECT_STREQ(Stored(path).artist, "Edith Piaf");
  Grid()->SelectRow(0);
  Command(frame, ID_SAVE);
  EXPECT_TRUE(RowHasColour(Grid(), 0, RowWhite()));
  Mp3Shape written = shape;
  written.artist = "Edith Piaf";
  EXPECT_EQ(Tail128(path).substr(0, 127), Id3v1Bytes(written).substr(0, 127));
}

}  // namespace
}  // namespace uitest
