// Tools, "Check audio..." and "Repair audio..." in the window: the problems of damaged files
// listed and their rows selected from the list, the "Audio" column from the kept results, the
// repair's preview, the repair through the history and its undo byte for byte.
#include <wx/filename.h>

#include "audio_check_dialog.h"
#include "harness.h"

namespace uitest {
namespace {

using Lines = std::vector<std::vector<std::string>>;

const char kClean[] = "cbr-mpeg1-44k-joint.mp3";
const char kJunk[] = "junk-with-false-sync-then-xing-vbr.mp3";
const char kCut[] = "xing-vbr-cut-at-40-percent.mp3";

Lines ListLines(wxListCtrl *list) {
  Lines lines;
  for (long row = 0; row < list->GetItemCount(); ++row) {
    lines.emplace_back();
    for (int col = 0; col < list->GetColumnCount(); ++col) lines.back().push_back(list->GetItemText(row, col).utf8_string());
  }
  return lines;
}

std::vector<int> SelectedRows(wxGrid *grid) {
  std::vector<int> rows;
  for (int row = 0; row < grid->GetNumberRows(); ++row)
    if (grid->IsInSelection(row, 0)) rows.push_back(row);
  return rows;
}

// Three files scanned into the database, shown in the grid in this order: a clean one, one
// with junk before its first frame, one cut short whose Xing header tells the whole length.
class AudioCheckTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(OpenFrame(), nullptr);
    music = Dir() + "/music";
    ASSERT_TRUE(wxFileName::Mkdir(music, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    for (const char *name : {kClean, kJunk, kCut}) {
      CopyFixture(name, In(name));
      original.push_back(ReadFileBytes(In(name)));
    }
    wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(music));
    ASSERT_TRUE(WaitForStore(frame));
    ASSERT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{In(kClean), In(kJunk), In(kCut)}));
  }

  std::string In(const char *name) const { return music + "/" + name; }
  std::vector<std::string> Bytes() const {
    return {ReadFileBytes(In(kClean)), ReadFileBytes(In(kJunk)), ReadFileBytes(In(kCut))};
  }

  // Runs Tools, "Check audio..." answering its question (decoding or not) and hands the list
  // of what it found to `act`, whose answer closes it.
  void Check(bool decode, const std::function<int(AudioCheckDialog *)> &act, wxString *asked = nullptr) {
    bool listed = false;
    wxTEST_DIALOG(
        {
          ASSERT_TRUE(frame->RunCommand("tools.check_audio"));
          ASSERT_TRUE(WaitForStore(frame));
          PumpUntil([&listed] { return listed; }, 10000);
        },
        ExpectDialog<AudioCheckOptionsDialog>([&](AudioCheckOptionsDialog *d) {
          if (asked) *asked = d->m_what->GetLabel();
          EXPECT_FALSE(d->m_decode->IsChecked());
          d->m_decode->SetValue(decode);
          return wxID_OK;
        }),
        ExpectDialog<AudioCheckDialog>([&](AudioCheckDialog *d) {
          listed = true;
          return act(d);
        }));
    ASSERT_TRUE(listed);
  }

  std::string music;
  std::vector<std::string> original;  // the three files' bytes as copied
};

const Lines kFound = {
    {"", "junk", "1200 bytes before the first frame (bytes 0-1200)"},
    {"", "vbr-header", "Xing header: frame count 232, the stream has 89 (bytes 13-17)"},
    {"", "vbr-header", "Xing header: byte count 20515, the stream has 8139 (bytes 13-17)"},
    {"", "truncated", "the last frame is cut short: 67 of its 78 bytes (bytes 8139-8206)"},
    {"1 file clean", "ok", ""},
};

TEST_F(AudioCheckTest, TheListTellsEachProblemAndChoosingOneSelectsItsRow) {
  // Hidden while the database's files were never checked, then shown at its first width.
  EXPECT_FALSE(Grid()->IsColShown(COL_AUDIO));
  EXPECT_EQ(Column(Grid(), COL_AUDIO), (std::vector<std::string>{"", "", ""}));
  Lines expected = kFound;
  expected[0][0] = In(kJunk);
  for (int line : {1, 2, 3}) expected[static_cast<size_t>(line)][0] = In(kCut);

  wxString asked;
  Lines lines;
  wxString summary;
  std::vector<int> chosenCut, chosenJunk, chosenClean;
  bool canRepair = false;
  Check(
      false,
      [&](AudioCheckDialog *d) {
        lines = ListLines(d->List());
        summary = d->Summary()->GetLabel();
        canRepair = d->m_repair->IsEnabled();
        d->Choose(2);
        chosenCut = SelectedRows(Grid());
        d->Choose(0);
        chosenJunk = SelectedRows(Grid());
        d->Choose(4);  // the clean files' line selects nothing else
        chosenClean = SelectedRows(Grid());
        return wxID_CANCEL;
      },
      &asked);
  EXPECT_EQ(asked, "Every MPEG frame of 3 files shown is checked.");
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(summary, "Checked: 3 files, 2 with problems.");
  EXPECT_TRUE(canRepair);
  EXPECT_EQ(chosenCut, (std::vector<int>{2}));
  EXPECT_EQ(chosenJunk, (std::vector<int>{1}));
  EXPECT_EQ(chosenClean, (std::vector<int>{1}));
  EXPECT_EQ(Grid()->GetGridCursorRow(), 1);
  EXPECT_EQ(Result(frame), "Checked: 3 files, 2 with problems.");
  EXPECT_EQ(Bytes(), original);  // a check changes no file

  // The column, from the kept results; a file changed since its check is not checked.
  EXPECT_TRUE(Grid()->IsColShown(COL_AUDIO));
  EXPECT_GE(Grid()->GetColSize(COL_AUDIO), 60);
  EXPECT_EQ(Column(Grid(), COL_AUDIO), (std::vector<std::string>{"ok", "1", "3"}));
  EXPECT_TRUE(frame->RunCommand("view.sort_audio"));
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{In(kClean), In(kJunk), In(kCut)}));
  EXPECT_TRUE(frame->RunCommand("view.sort_audio"));
  EXPECT_EQ(Column(Grid(), COL_FILE), (std::vector<std::string>{In(kCut), In(kJunk), In(kClean)}));
  EXPECT_TRUE(frame->RunCommand("view.sort_file"));
  {
    FILE *f = fopen(In(kJunk).c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fputc(0, f);
    fclose(f);
  }
  EXPECT_EQ(Column(Grid(), COL_AUDIO), (std::vector<std::string>{"ok", "", "3"}));

  // The selected rows only, decoded too: the clean file, which the decoder reads whole.
  Grid()->ClearSelection();
  Grid()->SelectRow(0);
  Check(
      true,
      [&](AudioCheckDialog *d) {
        lines = ListLines(d->List());
        canRepair = d->m_repair->IsEnabled();
        return wxID_CANCEL;
      },
      &asked);
  EXPECT_EQ(asked, "Every MPEG frame of 1 selected file is checked.");
  EXPECT_EQ(lines, (Lines{{"1 file clean", "ok", ""}}));
  EXPECT_FALSE(canRepair);
  EXPECT_EQ(Column(Grid(), COL_AUDIO), (std::vector<std::string>{"ok", "", "3"}));

  // A window opened again over the database shows the column and the results kept.
  CloseFrame();
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_TRUE(Grid()->IsColShown(COL_AUDIO));
  Search(frame, ".");
  EXPECT_TRUE(frame->RunCommand("view.sort_file"));
  EXPECT_EQ(Column(Grid(), COL_AUDIO), (std::vector<std::string>{"ok", "", "3"}));
}

TEST_F(AudioCheckTest, ARepairShownFirstIsOneChangeThatUndoGivesBackByteForByte) {
  const std::vector<std::string> infoBefore = Column(Grid(), COL_INFO);
  EXPECT_EQ(infoBefore, (std::vector<std::string>{"64 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 8 Ko",
                                                  "VBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 6 Ko",
                                                  "VBR 27 Kbps - Single channel - Mpeg 2.0 layer 3 - 8 Ko"}));
  Lines preview;
  bool repairable = false;
  bool previewed = false;
  wxTEST_DIALOG(
      {
        ASSERT_TRUE(frame->RunCommand("tools.check_audio"));
        ASSERT_TRUE(WaitForStore(frame));
        PumpUntil([&previewed] { return previewed; }, 10000);
      },
      ExpectDialog<AudioCheckOptionsDialog>([](AudioCheckOptionsDialog *) { return wxID_OK; }),
      ExpectDialog<AudioCheckDialog>([&](AudioCheckDialog *d) {
        repairable = d->Repairable() == std::vector<std::string>{In(kJunk), In(kCut)};
        return static_cast<int>(ID_AUDIO_REPAIR);
      }),
      ExpectDialog<AudioRepairDialog>([&](AudioRepairDialog *d) {
        preview = ListLines(d->List());
        previewed = true;
        return wxID_OK;
      }));
  ASSERT_TRUE(previewed);
  EXPECT_TRUE(repairable);
  EXPECT_EQ(preview, (Lines{{In(kJunk), "cut 1200 bytes before the first frame"},
                            {In(kCut), "cut the last frame, cut short (67 bytes)"},
                            {In(kCut), "Xing header: frame count 232 to 89, byte count 20515 to 8139"}}));
  EXPECT_EQ(Result(frame), "2 files repaired (batch 1): Edit, \"Undo last change to files\" takes it back.");

  // The junk is gone, the cut frame too; the clean file is as it was.
  const std::vector<std::string> repaired = Bytes();
  EXPECT_EQ(repaired[0], original[0]);
  EXPECT_EQ(repaired[1], original[1].substr(1200));
  EXPECT_EQ(repaired[2].size(), 8139u);
  // Checked again after the repair: nothing left; the rows show the stream facts the files hold.
  EXPECT_EQ(Column(Grid(), COL_AUDIO), (std::vector<std::string>{"ok", "ok", "ok"}));
  EXPECT_EQ(Column(Grid(), COL_INFO), (std::vector<std::string>{"64 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 8 Ko",
                                                                 "VBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko",
                                                                 "VBR 27 Kbps - Single channel - Mpeg 2.0 layer 3 - 7 Ko"}));

  // Edit, "Undo last change to files" gives every byte back, and the rows follow.
  auto seen = std::make_shared<Seen>();
  wxTEST_DIALOG(ASSERT_TRUE(frame->RunCommand("edit.undo_files")), ExpectMessage(wxID_YES, seen));
  EXPECT_EQ(Bytes(), original);
  EXPECT_EQ(Column(Grid(), COL_INFO), infoBefore);
  EXPECT_EQ(Column(Grid(), COL_AUDIO), (std::vector<std::string>{"ok", "", ""}));  // changed since their check
}

TEST_F(AudioCheckTest, TheToolsRepairPreviewsTheSelectedFilesAndCancelChangesNothing) {
  const struct {
    std::vector<int> rows;
    bool previewed;
    const char *result;
  } cases[] = {
      {{0}, false, "Nothing to repair in 1 file."},
      {{1}, true, "Nothing repaired."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.result);
    Grid()->ClearSelection();
    for (int row : c.rows) Grid()->SelectRow(row, true);
    Lines preview;
    bool okEnabled = false;
    bool shown = false;
    if (c.previewed) {
      wxTEST_DIALOG(
          {
            ASSERT_TRUE(frame->RunCommand("tools.repair_audio"));
            ASSERT_TRUE(WaitForStore(frame));
            PumpUntil([&shown] { return shown; }, 10000);
          },
          ExpectDialog<AudioRepairDialog>([&](AudioRepairDialog *d) {
            preview = ListLines(d->List());
            okEnabled = d->FindWindow(wxID_OK)->IsEnabled();
            shown = true;
            return wxID_CANCEL;
          }));
      EXPECT_EQ(preview, (Lines{{In(kJunk), "cut 1200 bytes before the first frame"}}));
      EXPECT_TRUE(okEnabled);
    } else {
      ASSERT_TRUE(frame->RunCommand("tools.repair_audio"));
      ASSERT_TRUE(WaitForStore(frame));
      PumpUntil([this, &c] { return Result(frame) == c.result; }, 10000);
    }
    EXPECT_EQ(Result(frame), c.result);
    EXPECT_EQ(Bytes(), original);
  }
  // Nothing went into the history.
  ASSERT_TRUE(frame->RunCommand("edit.undo_files"));
  EXPECT_EQ(Result(frame), "No change to files to undo.");
}

}  // namespace
}  // namespace uitest
