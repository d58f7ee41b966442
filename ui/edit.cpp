// In-grid tag editing and writing tags into the files.
#include <string>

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
      // The row turns pink whatever the store says; a failure shows when the row stays pink
      // after a write.
      ID3DB_ITEM item{};
      EditTrack(m_db, PathFromWx(m_grid->GetCellValue(row, COL_FILE)), edit, &item);
      if (col == COL_TRACK)
        value = wxString::Format("%d", static_cast<int>(item.track));
      else
        value = TagToWx(col == COL_ARTIST ? item.artist : col == COL_TITLE ? item.title : item.album);
      PaintRow(row, RowPink());
      m_grid->SetCellValue(row, col, value);
      m_grid->ForceRefresh();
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
  CommitCellEdit();
  m_grid->BeginBatch();
  const wxColour pink = RowPink();
  for (int row = 0; row < m_grid->GetNumberRows(); ++row) {
    if (m_grid->GetCellBackgroundColour(row, COL_FILE) != pink || !m_grid->IsInSelection(row, 0))
      continue;
    if (WriteTrack(m_db, PathFromWx(m_grid->GetCellValue(row, COL_FILE))).ok()) PaintRow(row, RowWhite());
  }
  m_grid->EndBatch();
}

void AppFrame::OnSave(wxCommandEvent &) { Save(); }
