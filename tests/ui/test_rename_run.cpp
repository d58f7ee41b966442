// The rename/move run: files on disk, records in the store and rows in the grid after "OK".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "ideal3.h"

namespace {

using filestest::Call;
using filestest::ClickButton;
using filestest::ExpectRename;
using filestest::FilesTest;
using uitest::CellText;
using uitest::Command;
using uitest::ExpectMessage;
using uitest::Mp3Shape;
using uitest::Seen;

// Test cases fill this by position, so the order of the fields matters: move, base, rename,
// artist, album, reEncode. For example {false, "", true, true, true, false} renames in place:
// nothing moves, so the two folder ticks make no folder. A field added in the middle would shift
// the meaning of the brace lists below, often without an error, since most fields are bool.
struct Settings {
  bool move = false;
  std::string base;
  bool rename = false;
  bool artist = true;
  bool album = true;
  bool reEncode = false;
};

// Fields not named here keep the defaults of Mp3Shape. The same call can be repeated later to get
// the expected values, since it only builds a value and touches no file.
Mp3Shape Tags(const std::string &artist, const std::string &title, const std::string &album,
             int track) {
  Mp3Shape shape;
  shape.artist = artist;
  shape.title = title;
  shape.album = album;
  shape.track = track;
  return shape;
}

// What the dialog showed once the run was over.
struct After {
  // The starting -1 is told apart from what a finished press gives: wxID_OK when the dialog
  // closed, and a gauge of 0 when nothing was selected. A test that sees -1 in the gauge knows
  // that Press never read the dialog.
  int result = -1;
  int gauge = -1;
  wxString label;
};

// A run goes through the program's own path: Configure writes the settings, the rename command
// opens the dialog, and the ExpectRename callback calls Press while it is open. What the dialog
// shows is copied into After, because the test cannot ask the dialog once it has closed.
// ExpectMoved then compares disk, store and grid.
class RenameRun : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // An encoder entry that is never used unless a test ticks re-encoding.
    frame->m_config->Write("LameCmd", "false");
  }

  // The settings go into the config rather than into the dialog's controls, so this has to run
  // before the command that opens the dialog. The re-encoding tick is missing here on purpose:
  // callers must set it on the open dialog themselves.
  void Configure(const Settings &s) {
    wxConfigBase *config = frame->m_config;
    config->Write("MoveFile", s.move);
    config->Write("BaseDir", PathToWx(s.base.c_str()));
    config->Write("RenameFile", s.rename);
    config->Write("DirArtist", s.artist);
    config->Write("DirAlbum", s.album);
  }

  // Opens the dialog with these settings and presses "OK".
  After Run(const Settings &s) {
    Configure(s);
    After after;
    // The callback runs while the command is still inside the modal dialog, so capturing the
    // locals by reference holds: the dialog is over before Run returns. No message box is expected
    // here, so one that pops up fails the test.
    wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                    d->m_reEncode->SetValue(s.reEncode);  // ticked for each run, never remembered
                    return Press(d, &after);
                  }));
    return after;
  }

  // The same, when the run tells what went wrong: its message is answered and kept in `told`.
  After RunTold(const Settings &s, std::shared_ptr<Seen> told) {
    // Expectations are met in the order given, first the rename dialog and then the message box. A
    // run that ends without its message leaves the second one unmet, which fails the test as well.
    Configure(s);
    After after;
    wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                    d->m_reEncode->SetValue(s.reEncode);
                    return Press(d, &after);
                  }),
                  ExpectMessage(wxID_OK, told));
    return after;
  }

  // The click returns once the handler of "OK" is done, so the gauge and label read here are the
  // final ones. The return code goes back as the answer of the modal hook. When the handler
  // refuses to start, the code is not wxID_OK, and the caller must then end the dialog with an
  // answer of its own.
  static int Press(RenameDialog *d, After *after) {
    ClickButton(d, ID_RENAME_OK);
    after->result = d->GetReturnCode();
    after->gauge = d->m_gauge->GetValue();
    after->label = d->m_fileLabel->GetLabelText();
    return after->result;
  }

  // Creates the folder as well as naming it, so a test that moves files can use the result at
  // once.
  std::string Base() { return filestest::MakeDir(PathIn("base")); }

  bool Exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

  // The file moved whole from `from` to `to`, its record and its row followed it.
  void ExpectMoved(int row, const std::string &from, const std::string &to,
                   const std::string &bytes, const Mp3Shape &shape) {
    // The old place is checked first: a copy that left the source file or its record behind would
    // pass the checks on the new place.
    EXPECT_FALSE(Exists(from)) << from;
    EXPECT_EQ(uitest::ReadFileBytes(to), bytes) << to;
    EXPECT_FALSE(Stored(from)) << from;
    ID3DB_ITEM item;
    // An ASSERT in a helper leaves only the helper, not the test that called it. It stands before
    // the reads of item, which is filled only when the record is found.
    ASSERT_TRUE(Stored(to, &item)) << to;
    EXPECT_STREQ(item.title, shape.title.c_str());
    EXPECT_STREQ(item.artist, shape.artist.c_str());
    // A record with an edit not yet written is stored with 0 here, as LameReEncodesInPlace does;
    // after a move the record must not look like one that still waits to be written.
    EXPECT_EQ(item.synchronized, 255);
    EXPECT_EQ(CellText(Grid(), row, 0), to);
    // Tag cells are compared as wxString through TagToWx, because the shape holds raw tag bytes
    // that may lie outside ASCII; the path cell above is compared as a plain string.
    EXPECT_EQ(Grid()->GetCellValue(row, 1), TagToWx(shape.artist.c_str()));
    EXPECT_EQ(Grid()->GetCellValue(row, 2), TagToWx(shape.title.c_str()));
  }
};

// The table pins down the naming rules. A number such as [03] appears only when moving with the
// album tick on, with an album that is not empty and a track other than 0 and 255. Colons and
// question marks are dropped, so "Who: Me?" gives "Who Me". Artist ".." and album "." make no
// folders, which keeps the file inside the base, though ".." still stands in the file name.
TEST_F(RenameRun, NamesAndFoldersFollowTheTicks) {
  const struct Case {
    const char *what;
    Mp3Shape tags;
    Settings settings;
    std::string target;  // relative to the base folder when moving, else to the test's folder
    std::vector<std::string> madeFolders;
  } cases[] = {
      {"rename only", Tags("Foo Band", "Bar", "Baz", 3), {false, "", true, true, true, false},
       "Foo Band - Bar.mp3", {}},
      {"artist and album folders with a track", Tags("Foo Band", "Bar", "Baz", 3),
       {true, "", true, true, true, false}, "Foo Band/Baz/Foo Band [03] Bar.mp3",
       {"Foo Band", "Foo Band/Baz"}},
      {"track 255", Tags("Foo Band", "Bar", "Baz", 255), {true, "", true, true, true, false},
       "Foo Band/Baz/Foo Band - Bar.mp3", {}},
      {"track 0", Tags("Foo Band", "Bar", "Baz", 0), {true, "", true, true, true, false},
       "Foo Band/Baz/Foo Band - Bar.mp3", {}},
      {"no album folder, no track number", Tags("Foo Band", "Bar", "Baz", 3),
       {true, "", true, true, false, false}, "Foo Band/Foo Band - Bar.mp3", {}},
      {"colons and question marks", Tags("Who: Me?", "What: Now?", "Why?", 4),
       {true, "", true, true, true, false}, "Who Me/Why/Who Me [04] What Now.mp3",
       {"Who Me", "Who Me/Why"}},
      {"empty artist", Tags("", "Bar", "", 3), {true, "", true, true, true, false},
       " - Bar.mp3", {}},
      {"tags naming the parent folders", Tags("..", "x", ".", 3),
       {true, "", true, true, true, false}, ".. [03] x.mp3", {}},
      {"move only", Tags("Foo Band", "Bar", "Baz", 3), {true, "", false, false, false, false},
       "song.mp3", {}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the row of the case before, so that the file of this case is row 0, which is the row
    // selected and checked below.
    ClearRows();
    // The extension is in capitals on purpose: the targets in the table end in ".mp3", even for
    // the case that only moves the file.
    const std::string from = filestest::MakeDir(PathIn("src" + std::to_string(n))) + "/song.MP3";
    // The number goes up only here, after the source folder has used it, so both folders of a case
    // share it. Fresh folders keep the target of one case from being taken in the next, which
    // would add a number to the name.
    const std::string base = filestest::MakeDir(PathIn("base" + std::to_string(n++)));
    Settings s = c.settings;
    if (s.move) s.base = base + "/";  // a trailing slash changes nothing
    AddTrack(from, c.tags);
    const std::string bytes = uitest::ReadFileBytes(from);
    SelectRows({0});
    const After after = Run(s);
    EXPECT_EQ(after.result, wxID_OK);
    EXPECT_EQ(after.gauge, 100);
    // The label shows the path the file had before the run, not its new one.
    EXPECT_EQ(after.label, PathToWx(from.c_str()));
    // Without a move the file stays in its own folder, so the target is built from the part of the
    // old path before the last slash.
    const std::string folder = s.move ? base : from.substr(0, from.rfind('/'));
    ExpectMoved(0, from, folder + "/" + c.target, bytes, c.tags);
    for (const std::string &made : c.madeFolders) {
      struct stat st;
      EXPECT_TRUE(::stat((base + "/" + made).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << made;
    }
  }
}

// "Foo Band - Bar.mp3" and "Foo Band - Bar (1).mp3" both exist, so the file has to become "Foo
// Band - Bar (2).mp3". The two files in the way are compared byte for byte afterwards, because a
// plain rename would replace them without an error.
TEST_F(RenameRun, ATakenNameGetsTheNextFreeNumber) {
  AddTrack(PathIn("song.mp3"), Tags("Foo Band", "Bar", "", 1));
  const std::string bytes = uitest::ReadFileBytes(PathIn("song.mp3"));
  uitest::WriteMp3(PathIn("Foo Band - Bar.mp3"), Tags("Other", "One", "", 0));
  uitest::WriteMp3(PathIn("Foo Band - Bar (1).mp3"), Tags("Other", "Two", "", 0));
  const std::string taken0 = uitest::ReadFileBytes(PathIn("Foo Band - Bar.mp3"));
  const std::string taken1 = uitest::ReadFileBytes(PathIn("Foo Band - Bar (1).mp3"));
  SelectRows({0});
  Run({false, "", true, true, true, false});
  ExpectMoved(0, PathIn("song.mp3"), PathIn("Foo Band - Bar (2).mp3"), bytes,
              Tags("Foo Band", "Bar", "", 1));
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("Foo Band - Bar.mp3")), taken0);
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("Foo Band - Bar (1).mp3")), taken1);
}

// The wanted name is the name the file already has. It must not count as taken by the file itself,
// which would turn it into "Foo Band - Bar (1).mp3".
TEST_F(RenameRun, AFileThatHasItsNameStaysAndIsReadAgain) {
  const std::string path = PathIn("Foo Band - Bar.mp3");
  AddTrack(path, Tags("Foo Band", "Bar", "", 1));
  // The file changes behind the program's back; the run reads it again.
  Mp3Shape changed = Tags("Foo Band", "Bar", "", 1);
  changed.year = 1999;
  uitest::WriteMp3(path, changed);
  SelectRows({0});
  const After after = Run({false, "", true, true, true, false});
  EXPECT_EQ(after.result, wxID_OK);
  ID3DB_ITEM item;
  ASSERT_TRUE(Stored(path, &item));
  EXPECT_EQ(item.year, 1999);
  EXPECT_EQ(CellText(Grid(), 0, 0), path);
  // 20 * 417 = 8340 bytes of frames and a 128 byte tag make 8468, so the run neither cut the file
  // nor added a second tag.
  EXPECT_EQ(uitest::ReadFileBytes(path).size(), 20u * 417 + 128);
}

// A tag without a track number: the row shows what the store holds (255), right after the move
// as after the next search.
TEST_F(RenameRun, ATrackWithoutANumberShowsWhatTheStoreHolds) {
  const std::string path = PathIn("song.mp3");
  uitest::WriteMp3(path, Tags("Foo", "Bar", "", 0));
  IDEAL3_ID3V1 tag{};
  std::snprintf(tag.artist, sizeof tag.artist, "%s", "Foo");
  std::snprintf(tag.title, sizeof tag.title, "%s", "Bar");
  // The text fills all thirty bytes of the comment field. ID3v1.1 keeps a track number in the last
  // two of them, a zero byte and then the number, so a full comment leaves no place for one.
  std::snprintf(tag.comment, sizeof tag.comment, "%s", "a comment of thirty characters");
  ASSERT_EQ(IDeal3_write_ID3v1(path.c_str(), &tag, 0), 0);  // ID3v1.0: no track number
  // The tag is replaced before AddRowFor, so that the store reads the file without a track number.
  // AddTrack would not do here, as it writes a tag of its own.
  AddRowFor(path);
  SelectRows({0});
  Run({false, "", true, true, true, false});
  const std::string moved = PathIn("Foo - Bar.mp3");
  ASSERT_EQ(CellText(Grid(), 0, COL_FILE), moved);
  EXPECT_EQ(CellText(Grid(), 0, COL_TRACK), "255");
  // The search fills the grid anew from the store, so the second check of the track cell shows
  // that the row updated by the run and the row built from the record agree.
  uitest::Search(frame, "Foo - Bar");
  ASSERT_EQ(Grid()->GetNumberRows(), 1);
  EXPECT_EQ(CellText(Grid(), 0, COL_TRACK), "255");
}

TEST_F(RenameRun, OnlySelectedRowsAreDoneAndTheGaugeCountsThem) {
  for (const char *name : {"a", "b", "c"})
    AddTrack(PathIn(std::string(name) + ".mp3"), Tags(name, "T", "", 1));
  // The row left out lies between the two chosen ones, so a run that took the first two rows, or a
  // whole range, would rename b.mp3 and fail. With two files to do, the gauge must still end at
  // 100, and the label at the last selected file.
  SelectRows({0, 2});
  const After after = Run({false, "", true, true, true, false});
  EXPECT_EQ(after.gauge, 100);
  EXPECT_EQ(after.label, PathToWx(PathIn("c.mp3").c_str()));
  EXPECT_TRUE(Exists(PathIn("a - T.mp3")));
  EXPECT_TRUE(Exists(PathIn("b.mp3")));
  EXPECT_TRUE(Exists(PathIn("c - T.mp3")));
  EXPECT_EQ(uitest::Column(Grid(), 0),
            (std::vector<std::string>{PathIn("a - T.mp3"), PathIn("b.mp3"), PathIn("c - T.mp3")}));
}

// With nothing to do the run still ends with wxID_OK, and the gauge stays at 0 instead of jumping
// to 100.
TEST_F(RenameRun, NoSelectionMovesNothingAndCloses) {
  AddTrack(PathIn("a.mp3"), Tags("A", "T", "", 1));
  Grid()->ClearSelection();
  const After after = Run({false, "", true, true, true, false});
  EXPECT_EQ(after.result, wxID_OK);
  EXPECT_EQ(after.gauge, 0);
  EXPECT_TRUE(Exists(PathIn("a.mp3")));
}

TEST_F(RenameRun, MovingWithoutABaseFolderDoesNotStart) {
  AddTrack(PathIn("a.mp3"), Tags("A", "T", "", 1));
  SelectRows({0});
  // No base folder, and one that is not there (mistyped): nothing moves, the dialog stays.
  const struct {
    std::string base, message;
  } cases[] = {
      {"", "Choose a base folder with \"...\" before moving files."},
      {PathIn("nowhere"), "There is no folder " + PathIn("nowhere") + " to move the files to."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.base);
    Configure({true, c.base, true, true, true, false});
    auto seen = std::make_shared<Seen>();
    After after;
    wxTEST_DIALOG(Command(frame, ID_RENAME),
                  ExpectRename([&](RenameDialog *d) {
                    // "OK" leaves the dialog open here, so its code is kept in after for the check
                    // below, and the callback then answers wxID_CANCEL itself to end the modal
                    // call.
                    Press(d, &after);
                    return wxID_CANCEL;
                  }),
                  ExpectMessage(wxID_OK, seen));
    EXPECT_EQ(seen->title, "Info");
    EXPECT_EQ(seen->message, c.message);
    EXPECT_NE(after.result, wxID_OK);  // the dialog stayed open
    EXPECT_TRUE(Exists(PathIn("a.mp3")));
    // A mistyped base must not be created by the run, or the files would end up in a folder nobody
    // meant.
    EXPECT_FALSE(Exists(PathIn("nowhere")));
    EXPECT_TRUE(Stored(PathIn("a.mp3")));
    EXPECT_EQ(CellText(Grid(), 0, 0), PathIn("a.mp3"));
  }
}

TEST_F(RenameRun, AFileThatCannotBeMovedKeepsItsRowAndRecord) {
  AddTrack(PathIn("gone.mp3"), Tags("A", "T", "", 1));
  AddTrack(PathIn("b.mp3"), Tags("B", "T", "", 1));
  // The file is removed only after AddTrack, which leaves a row and a record without a file. It is
  // the first of the two selected rows, so the test also shows that a failure does not keep b.mp3
  // from being renamed.
  ASSERT_EQ(::unlink(PathIn("gone.mp3").c_str()), 0);
  SelectRows({0, 1});
  auto told = std::make_shared<Seen>();
  const After after = RunTold({false, "", true, true, true, false}, told);
  EXPECT_EQ(told->message, "Cannot rename or move 1 file.");
  EXPECT_EQ(told->extended, PathToWx(PathIn("gone.mp3").c_str()) + ": cannot move the file: No such file or directory");
  EXPECT_EQ(told->title, "Info");
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Renamed or moved 1 of 2 files.");
  // Failed files count as done for the gauge; the status bar tells how many succeeded.
  EXPECT_EQ(after.gauge, 100);
  EXPECT_EQ(CellText(Grid(), 0, 0), PathIn("gone.mp3"));
  EXPECT_EQ(CellText(Grid(), 0, 1), "A");
  EXPECT_TRUE(Stored(PathIn("gone.mp3")));
  EXPECT_FALSE(Exists(PathIn("A - T.mp3")));
  EXPECT_TRUE(Exists(PathIn("B - T.mp3")));
}

TEST_F(RenameRun, AFileThatCannotBeReadIsShownByItsNewPathOnly) {
  // Too short to hold a tag: it moves, but no record can be made of it.
  const std::string from = PathIn("short.mp3");
  std::ofstream(from, std::ios::binary) << "tiny";
  // The row is filled by hand because no record can be made of such a file. The new name "A -
  // T.mp3" comes from these cells.
  Grid()->AppendRows(1);
  Grid()->SetCellValue(0, 0, PathToWx(from.c_str()));
  Grid()->SetCellValue(0, 1, "A");
  Grid()->SetCellValue(0, 2, "T");
  Grid()->SetCellValue(0, 5, "1:00");
  SelectRows({0});
  auto told = std::make_shared<Seen>();
  RunTold({false, "", true, true, true, false}, told);
  EXPECT_EQ(told->message, "Some files were moved, but not everything went well.");
  EXPECT_EQ(told->extended,
            PathToWx(PathIn("A - T.mp3").c_str()) + ": cannot read the file at its new place into the database");
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("A - T.mp3")), "tiny");
  EXPECT_FALSE(Stored(PathIn("A - T.mp3")));
  EXPECT_EQ(CellText(Grid(), 0, 0), PathIn("A - T.mp3"));
  // Once the file cannot be read at its new place, the old texts such as "1:00" are no longer
  // backed by a record, so the cells after the path must be empty.
  for (int col = 1; col < Grid()->GetNumberCols(); ++col)
    EXPECT_EQ(CellText(Grid(), 0, col), "") << col;
}

TEST_F(RenameRun, MovesAcrossFileSystems) {
  struct stat shm, here;
  // rename() cannot cross file systems and fails with EXDEV, so the run has to move the contents
  // another way. Equal device numbers would test only the plain rename, hence the skip.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(Dir().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the X
  // characters.
  char pattern[] = "/dev/shm/tunevox-move-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  AddTrack(PathIn("a.mp3"), Tags("A", "T", "L", 2));
  const std::string bytes = uitest::ReadFileBytes(PathIn("a.mp3"));
  SelectRows({0});
  Run({true, base, true, true, true, false});
  ExpectMoved(0, PathIn("a.mp3"), base + "/A/L/A [02] T.mp3", bytes, Tags("A", "T", "L", 2));
  // This folder lies outside the test's own folder, so it is removed here by hand.
  std::system(("rm -rf '" + base + "'").c_str());
}

// ---- Re-encoding ----

class ReEncodeRun : public RenameRun {
 protected:
  // The stand-in encoder in the given mode, recording its calls.
  void StandIn(const std::string &mode) {
    calls_ = filestest::MakeDir(PathIn("encoded"));
    const std::string line = "'" + filestest::DataDir() + "/stand_in_encoder.sh' " + mode + " '" +
                             calls_ + "'";
    frame->m_config->Write("LameCmd", PathToWx(line.c_str()));
  }
  std::string calls_;
};

TEST_F(ReEncodeRun, TheEncoderGetsBothPathsAsTheyAreAndItsOutputReplacesTheFile) {
  // Space, both kinds of quotes, dollar, semicolon and backslash all mean something to a shell. If
  // a path were pasted into the command without quoting, the recorded arguments would differ or
  // the call would fail.
  const std::string odd = filestest::MakeDir(PathIn("it's \"odd\" $x; \\"));
  const std::string from = odd + "/-a.mp3";
  AddTrack(from, Tags("Foo", "Bar", "", 1));
  StandIn("strip");  // the new file comes without a tag: the run writes the stored one
  SelectRows({0});
  // Neither move nor rename is set, so re-encoding is the only work and the file must come back
  // under the same name.
  Run({false, "", false, true, true, true});
  const std::string target = odd + "/-a.mp3";
  const std::vector<Call> calls = filestest::ReadCalls(calls_);
  ASSERT_EQ(calls.size(), 1u);
  // The encoder reads the file at its final name and writes to a temporary name beside it,
  // "-a.mp3" to "-a (1).tmp3". That name must be gone afterwards, since the output has taken the
  // place of the file.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{target, odd + "/-a (1).tmp3"}));
  EXPECT_FALSE(Exists(odd + "/-a (1).tmp3"));
  // The stored tag, byte for byte up to the genre, which the store does not keep.
  EXPECT_EQ(uitest::Tail128(target).substr(0, 127),
            uitest::Id3v1Bytes(Tags("Foo", "Bar", "", 1)).substr(0, 127));
  ID3DB_ITEM item;
  ASSERT_TRUE(Stored(target, &item));
  EXPECT_STREQ(item.title, "Bar");
}

// The move comes before the encoding, so a failing encoder does not undo it: x.mp3 still becomes
// "Foo - Bar.mp3" with its old bytes. What the encoder left at the temporary name stays there and
// never replaces the file.
TEST_F(ReEncodeRun, AFailedEncoderLeavesTheFileAsItWas) {
  const struct {
    const char *mode;
    const char *leftover;  // what the encoder left at the temporary name, or null
  } cases[] = {
      {"fail", "partial"},
      {"silent", nullptr},
      {"garbage", ""},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    ClearRows();
    const std::string folder = filestest::MakeDir(PathIn(std::string("f") + std::to_string(n++)));
    AddTrack(folder + "/x.mp3", Tags("Foo", "Bar", "", 1));
    const std::string bytes = uitest::ReadFileBytes(folder + "/x.mp3");
    StandIn(c.mode);
    SelectRows({0});
    auto told = std::make_shared<Seen>();
    RunTold({false, "", true, true, true, true}, told);
    EXPECT_EQ(told->message, "Some files were moved, but not everything went well.");
    const std::string target = folder + "/Foo - Bar.mp3";
    EXPECT_TRUE(told->extended.StartsWith(PathToWx(target.c_str()) + ": the encoder ")) << told->extended;
    ExpectMoved(0, folder + "/x.mp3", target, bytes, Tags("Foo", "Bar", "", 1));
    const std::string temp = folder + "/Foo - Bar (1).tmp3";
    // Null means that no temporary file may exist. An empty string means that one exists but only
    // its size of 4096 bytes is checked; other texts are compared in full.
    if (c.leftover) {
      if (*c.leftover)
        EXPECT_EQ(uitest::ReadFileBytes(temp), c.leftover);
      else
        EXPECT_EQ(uitest::ReadFileBytes(temp).size(), 4096u);
    } else {
      EXPECT_FALSE(Exists(temp));
    }
    ::system(("rm -rf '" + calls_ + "'").c_str());
  }
}

TEST_F(ReEncodeRun, ATakenTemporaryNameIsNotWrittenOver) {
  AddTrack(PathIn("x.mp3"), Tags("Foo", "Bar", "", 1));
  // This file belongs to somebody else and holds the first temporary name, so the encoder must be
  // sent to "x (2).tmp3".
  std::ofstream(PathIn("x (1).tmp3"), std::ios::binary) << "keep me";
  StandIn("copy");
  SelectRows({0});
  Run({false, "", false, true, true, true});
  const std::vector<Call> calls = filestest::ReadCalls(calls_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{PathIn("x.mp3"), PathIn("x (2).tmp3")}));
  EXPECT_EQ(uitest::ReadFileBytes(PathIn("x (1).tmp3")), "keep me");
}

// The encoder is missing but the renaming does not depend on it, so the run must still end with
// wxID_OK and the file under its new name with its old bytes.
TEST_F(ReEncodeRun, AMissingEncoderEntryIsReportedAndTheRunGoesOn) {
  frame->m_config->DeleteEntry("LameCmd");
  AddTrack(PathIn("x.mp3"), Tags("Foo", "Bar", "", 1));
  const std::string bytes = uitest::ReadFileBytes(PathIn("x.mp3"));
  SelectRows({0});
  Configure({false, "", true, true, true, true});
  auto seen = std::make_shared<Seen>();
  After after;
  wxTEST_DIALOG(Command(frame, ID_RENAME),
                ExpectRename([&](RenameDialog *d) {
                  d->m_reEncode->SetValue(true);
                  return Press(d, &after);
                }),
                ExpectMessage(wxID_OK, seen));
  EXPECT_EQ(seen->message, "config error : no LameCmd entry");
  EXPECT_EQ(seen->title, "Info");
  EXPECT_EQ(after.result, wxID_OK);
  ExpectMoved(0, PathIn("x.mp3"), PathIn("Foo - Bar.mp3"), bytes, Tags("Foo", "Bar", "", 1));
}

// Without re-encoding the encoder is never asked for: no message, whether its entry is there
// or not (a message box the test does not expect fails it).
TEST_F(ReEncodeRun, NoEncoderIsAskedForWhenReEncodingIsNot) {
  for (bool entry : {false, true}) {
    SCOPED_TRACE(entry ? "LameCmd set" : "no LameCmd");
    if (entry)
      frame->m_config->Write("LameCmd", "lame-that-is-not-there");
    else
      frame->m_config->DeleteEntry("LameCmd");
    ClearRows();
    // The second round uses another file and another artist, because "Foo - Bar.mp3" is left over
    // from the first and would force a number into the name.
    const std::string name = entry ? "y.mp3" : "x.mp3";
    AddTrack(PathIn(name), Tags(entry ? "Baz" : "Foo", "Bar", "", 1));
    const std::string bytes = uitest::ReadFileBytes(PathIn(name));
    SelectRows({0});
    Configure({false, "", true, true, true, false});
    After after;
    wxTEST_DIALOG(Command(frame, ID_RENAME), ExpectRename([&](RenameDialog *d) {
                    d->m_reEncode->SetValue(false);
                    return Press(d, &after);
                  }));
    EXPECT_EQ(after.result, wxID_OK);
    const std::string to = PathIn(entry ? "Baz - Bar.mp3" : "Foo - Bar.mp3");
    ExpectMoved(0, PathIn(name), to, bytes, Tags(entry ? "Baz" : "Foo", "Bar", "", 1));
  }
}

// The real encoder, with a real MP3 stream: the new file replaces the old one, carries the
// stored tag and its record tells the new bit rate.
TEST_F(ReEncodeRun, LameReEncodesInPlace) {
  if (::access("/usr/bin/lame", X_OK) != 0) GTEST_SKIP() << "lame is not installed";
  const std::string path = PathIn("song.mp3");
  uitest::CopyFixture("cbr-mpeg1-44k-joint.mp3", path);
  const std::string before = uitest::ReadFileBytes(path);
  AddRowFor(path);
  ID3DB_ITEM item;
  ASSERT_TRUE(Stored(path, &item));
  const int oldBitrate = item.bitrate;
  // If the fixture already had 32, the later check of the bit rate would pass without any
  // encoding.
  ASSERT_NE(oldBitrate, 32);
  // An edit not yet written: the run writes it first, then it travels into the new file.
  std::snprintf(item.title, sizeof item.title, "%s", "Stored Title");
  std::snprintf(item.artist, sizeof item.artist, "%s", "Stored Artist");
  item.synchronized = 0;
  ASSERT_TRUE(uitest::StoreItem(frame->m_db, item));
  frame->Read(0, &item);
  frame->m_config->Write("LameCmd", "lame --quiet --mp3input -b 32");
  SelectRows({0});
  Run({false, "", false, true, true, true});
  ASSERT_TRUE(Stored(path, &item));
  EXPECT_EQ(item.bitrate, 32);
  EXPECT_STREQ(item.title, "Stored Title");
  // The tag is read from the file itself as well, since the record alone could hold the edit while
  // the new file lacks it.
  IDEAL3_ID3V1 tag{};
  ASSERT_EQ(IDeal3_read_ID3v1(path.c_str(), &tag), 0);
  EXPECT_STREQ(tag.title, "Stored Title");
  EXPECT_STREQ(tag.artist, "Stored Artist");
  EXPECT_NE(uitest::ReadFileBytes(path), before);
  EXPECT_FALSE(Exists(PathIn("song (1).tmp3")));
  EXPECT_EQ(CellText(Grid(), 0, 6).substr(0, 8), "32 Kbps ");
}

}  // namespace

namespace {

// The database does not tell paths apart by letter case; a name that differs from another
// stored file's only in case counts as taken, so that file's record stays its own.
// Names differing only in letter case are different files here, and different tracks.
TEST_F(RenameRun, ANameDifferingOnlyInLetterCaseIsAnotherFile) {
  AddTrack(PathIn("song.mp3"), Tags("ABBA", "X", "", 1));
  AddTrack(PathIn("abba - x.mp3"), Tags("abba", "x", "", 7));
  SelectRows({0});
  Run({false, "", true, true, true, false});
  // The target keeps its plain name without " (1)", although "abba - x.mp3" lies in the same
  // folder.
  EXPECT_EQ(CellText(Grid(), 0, 0), PathIn("ABBA - X.mp3"));
  EXPECT_TRUE(Exists(PathIn("ABBA - X.mp3")));
  EXPECT_TRUE(Exists(PathIn("abba - x.mp3")));
  ID3DB_ITEM item;
  ASSERT_TRUE(Stored(PathIn("abba - x.mp3"), &item));
  EXPECT_STREQ(item.file, PathIn("abba - x.mp3").c_str());
  // Track 7 against track 1 tells the two records apart, so this fails if the run wrote its record
  // over that of the other file.
  EXPECT_EQ(item.track, 7);
}

// A level that cannot be made a folder is left out and logged; the file goes into the folder
// from before it.
TEST_F(RenameRun, AFolderThatCannotBeMadeIsLeftOut) {
  const std::string base = Base();
  // A plain file holds the name of the artist folder, so that folder cannot be made. The album
  // level is then made directly in the base, giving "Baz/Foo Band [03] Bar.mp3"; the name of the
  // file does not change.
  std::ofstream(base + "/Foo Band") << "a file, not a folder";
  AddTrack(PathIn("a.mp3"), Tags("Foo Band", "Bar", "Baz", 3));
  const std::string bytes = uitest::ReadFileBytes(PathIn("a.mp3"));
  SelectRows({0});
  Run({true, base, true, true, true, false});
  ExpectMoved(0, PathIn("a.mp3"), base + "/Baz/Foo Band [03] Bar.mp3", bytes,
              Tags("Foo Band", "Bar", "Baz", 3));
  ASSERT_EQ(log_->messages.size(), 1u);
  // rfind with position 0 matches only at the start of the message, so the text that follows the
  // path is left unchecked.
  EXPECT_EQ(log_->messages[0].rfind("Cannot create the folder \"" + base + "/Foo Band\"", 0), 0u)
      << log_->messages[0];
}

// A path the track record cannot hold (more than 260 bytes) is not moved to.
TEST_F(RenameRun, ATargetTooLongForTheRecordIsNotUsed) {
  // Each round adds a slash and 20 letters, 21 bytes, until the base has at least 230. The file
  // name adds a slash, "Artist - " with 9, the title with 30 and ".mp3" with 4, so even 230 grows
  // to 274, past the limit of 260.
  std::string base = Base();
  while (base.size() < 230) base = filestest::MakeDir(base + "/" + std::string(20, 'd'));
  AddTrack(PathIn("a.mp3"), Tags("Artist", "A title of thirty characters..", "", 1));
  SelectRows({0});
  auto told = std::make_shared<Seen>();
  RunTold({true, base, true, false, false, false}, told);
  EXPECT_EQ(told->message, "Cannot rename or move 1 file.");
  EXPECT_TRUE(told->extended.EndsWith("is longer than 260 bytes")) << told->extended;
  EXPECT_TRUE(Exists(PathIn("a.mp3")));
  EXPECT_TRUE(Stored(PathIn("a.mp3")));
  EXPECT_EQ(CellText(Grid(), 0, 0), PathIn("a.mp3"));
}

}  // namespace

namespace {

// Tag texts are ISO-8859-1; names on disk are UTF-8, as the rest of the system writes them.
// A folder whose name is not UTF-8 is kept byte for byte.
TEST_F(RenameRun, NamesAreWrittenInUtf8AndOddFolderBytesAreKept) {
  // The bytes ff and fe never occur in UTF-8, so a run that converted the whole path to text and
  // back would lose this folder.
  const std::string odd = filestest::MakeDir(PathIn("\xff\xfe"));
  AddTrack(odd + "/song.mp3", Tags("Beyonc\xe9", "Halo", "", 1));
  const std::string bytes = uitest::ReadFileBytes(odd + "/song.mp3");
  SelectRows({0});
  Run({false, "", true, true, true, false});
  // Only the name on disk is converted: e9 becomes the two bytes c3 a9. The record is still
  // compared with the single byte e9, as the tag holds it.
  ExpectMoved(0, odd + "/song.mp3", odd + "/Beyonc\xc3\xa9 - Halo.mp3", bytes,
              Tags("Beyonc\xe9", "Halo", "", 1));
}

}  // namespace
