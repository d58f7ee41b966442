// The window tests' main and shared fixture (see harness.h).
#include "harness.h"
#include "trash_aside.h"  // the Trash and settings of the tests, never the user's

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "text.h"
#include "wut.h"

namespace uitest {

std::string TagsDataDir() { return TUNEVOX_TAGS_DATA_DIR; }

// ---- Files ----

namespace {

// The field takes exactly `width` bytes whatever the text's length: "abc" in 30 becomes 3 letters
// and 27 zero bytes, and a text of 30 bytes or more fills the field without a terminator.
void PutText(std::string *out, const std::string &text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  *out += field;
}

}  // namespace

// The layout is ID3v1.1: 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128 bytes. Tail128 relies on that
// total, so a field that changes width must be balanced by another.
std::string Id3v1Bytes(const Mp3Shape &shape) {
  std::string tag = "TAG";
  PutText(&tag, shape.title, 30);
  PutText(&tag, shape.artist, 30);
  PutText(&tag, shape.album, 30);
  char year[8];
  std::snprintf(year, sizeof year, "%04d", shape.year % 10000);
  // Year 0 stands for no year and leaves four zero bytes, not the text "0000". Larger numbers keep
  // their last four digits, so 12024 is written as "2024".
  tag += shape.year ? std::string(year, 4) : std::string(4, '\0');
  PutText(&tag, shape.comment, 28);
  // This zero at offset 125 is what marks the next byte as a track number; without it a reader
  // would take both bytes as the end of a 30-byte comment.
  tag += '\0';
  tag += static_cast<char>(shape.track & 0xFF);
  tag += static_cast<char>(shape.genre & 0xFF);
  return tag;
}

void WriteMp3(const std::string &path, const Mp3Shape &shape) {
  std::string bytes;
  for (int i = 0; i < shape.frames; ++i) {
    // 144 * 128000 / 44100 is 417.96, cut to 417 for a frame without padding. The length must
    // follow the bitrate and frequency set below, or the next header would not stand where a
    // parser looks for it.
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';  // MPEG-1, layer III, no CRC
    frame[2] = '\x90';  // 128 kbit/s, 44.1 kHz, no padding
    frame[3] = '\x40';  // joint stereo
    bytes += frame;
  }
  // The tag goes last because ID3v1 is found by its distance from the end of the file.
  if (shape.tag) bytes += Id3v1Bytes(shape);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file too short to hold a tag gives an empty string, as does one that cannot be opened.
std::string Tail128(const std::string &path) {
  const std::string bytes = ReadFileBytes(path);
  return bytes.size() < 128 ? std::string() : bytes.substr(bytes.size() - 128);
}

void CopyFixture(const std::string &name, const std::string &dest) {
  std::error_code error;
  std::filesystem::copy_file(TagsDataDir() + "/" + name, dest,
                             std::filesystem::copy_options::overwrite_existing, error);
  // A failed assertion leaves only this function; the calling test runs on unless it checks for a
  // fatal failure itself.
  ASSERT_FALSE(error) << "cannot copy fixture " << name << ": " << error.message();
}

// ---- Records ----

ID3DB_ITEM MakeItem(const std::string &file, const std::string &artist, const std::string &title,
                    const std::string &album, int track, bool synchronized) {
  // Zeroing first leaves every field not set below at zero. The snprintf calls cut a text that is
  // too long to its field and still terminate it.
  ID3DB_ITEM item{};
  std::snprintf(item.file, sizeof item.file, "%s", file.c_str());
  std::snprintf(item.artist, sizeof item.artist, "%s", artist.c_str());
  std::snprintf(item.title, sizeof item.title, "%s", title.c_str());
  std::snprintf(item.album, sizeof item.album, "%s", album.c_str());
  item.track = static_cast<int16_t>(track);
  item.synchronized = synchronized ? 255 : 0;
  item.length = 245;
  item.bitrate = 128;
  // The same four header bytes that WriteMp3 puts before each frame, in line with the bitrate of
  // 128 above.
  item.header = 0xFFFB9040u;
  item.size = 5 * 1024 * 1024;
  return item;
}

// The record is taken by value, so anything the call writes into it stays out of the caller's
// copy. Only the low byte of the result tells success.
bool StoreItem(ID3DB *db, ID3DB_ITEM item) {
  return (id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF) != 0;
}

// The file name is the only thing handed in: the caller's earlier contents of the record are
// wiped, even when the load then fails.
bool LoadItem(ID3DB *db, const std::string &file, ID3DB_ITEM *item) {
  *item = ID3DB_ITEM{};
  std::snprintf(item->file, sizeof item->file, "%s", file.c_str());
  return (id3db_synchronize(db, ID3DB_LOAD, item) & 0xFF) != 0;
}

// ---- Events ----

void Pump() {
  // Handling one event can queue another or leave work for idle time, so a single round may not be
  // enough. The fixed count also ends when a handler keeps asking for more idle time.
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxTheApp->ProcessIdle();
  }
}

// Only the sleeps count towards `ms`, so 1000 means at most 100 rounds and the real wait is longer
// by the time spent pumping. The last check catches a condition met in the final round.
bool PumpUntil(const std::function<bool()> &done, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    Pump();
    wxMilliSleep(10);
  }
  return done();
}

void FocusForKeys(wxWindow *window) {
  wxWindow *top = wxGetTopLevelParent(window);
  top->Raise();
  window->SetFocus();
  Pump();
  const wxRect rect = window->GetScreenRect();
  wxUIActionSimulator sim;
  sim.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
  // A compound control (the grid) reports itself as focused for its inner window.
  PumpUntil([window] {
    wxWindow *focus = wxWindow::FindFocus();
    // This asks whether `window` lies inside the focused control, not the reverse. Top-level
    // windows are left out because a frame contains all its controls and would match before the
    // focus had arrived.
    return focus == window || (focus && !focus->IsTopLevel() && focus->IsDescendant(window));
  }, 1000);
  Pump();
}

// ---- Grid ----

std::string CellText(wxGrid *grid, int row, int col) {
  const wxString text = grid->GetCellValue(row, col);
  return col == COL_FILE ? PathFromWx(text) : std::string(text.utf8_str());
}

std::vector<std::string> Column(wxGrid *grid, int col) {
  std::vector<std::string> texts;
  for (int row = 0; row < grid->GetNumberRows(); ++row) texts.push_back(CellText(grid, row, col));
  return texts;
}

bool RowHasColour(wxGrid *grid, int row, const wxColour &colour) {
  for (int col = 0; col < COL_COUNT; ++col)
    if (grid->GetCellBackgroundColour(row, col) != colour) return false;
  return true;
}

// ---- Commands ----

void Search(AppFrame *frame, const wxString &pattern, bool append) {
  // ChangeValue sets the text without sending a text event, so only the click below starts
  // anything.
  frame->m_searchInput->ChangeValue(pattern);
  frame->m_append->SetValue(append);
  wxWindow *button = frame->FindWindow(ID_SEARCH_BUTTON);
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, ID_SEARCH_BUTTON);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(WaitForStore(frame)) << "the search did not end";
}

wxString Result(AppFrame *frame) { return frame->GetStatusBar()->GetStatusText(0); }
wxString Counts(AppFrame *frame) { return frame->GetStatusBar()->GetStatusText(1); }

bool WaitForStore(AppFrame *frame) {
  const bool ended = PumpUntil([frame] { return !frame->StoreBusy(); }, 30000);
  Pump();  // the progress dialog goes at the next idle time
  return ended;
}

// The handler has run when this returns, but work it started in the store may still be going on;
// WaitForStore waits for that.
void Command(AppFrame *frame, int id) {
  wxCommandEvent command(wxEVT_MENU, id);
  command.SetEventObject(frame);
  frame->GetEventHandler()->ProcessEvent(command);
}

// ---- Modal dialogs ----

namespace {
// Notes what a message box showed, when the test asked to know.
void Note(Seen *seen, const wxMessageDialog *dialog) {
  if (!seen) return;
  seen->shown = true;
  seen->message = dialog->GetMessage();
  seen->extended = dialog->GetExtendedMessage();
  seen->title = dialog->GetTitle();
  seen->style = dialog->GetMessageDialogStyle();
}
}  // namespace

int ExpectMessage::OnInvoked(wxMessageDialog *dialog) const {
  Note(m_seen.get(), dialog);
  return m_answer;
}

// Shift alone types no character. The key travels through the display server, so the loop gives it
// at least 50 ms to come back as an event.
void StrokeAKey() {
  wxUIActionSimulator sim;
  sim.KeyDown(WXK_SHIFT);
  sim.KeyUp(WXK_SHIFT);
  for (int i = 0; i < 10; ++i) {
    Pump();
    wxMilliSleep(5);
  }
}

int ExpectMessageByKey::OnInvoked(wxMessageDialog *dialog) const {
  Note(m_seen.get(), dialog);
  StrokeAKey();
  return m_answer;
}

// The GTK chooser keeps its starting folder in the native widget only, and its GetPath gives
// the folder the user accepted; the toolkit's headers reach neither, so the starting folder is
// read from GTK (already loaded in the process) and the chosen one is put where GetPath reads
// it.
int ExpectDir::OnInvoked(wxDirDialog *dialog) const {
  if (m_seen) {
    m_seen->shown = true;
    m_seen->message = dialog->GetMessage();
    m_seen->style = dialog->GetWindowStyle();
    using GetFolder = char *(*)(void *);
    using Free = void (*)(void *);
    static const auto getFolder =
        reinterpret_cast<GetFolder>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_current_folder"));
    static const auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
    // GTK sets the folder once its loop has turned.
    char *folder = nullptr;
    // The wait stops at the first non-null answer, so there is just one string to release. If
    // either function is missing, the path comes from GetPath instead.
    if (getFolder && release)
      PumpUntil([&] { return (folder = getFolder(dialog->m_widget)) != nullptr; }, 2000);
    m_seen->path = folder ? PathToWx(folder) : dialog->GetPath();
    if (folder) release(folder);
  }
  // The qualified call skips GTK's own override and sets the base class's stored path.
  dialog->wxDirDialogBase::SetPath(m_path);
  return m_answer;
}

// ---- The fixture ----

void FrameTest::SetUp() {
  char pattern[] = "/tmp/tunevox-ui-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  m_dir = pattern;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  m_oldCwd = cwd;
  if (const char *home = getenv("HOME")) {
    m_hadHome = true;
    m_oldHome = home;
  }
  setenv("HOME", m_dir.c_str(), 1);
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  wut_set_working_directory(m_dir.c_str());
}

// The window closes while its folder still exists, and the process leaves the folder before it is
// removed.
void FrameTest::TearDown() {
  CloseFrame();
  wut_set_working_directory(nullptr);
  if (!m_oldCwd.empty()) {
    EXPECT_EQ(chdir(m_oldCwd.c_str()), 0);
  }
  if (m_hadHome)
    setenv("HOME", m_oldHome.c_str(), 1);
  else
    unsetenv("HOME");
  if (!m_dir.empty()) {
    std::error_code error;
    // A test may have made the folder read-only, which would keep its files from being deleted.
    std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_dir, error);
  }
}

AppFrame *FrameTest::OpenFrame() {
  auto *made = new AppFrame("tuneVox", wxPoint(50, 50), wxSize(450, 340));
  if (!made->m_db) {
    made->Close(true);
    Pump();
    return nullptr;
  }
  made->Show(true);
  frame = made;
  m_frameRef = made;
  PumpUntil([made] { return made->IsShownOnScreen(); }, 2000);
  Pump();
  return made;
}

void FrameTest::CloseFrame() {
  if (!frame) return;
  // The reference turns null once the window is destroyed, while `frame` keeps its old value, so a
  // window that a test has already closed is not touched again.
  if (m_frameRef) {
    m_frameRef->Close(true);
    PumpUntil([this] { return !m_frameRef; }, 3000);
  }
  EXPECT_FALSE(m_frameRef) << "the main window was not destroyed";
  frame = nullptr;
}

}  // namespace uitest

namespace {

// Toolkit assertions fail the running test instead of opening a dialog.
void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg) {
  ADD_FAILURE_AT(file.utf8_str(), line)
      << "wxWidgets assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " "
      << msg.utf8_str();
}

// A modal dialog that no wxTEST_DIALOG expects fails the running test and is answered with
// Cancel at once, instead of waiting for a click that never comes.
class UnexpectedDialogs : public wxModalDialogHook {
 protected:
  // Any value but wxID_NONE keeps the dialog from showing and becomes the result of ShowModal.
  int Enter(wxDialog *dialog) override {
    wxString text = dialog->GetTitle();
    if (auto *box = dynamic_cast<wxMessageDialog *>(dialog)) text += ": " + box->GetMessage();
    ADD_FAILURE() << "unexpected dialog: " << text.utf8_str();
    return wxID_CANCEL;
  }
  void Exit(wxDialog *) override {}
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests ends here, before the toolkit starts, and so needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  // The application object is the program's own, but its OnInit is left to the tests.
  wxApp::SetInstance(new MainApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "cannot start the toolkit (is there a display?)\n");
    return 1;
  }
  wxSetAssertHandler(FailOnAssert);
  UnexpectedDialogs unexpected;
  // The hook registered last is asked first, so the expectations a test sets up later come before
  // this one.
  unexpected.Register();
  // Tests close their main window again and again; the application must not take the last one
  // closing as its signal to exit.
  wxTheApp->SetExitOnFrameDelete(false);
  const int result = RUN_ALL_TESTS();
  unexpected.Unregister();
  wxEntryCleanup();
  return result;
}
