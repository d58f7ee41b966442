// File commands on the selected rows (remove, delete, play, enqueue), and the keys and mouse
// clicks that reach them.
#include <chrono>
#include <string>
#include <vector>

#include "main.h"
#include "text.h"
#include "tracks.h"

namespace {

bool RowSelected(wxGrid *grid, int row) { return grid->IsInSelection(row, 0); }

void InfoBox(wxWindow *owner, const char *text) {
  wxMessageBox(text, "Info", wxOK | wxICON_INFORMATION, owner);
}

// Reads a player command from the configuration and splits it into words. Shows `missing` and
// returns false when the entry does not exist; logs and returns false when it cannot be used.
bool PlayerCommand(wxWindow *owner, wxConfigBase *config, const char *key, const char *missing,
                   std::vector<std::string> &words) {
  wxString line;
  if (!config || !config->Read(key, &line)) {
    InfoBox(owner, missing);
    return false;
  }
  const Status status = CommandWords(PathFromWx(line), &words);
  if (!status.ok()) wxLogError("The %s entry %s.", key, status.text);
  return status.ok();
}

// The paths of the selected rows, first to last.
std::vector<std::string> SelectedPaths(wxGrid *grid) {
  std::vector<std::string> paths;
  for (int row = 0; row < grid->GetNumberRows(); ++row)
    if (RowSelected(grid, row)) paths.push_back(PathFromWx(grid->GetCellValue(row, COL_FILE)));
  return paths;
}

// A player that cannot be started is said in the log, as the toolkit's launching said it.
void LogStart(const Status &status) {
  if (!status.ok()) wxLogError("%s", status.text);
}

}  // namespace

void AppFrame::OnRemove(wxCommandEvent &) { Remove(); }
void AppFrame::OnDelete(wxCommandEvent &) { Delete(); }
void AppFrame::OnRename(wxCommandEvent &) { Rename(); }
void AppFrame::OnMenuPlay(wxCommandEvent &) { Play(); }
void AppFrame::OnMenuEnqueue(wxCommandEvent &) { Enqueue(); }

void AppFrame::OnKey(wxKeyEvent &event) {
  const int code = event.GetKeyCode();
  if (code == WXK_DELETE) {
    Remove();
  } else if (event.ControlDown()) {
    switch (code) {
      case 'A': m_grid->SelectAll(); break;
      case 'P': Play(); break;
      case 'E': Enqueue(); break;
      case 'W': Save(); break;
      case 'M': Rename(); break;
      case 'D': Delete(); break;
      // Handled here, the key goes no further: the File menu's accelerator would run it again.
      case 'T': Fill(); return;
      default: break;
    }
  }
  event.Skip();
}

void AppFrame::OnLeftDClick(wxGridEvent &event) {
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

void AppFrame::OnPopup(wxGridEvent &event) {
  PopupMenu(m_popup, event.GetPosition() + wxPoint(50, 50));
  event.Skip();
}

void AppFrame::Remove() {
  CommitCellEdit();
  m_grid->BeginBatch();
  for (int row = 0; row < m_grid->GetNumberRows();) {
    if (RowSelected(m_grid, row))
      m_grid->DeleteRows(row);
    else
      ++row;
  }
  m_grid->EndBatch();
}

void AppFrame::Delete() {
  if (wxMessageBox("Definitively delete these files ?", "Confirm suppression", wxYES_NO, nullptr) !=
      wxYES)
    return;
  CommitCellEdit();
  for (int row = 0; row < m_grid->GetNumberRows();) {
    if (!RowSelected(m_grid, row)) {
      ++row;
      continue;
    }
    if (!DeleteTrackFile(m_db, PathFromWx(m_grid->GetCellValue(row, COL_FILE))).file.ok()) {
      ++row;
      continue;
    }
    m_grid->DeleteRows(row);
  }
}

void AppFrame::Play() {
  std::vector<std::string> play, enqueue;
  if (!PlayerCommand(this, m_config, "PlayCmd", "config error : no PlayCmd entry", play)) return;
  if (!PlayerCommand(this, m_config, "EnqueueCmd", "config error : no EnqueueCmd entry", enqueue))
    return;
  LogStart(PlayFiles(play, enqueue, SelectedPaths(m_grid), std::chrono::seconds(1)));
}

void AppFrame::Enqueue() {
  std::vector<std::string> enqueue;
  if (!PlayerCommand(this, m_config, "EnqueueCmd", "config error : no EnqueueCmd entry", enqueue))
    return;
  LogStart(EnqueueFiles(enqueue, SelectedPaths(m_grid)));
}
