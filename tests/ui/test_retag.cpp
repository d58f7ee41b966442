// The Tags menu's dialogs: each previews the selected rows' changes as the user types, Cancel
// stores nothing, OK stores the changes (the rows turn pink, Ctrl-Z takes them back at once);
// and the rename/move dialog's name pattern.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/uiaction.h>

#include "files_fixture.h"
#include "retag_dialog.h"

namespace {

using filestest::ClickButton;
using filestest::ExpectRename;
using filestest::FilesTest;
using uitest::CellText;
using uitest::Command;
using uitest::ExpectDialog;

// The preview's lines, each "file|field|now|becomes|note".
std::vector<std::string> Lines(RetagDialog *d) {
  // Text leaves as UTF-8, whatever character set the tags are in. Empty cells still leave their
  // bars, so a row holding nothing but a file and a note reads "file||||note".
  std::vector<std::string> lines;
  for (long i = 0; i < d->m_preview->GetItemCount(); ++i) {
    std::string line;
    for (int col = 0; col < RetagList::kColumns; ++col)
      line += (col ? "|" : "") + std::string(d->m_preview->Text(i, col).utf8_str());
    lines.push_back(line);
  }
  return lines;
}

// Three tracks in one folder, shown as rows 0, 1 and 2 in the order a_, b_, c_. The names are part
// of the data: "Foo Band" is what %a/ picks up as artist, the first two have a number and a title,
// and "loose" has neither, so it fits none of the "... - ..." patterns.
class RetagTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    folder_ = filestest::MakeDir(PathIn("Foo Band"));
    // One shape serves all three tracks, so they differ by title alone; artist and track number
    // keep their defaults, which the previews show as an empty text and 0.
    uitest::Mp3Shape shape;
    a_ = PathIn("Foo Band/01 - first song.mp3");
    b_ = PathIn("Foo Band/02 - SECOND SONG.mp3");
    c_ = PathIn("Foo Band/loose.mp3");
    shape.title = "first song";
    AddTrack(a_, shape);
    shape.title = "SECOND SONG";
    AddTrack(b_, shape);
    shape.title = "loose";
    AddTrack(c_, shape);
    // Taken once the file is complete, to prove later that OK changed the database and not the
    // file.
    before_ = uitest::ReadFileBytes(a_);
  }
  // Types into a text field of the dialog as the keyboard does: one text event per change.
  static void Type(wxTextCtrl *field, const wxString &text) { field->SetValue(text); }

  bool Pink(int row) { return uitest::RowHasColour(Grid(), row, RowPink()); }

  std::string folder_, a_, b_, c_, before_;
};

TEST_F(RetagTest, TagsFromNamesPreviewsAsTypedAndOkStoresPinkRowsThatCtrlZTakesBack) {
  SelectRows({0, 1, 2});
  // The command is in the Tags menu, with its key.
  wxMenuItem *entry = frame->GetMenuBar()->FindItem(ID_TAGS_FROM_NAMES);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetItemLabelText(), "Tags from file names...");
  // GetAccel() returns a new object that the caller owns, hence the unique_ptr.
  const std::unique_ptr<wxAcceleratorEntry> key(entry->GetAccel());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetFlags(), wxACCEL_CTRL | wxACCEL_SHIFT);
  EXPECT_EQ(key->GetKeyCode(), 'T');

  // Filled inside the dialog and compared after it has closed, since its controls can't be read
  // any more by then.
  std::vector<std::string> first, typed, bad;
  wxString note, badNote;
  bool okWhenBad = true;
  wxTEST_DIALOG(Command(frame, ID_TAGS_FROM_NAMES), ExpectDialog<RetagDialog>([&](RetagDialog *d) -> int {
                  EXPECT_EQ(d->GetTitle(), "Tags from file names");
                  EXPECT_EQ(d->m_pattern->GetValue(), "%a - %t");  // the first time
                  first = Lines(d);
                  Type(d->m_pattern, "%a/%n - %t");
                  typed = Lines(d);
                  note = d->m_note->GetLabel();
                  // %q is no known placeholder: the preview empties, the note names it and OK is
                  // disabled. A valid pattern has to be typed again before OK can be clicked
                  // below.
                  Type(d->m_pattern, "%a/%q");
                  bad = Lines(d);
                  badNote = d->m_note->GetLabel();
                  okWhenBad = d->FindWindow(wxID_OK)->IsEnabled();
                  Type(d->m_pattern, "%a/%n - %t");
                  ClickButton(d, wxID_OK);
                  return d->GetReturnCode();
                }));
  const std::string none = "does not match the pattern: left as it is";
  // The default pattern reads "01 - first song" as artist "01" and title "first song".
  EXPECT_EQ(first, (std::vector<std::string>{a_ + "|artist||01|", b_ + "|artist||02|", c_ + "||||" + none}));
  // "Foo Band/01 - first song" gives artist "Foo Band", track 1 (the leading zero goes) and title
  // "first song". The title equals the stored one and gets no line, so each matched file has two
  // lines.
  EXPECT_EQ(typed, (std::vector<std::string>{a_ + "|artist||Foo Band|", a_ + "|track|0|1|", b_ + "|artist||Foo Band|", b_ + "|track|0|2|", c_ + "||||" + none}))
      << "one line per field that changes";
  // Two files with two changed fields each make the 4; the third file is the path not matched.
  EXPECT_EQ(note, "2 tracks changed (4 fields), 1 path not matched.");
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(badNote, "unknown placeholder %q.");
  EXPECT_FALSE(okWhenBad);

  EXPECT_TRUE(Pink(0) && Pink(1));
  EXPECT_FALSE(Pink(2));
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "Foo Band");
  EXPECT_EQ(CellText(Grid(), 1, COL_TRACK), "2");
  EXPECT_EQ(uitest::ReadFileBytes(a_), before_);  // nothing is written before Write
  EXPECT_EQ(uitest::Result(frame), "2 tracks changed (4 fields), 1 path not matched; not yet written into the files "
                                   "(Ctrl-Z takes it back).");
  // The pattern accepted with OK is remembered, not the default nor the bad one typed in between.
  wxString kept;
  frame->m_config->Read("TagPattern", &kept);
  EXPECT_EQ(kept, "%a/%n - %t");

  // One Ctrl-Z takes back both tracks.
  Command(frame, ID_UNDO);
  EXPECT_EQ(CellText(Grid(), 0, COL_ARTIST), "");
  EXPECT_EQ(CellText(Grid(), 1, COL_TRACK), "0");
  EXPECT_FALSE(Pink(0) || Pink(1));
  ID3DB_ITEM item{};
  ASSERT_TRUE(Stored(a_, &item));
  EXPECT_STREQ(item.artist, "");
  // 255 marks a record that agrees with its file, so undo restores the state as well as the texts.
  EXPECT_EQ(item.synchronized, 255);
}

TEST_F(RetagTest, ReplaceCancelStoresNothingAndOkStoresTheChosenFields) {
  SelectRows({0, 1});
  // Cancel has to come first: the second pass expects the same preview, which it gets only if the
  // first pass left the titles alone. After OK the pattern would find no "song" to replace.
  for (const bool ok : {false, true}) {
    std::vector<std::string> lines;
    wxTEST_DIALOG(Command(frame, ID_TAGS_REPLACE), ExpectDialog<RetagDialog>([&](RetagDialog *d) -> int {
                    EXPECT_EQ(d->GetTitle(), "Find and replace in tags");
                    // Ignoring case, this matches all of "SECOND SONG". The group keeps the
                    // letters as found and the rest takes the case of the replacement: "SECOND
                    // tune".
                    Type(d->m_from, "^(\\w+) song");
                    Type(d->m_to, "\\1 tune");
                    // Setting a check box from code sends no event, unlike SetValue() on a text
                    // field, so the preview must be refreshed by hand.
                    d->m_regex->SetValue(true);
                    d->m_ignoreCase->SetValue(true);
                    d->UpdatePreview();  // as the boxes' events do
                    lines = Lines(d);
                    ClickButton(d, ok ? wxID_OK : wxID_CANCEL);
                    return ok ? d->GetReturnCode() : wxID_CANCEL;
                  }));
    EXPECT_EQ(lines, (std::vector<std::string>{a_ + "|title|first song|first tune|", b_ + "|title|SECOND SONG|SECOND tune|"}));
    EXPECT_EQ(CellText(Grid(), 0, COL_TITLE), ok ? "first tune" : "first song");
    EXPECT_EQ(Pink(0), ok);
    EXPECT_EQ(Pink(1), ok);
    ID3DB_ITEM item{};
    ASSERT_TRUE(Stored(b_, &item));
    EXPECT_STREQ(item.title, ok ? "SECOND tune" : "SECOND SONG");
  }
}

TEST_F(RetagTest, CaseEscapeStoresNothingAndOkStoresTheCase) {
  SelectRows({1});
  for (const bool ok : {false, true}) {
    std::vector<std::string> lines;
    wxTEST_DIALOG(Command(frame, ID_TAGS_CASE), ExpectDialog<RetagDialog>([&](RetagDialog *d) -> int {
                    EXPECT_EQ(d->m_mode->GetStringSelection(), "Title Case");
                    lines = Lines(d);
                    // The cast relies on the choice listing its entries in the order of the
                    // CaseMode values.
                    d->m_mode->SetSelection(static_cast<int>(CaseMode::kSentence));
                    d->UpdatePreview();
                    // The lines were read under Title Case but this note under sentence case. That
                    // is why the preview below says "Second Song" while OK stores "Second song".
                    lines.push_back(std::string(d->m_note->GetLabel().utf8_str()));
                    if (ok) {
                      ClickButton(d, wxID_OK);
                      return d->GetReturnCode();
                    }
                    // The key event is built by hand and given straight to the dialog, so the test
                    // doesn't depend on which window has the keyboard focus.
                    wxKeyEvent escape(wxEVT_CHAR_HOOK);
                    escape.m_keyCode = WXK_ESCAPE;
                    escape.SetEventObject(d);
                    d->GetEventHandler()->ProcessEvent(escape);
                    return wxID_CANCEL;
                  }));
    EXPECT_EQ(lines, (std::vector<std::string>{b_ + "|title|SECOND SONG|Second Song|", "1 track changed (1 field)."}));
    EXPECT_EQ(CellText(Grid(), 1, COL_TITLE), ok ? "Second song" : "SECOND SONG");
    EXPECT_EQ(Pink(1), ok);
  }
}

// With the tags in Windows-1251 the preview shows the values in that set and the case changes
// Cyrillic letters (the bytes of "кино" are "êèíî" in ISO-8859-1).
TEST_F(RetagTest, CaseFollowsTheTagsCharacterSet) {
  // Set before the track is added, so that its row and the preview both read the title's bytes in
  // this set.
  frame->m_config->Write("TagCharset", "Windows-1251");
  frame->ApplyTagCharset();
  uitest::Mp3Shape shape;
  shape.title = "\xEA\xE8\xED\xEE \xE8 \xE2\xF1\xE5";  // кино и все
  const std::string d = PathIn("Foo Band/kino.mp3");
  const int row = AddTrack(d, shape);
  SelectRows({row});
  std::vector<std::string> lines;
  wxTEST_DIALOG(Command(frame, ID_TAGS_CASE), ExpectDialog<RetagDialog>([&](RetagDialog *dialog) -> int {
                  lines = Lines(dialog);
                  ClickButton(dialog, wxID_OK);
                  return dialog->GetReturnCode();
                }));
  // The preview is UTF-8, two bytes a letter: D0 BA (к) becomes D0 9A (К).
  EXPECT_EQ(lines, (std::vector<std::string>{d + "|title|\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE \xD0\xB8 \xD0\xB2\xD1\x81\xD0\xB5|"
                                             "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE \xD0\x98 \xD0\x92\xD1\x81\xD0\xB5|"}));
  EXPECT_EQ(CellText(Grid(), row, COL_TITLE), "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE \xD0\x98 \xD0\x92\xD1\x81\xD0\xB5");
  ID3DB_ITEM stored{};
  ASSERT_TRUE(id3db_find(frame->m_db, d.c_str(), &stored) & 0xFF);
  // The database keeps the tag's own set, one byte a letter: EA (к) became CA (К), not UTF-8.
  EXPECT_STREQ(stored.title, "\xCA\xE8\xED\xEE \xC8 \xC2\xF1\xE5");
  EXPECT_TRUE(Pink(row));
}

// The rename/move dialog shows the fixed names as a pattern, follows the boxes with it, and
// moves by a pattern of the user's own.
TEST_F(RetagTest, RenameTakesANamePattern) {
  uitest::Mp3Shape shape;
  shape.artist = "Foo";
  shape.title = "Bar";
  shape.album = "Baz";
  shape.track = 4;
  shape.year = 1999;
  const std::string file = PathIn("song.mp3");
  // Drops the rows made by SetUp, so that the new track is row 0.
  ClearRows();
  AddTrack(file, shape);
  SelectRows({0});
  frame->m_config->Write("LameCmd", "");  // no encoder, and no question about it
  std::vector<wxString> shown;
  wxString becomes;
  wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                  d->m_renameFile->SetValue(true);
                  // SetValue() on the box sends no event, so the click's event is made here; the
                  // dialog fills in the pattern on it.
                  wxCommandEvent tick(wxEVT_CHECKBOX, d->m_renameFile->GetId());
                  tick.SetEventObject(d->m_renameFile);
                  d->m_renameFile->GetEventHandler()->ProcessEvent(tick);
                  shown.push_back(d->m_pattern->GetValue());
                  EXPECT_TRUE(d->m_pattern->IsEnabled());
                  // This does send a text event, so the preview read next already follows the new
                  // pattern. Album "Baz", track 4 as two digits, title and year give "Baz/04 Bar
                  // (1999)", and the file keeps its .mp3.
                  d->m_pattern->SetValue("%l/%N %t (%y)");
                  becomes = d->m_preview->GetItemText(0, 1);
                  ClickButton(d, ID_RENAME_OK);
                  return wxID_OK;
                }));
  EXPECT_EQ(shown, (std::vector<wxString>{"%a - %t"}));
  const std::string to = PathIn("Baz/04 Bar (1999).mp3");  // the year comes from the store
  EXPECT_EQ(becomes, to);
  // The file itself has moved, into a folder "Baz" that the test never made.
  EXPECT_EQ(::access(to.c_str(), F_OK), 0);
  EXPECT_EQ(CellText(Grid(), 0, COL_FILE), to);
  wxString kept;
  EXPECT_TRUE(frame->m_config->Read("RenamePattern", &kept));
  EXPECT_EQ(kept, "%l/%N %t (%y)");
}

}  // namespace
