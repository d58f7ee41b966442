// File commands on the selected rows (remove, delete, play, enqueue), and the keys and mouse
// clicks that reach them.
#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include "feedback.h"
#include "frame.h"
#include "retag_dialog.h"
#include "tag_panel.h"
#include "text.h"
#include "tracks.h"

namespace {

bool RowSelected(wxGrid *grid, int row) { return grid->IsInSelection(row, 0); }

void InfoBox(wxWindow *owner, const char *text) {
  wxMessageBox(text, _("Info"), wxOK | wxICON_INFORMATION, owner);
}

// Reads a player command from the settings file, as the tool reads it (the window's own
// settings written there first), and splits it into words. Shows `missing` and returns false
// when the entry does not exist; logs and returns false when it cannot be used.
bool PlayerCommand(wxWindow *owner, wxConfigBase *config, const char *key, const char *missing,
                   std::vector<std::string> &words) {
  if (config) config->Flush();
  const Status status = ConfiguredCommand(key, &words);
  if (status.code == StatusCode::kNotFound) {
    InfoBox(owner, missing);
    return false;
  }
  if (!status.ok()) wxLogError(_("The %s entry %s."), key, status.text);
  return status.ok();
}

// A row's path, from the row model behind the grid.
std::string PathOfRow(wxGrid *grid, int row) {
  auto *table = dynamic_cast<TrackTable *>(grid->GetTable());
  return table && row >= 0 && static_cast<size_t>(row) < table->Size() ? std::string(table->Path(static_cast<size_t>(row)))
                                                                        : std::string();
}

// The paths of the selected rows, first to last.
std::vector<std::string> SelectedPaths(wxGrid *grid) {
  std::vector<std::string> paths;
  for (int row = 0; row < grid->GetNumberRows(); ++row)
    if (RowSelected(grid, row)) paths.push_back(PathOfRow(grid, row));
  return paths;
}

}  // namespace

bool AppFrame::KeyCommand(const wxKeyEvent &event) {
  const int code = event.GetKeyCode();
  // Keys that a text field (the search field, a cell editor) uses for its text stay its own.
  const bool inText = dynamic_cast<wxTextEntry *>(wxWindow::FindFocus()) != nullptr &&
                      event.GetEventType() == wxEVT_CHAR_HOOK;
  // Tab leads out of the grid (to the tag panel, or the search field when no row is selected;
  // Shift-Tab to the search field), as from any other control;
  // the grid selects whole rows, so moving from cell to cell has no use. An open cell editor
  // keeps its own Tab.
  if (code == WXK_TAB && !event.ControlDown() && !event.AltDown() && !m_grid->IsCellEditControlShown()) {
    wxWindow *focus = wxWindow::FindFocus();
    if (!focus || (focus != m_grid && !m_grid->IsDescendant(focus))) return false;
    wxWindow *next = event.ShiftDown() ? nullptr : m_tagPanel->Field(TagField::Title);
    if (!next || !next->IsEnabled()) next = m_searchInput;
    next->SetFocus();
    return true;
  }
  // The Menu key opens the right-click menu, as Shift+F10 (its key in the table) does.
  if (code == WXK_MENU && !event.HasAnyModifiers() && !inText) {
    ShowPopup();
    return true;
  }
  // Ctrl+L leads to the search field too, whatever key Find has.
  if ((code == 'L' || code == 'l') && event.GetModifiers() == wxMOD_CONTROL) {
    FocusSearch();
    return true;
  }
  const CommandRow *row = m_keys.CommandOfKey(event);
  if (!row || !row->run) return false;
  // A key without Ctrl or Alt that is no function key types text in a text field.
  const bool plain = !event.ControlDown() && !event.AltDown() && !(code >= WXK_F1 && code <= WXK_F24);
  if (inText && (row->textKeepsKey || plain)) return false;
  row->run(*this);
  return true;
}

// A key that runs a command goes no further: neither the grid nor the window sees it again (it
// reaches the window once through the grid, and a key left to go on would come back to it
// through each window it bubbles up through).
void AppFrame::OnKey(wxKeyEvent &event) {
  if (!KeyCommand(event)) event.Skip();
}

void AppFrame::OnCharHook(wxKeyEvent &event) {
  if (!KeyCommand(event)) event.Skip();
}

void AppFrame::OnLeftDClick(wxGridEvent &event) {
  m_doubleClicked = true;
  m_slowClickTimer.Stop();
  m_grid->SetGridCursor(event.GetRow(), event.GetCol());
  m_grid->SelectRow(event.GetRow(), false);
  if (m_grid->GetGridCursorRow() >= 0) {
    if (event.ShiftDown())
      Enqueue();
    else
      Play();
  }
}

void AppFrame::OnRightDClick(wxGridEvent &) {}

// A right click on a row that is not selected selects it alone first, so that the menu's
// commands act on the row under the pointer; on a selected row the selection stays.
void AppFrame::OnPopup(wxGridEvent &event) {
  const int row = event.GetRow();
  if (row >= 0 && row < m_grid->GetNumberRows() && !m_grid->IsInSelection(row, 0)) {
    CommitCellEdit();
    m_grid->SetGridCursor(row, std::max(event.GetCol(), 0));
    m_grid->SelectRow(row, false);
  }
  // The event's position is in the grid's own coordinates: the menu opens at the pointer.
  PopupMenu(m_popup, ScreenToClient(m_grid->ClientToScreen(event.GetPosition())));
  event.Skip();
}

void AppFrame::Remove() {
  CommitCellEdit();
  m_grid->BeginBatch();
  long removed = 0;
  for (int row = 0; row < m_grid->GetNumberRows();) {
    if (RowSelected(m_grid, row)) {
      DeleteGridRows(row, 1);
      ++removed;
    } else {
      ++row;
    }
  }
  m_grid->EndBatch();
  UpdateCounts();
  SetResult(removed ? "Removed " + Counted(removed, "row", "rows") + " from the grid; the tracks stay in the database."
                    : wxString("No row is selected: nothing removed."));
}

void AppFrame::Delete() {
  if (!StoreFree()) return;
  CommitCellEdit();
  const std::vector<std::string> paths = SelectedPaths(m_grid);
  std::vector<wxString> names;
  for (const std::string &path : paths) names.push_back(PathToWx(path.c_str()));
  // Files go to the Trash unless the settings ask to delete them for good.
  const bool permanent = DeletePermanentlySetting();
  wxMessageDialog ask(this, permanent ? "Definitively delete these files ?" : "Move these files to the Trash ?",
                      "Confirm suppression", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  ask.SetExtendedMessage(paths.empty() ? wxString("No row is selected: no file would be deleted.")
                                       : Counted(static_cast<long>(paths.size()), "file:", "files:") + "\n" +
                                             Listed(names, 5));
  if (ask.ShowModal() != wxID_YES) {
    SetResult(_("Nothing deleted."));
    return;
  }
  // Deleted tracks cannot be given their edits back.
  m_history.Clear();
  // One batch of the history of changes to files for the whole run.
  std::vector<wxString> failures;
  std::set<std::string> gone;
  const std::vector<TrackOutcome> outcomes = DeleteTrackFiles(m_db, paths, permanent);
  for (const TrackOutcome &outcome : outcomes) {
    if (!outcome.status.ok()) {
      failures.push_back(PathProblem(outcome.path, outcome.status.text));
      continue;
    }
    gone.insert(outcome.path);
    // The file went; a track the database could not drop is said (a file without a track is
    // no failure).
    if (!outcome.record.ok() && outcome.record.code != StatusCode::kNotFound)
      failures.push_back(PathProblem(outcome.path, "the file was deleted, but " + outcome.record.text));
  }
  const long deleted = static_cast<long>(gone.size());
  // The rows of the files gone go; the folder panel, the tag panel and the counts follow.
  Notify(ChangesOfDelete(outcomes));
  if (failures.empty()) {
    SetResult(_("Deleted ") + Counted(deleted, "file.", "files."));
    return;
  }
  const long kept = static_cast<long>(paths.size()) - deleted;
  SetResult(_("Deleted ") + wxString::FromUTF8(GroupDigits(deleted).c_str()) + " of " +
            Counted(static_cast<long>(paths.size()), "file", "files") + ".");
  TellProblems(this, kept ? "Cannot delete " + Counted(kept, "file.", "files.")
                          : wxString("The files were deleted, but the database could not follow."),
               failures);
}

void AppFrame::Play() {
  std::vector<std::string> play, enqueue;
  if (!PlayerCommand(this, m_config, "PlayCmd", "config error : no PlayCmd entry", play)) return;
  if (!PlayerCommand(this, m_config, "EnqueueCmd", "config error : no EnqueueCmd entry", enqueue))
    return;
  HandToPlayer(PlaySteps(play, enqueue, SelectedPaths(m_grid), std::chrono::seconds(1)));
}

void AppFrame::Enqueue() {
  std::vector<std::string> enqueue;
  if (!PlayerCommand(this, m_config, "EnqueueCmd", "config error : no EnqueueCmd entry", enqueue))
    return;
  HandToPlayer(EnqueueSteps(enqueue, SelectedPaths(m_grid)));
}

// ---- The player calls, off the window's thread ----

// The calls waiting to be made, in the order they were asked for; a Play or Enqueue asked while
// calls are being made goes after them.
struct AppFrame::PlayerQueue {
  std::mutex lock;
  std::deque<PlayerStep> steps;
  long asked = 0;   // calls asked for since the queue was last empty
  long made = 0;    // of which made
  Status failure;   // the first call that failed
  bool stopped = false;
};

void AppFrame::HandToPlayer(std::vector<PlayerStep> steps) {
  if (steps.empty()) {
    SetResult(_("No row is selected: nothing handed to the player."));
    return;
  }
  if (!m_playerQueue) m_playerQueue = std::make_shared<PlayerQueue>();
  std::shared_ptr<PlayerQueue> queue = m_playerQueue;
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->asked += static_cast<long>(steps.size());
    for (PlayerStep &step : steps) queue->steps.push_back(std::move(step));
  }
  RunPlayerQueue();
}

void AppFrame::RunPlayerQueue() {
  if (m_playerWork.Running()) return;  // the calls running take the new ones along
  std::shared_ptr<PlayerQueue> queue = m_playerQueue;
  const auto work = [queue](Worker &worker) {
    for (;;) {
      PlayerStep step;
      {
        std::lock_guard<std::mutex> guard(queue->lock);
        if (queue->steps.empty()) return;
        step = std::move(queue->steps.front());
        queue->steps.pop_front();
      }
      const PlayerRun run = RunPlayerSteps({step}, [&worker] { return worker.StopAsked(); }, nullptr);
      long made;
      {
        std::lock_guard<std::mutex> guard(queue->lock);
        made = queue->made += static_cast<long>(run.done);
        if (!run.status.ok() && queue->failure.ok()) queue->failure = run.status;
        if (run.stopped) {
          queue->stopped = true;
          queue->steps.clear();
        }
      }
      worker.Report(made, "");
      if (run.stopped) return;
    }
  };
  const auto done = [this, queue] {
    CloseProgress(&m_playerWork);
    long asked, made;
    Status failure;
    bool stopped, more;
    {
      std::lock_guard<std::mutex> guard(queue->lock);
      asked = queue->asked;
      made = queue->made;
      failure = queue->failure;
      stopped = queue->stopped;
      more = !queue->steps.empty();
      if (!more) {
        queue->asked = queue->made = 0;
        queue->failure = Status::Ok();
        queue->stopped = false;
      }
    }
    if (more) {  // asked for after the work had taken its last call
      RunPlayerQueue();
      return;
    }
    wxString line = stopped ? "Stopped: " + wxString::FromUTF8(GroupDigits(made).c_str()) + " of " +
                                  Counted(asked, "file", "files") + " handed to the player."
                            : "Handed " + Counted(made, "file", "files") + " to the player.";
    if (!failure.ok()) {
      line += " " + PathToWx(failure.text.c_str());
      wxLogError("%s", PathToWx(failure.text.c_str()));
    }
    SetResult(line);
  };
  const auto progress = [this, queue] {
    long asked;
    {
      std::lock_guard<std::mutex> guard(queue->lock);
      asked = queue->asked;
    }
    const wxString line = wxString::FromUTF8(GroupDigits(m_playerWork.Count()).c_str()) + " of " +
                          Counted(asked, "file", "files") + " handed to the player";
    SetResult(line + "...");
    if (m_progress && m_progress->Owner() == &m_playerWork) m_progress->ShowProgress(line, " ");
  };
  m_playerWork.Start(work, done, progress);
  OpenProgress(_("Handing files to the player..."), &m_playerWork, false);
}
