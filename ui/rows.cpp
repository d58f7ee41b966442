// Grid rows: filling a row from a track, row colours, sorting by a column. The rows live in
// the grid's table (grid_table.h); these are the window's ways to them.
#include "frame.h"

namespace {

// The arrows shown after a sorted column's label.
const char kUp[] = " \u25B2", kDown[] = " \u25BC";

RowShade ShadeOf(const wxColour &colour) {
  if (colour == RowPink()) return RowShade::kPink;
  if (colour == RowWhite()) return RowShade::kWhite;
  return RowShade::kPlain;
}

}  // namespace

void AppFrame::Read(int row, const ID3DB_ITEM *item) {
  if (row < 0 || row >= m_grid->GetNumberRows()) return;
  m_table->Fill(static_cast<size_t>(row), *item);
  if (!item->synchronized) PaintRow(row, RowPink());
}

void AppFrame::PaintRow(int row, const wxColour &colour) {
  if (row < 0 || row >= m_grid->GetNumberRows()) return;
  m_table->SetShade(static_cast<size_t>(row), ShadeOf(colour));
  m_pendingShown = m_table->Pending();
}

void AppFrame::DeleteGridRows(int first, int count) {
  count = std::min(count, m_grid->GetNumberRows() - first);
  if (first < 0 || count <= 0) return;
  if (first == 0 && count == m_grid->GetNumberRows())
    m_table->Replace({});
  else
    m_grid->DeleteRows(first, count);
  m_pendingShown = m_table->Pending();
}

void AppFrame::OnLeftClickLabel(wxGridEvent &event) {
  // Every label click is taken here: the grid never selects a column or row from its labels.
  const int col = event.GetCol();
  if (col < 0 || col >= COL_COUNT) return;
  const bool again = m_grid->IsSortingBy(col) && m_grid->IsSortOrderAscending();
  SortRows(col, !again);
}

void AppFrame::BubbleSort(int col) { SortRows(col, true); }

void AppFrame::SortByCommand(int col) {
  if (col < 0 || col >= COL_COUNT) return;
  SortRows(col, !(m_grid->IsSortingBy(col) && m_grid->IsSortOrderAscending()));
}

void AppFrame::SortRows(int col, bool ascending) {
  if (col < 0 || col >= COL_COUNT) return;
  CommitCellEdit();
  m_grid->BeginBatch();
  m_grid->ClearSelection();
  m_table->Sort(col, ascending);
  m_grid->SetSortingColumn(col, ascending);
  for (int c = 0; c < COL_COUNT; ++c)
    m_grid->SetColLabelValue(c, c == col ? ColumnLabel(c) + wxString::FromUTF8(ascending ? kUp : kDown) : ColumnLabel(c));
  m_grid->EndBatch();
}

void AppFrame::ShowRows(TrackRows rows, bool append) {
  m_grid->BeginBatch();
  if (append)
    m_table->InsertAt(0, std::move(rows));
  else
    m_table->Replace(std::move(rows));
  m_pendingShown = m_table->Pending();
  m_grid->UnsetSortingColumn();
  for (int col = 0; col < COL_COUNT; ++col) m_grid->SetColLabelValue(col, ColumnLabel(col));
  m_grid->EndBatch();
}
