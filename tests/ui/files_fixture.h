// Shared pieces of the file-command and rename/move tests: a fixture with a window, rows made
// from real MP3 files, the toolkit's log kept in memory, and the stand-in programs' records.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "harness.h"
#include "stand_in_calls.h"
#include "text.h"

namespace filestest {

// Keeps every message the toolkit logs, so that no log window opens during a test.
class LogCapture : public wxLog {
 public:
  std::vector<std::string> messages;

 protected:
  void DoLogRecord(wxLogLevel, const wxString &text, const wxLogRecordInfo &) override {
    messages.push_back(std::string(text.utf8_str()));
  }
};

inline std::string DataDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/data";
}

using standin::Call;
using standin::ReadCalls;

// Waits until `dir` holds `count` calls (the stand-ins run on their own) and returns them.
inline std::vector<Call> WaitForCalls(const std::string &dir, size_t count) {
  uitest::PumpUntil([&] { return ReadCalls(dir).size() >= count; }, 10000);
  return ReadCalls(dir);
}

// Where a popup menu that is open shows on the screen, asked of GTK itself (the toolkit does
// not tell); (-1, -1) when that cannot be found out.
inline wxPoint PopupScreenPosition(wxMenu *menu) {
  using WidgetFn = void *(*)(void *);
  using OriginFn = int (*)(void *, int *, int *);
  auto toplevel = reinterpret_cast<WidgetFn>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_toplevel"));
  auto window = reinterpret_cast<WidgetFn>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  auto origin = reinterpret_cast<OriginFn>(::dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
  if (!menu || !toplevel || !window || !origin) return wxPoint(-1, -1);
  void *gdk = window(toplevel(menu->m_menu));
  int x = -1, y = -1;
  if (gdk) origin(gdk, &x, &y);
  return wxPoint(x, y);
}

// Makes a folder; its path.
inline std::string MakeDir(const std::string &path) {
  ::mkdir(path.c_str(), 0777);
  return path;
}

// The process's effective capabilities without the one that lets root write into any folder,
// for as long as the object lives: a read-only folder then protects its files from removal,
// as it does for every other user.
class WithoutFolderOverride {
 public:
  WithoutFolderOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFolderOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutFolderOverride(const WithoutFolderOverride &) = delete;
  WithoutFolderOverride &operator=(const WithoutFolderOverride &) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// The rename/move dialog: hands it to `act` when it is shown modally and answers with what
// `act` returns.
class ExpectRename : public wxExpectModalBase<RenameDialog, ExpectRename> {
 public:
  explicit ExpectRename(std::function<int(RenameDialog *)> act) : act_(std::move(act)) {}

 protected:
  int OnInvoked(RenameDialog *dialog) const override { return act_(dialog); }

 private:
  std::function<int(RenameDialog *)> act_;
};

// The folder chooser: records its message and the folder it starts at, then chooses `path`
// and answers with `answer`. The chooser of GTK keeps the folders in its own widget, so the
// starting folder is asked of GTK, and the choice is set where the toolkit's GetPath finds it.
class ExpectChooser : public wxExpectModalBase<wxDirDialog, ExpectChooser> {
 public:
  ExpectChooser(const wxString &path, int answer, std::shared_ptr<uitest::Seen> seen)
      : path_(path), answer_(answer), seen_(std::move(seen)) {}

 protected:
  int OnInvoked(wxDirDialog *dialog) const override {
    using FolderFn = char *(*)(void *);
    using FreeFn = void (*)(void *);
    auto folder =
        reinterpret_cast<FolderFn>(::dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_current_folder"));
    auto release = reinterpret_cast<FreeFn>(::dlsym(RTLD_DEFAULT, "g_free"));
    seen_->shown = true;
    seen_->message = dialog->GetMessage();
    if (folder && release) {
      uitest::Pump();  // GTK settles the starting folder asynchronously
      if (char *start = folder(dialog->m_widget)) {
        seen_->path = wxString::FromUTF8(start);
        release(start);
      }
    }
    if (answer_ == wxID_OK) dialog->wxDirDialogBase::SetPath(path_);
    return answer_;
  }

 private:
  wxString path_;
  int answer_;
  std::shared_ptr<uitest::Seen> seen_;
};

// Clicks a button of a dialog, as a real click does: the command starts at the button.
inline void ClickButton(wxWindow *dialog, int id) {
  wxWindow *button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

class FilesTest : public uitest::FrameTest {
 protected:
  void SetUp() override {
    uitest::FrameTest::SetUp();
    log_ = new LogCapture;
    oldLog_ = wxLog::SetActiveTarget(log_);
    ASSERT_NE(OpenFrame(), nullptr);
  }
  void TearDown() override {
    uitest::FrameTest::TearDown();
    wxLog::SetActiveTarget(oldLog_);
    delete log_;
  }

  // Writes an MP3 file with the given tag, stores its track and shows it in a new last row.
  // Returns the row.
  int AddTrack(const std::string &path, const uitest::Mp3Shape &shape) {
    uitest::WriteMp3(path, shape);
    return AddRowFor(path);
  }

  // Stores the track of an existing file (read from it) and shows it in a new last row.
  int AddRowFor(const std::string &path) {
    ID3DB_ITEM item{};
    std::snprintf(item.file, sizeof item.file, "%s", path.c_str());
    EXPECT_TRUE(id3db_synchronize(frame->m_db, ID3DB_READ | ID3DB_STORE, &item) & 0xFF) << path;
    Grid()->AppendRows(1);
    const int row = Grid()->GetNumberRows() - 1;
    frame->Read(row, &item);
    return row;
  }

  void ClearRows() { frame->DeleteGridRows(0, Grid()->GetNumberRows()); }

  // Selects exactly these rows.
  void SelectRows(std::initializer_list<int> rows) {
    Grid()->ClearSelection();
    for (int row : rows) Grid()->SelectRow(row, true);
  }

  // Sends a key press through the grid, the way the grid window hands a real one on.
  void PressKey(int code, bool ctrl = false, bool shift = false) {
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = code;
    key.m_controlDown = ctrl;
    key.m_shiftDown = shift;
    wxWindow *window = Grid()->GetGridWindow();
    key.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(key);
    uitest::Pump();
  }

  // A left double click on a cell, as the grid reports it.
  void DoubleClick(int row, bool shift = false) {
    wxKeyboardState keys;
    keys.SetShiftDown(shift);
    wxGridEvent click(Grid()->GetId(), wxEVT_GRID_CELL_LEFT_DCLICK, Grid(), row, 0, -1, -1, true,
                      keys);
    Grid()->GetEventHandler()->ProcessEvent(click);
    uitest::Pump();
  }

  bool Stored(const std::string &path, ID3DB_ITEM *item = nullptr) {
    ID3DB_ITEM local;
    return uitest::LoadItem(frame->m_db, path, item ? item : &local);
  }

  LogCapture *log_ = nullptr;
  wxLog *oldLog_ = nullptr;
};

}  // namespace filestest
