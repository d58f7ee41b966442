// File commands on the selected rows (remove, delete, play, enqueue), and the keys and mouse
// clicks that reach them.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "launch.h"
#include "main.h"
#include "text.h"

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
  std::string error;
  if (!SplitCommandLine(PathFromWx(line), words, error)) {
    wxLogError("The %s entry cannot be used: %s.", key, error);
    return false;
  }
  if (words.empty()) {
    wxLogError("The %s entry names no program.", key);
    return false;
  }
  return true;
}

// Starts the player command for one file, the path as an argument of its own.
void StartFor(std::vector<std::string> words, const wxString &path) {
  words.push_back(PathFromWx(path));
  StartCommand(words);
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
    const std::string path = PathFromWx(m_grid->GetCellValue(row, 0));
    if (::unlink(path.c_str()) != 0) {
      ++row;
      continue;
    }
    ID3DB_ITEM item{};
    if (path.size() < sizeof item.file) {
      std::memcpy(item.file, path.c_str(), path.size() + 1);
      id3db_synchronize(m_db, ID3DB_REMOVE, &item);
    }
    m_grid->DeleteRows(row);
  }
}

void AppFrame::Play() {
  std::vector<std::string> play, enqueue;
  if (!PlayerCommand(this, m_config, "PlayCmd", "config error : no PlayCmd entry", play)) return;
  if (!PlayerCommand(this, m_config, "EnqueueCmd", "config error : no EnqueueCmd entry", enqueue))
    return;
  bool first = true;
  for (int row = 0; row < m_grid->GetNumberRows(); ++row) {
    if (!RowSelected(m_grid, row)) continue;
    if (first) {
      StartFor(play, m_grid->GetCellValue(row, 0));
      // The player is up before anything is enqueued. A plain sleep would end early when a
      // started command exits (its signal interrupts it); this one sleeps the whole second.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      first = false;
    } else {
      StartFor(enqueue, m_grid->GetCellValue(row, 0));
    }
  }
}

void AppFrame::Enqueue() {
  std::vector<std::string> enqueue;
  if (!PlayerCommand(this, m_config, "EnqueueCmd", "config error : no EnqueueCmd entry", enqueue))
    return;
  for (int row = 0; row < m_grid->GetNumberRows(); ++row)
    if (RowSelected(m_grid, row)) StartFor(enqueue, m_grid->GetCellValue(row, 0));
}
