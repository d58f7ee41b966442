// Shared harness of the window's tests: the toolkit is started once per test program (the
// program's own main is in harness.cpp), and FrameTest gives every test a fresh folder that
// is its working directory and its HOME, so the database and the settings file of the window
// under test live there and nowhere else.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/testing.h>
#include <wx/weakref.h>

#include "id3db.h"
#include "dialogs.h"
#include "frame.h"

namespace uitest {

// The folder of the MP3 fixtures committed with the tag reader's tests.
std::string TagsDataDir();

// ---- Files ----

// A small MP3 file: `frames` MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, joint stereo,
// 417 bytes each), then an ID3v1.1 tag when `tag` is set.
struct Mp3Shape {
  std::string title, artist, album, comment;
  int year = 0;
  int track = 0;  // 0 to 255
  int genre = 0;
  bool tag = true;
  int frames = 20;
};
void WriteMp3(const std::string &path, const Mp3Shape &shape);
std::string ReadFileBytes(const std::string &path);
// The last 128 bytes of a file (empty when it is shorter).
std::string Tail128(const std::string &path);
// The ID3v1 tag block an Mp3Shape produces, for comparing with Tail128.
std::string Id3v1Bytes(const Mp3Shape &shape);
void CopyFixture(const std::string &name, const std::string &dest);

// ---- Records ----

// A made-up track, synchronised unless told otherwise.
ID3DB_ITEM MakeItem(const std::string &file, const std::string &artist = "",
                    const std::string &title = "", const std::string &album = "",
                    int track = 0, bool synchronized = true);
// Stores the track in the database (mode store); true on success.
bool StoreItem(ID3DB *db, ID3DB_ITEM item);
// Loads the stored track of a path; false when there is none.
bool LoadItem(ID3DB *db, const std::string &file, ID3DB_ITEM *item);

// ---- Events ----

// Processes pending events and idle work (pending deletions included) a few times.
void Pump();
// Pumps until `done` holds or about `ms` milliseconds went by; returns `done()`.
bool PumpUntil(const std::function<bool()> &done, int ms = 3000);
// Gives a window the keyboard: raises its frame, focuses it, and moves the pointer over it.
void FocusForKeys(wxWindow *window);

// ---- Grid ----

// A cell's text as UTF-8 (paths: as the bytes they stand for).
std::string CellText(wxGrid *grid, int row, int col);
// Column `col` of every row, top to bottom.
std::vector<std::string> Column(wxGrid *grid, int col);
bool RowHasColour(wxGrid *grid, int row, const wxColour &colour);

// ---- Commands ----

// Types the pattern into the search field, sets "Append", and clicks "Search..." (the button's
// command travels to the frame's event table like a real click); returns once the search ended.
void Search(AppFrame *frame, const wxString &pattern, bool append = false);
// Pumps events until no work uses the database (a scan or search ended).
bool WaitForStore(AppFrame *frame);
// Sends a menu command to the frame, as choosing the menu item does.
void Command(AppFrame *frame, int id);

// ---- Modal dialogs (answered through wxTEST_DIALOG and the expectations below) ----

// What an expected dialog showed, filled in when it appears.
struct Seen {
  bool shown = false;
  wxString message;  // the message of a message box or a folder chooser
  wxString extended; // the message box's further text, below its message
  wxString title;
  wxString path;     // the folder a chooser started at
  long style = 0;
};

// A message box: records what it showed and answers with `answer` (wxID_OK, wxID_YES...).
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
 public:
  explicit ExpectMessage(int answer, std::shared_ptr<Seen> seen = nullptr)
      : m_answer(answer), m_seen(std::move(seen)) {}

 protected:
  int OnInvoked(wxMessageDialog *dialog) const override;

 private:
  int m_answer;
  std::shared_ptr<Seen> m_seen;
};

// A message box answered as a user answers it, with a key stroke: while the command waits for
// the answer, a key (Shift) is pressed and released and the window's events are processed, as
// they are while a real box waits; then the box answers with `answer`.
class ExpectMessageByKey : public wxExpectModalBase<wxMessageDialog, ExpectMessageByKey> {
 public:
  explicit ExpectMessageByKey(int answer, std::shared_ptr<Seen> seen = nullptr)
      : m_answer(answer), m_seen(std::move(seen)) {}

 protected:
  int OnInvoked(wxMessageDialog *dialog) const override;

 private:
  int m_answer;
  std::shared_ptr<Seen> m_seen;
};
// The key stroke of ExpectMessageByKey, for other dialogs.
void StrokeAKey();

// A folder chooser: records where it started, chooses `path` and answers with `answer`.
class ExpectDir : public wxExpectModalBase<wxDirDialog, ExpectDir> {
 public:
  ExpectDir(const wxString &path, int answer = wxID_OK, std::shared_ptr<Seen> seen = nullptr)
      : m_path(path), m_answer(answer), m_seen(std::move(seen)) {}

 protected:
  int OnInvoked(wxDirDialog *dialog) const override;

 private:
  wxString m_path;
  int m_answer;
  std::shared_ptr<Seen> m_seen;
};

// Any dialog of type T (or derived from it): hands it to `act` when it is shown modally and
// answers with what `act` returns.
template <class T>
class ExpectDialog : public wxExpectModalBase<T, ExpectDialog<T>> {
 public:
  explicit ExpectDialog(std::function<int(T *)> act) : m_act(std::move(act)) {}

 protected:
  int OnInvoked(T *dialog) const override { return m_act(dialog); }

 private:
  std::function<int(T *)> m_act;
};

// The texts of the status bar's two fields: what the last command did, and the counts.
wxString Result(AppFrame *frame);
wxString Counts(AppFrame *frame);

// ---- The fixture ----

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the real main window over the test's folder and shows it, as the program does;
  // null (and nothing shown) when the database cannot be opened.
  AppFrame *OpenFrame();
  // Closes the window the way File, Exit does and waits until it is destroyed.
  void CloseFrame();

  // The test's folder (absolute, no trailing slash) and a path inside it.
  const std::string &Dir() const { return m_dir; }
  std::string PathIn(const std::string &name) const { return m_dir + "/" + name; }

  wxGrid *Grid() const { return frame->m_grid; }

  AppFrame *frame = nullptr;

 private:
  std::string m_dir;
  std::string m_oldCwd;
  std::string m_oldHome;
  bool m_hadHome = false;
  wxWeakRef<AppFrame> m_frameRef;
};

}  // namespace uitest
