// Tools, "Check audio..." and "Repair audio...", and the grid's "Audio" column.
//
// The check walks every MPEG frame of the selected rows' files (none selected: of every row
// shown), off the window's thread with progress and Stop (what was checked until then is kept);
// its problems are listed one per line, clean files in one line, and choosing a line selects
// its file's row in the grid. The repair shows what each file gets (and what no repair takes
// on) before it is made, as one batch of the history: Edit, "Undo last change to files" takes
// it back byte for byte.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "audio_check.h"
#include "audio_repair.h"

// ---- The "Audio" column ----

// The column reads the kept results of the database's checks (AudioCheckPathFor) once, when a
// cell first asks, and finds each row's by its file's identity: a file changed since its check
// shows as not checked. The column shows in `grid` while the database has kept results (a check
// shows it), and is hidden (0 wide) while it has none. Null db: the column stays empty.
void OpenAudioColumn(const ID3DB *db, wxGrid *grid);
// Shows the column (after a check).
void ShowAudioColumn(wxGrid *grid);
// The kept results are read again at the next ask (after a check or a repair).
void ReloadAudioColumn();
// "ok", the count of problems ("3"), "no audio" (no MPEG frame), or "" when not checked.
wxString AudioColumnText(const std::string &path);
// The column's order: not checked -1, ok 0, else the count of problems (no audio counts as 1).
long AudioColumnRank(const std::string &path);

// ---- The dialogs ----

// The question before a check: what is checked, and whether the decoder reads it too.
class AudioCheckOptionsDialog : public wxDialog {
 public:
  AudioCheckOptionsDialog(wxWindow *parent, const wxString &what);
  wxStaticText *m_what = nullptr;
  wxCheckBox *m_decode = nullptr;  // "Decode with libmpg123 too"
};

// What the check found. ShowModal returns wxID_CANCEL (Close), or ID_AUDIO_REPAIR when the user
// asked to repair the files with something to repair.
enum { ID_AUDIO_REPAIR = 120 };

class AudioCheckDialog : public wxDialog {
 public:
  // `checked` counts the results that were checked (a stop leaves the others); `choose` is
  // called with the path of the line chosen.
  AudioCheckDialog(wxWindow *parent, const std::vector<AudioCheck> &results, size_t checked, bool stopped,
                   std::function<void(const std::string &)> choose);
  wxListCtrl *List() const { return m_list; }
  wxStaticText *Summary() const { return m_summary; }
  // Chooses a line: its file's row is selected in the grid (nothing for the clean files' line).
  void Choose(long line);
  // The files with something a repair takes on, in the order of the list.
  const std::vector<std::string> &Repairable() const { return m_repairable; }
  wxButton *m_repair = nullptr;

 private:
  wxListCtrl *m_list = nullptr;
  wxStaticText *m_summary = nullptr;
  std::vector<std::string> m_paths;  // each line's file ("" for the clean files' line)
  std::vector<std::string> m_repairable;
  std::function<void(const std::string &)> m_choose;
};

// The preview of a repair: one line per fix and per problem left, OK repairs (when anything
// can be), Cancel changes nothing.
class AudioRepairDialog : public wxDialog {
 public:
  AudioRepairDialog(wxWindow *parent, const std::vector<AudioRepairPlan> &plans);
  wxListCtrl *List() const { return m_list; }

 private:
  wxListCtrl *m_list = nullptr;
};
