// File, "Export...": the rows shown or the selected ones, as M3U8 (absolute or relative paths),
// CSV of the columns shown or JSON lines, in the file the chooser names; a chooser cancelled
// writes nothing, and a file that exists is replaced only through the chooser's question.
#include <string>
#include <vector>

#include <wx/filedlg.h>

#include "export_dialog.h"
#include "files_fixture.h"

namespace {

using filestest::ClickButton;
using filestest::FilesTest;
using uitest::ExpectDialog;

class ExportTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    filestest::MakeDir(PathIn("M"));
    filestest::MakeDir(PathIn("lists"));
    a_ = PathIn("M/a.mp3");
    b_ = PathIn("M/b, \"two\".mp3");
    uitest::Mp3Shape shape;
    shape.artist = "Art";
    shape.title = "One";
    AddTrack(a_, shape);
    shape.artist = "";
    shape.title = "Two";
    shape.track = 2;
    AddTrack(b_, shape);
    ID3DB_ITEM item{};
    EXPECT_TRUE(Stored(a_, &item));
    length_ = std::to_string(item.length);
    char info[160];
    id3db_info_text(&item, info, sizeof info);
    info_ = info;
  }

  // Runs File, Export with the dialog's choices, the chooser answering `path` (or cancelled);
  // `style` receives the chooser's style.
  void Export(int rows, int format, bool relative, const std::string &path, bool cancel = false, long *style = nullptr) {
    wxTEST_DIALOG(frame->RunCommand("file.export"),
                  ExpectDialog<ExportDialog>([&](ExportDialog *d) -> int {
                    d->m_rows->SetSelection(rows);
                    d->m_format->SetSelection(format);
                    d->m_relative->SetValue(relative);
                    return wxID_OK;
                  }),
                  ExpectDialog<wxFileDialog>([&](wxFileDialog *d) -> int {
                    if (style) *style = d->GetWindowStyle();
                    d->SetPath(wxString::FromUTF8(path));
                    return cancel ? wxID_CANCEL : wxID_OK;
                  }));
  }

  std::string a_, b_, length_, info_;
};

TEST_F(ExportTest, TheRowsChosenReachTheFileInTheFormatChosen) {
  const std::string bCsv = "\"" + PathIn("M/b, \"\"two\"\".mp3") + "\"";
  const struct {
    const char *what;
    int rows;  // 0: shown, 1: selected (row 1)
    int format;
    bool relative;
    std::string file;
  } cases[] = {
      {"m3u8 absolute", 0, 0, false,
       "#EXTM3U\n#EXTINF:" + length_ + ",Art - One\n" + a_ + "\n#EXTINF:" + length_ + ",Two\n" + b_ + "\n"},
      {"m3u8 relative", 0, 0, true,
       "#EXTM3U\n#EXTINF:" + length_ + ",Art - One\n../M/a.mp3\n#EXTINF:" + length_ + ",Two\n../M/b, \"two\".mp3\n"},
      {"csv of the selected row", 1, 1, false,
       "File,Artist,Title,Album,Track,Length,Info\r\n" + bCsv + ",,Two,,2,0:0" + length_ + "," + info_ + "\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SelectRows({1});
    const std::string out = PathIn("lists/out");
    long style = 0;
    Export(c.rows, c.format, c.relative, out, false, &style);
    EXPECT_TRUE(style & wxFD_SAVE);
    EXPECT_TRUE(style & wxFD_OVERWRITE_PROMPT);  // the chooser asks before a file is replaced
    EXPECT_EQ(uitest::ReadFileBytes(out), c.file);
    EXPECT_EQ(uitest::Result(frame), "Exported " + std::string(c.rows ? "1 track" : "2 tracks") + " to " + out + ".");
  }
}

TEST_F(ExportTest, JsonHoldsOneLinePerTrackAndACancelledChooserLeavesTheFileAsItWas) {
  const std::string out = PathIn("lists/tracks.json");
  Export(0, 2, false, out);
  const std::string json = uitest::ReadFileBytes(out);
  const size_t first = json.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(json.substr(0, first).find("\"file\":\"" + a_ + "\""), std::string::npos) << json;
  EXPECT_NE(json.substr(first + 1).find("\"title\":\"Two\""), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');

  // Another export cancelled in the chooser leaves the file as it was.
  SelectRows({0});
  Export(1, 0, false, out, true);
  EXPECT_EQ(uitest::ReadFileBytes(out), json);
}

}  // namespace
