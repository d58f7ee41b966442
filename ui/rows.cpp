// Grid rows: filling a row from a track, row colours, sorting by a column.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bytes.h"
#include "main.h"
#include "text.h"

namespace {

// The stream summary of the Info column, and the playing time of the Length column: both empty
// for a file with no MPEG frame.
wxString InfoText(const ID3DB_ITEM &item) {
  char text[160];
  id3db_info_text(&item, text, sizeof text);
  return wxString::FromAscii(text);
}

wxString LengthText(const ID3DB_ITEM &item) {
  char text[32];
  id3db_length_text(&item, text, sizeof text);
  return wxString::FromAscii(text);
}

// The number a Track or Length cell stands for, for sorting: the track number, or the playing
// time in seconds ("4:05" is 245). An empty cell (no frame) sorts before every number.
long long CellNumber(const wxString &text, int col) {
  const std::string bytes(text.utf8_str());
  if (bytes.empty()) return -1;
  if (col == COL_TRACK) return bytes_parse_integer(bytes.data(), bytes.data() + bytes.size());
  const size_t colon = bytes.find(':');
  const long long minutes = bytes_parse_integer(bytes.data(), bytes.data() + (colon == std::string::npos ? bytes.size() : colon));
  const long long seconds =
      colon == std::string::npos ? 0 : bytes_parse_integer(bytes.data() + colon + 1, bytes.data() + bytes.size());
  return minutes * 60 + seconds;
}

// The arrows shown after a sorted column's label.
const char kUp[] = " \u25B2", kDown[] = " \u25BC";

// strcasecmp in the C locale, whatever locale the process runs in: bytes compared as unsigned
// values after lower-casing the ASCII letters.
int CompareNoCase(const std::string &a, const std::string &b) {
  return bytes_ascii_casecmp(a.data(), a.size(), b.data(), b.size());
}

// A text field of a record, which ends at its NUL or at the end of the field, whichever comes
// first.
template <size_t N>
std::string Field(const char (&field)[N]) {
  const void *end = std::memchr(field, '\0', N);
  return std::string(field, end ? static_cast<const char *>(end) - field : N);
}

// The bytes a cell stands for, as they would go back into a record.
std::string CellBytes(const wxGrid &grid, int row, int col) {
  const wxString text = grid.GetCellValue(row, col);
  return col == COL_FILE ? PathFromWx(text) : TagFromWx(text);
}

}  // namespace

void AppFrame::Read(int row, const ID3DB_ITEM *item) {
  m_grid->SetCellValue(row, COL_FILE, PathToWx(Field(item->file).c_str()));
  m_grid->SetCellValue(row, COL_ARTIST, TagToWx(Field(item->artist).c_str()));
  m_grid->SetCellValue(row, COL_TITLE, TagToWx(Field(item->title).c_str()));
  m_grid->SetCellValue(row, COL_ALBUM, TagToWx(Field(item->album).c_str()));

  m_grid->SetCellValue(row, COL_TRACK, wxString::Format("%d", static_cast<int>(item->track)));
  m_grid->SetCellAlignment(row, COL_TRACK, wxALIGN_RIGHT, wxALIGN_CENTRE);

  m_grid->SetCellValue(row, COL_LENGTH, LengthText(*item));
  m_grid->SetCellAlignment(row, COL_LENGTH, wxALIGN_RIGHT, wxALIGN_CENTRE);
  m_grid->SetReadOnly(row, COL_LENGTH);

  m_grid->SetCellValue(row, COL_INFO, InfoText(*item));
  m_grid->SetReadOnly(row, COL_INFO);

  if (!item->synchronized) PaintRow(row, RowPink());
}

void AppFrame::PaintRow(int row, const wxColour &colour) {
  const wxColour pink = RowPink();
  const bool was = m_grid->GetCellBackgroundColour(row, COL_FILE) == pink;
  for (int col = 0; col < COL_COUNT; ++col) m_grid->SetCellBackgroundColour(row, col, colour);
  m_pendingShown += (colour == pink ? 1 : 0) - (was ? 1 : 0);
}

void AppFrame::DeleteGridRows(int first, int count) {
  count = std::min(count, m_grid->GetNumberRows() - first);
  if (first < 0 || count <= 0) return;
  if (first == 0 && count == m_grid->GetNumberRows()) {
    m_pendingShown = 0;
  } else {
    const wxColour pink = RowPink();
    for (int row = first; row < first + count; ++row)
      if (m_grid->GetCellBackgroundColour(row, COL_FILE) == pink) --m_pendingShown;
  }
  m_grid->DeleteRows(first, count);
}

void AppFrame::OnLeftClickLabel(wxGridEvent &event) {
  // Every label click is taken here: the grid never selects a column or row from its labels.
  const int col = event.GetCol();
  if (col < 0 || col >= COL_COUNT) return;
  const bool again = m_grid->IsSortingBy(col) && m_grid->IsSortOrderAscending();
  SortRows(col, !again);
}

void AppFrame::BubbleSort(int col) { SortRows(col, true); }

// Rows that compare equal keep their order, in both directions; the rows are read once, sorted
// as a list of indexes, and only the rows that moved are written back.
void AppFrame::SortRows(int col, bool ascending) {
  if (col < 0 || col >= COL_COUNT) return;
  CommitCellEdit();
  m_grid->BeginBatch();
  m_grid->ClearSelection();

  const int n = m_grid->GetNumberRows();
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (col == COL_TRACK || col == COL_LENGTH) {
    std::vector<long long> keys(n);
    for (int row = 0; row < n; ++row) keys[row] = CellNumber(m_grid->GetCellValue(row, col), col);
    std::stable_sort(order.begin(), order.end(), [&keys, ascending](int a, int b) {
      return ascending ? keys[a] < keys[b] : keys[b] < keys[a];
    });
  } else {
    std::vector<std::string> keys(n);
    for (int row = 0; row < n; ++row) keys[row] = CellBytes(*m_grid, row, col);
    std::stable_sort(order.begin(), order.end(), [&keys, ascending](int a, int b) {
      return ascending ? CompareNoCase(keys[a], keys[b]) < 0 : CompareNoCase(keys[b], keys[a]) < 0;
    });
  }

  struct Cell {
    wxString text;
    wxColour colour;
  };
  std::vector<Cell> cells(static_cast<size_t>(n) * COL_COUNT);
  for (int row = 0; row < n; ++row) {
    if (order[row] == row) continue;
    const int from = order[row];
    for (int c = 0; c < COL_COUNT; ++c) {
      cells[static_cast<size_t>(from) * COL_COUNT + c] = {m_grid->GetCellValue(from, c),
                                                          m_grid->GetCellBackgroundColour(from, c)};
    }
  }
  for (int row = 0; row < n; ++row) {
    if (order[row] == row) continue;
    const Cell *source = &cells[static_cast<size_t>(order[row]) * COL_COUNT];
    for (int c = 0; c < COL_COUNT; ++c) {
      m_grid->SetCellBackgroundColour(row, c, source[c].colour);
      m_grid->SetCellValue(row, c, source[c].text);
    }
  }
  m_grid->SetSortingColumn(col, ascending);
  for (int c = 0; c < COL_COUNT; ++c)
    m_grid->SetColLabelValue(c, c == col ? ColumnLabel(c) + wxString::FromUTF8(ascending ? kUp : kDown) : ColumnLabel(c));
  m_grid->EndBatch();
}
