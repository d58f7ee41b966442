// In-grid tag editing and writing tags into the files.
#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include "feedback.h"
#include "main.h"
#include "tracks.h"
#include "text.h"

namespace {

// White space as the C locale's isspace knows it.
bool IsSpace(wxUniChar c) {
  const wxUint32 v = c.GetValue();
  return v == ' ' || (v >= '\t' && v <= '\r');
}

wxString TrimRight(const wxString &text) {
  size_t end = text.length();
  while (end > 0 && IsSpace(text[end - 1])) --end;
  return text.substr(0, end);
}

wxString Trim(const wxString &text) {
  const wxString right = TrimRight(text);
  size_t begin = 0;
  while (begin < right.length() && IsSpace(right[begin])) ++begin;
  return right.substr(begin);
}

}  // namespace

void AppFrame::CommitCellEdit() {
  // Disabling the editor makes the grid announce it (OnHideEdit takes the text into the
  // record) and then save its text into the current cell, which is still the edited one.
  if (m_grid->IsCellEditControlEnabled()) m_grid->DisableCellEditControl();
}

void AppFrame::OnShowEdit(wxGridEvent &event) {
  // While a scan or search has the database, no edit can be stored: no editor opens.
  if (StoreBusy()) {
    event.Veto();
    StoreFree();
    return;
  }
  m_editValue = m_grid->GetCellValue(event.GetRow(), event.GetCol());
  event.Skip();
}

// The grid announces a closing editor before it saves the editor's text when the editor is
// disabled, and after saving it when the edit is accepted with Enter; saving it here first
// makes both orders the same. The text left in the editor is the cell's final text, so that
// the grid's own save afterwards writes nothing else into the cell.
void AppFrame::OnHideEdit(wxGridEvent &event) {
  event.Skip();
  const int row = event.GetRow();
  const int col = event.GetCol();
  if (row < 0 || row >= m_grid->GetNumberRows() || col < 0 || col >= COL_COUNT) return;
  m_grid->SaveEditControlValue();

  wxString value = Trim(m_grid->GetCellValue(row, col));
  m_editValue = TrimRight(m_editValue);
  if (value != m_editValue) {
    if (col == COL_FILE) {
      m_grid->SetCellValue(row, col, m_editValue);
    } else {
      TrackEdit edit;
      const std::string bytes = TagFromWx(value);
      if (col == COL_TRACK) edit.track = TrackNumberOf(bytes);
      else if (col == COL_ARTIST) edit.artist = bytes;
      else if (col == COL_TITLE) edit.title = bytes;
      else edit.album = bytes;
      // The row turns pink whatever the store says; the status bar says whether the edit was
      // stored, and a failure also shows when the row stays pink after a write.
      ID3DB_ITEM item{}, before{};
      const Status stored = EditTrack(m_db, PathFromWx(m_grid->GetCellValue(row, COL_FILE)), edit, &item, &before);
      if (stored.ok()) {
        m_history.Record(before);
        SetResult("Edit stored; not yet written into the file (Ctrl-W writes it, Ctrl-Z takes it back).");
      } else {
        SetResult("Edit not stored: " + PathToWx(stored.text.c_str()) + ".");
      }
      if (col == COL_TRACK)
        value = wxString::Format("%d", static_cast<int>(item.track));
      else
        value = TagToWx(col == COL_ARTIST ? item.artist : col == COL_TITLE ? item.title : item.album);
      PaintRow(row, RowPink());
      m_grid->SetCellValue(row, col, value);
      m_grid->ForceRefresh();
      UpdateCounts();
    }
  }

  if (m_grid->IsCellEditControlEnabled()) {
    wxGridCellEditor *editor = m_grid->GetCellEditor(row, col);
    if (auto *entry = dynamic_cast<wxTextEntry *>(editor->GetControl()))
      entry->ChangeValue(m_grid->GetCellValue(row, col));
    editor->DecRef();
  }
}

void AppFrame::Save() {
  if (!StoreFree()) return;
  CommitCellEdit();
  const wxColour pink = RowPink();
  std::vector<int> rows;
  for (int row = 0; row < m_grid->GetNumberRows(); ++row)
    if (m_grid->GetCellBackgroundColour(row, COL_FILE) == pink && m_grid->IsInSelection(row, 0)) rows.push_back(row);
  if (rows.empty()) {
    SetResult("No selected row holds edits to write.");
    return;
  }
  WriteRows(rows);
}

bool AppFrame::WriteRows(const std::vector<int> &rows) {
  // What was written into the files cannot be taken back.
  m_history.Clear();
  std::vector<wxString> failures;
  // One batch of the history of changes to files for the whole run.
  std::vector<std::string> paths;
  for (int row : rows) paths.push_back(PathFromWx(m_grid->GetCellValue(row, COL_FILE)));
  const std::vector<TrackOutcome> outcomes = WriteTracks(m_db, paths);
  m_grid->BeginBatch();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Status &failed = !outcomes[i].status.ok() ? outcomes[i].status : outcomes[i].record;
    if (failed.ok())
      PaintRow(rows[i], RowWhite());
    else
      failures.push_back(PathProblem(paths[i], failed.text));
  }
  m_grid->EndBatch();
  UpdateCounts();
  const long done = static_cast<long>(rows.size() - failures.size());
  if (failures.empty()) {
    SetResult("Wrote the tags of " + Counted(done, "file.", "files."));
    return true;
  }
  SetResult("Wrote the tags of " + wxString::FromUTF8(GroupDigits(done).c_str()) + " of " +
            Counted(static_cast<long>(rows.size()), "file", "files") + "; the others stay pink.");
  TellProblems(this, "Cannot write the tags of " + Counted(static_cast<long>(failures.size()), "file.", "files."),
               failures);
  return false;
}

void AppFrame::OnSave(wxCommandEvent &) { Save(); }

bool AppFrame::SettleEdits() {
  CommitCellEdit();
  const wxColour pink = RowPink();
  std::vector<int> rows;
  for (int row = 0; row < m_grid->GetNumberRows(); ++row)
    if (m_grid->GetCellBackgroundColour(row, COL_FILE) == pink) rows.push_back(row);
  if (rows.empty()) return true;
  wxMessageDialog ask(this,
                      "The edits of " + Counted(static_cast<long>(rows.size()), "track", "tracks") +
                          " shown are not yet written into their files.",
                      "Edits not written", wxYES_NO | wxCANCEL | wxICON_QUESTION);
  ask.SetExtendedMessage(
      "Write them into the files now, or keep them pending in the database: they come back pink in "
      "later searches, until they are written.");
  ask.SetYesNoCancelLabels("&Write", "&Keep pending", "Cancel");
  switch (ask.ShowModal()) {
    case wxID_YES:
      return WriteRows(rows);
    case wxID_NO:
      return true;
    default:
      return false;
  }
}

void AppFrame::OnUndo(wxCommandEvent &) { Undo(); }

void AppFrame::Undo() {
  if (!StoreFree()) return;
  CommitCellEdit();
  if (m_history.Empty()) {
    SetResult("Nothing to undo: no edit not yet written was made since the last write, move, deletion or scan.");
    return;
  }
  ID3DB_ITEM track{};
  const Status undone = m_history.Undo(m_db, &track);
  if (!undone.ok()) {
    SetResult("Cannot undo the edit: " + PathToWx(undone.text.c_str()) + ".");
    return;
  }
  // Every row that shows the track shows it as now stored.
  const wxString path = PathToWx(track.file);
  m_grid->BeginBatch();
  for (int row = 0; row < m_grid->GetNumberRows(); ++row) {
    if (m_grid->GetCellValue(row, COL_FILE) != path) continue;
    Read(row, &track);
    if (track.synchronized) PaintRow(row, m_grid->GetDefaultCellBackgroundColour());
  }
  m_grid->EndBatch();
  UpdateCounts();
  SetResult("Edit taken back: " + path + (m_history.Empty() ? wxString() : " (" + Counted(static_cast<long>(m_history.Size()), "more edit", "more edits") + " can be taken back)"));
}
