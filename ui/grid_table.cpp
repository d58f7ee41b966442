// The rows behind the grid.
#include "grid_table.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "audio_check_dialog.h"
#include "bytes.h"
#include "frame.h"
#include "text.h"

static_assert(COL_COUNT == 8, "one shared attribute per column and row colour");
static_assert(COL_FILE == 0 && COL_ARTIST == 1 && COL_TITLE == 2 && COL_ALBUM == 3 && COL_TRACK == 4,
              "the five text columns come first, in the order of TrackRow::texts");

namespace {

constexpr int kTextColumns = 5;

// A record's text field, which ends at its zero or at the end of the field.
template <size_t N>
std::string_view Field(const char (&field)[N]) {
  const void *end = std::memchr(field, '\0', N);
  return std::string_view(field, end ? static_cast<const char *>(end) - field : N);
}

// The track record a row's stream facts stand for, for the database's Length and Info texts.
ID3DB_ITEM StreamOf(const TrackRow &row) {
  ID3DB_ITEM item{};
  item.length = row.length;
  item.size = row.size;
  item.header = row.header;
  item.bitrate = row.bitrate;
  item.vbr = row.vbr;
  return item;
}

std::string InfoText(const TrackRow &row) {
  const ID3DB_ITEM item = StreamOf(row);
  char text[160];
  id3db_info_text(&item, text, sizeof text);
  return text;
}

std::string LengthText(const TrackRow &row) {
  const ID3DB_ITEM item = StreamOf(row);
  char text[32];
  id3db_length_text(&item, text, sizeof text);
  return text;
}

}  // namespace

// ---- TrackRow ----

TrackRow TrackRow::From(const ID3DB_ITEM &track, int charset) {
  if (charset != ID3DB_CHARSET_ISO_8859_1) {
    // Another set than ISO-8859-1 is read through its conversion; the texts of ISO-8859-1 are
    // written by hand below (this runs for every row of a whole collection).
    TrackRow row = From(track, ID3DB_CHARSET_ISO_8859_1);
    const std::string number(row.Text(COL_TRACK));
    row.texts = std::string(Field(track.file)) + '\0' + TagTextToUtf8(charset, track.artist) + '\0' +
                TagTextToUtf8(charset, track.title) + '\0' + TagTextToUtf8(charset, track.album) + '\0' + number;
    return row;
  }
  TrackRow row;
  const std::string_view file = Field(track.file), artist = Field(track.artist), title = Field(track.title),
                         album = Field(track.album);
  // The track number, written by hand: this runs for every row of a whole collection.
  char number[8];
  char *end = number + sizeof number, *digit = end;
  const int value = track.track;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *--digit = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--digit = '-';
  // Exactly the room the texts take: a byte beyond ASCII takes two in UTF-8.
  size_t size = file.size() + artist.size() + title.size() + album.size() + static_cast<size_t>(end - digit) + kTextColumns;
  for (std::string_view text : {artist, title, album})
    for (unsigned char c : text) size += c >> 7;
  row.texts.resize(size);
  char *out = &row.texts[0];
  std::memcpy(out, file.data(), file.size());
  out += file.size();
  *out++ = '\0';
  for (std::string_view text : {artist, title, album}) {
    for (unsigned char c : text) {
      if (c < 0x80) {
        *out++ = static_cast<char>(c);
      } else {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    *out++ = '\0';
  }
  std::memcpy(out, digit, static_cast<size_t>(end - digit));
  out += end - digit;
  *out = '\0';
  row.length = track.length;
  row.size = track.size;
  row.header = track.header;
  row.bitrate = track.bitrate;
  row.vbr = track.vbr;
  row.shade = track.synchronized ? RowShade::kPlain : RowShade::kPink;
  return row;
}

std::string_view TrackRow::Text(int col) const {
  size_t begin = 0;
  for (int i = 0; i < col; ++i) {
    const size_t end = texts.find('\0', begin);
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
  const size_t end = texts.find('\0', begin);
  if (begin >= texts.size()) return {};
  return std::string_view(texts).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// ---- TrackTable ----

wxColour TrackTable::ShadeColour(RowShade shade) {
  switch (shade) {
    case RowShade::kPink: return RowPink();
    case RowShade::kWhite: return RowWhite();
    default: return wxNullColour;
  }
}

TrackTable::TrackTable() {
  for (int col = 0; col < COL_COUNT; ++col) m_labels.push_back(ColumnLabel(col));
  for (int shade = 0; shade < 3; ++shade) {
    for (int col = 0; col < COL_COUNT; ++col) {
      auto *attr = new wxGridCellAttr;
      const wxColour colour = ShadeColour(static_cast<RowShade>(shade));
      if (colour.IsOk()) attr->SetBackgroundColour(colour);
      if (col == COL_TRACK || col == COL_LENGTH) attr->SetAlignment(wxALIGN_RIGHT, wxALIGN_CENTRE);
      if (col == COL_LENGTH || col == COL_INFO || col == COL_AUDIO) attr->SetReadOnly();
      m_attrs[shade][col] = attr;
    }
  }
}

TrackTable::~TrackTable() {
  for (auto &shade : m_attrs)
    for (wxGridCellAttr *attr : shade) attr->DecRef();
}

int TrackTable::GetNumberCols() { return COL_COUNT; }

wxString TrackTable::GetValue(int row, int col) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return wxString();
  const TrackRow &track = m_rows[static_cast<size_t>(row)];
  if (col == COL_FILE) return PathToWx(std::string(track.Path()).c_str());
  if (col > COL_FILE && col < kTextColumns) {
    const std::string_view text = track.Text(col);
    return wxString::FromUTF8(text.data(), text.size());
  }
  if (col == COL_LENGTH) return wxString::FromAscii(LengthText(track).c_str());
  if (col == COL_INFO) return wxString::FromAscii(InfoText(track).c_str());
  if (col == COL_AUDIO) return AudioColumnText(std::string(track.Path()));
  return wxString();
}

// Length and Info are made from the stream facts: setting either to an empty text drops the
// facts (a file that could not be read); any other text for them changes nothing.
void TrackTable::SetValue(int row, int col, const wxString &value) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || col < 0 || col >= COL_COUNT) return;
  TrackRow &track = m_rows[static_cast<size_t>(row)];
  if (col >= kTextColumns) {
    if (value.empty()) {
      track.header = track.length = track.size = 0;
      track.bitrate = 0;
      track.vbr = 0;
    }
    return;
  }
  // A zero byte ends a text here: one typed into a cell becomes '?', as a tag would keep it.
  std::string text;
  if (col == COL_FILE) {
    text = PathFromWx(value);
  } else {
    const wxScopedCharBuffer utf8 = value.utf8_str();
    text.assign(utf8.data(), utf8.length());
  }
  std::replace(text.begin(), text.end(), '\0', '?');
  std::string texts;
  texts.reserve(track.texts.size() + text.size());
  for (int c = 0; c < kTextColumns; ++c) {
    if (c == col)
      texts += text;
    else
      texts += track.Text(c);
    texts.push_back('\0');
  }
  track.texts = std::move(texts);
}

bool TrackTable::IsEmptyCell(int row, int col) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return true;
  const TrackRow &track = m_rows[static_cast<size_t>(row)];
  if (col < kTextColumns) return track.Text(col).empty();
  return track.header == 0;
}

void TrackTable::Notify(int message, int pos, int count) {
  if (wxGrid *grid = GetView()) {
    wxGridTableMessage note(this, message, pos, count);
    grid->ProcessTableMessage(note);
  }
}

bool TrackTable::InsertRows(size_t pos, size_t count) {
  InsertAt(pos, std::vector<TrackRow>(count));
  return true;
}

bool TrackTable::AppendRows(size_t count) {
  InsertAt(m_rows.size(), std::vector<TrackRow>(count));
  return true;
}

bool TrackTable::DeleteRows(size_t pos, size_t count) {
  if (pos >= m_rows.size()) return false;
  count = std::min(count, m_rows.size() - pos);
  for (size_t row = pos; row < pos + count; ++row)
    if (m_rows[row].shade == RowShade::kPink) --m_pending;
  m_rows.erase(m_rows.begin() + static_cast<long>(pos), m_rows.begin() + static_cast<long>(pos + count));
  if (m_rows.empty()) std::vector<TrackRow>().swap(m_rows);  // the memory of a whole collection goes too
  if (GetAttrProvider()) GetAttrProvider()->UpdateAttrRows(pos, -static_cast<int>(count));
  Notify(wxGRIDTABLE_NOTIFY_ROWS_DELETED, static_cast<int>(pos), static_cast<int>(count));
  Changed();
  return true;
}

void TrackTable::Clear() { Replace({}); }

wxString TrackTable::GetColLabelValue(int col) {
  return col >= 0 && col < COL_COUNT ? m_labels[static_cast<size_t>(col)] : wxString();
}

void TrackTable::SetColLabelValue(int col, const wxString &label) {
  if (col >= 0 && col < COL_COUNT) m_labels[static_cast<size_t>(col)] = label;
}

wxGridCellAttr *TrackTable::GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) {
  // Asked for the attribute of one kind (the grid then changes it), only what was set there.
  wxGridCellAttr *set = GetAttrProvider() ? wxGridTableBase::GetAttr(row, col, kind) : nullptr;
  if (kind != wxGridCellAttr::Any) return set;
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || col < 0 || col >= COL_COUNT) return set;
  wxGridCellAttr *shared = m_attrs[static_cast<int>(m_rows[static_cast<size_t>(row)].shade)][col];
  if (!set) {
    shared->IncRef();
    return shared;
  }
  // What was set on the grid wins; the row's colour and the column's alignment fill the rest.
  wxGridCellAttr *merged = set->Clone();
  set->DecRef();
  merged->MergeWith(shared);
  return merged;
}

void TrackTable::Fill(size_t row, const ID3DB_ITEM &track) {
  if (row >= m_rows.size()) return;
  const RowShade shade = m_rows[row].shade;
  m_rows[row] = TrackRow::From(track, m_charset);
  m_rows[row].shade = shade;
  Changed();
}

void TrackTable::FillRows(const std::vector<RowUpdate> &updates) {
  for (const RowUpdate &u : updates) {
    if (u.row >= m_rows.size()) continue;
    m_pending += (u.shade == RowShade::kPink ? 1 : 0) - (m_rows[u.row].shade == RowShade::kPink ? 1 : 0);
    m_rows[u.row] = TrackRow::From(*u.track, m_charset);
    m_rows[u.row].shade = u.shade;
  }
  if (!updates.empty()) Changed();
}

void TrackTable::SetShade(size_t row, RowShade shade) {
  if (row >= m_rows.size()) return;
  m_pending += (shade == RowShade::kPink ? 1 : 0) - (m_rows[row].shade == RowShade::kPink ? 1 : 0);
  m_rows[row].shade = shade;
  Changed();
}

void TrackTable::Replace(std::vector<TrackRow> rows) {
  const size_t old = m_rows.size();
  if (old > 0) {
    std::vector<TrackRow>().swap(m_rows);
    m_pending = 0;
    if (GetAttrProvider()) GetAttrProvider()->UpdateAttrRows(0, -static_cast<int>(old));
    Notify(wxGRIDTABLE_NOTIFY_ROWS_DELETED, 0, static_cast<int>(old));
  }
  InsertAt(0, std::move(rows));
}

void TrackTable::InsertAt(size_t pos, std::vector<TrackRow> rows) {
  pos = std::min(pos, m_rows.size());
  if (rows.empty()) {
    Changed();
    return;
  }
  for (const TrackRow &row : rows)
    if (row.shade == RowShade::kPink) ++m_pending;
  const size_t count = rows.size();
  if (m_rows.empty()) {
    m_rows = std::move(rows);
  } else {
    m_rows.insert(m_rows.begin() + static_cast<long>(pos), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
  }
  if (GetAttrProvider()) GetAttrProvider()->UpdateAttrRows(pos, static_cast<int>(count));
  if (pos == m_rows.size() - count)
    Notify(wxGRIDTABLE_NOTIFY_ROWS_APPENDED, static_cast<int>(count), 0);
  else
    Notify(wxGRIDTABLE_NOTIFY_ROWS_INSERTED, static_cast<int>(pos), static_cast<int>(count));
  Changed();
}

void TrackTable::Sort(int col, bool ascending) {
  if (col < 0 || col >= COL_COUNT || m_rows.size() < 2) {
    Changed();
    return;
  }
  const size_t n = m_rows.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  if (col == COL_TRACK || col == COL_LENGTH || col == COL_AUDIO) {
    std::vector<long long> keys(n);
    for (size_t row = 0; row < n; ++row) {
      if (col == COL_TRACK) {
        const std::string_view text = m_rows[row].Text(COL_TRACK);
        keys[row] = text.empty() ? -1 : bytes_parse_integer(text.data(), text.data() + text.size());
      } else if (col == COL_AUDIO) {
        keys[row] = AudioColumnRank(std::string(m_rows[row].Path()));
      } else {
        keys[row] = m_rows[row].header == 0 ? -1 : static_cast<long long>(m_rows[row].length);
      }
    }
    std::stable_sort(order.begin(), order.end(), [&keys, ascending](size_t a, size_t b) {
      return ascending ? keys[a] < keys[b] : keys[b] < keys[a];
    });
  } else {
    // The tag texts are UTF-8, whose byte order is that of their characters; paths are their own bytes; Info is ASCII. Each text's first sixteen
    // bytes, lower-cased, make two numbers that order most pairs without reading the texts,
    // which lie all over the memory of a whole collection.
    std::vector<std::string_view> texts(n);
    std::vector<char> infos;  // the Info texts, each in a slot of its own
    if (col == COL_INFO) {
      constexpr size_t kSlot = 80;
      infos.resize(n * kSlot);
      ID3DB_ITEM item{};
      for (size_t row = 0; row < n; ++row) {
        const TrackRow &track = m_rows[row];
        item.length = track.length;
        item.size = track.size;
        item.header = track.header;
        item.bitrate = track.bitrate;
        item.vbr = track.vbr;
        char *slot = &infos[row * kSlot];
        const int length = id3db_info_text(&item, slot, kSlot);
        texts[row] = std::string_view(slot, std::min(static_cast<size_t>(std::max(length, 0)), kSlot - 1));
      }
    } else {
      for (size_t row = 0; row < n; ++row) texts[row] = m_rows[row].Text(col);
    }
    struct Key {
      uint64_t first, second;
      size_t row;
    };
    std::vector<Key> keys(n);
    for (size_t row = 0; row < n; ++row) {
      uint64_t prefix[2] = {0, 0};
      const std::string_view text = texts[row];
      for (size_t i = 0; i < 16; ++i)
        prefix[i / 8] = prefix[i / 8] << 8 |
                        (i < text.size() ? static_cast<uint64_t>(bytes_ascii_lower(static_cast<unsigned char>(text[i]))) : 0);
      keys[row] = {prefix[0], prefix[1], row};
    }
    const auto less = [&texts](const Key &a, const Key &b) {
      if (a.first != b.first) return a.first < b.first;
      if (a.second != b.second) return a.second < b.second;
      const std::string_view x = texts[a.row], y = texts[b.row];
      return bytes_ascii_casecmp(x.data(), x.size(), y.data(), y.size()) < 0;
    };
    std::stable_sort(keys.begin(), keys.end(),
                     [&less, ascending](const Key &a, const Key &b) { return ascending ? less(a, b) : less(b, a); });
    for (size_t row = 0; row < n; ++row) order[row] = keys[row].row;
  }
  std::vector<TrackRow> sorted;
  sorted.reserve(n);
  for (size_t from : order) sorted.push_back(std::move(m_rows[from]));
  m_rows = std::move(sorted);
  // Attributes set on single rows or cells do not follow the rows: none are set by the window.
  Changed();
}

void TrackTable::Changed() {
  if (auto *grid = dynamic_cast<TrackGrid *>(GetView())) {
    grid->ForgetAttributes();
    if (!grid->GetBatchCount()) grid->ForceRefresh();
  }
}

// ---- TrackCellRenderer ----

void TrackCellRenderer::Draw(wxGrid &grid, wxGridCellAttr &attr, wxDC &dc, const wxRect &rect, int row, int col,
                             bool isSelected) {
  if (!isSelected || !attr.HasBackgroundColour() || attr.GetBackgroundColour() != RowPink()) {
    wxGridCellStringRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    return;
  }
  wxGridCellAttr *selected = attr.Clone();
  selected->SetBackgroundColour(RowPinkSelected());
  selected->SetTextColour(grid.GetSelectionForeground());
  wxGridCellStringRenderer::Draw(grid, *selected, dc, rect, row, col, false);
  selected->DecRef();
}
