// The scan and search commands.
#include <sys/stat.h>

#include <cstdio>

#include <wx/uiaction.h>

#include "folders.h"
#include "harness.h"
#include "text.h"
#include "wut.h"

namespace uitest {
namespace {

class SearchTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(OpenFrame(), nullptr);
  }

  void StoreAll(const std::vector<ID3DB_ITEM> &items) {
    for (const ID3DB_ITEM &item : items) ASSERT_TRUE(StoreItem(frame->m_db, item));
  }

  // Stores `count` made-up tracks named /many/NNNNN.mp3.
  void StoreMany(int count) {
    for (int i = 0; i < count; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "/many/%05d.mp3", i);
      ASSERT_TRUE(StoreItem(frame->m_db, MakeItem(file, "many")));
    }
  }

  // The number of tracks the database finds for a pattern (through the same search as the
  // window, without the window).
  int CountMatches(const char *pattern) {
    ID3DB_ITEM item{};
    int count = 0;
    for (int flags = 369; id3db_match(frame->m_db, pattern, flags, &item); flags = 370) ++count;
    return count;
  }

  // Writes a folder tree of MP3 files: music/a.mp3, music/sub/B.MP3, music/sub/deeper/c.mp3
  // and music/notes.txt.
  std::string MakeMusicFolder() {
    const std::string music = PathIn("music");
    EXPECT_EQ(mkdir(music.c_str(), 0700), 0);
    EXPECT_EQ(mkdir((music + "/sub").c_str(), 0700), 0);
    EXPECT_EQ(mkdir((music + "/sub/deeper").c_str(), 0700), 0);
    Mp3Shape shape;
    shape.artist = "Scanned";
    shape.title = "One";
    WriteMp3(music + "/a.mp3", shape);
    shape.title = "Two";
    WriteMp3(music + "/sub/B.MP3", shape);
    shape.title = "Three";
    WriteMp3(music + "/sub/deeper/c.mp3", shape);
    WriteMp3(music + "/notes.txt", shape);
    return music;
  }
};

TEST_F(SearchTest, ScanningAChosenFolderStoresItsTracksAndRemembersTheFolder) {
  const std::string music = MakeMusicFolder();
  StoreAll({MakeItem("/elsewhere/x.mp3", "x")});
  Search(frame, ".");
  ASSERT_EQ(Grid()->GetNumberRows(), 1);

  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music, wxID_OK, seen));
  ASSERT_TRUE(WaitForStore(frame));
  EXPECT_TRUE(seen->shown);
  EXPECT_EQ(seen->message, "Choose a directory to scan !");
  EXPECT_EQ(seen->path, wxString::FromUTF8(Dir().c_str())) << "no setting: the home folder";

  // The scanned folder is chosen in the folder panel, and its tracks show, sorted by path.
  EXPECT_EQ(frame->m_folders->Selected(), music);
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{music + "/a.mp3", music + "/sub/B.MP3",
                                                                 music + "/sub/deeper/c.mp3"}));
  EXPECT_EQ(frame->m_config->Read("ScanDir", "none"), wxString::FromUTF8(music.c_str()));
  for (wxWindow *window : wxTopLevelWindows)
    EXPECT_NE(window->GetLabel(), "Scanning in progress...") << "the busy dialog is still there";

  Search(frame, "Scanned");
  std::vector<std::string> files = Column(Grid(), COL_FILE);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{music + "/a.mp3", music + "/sub/B.MP3",
                                             music + "/sub/deeper/c.mp3"}));
  EXPECT_EQ(CountMatches("x.mp3"), 1) << "tracks outside the folder stay";

  // The next chooser starts where the last scan was, also after a restart.
  CloseFrame();
  ASSERT_NE(OpenFrame(), nullptr);
  auto again = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music, wxID_CANCEL, again));
  EXPECT_EQ(again->path, wxString::FromUTF8(music.c_str()));
}

TEST_F(SearchTest, CancellingTheChooserChangesNothing) {
  frame->m_config->Write("ScanDir", wxString::FromUTF8(Dir().c_str()));
  const std::string music = MakeMusicFolder();
  StoreAll({MakeItem("/m/a.mp3", "a")});
  Search(frame, ".");
  ASSERT_EQ(Grid()->GetNumberRows(), 1);

  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music, wxID_CANCEL));

  EXPECT_EQ(Grid()->GetNumberRows(), 1);
  EXPECT_EQ(frame->m_config->Read("ScanDir", "none"), wxString::FromUTF8(Dir().c_str()));
  EXPECT_EQ(CountMatches("Scanned"), 0);
  EXPECT_EQ(CountMatches("."), 1);
}

TEST_F(SearchTest, AnOpenEditorIsCommittedToItsOwnRecordBeforeAScan) {
  StoreAll({MakeItem("/m/a.mp3", "Alpha")});
  Search(frame, ".");
  Grid()->SetGridCursor(0, COL_ARTIST);
  Grid()->EnableCellEditControl();
  ASSERT_TRUE(Grid()->IsCellEditControlShown());
  wxGridCellEditor *editor = Grid()->GetCellEditor(0, COL_ARTIST);
  dynamic_cast<wxTextEntry *>(editor->GetControl())->ChangeValue("Zulu");
  editor->DecRef();

  // The edit is taken into its own record first, which makes the row pink: once a folder is
  // chosen, the question comes; cancelled, it stays pending and nothing is scanned.
  auto asked = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(Dir(), wxID_OK), ExpectMessage(wxID_CANCEL, asked));

  EXPECT_EQ(asked->message, "The edits of 1 track shown are not yet written into their files.");
  EXPECT_FALSE(Grid()->IsCellEditControlEnabled());
  ID3DB_ITEM item{};
  ASSERT_TRUE(LoadItem(frame->m_db, "/m/a.mp3", &item));
  EXPECT_STREQ(item.artist, "Zulu");
  EXPECT_EQ(item.synchronized, 0);
}

TEST_F(SearchTest, SearchingReplacesOrAppendsRows) {
  StoreAll({MakeItem("/m/1.mp3", "Abba", "Waterloo"), MakeItem("/m/2.mp3", "Cher", "Believe"),
            MakeItem("/m/3.mp3", "Queen", "Innuendo")});
  const std::vector<std::string> abba = {"/m/1.mp3"};
  const std::vector<std::string> both = {"/m/2.mp3", "/m/3.mp3"};

  Search(frame, "abba");
  EXPECT_EQ(Column(Grid(), COL_FILE), abba);
  Search(frame, "abba");
  EXPECT_EQ(Column(Grid(), COL_FILE), abba);

  // Matches in the record order; with Append the new rows go on top of the old ones, and a
  // track already shown is not shown again.
  Search(frame, "believe\\|innuendo", true);
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{"/m/2.mp3", "/m/3.mp3", "/m/1.mp3"}));
  Search(frame, "abba", true);
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{"/m/2.mp3", "/m/3.mp3", "/m/1.mp3"}));
  EXPECT_EQ(Result(frame), "1 track matches. 1 of them was shown already.");
  Search(frame, ".", true);
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{"/m/2.mp3", "/m/3.mp3", "/m/1.mp3"}));

  Search(frame, "believe\\|innuendo");
  EXPECT_EQ(Column(Grid(), COL_FILE), both);
  EXPECT_TRUE(Grid()->IsEditable()) << "editing is on again after a search";
}

TEST_F(SearchTest, WhatASearchDoesNotFind) {
  ID3DB_ITEM commented = MakeItem("/m/1.mp3", "Abba", "Waterloo", "Gold");
  std::snprintf(commented.comment, sizeof commented.comment, "hidden");
  StoreAll({commented});
  Search(frame, "Gold");
  ASSERT_EQ(Grid()->GetNumberRows(), 1);

  const struct {
    const char *pattern;
    int rows;
  } cases[] = {
      {"hidden", 0},  // the comment is not searched
      {"", 1},        // empty: nothing happens, the rows stay
  };
  for (const auto &c : cases) {
    Search(frame, "Gold");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "1 track matches.");
    Search(frame, c.pattern);
    EXPECT_EQ(Grid()->GetNumberRows(), c.rows) << "'" << c.pattern << "'";
  }
  Search(frame, "hidden");
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "No track matches.");
  // An empty pattern finds nothing, and the status bar says how to list every track.
  Search(frame, "Gold");
  Search(frame, "");
  EXPECT_EQ(Grid()->GetNumberRows(), 1);
  EXPECT_EQ(Result(frame), "Nothing searched: the pattern is empty. Search for . to list every track.");

  // Not a regular expression: a message says why, nothing is searched, the rows stay.
  Search(frame, "Gold");
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Search(frame, "[ab"), ExpectMessage(wxID_OK, seen));
  EXPECT_EQ(seen->message, "This is not a pattern the search can use.");
  EXPECT_EQ(seen->extended, "[ab: unmatched [, [^, [:, [., or [=");
  EXPECT_EQ(seen->title, "Info");
  EXPECT_EQ(Grid()->GetNumberRows(), 1);
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Nothing searched: the pattern cannot be used.");
}

// The pattern reaches the database in the tags' single-byte text: é is the byte 0xE9.
TEST_F(SearchTest, APatternWithAnAccentFindsTheTagWithThatByte) {
  StoreAll({MakeItem("/m/1.mp3", "Beyonc\xE9"), MakeItem("/m/2.mp3", "Beyonce")});
  Search(frame, wxString::FromUTF8("onc\xC3\xA9"));
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{"/m/1.mp3"}));
}

// A name is found however the file system and the tags spell it: in a UTF-8 path, in a path
// of ISO-8859-1 bytes, in an ISO-8859-1 tag, with the letters of ISO-8859-1 in either case.
TEST_F(SearchTest, ANameIsFoundHoweverItIsSpelled) {
  StoreAll({MakeItem("/m/Beyonc\xC3\xA9/halo.mp3"), MakeItem("/m/old/beyonc\xE9.mp3"),
            MakeItem("/m/1.mp3", "\xC9lodie"), MakeItem("/m/2.mp3", "Beyonce")});
  const struct {
    const char *pattern;
    std::vector<std::string> files;
  } cases[] = {
      {"Beyonc\xC3\xA9", {"/m/Beyonc\xC3\xA9/halo.mp3", "/m/old/beyonc\xE9.mp3"}},
      {"BEYONC\xC3\x89", {"/m/Beyonc\xC3\xA9/halo.mp3", "/m/old/beyonc\xE9.mp3"}},
      {"\xC3\xA9lodie", {"/m/1.mp3"}},
  };
  for (const auto &c : cases) {
    Search(frame, wxString::FromUTF8(c.pattern));
    EXPECT_EQ(Column(Grid(), COL_FILE), c.files) << c.pattern;
  }
}

// The folder chooser offers no new folder, and a folder that is not there is not scanned.
TEST_F(SearchTest, OnlyAFolderThatExistsCanBeScanned) {
  frame->m_config->Write("ScanDir", wxString::FromUTF8(Dir().c_str()));
  const std::string typo = PathIn("Musci");
  auto chooser = std::make_shared<Seen>();
  auto told = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(wxString::FromUTF8(typo.c_str()), wxID_OK, chooser),
                ExpectMessage(wxID_OK, told));
  EXPECT_EQ(chooser->style & wxDD_DIR_MUST_EXIST, wxDD_DIR_MUST_EXIST);
  EXPECT_EQ(told->message, "There is no folder to scan there.");
  EXPECT_EQ(told->extended, wxString::FromUTF8(typo.c_str()));
  struct stat st;
  EXPECT_NE(stat(typo.c_str(), &st), 0);
  EXPECT_EQ(frame->m_config->Read("ScanDir", ""), wxString::FromUTF8(Dir().c_str()));
}

TEST_F(SearchTest, EnterInTheSearchFieldSearchesLikeTheButton) {
  StoreAll({MakeItem("/m/1.mp3", "Abba"), MakeItem("/m/2.mp3", "Cher")});
  frame->m_searchInput->ChangeValue("cher");
  FocusForKeys(frame->m_searchInput);
  wxUIActionSimulator sim;
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(PumpUntil([this] { return Grid()->GetNumberRows() == 1; }));
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{"/m/2.mp3"}));
}

TEST_F(SearchTest, ASearchStopsAfterThe1001stRowWithAMessage) {
  StoreMany(1500);
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Search(frame, "."), ExpectMessage(wxID_OK, seen));
  EXPECT_EQ(Grid()->GetNumberRows(), 1001);
  EXPECT_EQ(seen->message, "More than 1000 files !");
  EXPECT_EQ(seen->title, "Info");
  EXPECT_EQ(seen->style & (wxICON_MASK | wxOK), wxICON_INFORMATION | wxOK);
  EXPECT_EQ(CellText(Grid(), 1000, COL_FILE), "/many/01000.mp3");

  // The limit counts the rows of one search: with Append the grid holds more (01000 is shown
  // already and is not added again).
  Search(frame, "/many/01[0-4]", true);
  EXPECT_EQ(Grid()->GetNumberRows(), 1500);

  // Exactly 1000 matches: all shown, no message (an unexpected dialog fails the test).
  Search(frame, "/many/00[0-9]");
  EXPECT_EQ(Grid()->GetNumberRows(), 1000);
}

TEST_F(SearchTest, TheLimitMessageComesWhenThe1001stRowIsAddedEvenIfNoneFollow) {
  StoreMany(1001);
  wxTEST_DIALOG(Search(frame, "many"), ExpectMessage(wxID_OK));
  EXPECT_EQ(Grid()->GetNumberRows(), 1001);
}

TEST_F(SearchTest, AFolderWhoseNameIsNotUtf8IsScannedAndRemembered) {
  const std::string folder = PathIn("M\xFCsik");  // Latin-1 ü
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Mp3Shape shape;
  shape.artist = "Umlaut";
  WriteMp3(folder + "/s\xE9.mp3", shape);

  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(PathToWx(folder.c_str())));
  ASSERT_TRUE(WaitForStore(frame));
  Search(frame, "Umlaut");
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{folder + "/s\xE9.mp3"}));

  // The setting keeps the bytes across a restart. (The toolkit's chooser itself cannot open
  // at such a folder: it starts at its own default there.)
  CloseFrame();
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_EQ(PathFromWx(frame->m_config->Read("ScanDir", "")), folder);
}

// A folder path longer than the path helper holds is not scanned, and a message says so; the
// setting keeps it.
TEST_F(SearchTest, AFolderPathTooLongForThePathHelperIsNotScanned) {
  std::string folder = Dir();
  while (folder.size() <= WUT_MAX_LENGTH) {
    folder += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  Mp3Shape shape;
  shape.artist = "Deep";
  WriteMp3(folder + "/x.mp3", shape);
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(PathToWx(folder.c_str())), ExpectMessage(wxID_OK, seen));
  EXPECT_EQ(seen->message, "The folder's path is too long to be scanned.");
  EXPECT_FALSE(frame->StoreBusy());
  EXPECT_EQ(CountMatches("."), 0);
  EXPECT_EQ(PathFromWx(frame->m_config->Read("ScanDir", "")), folder);
}

// Damage a search or a folder listing meets in the store (here a record overwritten behind the
// window's back) is said once in the status bar, after what the command found.
TEST_F(SearchTest, DamageMetIsSaidInTheStatusBar) {
  StoreAll({MakeItem("/m/1.mp3", "a"), MakeItem("/m/2.mp3", "b"), MakeItem("/m/3.mp3", "c")});
  ID3DB_ITEM second{};
  ASSERT_TRUE(LoadItem(frame->m_db, "/m/2.mp3", &second));
  const std::string store = lego_path(frame->m_db->lego);
  const std::string sound = ReadFileBytes(store);
  const uint32_t block_size = uint32_t(uint8_t(sound[38])) << 8 | uint8_t(sound[39]);
  std::string damaged = sound;
  const size_t data = 40 + size_t(second.bid - 1) * (block_size + 12) + 12;
  ASSERT_GT(second.bid, 0);
  damaged.replace(data, block_size, std::string(block_size, 'x'));  // no longer a track
  const auto put = [&store](const std::string &bytes) {
    FILE *f = std::fopen(store.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  };
  put(damaged);
  const wxString said = "id3db.lgo: 1 unreadable track; run tunevox-cli check";
  Search(frame, ".");
  EXPECT_EQ(Grid()->GetNumberRows(), 2);
  EXPECT_EQ(Result(frame), "2 tracks match. " + said);
  frame->ShowFolder("/m", false);
  ASSERT_TRUE(WaitForStore(frame));
  EXPECT_EQ(Grid()->GetNumberRows(), 2);
  EXPECT_EQ(Result(frame), "2 tracks in /m. " + said);

  put(sound);
  Search(frame, ".");
  EXPECT_EQ(Result(frame), "3 tracks match.");
  frame->ShowFolder("/m", false);
  ASSERT_TRUE(WaitForStore(frame));
  EXPECT_EQ(Result(frame), "3 tracks in /m.");
}

}  // namespace
}  // namespace uitest
