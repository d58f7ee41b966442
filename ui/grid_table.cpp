// The rows behind the grid.
#include "grid_table.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "audio_check_dialog.h"
#include "bytes.h"
#include "ids.h"
#include "text.h"

static_assert(COL_COUNT == 8, "one shared attribute per column and row colour");
static_assert(COL_FILE == 0 && COL_ARTIST == 1 && COL_TITLE == 2 && COL_ALBUM == 3 && COL_TRACK == 4,
              "the five text columns come first, in the order of TrackRow::texts");

namespace {

constexpr int kTextColumns = 5;

// A record's text field, which ends at its zero or at the end of the field.
template <size_t N>
std::string_view Field(const char (&field)[N]) {
  // A field filled to its last byte has no zero, so memchr returns null and the view takes all N
  // bytes. The view points into the record and must not outlive it.
  const void *end = std::memchr(field, '\0', N);
  return std::string_view(field, end ? static_cast<const char *>(end) - field : N);
}

// The track record a row's stream facts stand for, for the database's Length and Info texts.
ID3DB_ITEM StreamOf(const TrackRow &row) {
  // The braces zero the whole record, so the text fields are empty and only the five stream facts
  // carry values.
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

// ---- TrackTexts ----

bool TrackTexts::Reserve(size_t bytes, char **out, uint32_t *at) {
  if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < bytes) {
    if (m_blocks.size() >= kBlocksMost || bytes > kBlockMost) return false;
    // Blocks grow from 16 KiB to 1 MiB: a few rows take little, many rows few blocks.
    const size_t last = m_blocks.empty() ? 0 : m_blocks.back().capacity();
    std::vector<char> block;
    block.reserve(std::max(bytes, std::min(kBlockMost, std::max<size_t>(16384, last * 2))));
    m_blocks.push_back(std::move(block));
  }
  std::vector<char> &block = m_blocks.back();
  *at = static_cast<uint32_t>((m_blocks.size() - 1) << kOffsetBits | block.size());
  // Within the reserved room: the block's bytes never move.
  block.resize(block.size() + bytes);
  *out = block.data() + block.size() - bytes;
  m_bytes += bytes;
  return true;
}

uint32_t TrackTexts::Take(TrackTexts &&other) {
  const uint32_t shift = static_cast<uint32_t>(m_blocks.size() << kOffsetBits);
  for (std::vector<char> &block : other.m_blocks) m_blocks.push_back(std::move(block));
  m_bytes += other.m_bytes;
  other.Clear();
  return shift;
}

// ---- TrackRows ----

namespace {

// memcpy that takes an empty text, whose bytes may be a null pointer, as nothing to copy.
void CopyBytes(char *out, const char *from, size_t n) {
  if (n) std::memcpy(out, from, n);
}

// Latin-1 `text` written as UTF-8 at `out`; returns the end. Texts of plain ASCII, the most,
// are copied whole.
char *Latin1ToUtf8(std::string_view text, char *out) {
  unsigned char high = 0;
  for (unsigned char c : text) high |= c;
  if (!(high & 0x80)) {
    CopyBytes(out, text.data(), text.size());
    return out + text.size();
  }
  for (unsigned char c : text) {
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void SetStream(TrackRow *row, const ID3DB_ITEM &track) {
  row->length = track.length;
  row->size = track.size;
  row->header = track.header;
  row->bitrate = track.bitrate;
  row->vbr = track.vbr;
}

}  // namespace

bool TrackRows::Add(const ID3DB_ITEM &track, int charset) {
  TrackRow row;
  SetStream(&row, track);
  row.shade = track.synchronized ? RowShade::kPlain : RowShade::kPink;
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
  const std::string_view file = Field(track.file), track_text(digit, static_cast<size_t>(end - digit));
  if (charset != ID3DB_CHARSET_ISO_8859_1) {
    // Another set than ISO-8859-1 is read through its conversion.
    const std::string artist = TagTextToUtf8(charset, track.artist), title = TagTextToUtf8(charset, track.title),
                      album = TagTextToUtf8(charset, track.album);
    const std::string_view texts[TrackRow::kTextColumns] = {file, artist, title, album, track_text};
    if (!Put(&row, texts)) return false;
    rows.push_back(row);
    return true;
  }
  const std::string_view fields[3] = {Field(track.artist), Field(track.title), Field(track.album)};
  // At most the room the texts take: a byte beyond ASCII takes two in UTF-8.
  size_t most = file.size() + track_text.size();
  for (std::string_view text : fields) most += 2 * text.size();
  char *out = nullptr;
  if (!texts.Reserve(most, &out, &row.at)) return false;
  char *const begin = out;
  CopyBytes(out, file.data(), file.size());
  out += file.size();
  row.sizes[0] = static_cast<uint16_t>(file.size());
  for (int f = 0; f < 3; ++f) {
    char *const from = out;
    out = Latin1ToUtf8(fields[f], out);
    row.sizes[f + 1] = static_cast<uint16_t>(out - from);
  }
  CopyBytes(out, track_text.data(), track_text.size());
  out += track_text.size();
  row.sizes[4] = static_cast<uint16_t>(track_text.size());
  texts.Unreserve(most - static_cast<size_t>(out - begin));
  rows.push_back(row);
  return true;
}

bool TrackRows::Put(TrackRow *row, const std::string_view (&given)[TrackRow::kTextColumns]) {
  size_t bytes = 0;
  uint16_t sizes[TrackRow::kTextColumns];
  for (int c = 0; c < TrackRow::kTextColumns; ++c) {
    sizes[c] = static_cast<uint16_t>(std::min<size_t>(given[c].size(), UINT16_MAX));
    bytes += sizes[c];
  }
  char *out = nullptr;
  uint32_t at = 0;
  if (!texts.Reserve(bytes, &out, &at)) return false;
  for (int c = 0; c < TrackRow::kTextColumns; ++c) {
    CopyBytes(out, given[c].data(), sizes[c]);
    out += sizes[c];
    row->sizes[c] = sizes[c];
  }
  row->at = at;
  return true;
}

std::string_view TrackRows::TextOf(const TrackRow &row, int col) const {
  if (col < 0 || col >= TrackRow::kTextColumns || row.sizes[col] == 0) return {};
  size_t begin = 0;
  for (int c = 0; c < col; ++c) begin += row.sizes[c];
  return std::string_view(texts.At(row.at) + begin, row.sizes[col]);
}

size_t TrackRows::Used() const {
  size_t used = 0;
  for (const TrackRow &row : rows)
    for (uint16_t size : row.sizes) used += size;
  return used;
}

void TrackRows::Compact() {
  TrackRows fresh;
  fresh.rows.reserve(rows.size());
  for (const TrackRow &row : rows) {
    std::string_view given[TrackRow::kTextColumns];
    for (int c = 0; c < TrackRow::kTextColumns; ++c) given[c] = TextOf(row, c);
    TrackRow copy = row;
    // Fresh blocks always hold the texts the rows use: no more than the old ones did.
    if (!fresh.Put(&copy, given)) copy.sizes[0] = copy.sizes[1] = copy.sizes[2] = copy.sizes[3] = copy.sizes[4] = 0;
    fresh.rows.push_back(copy);
  }
  *this = std::move(fresh);
}

// ---- TrackTable ----

wxColour TrackTable::ShadeColour(RowShade shade) {
  // A plain row has no colour of its own: the null colour leaves the background unset, so the
  // grid's default shows.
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
  // Attributes are reference counted and the grid may still hold one, so the table gives up its
  // reference instead of deleting them.
  for (auto &shade : m_attrs)
    for (wxGridCellAttr *attr : shade) attr->DecRef();
}

int TrackTable::GetNumberCols() { return COL_COUNT; }

wxString TrackTable::GetValue(int row, int col) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return wxString();
  const TrackRow &track = m_rows[static_cast<size_t>(row)];
  if (col == COL_FILE) return PathToWx(std::string(m_set.TextOf(track, COL_FILE)).c_str());
  if (col > COL_FILE && col < kTextColumns) {
    const std::string_view text = m_set.TextOf(track, col);
    return wxString::FromUTF8(text.data(), text.size());
  }
  if (col == COL_LENGTH) return wxString::FromAscii(LengthText(track).c_str());
  if (col == COL_INFO) return wxString::FromAscii(InfoText(track).c_str());
  if (col == COL_AUDIO) return AudioColumnText(std::string(m_set.TextOf(track, COL_FILE)));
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
  Rewrite(&track, col, text);
  Tidy();
}

void TrackTable::Rewrite(TrackRow *row, int col, std::string_view text) {
  std::string kept[kTextColumns];  // the old texts may lie in a block that a compaction drops
  std::string_view given[kTextColumns];
  for (int c = 0; c < kTextColumns; ++c) {
    kept[c] = std::string(c == col ? text : m_set.TextOf(*row, c));
    given[c] = kept[c];
  }
  m_unused += row->sizes[0] + row->sizes[1] + row->sizes[2] + row->sizes[3] + row->sizes[4];
  if (!m_set.Put(row, given)) {
    m_set.Compact();
    m_unused = 0;
    m_set.Put(row, given);
  }
}

void TrackTable::Tidy() {
  // A compaction costs a pass over every row: only once the unused texts outweigh the used.
  if (m_unused > (size_t{1} << 20) && m_unused > m_set.texts.Bytes() / 2) {
    m_set.Compact();
    m_unused = 0;
  }
}

bool TrackTable::IsEmptyCell(int row, int col) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return true;
  const TrackRow &track = m_rows[static_cast<size_t>(row)];
  if (col < kTextColumns) return track.sizes[col] == 0;
  return track.header == 0;
}

// Tells the grid of a change in the number of rows. It is called after m_rows has changed, so that
// the grid's own count and GetNumberRows agree. A table not yet given to a grid has no view and
// sends nothing.
void TrackTable::Notify(int message, int pos, int count) {
  if (wxGrid *grid = GetView()) {
    wxGridTableMessage note(this, message, pos, count);
    grid->ProcessTableMessage(note);
  }
}

bool TrackTable::InsertRows(size_t pos, size_t count) {
  TrackRows rows;
  rows.rows.resize(count);
  InsertAt(pos, std::move(rows));
  return true;
}

bool TrackTable::AppendRows(size_t count) {
  TrackRows rows;
  rows.rows.resize(count);
  InsertAt(m_rows.size(), std::move(rows));
  return true;
}

bool TrackTable::DeleteRows(size_t pos, size_t count) {
  if (pos >= m_rows.size()) return false;
  count = std::min(count, m_rows.size() - pos);
  for (size_t row = pos; row < pos + count; ++row) {
    if (m_rows[row].shade == RowShade::kPink) --m_pending;
    for (uint16_t size : m_rows[row].sizes) m_unused += size;
  }
  m_rows.erase(m_rows.begin() + static_cast<long>(pos), m_rows.begin() + static_cast<long>(pos + count));
  if (m_rows.empty()) {
    // The memory of a whole collection goes too.
    std::vector<TrackRow>().swap(m_rows);
    m_set.texts.Clear();
    m_unused = 0;
  } else {
    Tidy();
  }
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
  // A shared attribute must not go out here: a change made to it would show in every row of that
  // shade.
  if (kind != wxGridCellAttr::Any) return set;
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || col < 0 || col >= COL_COUNT) return set;
  wxGridCellAttr *shared = m_attrs[static_cast<int>(m_rows[static_cast<size_t>(row)].shade)][col];
  if (!set) {
    // The caller releases what it gets, so the table's own reference needs another beside it.
    shared->IncRef();
    return shared;
  }
  // What was set on the grid wins; the row's colour and the column's alignment fill the rest.
  wxGridCellAttr *merged = set->Clone();
  // The merge goes into a clone, so the attribute stored for the cell does not take on the row's
  // present colour. The reference to the stored one is given back here.
  set->DecRef();
  merged->MergeWith(shared);
  return merged;
}

void TrackTable::Fill(size_t row, const ID3DB_ITEM &track) {
  if (row >= m_rows.size()) return;
  FillRow(&m_rows[row], track);
  Tidy();
  Changed();
}

void TrackTable::FillRows(const std::vector<RowUpdate> &updates) {
  for (const RowUpdate &u : updates) {
    if (u.row >= m_rows.size()) continue;
    m_pending += (u.shade == RowShade::kPink ? 1 : 0) - (m_rows[u.row].shade == RowShade::kPink ? 1 : 0);
    FillRow(&m_rows[u.row], *u.track);
    m_rows[u.row].shade = u.shade;
  }
  Tidy();
  if (!updates.empty()) Changed();
}

void TrackTable::SetShade(size_t row, RowShade shade) {
  if (row >= m_rows.size()) return;
  // The count moves by the difference: plain to pink adds 1, pink to plain takes 1 away, and pink
  // to pink changes nothing.
  m_pending += (shade == RowShade::kPink ? 1 : 0) - (m_rows[row].shade == RowShade::kPink ? 1 : 0);
  m_rows[row].shade = shade;
  Changed();
}

void TrackTable::FillRow(TrackRow *row, const ID3DB_ITEM &track) {
  // The texts as a new row of the track would hold them, written into the table's blocks.
  TrackRows made;
  made.Add(track, m_charset);
  if (made.rows.empty()) return;
  std::string_view given[kTextColumns];
  for (int c = 0; c < kTextColumns; ++c) given[c] = made.Text(0, c);
  m_unused += row->sizes[0] + row->sizes[1] + row->sizes[2] + row->sizes[3] + row->sizes[4];
  TrackRow filled = made.rows[0];
  filled.shade = row->shade;
  if (!m_set.Put(&filled, given)) {
    m_set.Compact();
    m_unused = 0;
    if (!m_set.Put(&filled, given)) return;
  }
  *row = filled;
}

void TrackTable::Replace(TrackRows rows) {
  const size_t old = m_rows.size();
  if (old > 0) {
    std::vector<TrackRow>().swap(m_rows);
    m_set.texts.Clear();
    m_unused = 0;
    m_pending = 0;
    if (GetAttrProvider()) GetAttrProvider()->UpdateAttrRows(0, -static_cast<int>(old));
    Notify(wxGRIDTABLE_NOTIFY_ROWS_DELETED, 0, static_cast<int>(old));
  }
  InsertAt(0, std::move(rows));
}

void TrackTable::InsertAt(size_t pos, TrackRows rows) {
  pos = std::min(pos, m_rows.size());
  if (rows.rows.empty()) {
    Changed();
    return;
  }
  for (const TrackRow &row : rows.rows)
    if (row.shade == RowShade::kPink) ++m_pending;
  const size_t count = rows.rows.size();
  if (m_rows.empty()) {
    m_set = std::move(rows);
    m_unused = 0;
  } else {
    // The texts' blocks are handed over; with too many blocks the rows are written anew first.
    if (m_set.texts.Blocks() + rows.texts.Blocks() > TrackTexts::kBlocksMost) {
      m_set.Compact();
      rows.Compact();
      m_unused = 0;
    }
    const uint32_t shift = m_set.texts.Take(std::move(rows.texts));
    for (TrackRow &row : rows.rows) row.at += shift;
    m_rows.insert(m_rows.begin() + static_cast<long>(pos), rows.rows.begin(), rows.rows.end());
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
        const std::string_view text = m_set.Text(row, COL_TRACK);
        keys[row] = text.empty() ? -1 : bytes_parse_integer(text.data(), text.data() + text.size());
      } else if (col == COL_AUDIO) {
        keys[row] = AudioColumnRank(std::string(m_set.Path(row)));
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
      for (size_t row = 0; row < n; ++row) texts[row] = m_set.Text(row, col);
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
  for (size_t from : order) sorted.push_back(m_rows[from]);
  m_rows = std::move(sorted);
  // Attributes set on single rows or cells do not follow the rows: none are set by the window.
  Changed();
}

// Rows may now need other attributes, so the grid drops those it remembers before it redraws.
// Inside a batch the redraw is left to the end of the batch, which spares one per changed row.
void TrackTable::Changed() {
  if (auto *grid = dynamic_cast<TrackGrid *>(GetView())) {
    grid->ForgetAttributes();
    if (!grid->GetBatchCount()) grid->ForceRefresh();
  }
}

// ---- TrackCellRenderer ----

void TrackCellRenderer::Draw(wxGrid &grid, wxGridCellAttr &attr, wxDC &dc, const wxRect &rect, int row, int col,
                             bool isSelected) {
  // The usual drawing gives a selected cell the selection colour, which would hide that its row is
  // pink. Cells that are not both selected and pink are drawn as usual.
  if (!isSelected || !attr.HasBackgroundColour() || attr.GetBackgroundColour() != RowPink()) {
    wxGridCellStringRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    return;
  }
  // The attribute may be the one shared by all pink rows, so the colours are set on a clone. It is
  // drawn as not selected, so that the darker or lighter pink set here is used instead of the
  // selection colour.
  wxGridCellAttr *selected = attr.Clone();
  selected->SetBackgroundColour(RowPinkSelected());
  selected->SetTextColour(grid.GetSelectionForeground());
  wxGridCellStringRenderer::Draw(grid, *selected, dc, rect, row, col, false);
  selected->DecRef();
}
