// In-grid tag editing and writing tags into the files.
#include <cstdlib>
#include <cstring>
#include <string>

#include "main.h"
#include "text.h"

namespace {

constexpr size_t kTagLength = ID3DB_TEXT_SIZE - 1;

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

// The track number as atoi reads it (leading blanks, optional sign, digits up to the first
// other character; 0 without digits), kept in 16 bits with sign as the record holds it.
int16_t TrackNumber(const std::string &text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long long>(value)));
}

// Copies a path into a record's key field; false when it cannot be held whole.
bool SetFile(ID3DB_ITEM *item, const std::string &path) {
  if (path.size() >= sizeof item->file) return false;
  std::memcpy(item->file, path.c_str(), path.size() + 1);
  return true;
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
      ID3DB_ITEM item{};
      const bool loaded = SetFile(&item, PathFromWx(m_grid->GetCellValue(row, COL_FILE))) &&
                          (id3db_synchronize(m_db, ID3DB_LOAD, &item) & 0xFF);
      if (col == COL_TRACK) {
        item.track = TrackNumber(TagFromWx(value));
        value = wxString::Format("%d", static_cast<int>(item.track));
      } else {
        std::string bytes = TagFromWx(value).substr(0, kTagLength);
        char *field = col == COL_ARTIST ? item.artist : col == COL_TITLE ? item.title : item.album;
        std::memcpy(field, bytes.c_str(), bytes.size() + 1);
        value = TagToWx(bytes.c_str());
      }
      item.synchronized = 0;
      PaintRow(row, RowPink());
      // A record that was not loaded is never stored: it would overwrite the track with blanks.
      if (loaded) id3db_synchronize(m_db, ID3DB_STORE, &item);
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
    ID3DB_ITEM item{};
    if (!SetFile(&item, PathFromWx(m_grid->GetCellValue(row, COL_FILE)))) continue;
    if (id3db_synchronize(m_db, ID3DB_LOAD | ID3DB_WRITE | ID3DB_STORE, &item) & 0xFF)
      PaintRow(row, RowWhite());
  }
  m_grid->EndBatch();
}

void AppFrame::OnSave(wxCommandEvent &) { Save(); }
