// The rows behind the grid: one compact record per track shown, which the grid asks for the
// few cells it paints (a virtual grid), so that a whole collection costs no more than its
// texts. Colours and alignment come from a handful of shared cell attributes, one per column
// and row colour; sorting reorders the records, not cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <wx/grid.h>

#include "tracks.h"

// A row's background: the grid's own, pink (edits not yet written), white (just written).
enum class RowShade : uint8_t { kPlain = 0, kPink = 1, kWhite = 2 };

// One row: a record of 32 bytes, its texts kept apart (TrackTexts). The texts of the five text
// columns follow one another without separators: the path as the file system's bytes, then
// Artist, Title, Album and Track as the cell shows them, in UTF-8 (so that what is typed into a
// cell reads back as typed). Length and Info are made from the stream facts when asked for.
struct TrackRow {
  static constexpr int kTextColumns = 5;  // File, Artist, Title, Album, Track: kept as texts
  uint32_t at = 0;                        // where its texts begin (TrackTexts::At)
  uint16_t sizes[kTextColumns] = {};      // the bytes of each text
  RowShade shade = RowShade::kPlain;
  uint8_t vbr = 0;
  uint32_t length = 0;
  uint32_t size = 0;
  uint32_t header = 0;  // 0: no MPEG frame, and so no Length and no Info
  int32_t bitrate = 0;
};

// The texts of many rows, in blocks of at most 1 MiB that never move once written: rows are
// made by appending, and two sets are joined by handing over blocks, not by copying texts. A
// row's place is its block's number (high 12 bits) and its offset in the block.
class TrackTexts {
 public:
  static constexpr unsigned kOffsetBits = 20;
  static constexpr size_t kBlockMost = size_t{1} << kOffsetBits;
  static constexpr size_t kBlocksMost = size_t{1} << (32 - kOffsetBits);
  // Room for `bytes` (at most kBlockMost) more bytes, and where they begin; false when every
  // block is taken (the caller then compacts its rows).
  bool Reserve(size_t bytes, char **out, uint32_t *at);
  // The last `bytes` reserved given back, unwritten.
  void Unreserve(size_t bytes) {
    m_blocks.back().resize(m_blocks.back().size() - bytes);
    m_bytes -= bytes;
  }
  const char *At(uint32_t at) const { return m_blocks[at >> kOffsetBits].data() + (at & (kBlockMost - 1)); }
  size_t Blocks() const { return m_blocks.size(); }
  // Bytes written.
  size_t Bytes() const { return m_bytes; }
  // The blocks of `other` put after these; the places of `other`'s rows then grow by the
  // returned amount.
  uint32_t Take(TrackTexts &&other);
  void Clear() { std::vector<std::vector<char>>().swap(m_blocks), m_bytes = 0; }

 private:
  std::vector<std::vector<char>> m_blocks;
  size_t m_bytes = 0;
};

// Rows with their texts: what a search or a listing makes off the window's thread and hands to
// the table whole.
struct TrackRows {
  std::vector<TrackRow> rows;
  TrackTexts texts;

  // A row showing `track`, its tag texts read in the tags' character set `charset`: pink when
  // its edits are not yet written into its file. False when no room is left for its texts.
  bool Add(const ID3DB_ITEM &track, int charset = ID3DB_CHARSET_ISO_8859_1);
  // The row's texts `texts` (five, cut to 64 KiB each) written anew; its former texts stay in
  // the blocks unused. False when no room is left.
  bool Put(TrackRow *row, const std::string_view (&texts)[TrackRow::kTextColumns]);
  size_t Size() const { return rows.size(); }
  // The text of a column 0 to 4 of a row as stored (the path's bytes, or UTF-8).
  std::string_view Text(size_t row, int col) const { return TextOf(rows[row], col); }
  std::string_view TextOf(const TrackRow &row, int col) const;
  std::string_view Path(size_t row) const { return Text(row, 0); }
  // The rows' texts written anew into fresh blocks, without the unused ones.
  void Compact();
  // The bytes of texts the rows use.
  size_t Used() const;
};

// The grid that shows a TrackTable: it forgets the attributes it keeps at hand when the rows
// behind them change.
class TrackGrid : public wxGrid {
 public:
  using wxGrid::wxGrid;
  void ForgetAttributes() { ClearAttrCache(); }
  // A cell's attribute as the grid paints it with.
  using wxGrid::GetCellAttrPtr;
};

class TrackTable : public wxGridTableBase {
 public:
  TrackTable();
  ~TrackTable() override;

  // ---- What the grid asks ----
  int GetNumberRows() override { return static_cast<int>(m_rows.size()); }
  int GetNumberCols() override;
  wxString GetValue(int row, int col) override;
  void SetValue(int row, int col, const wxString &value) override;
  bool IsEmptyCell(int row, int col) override;
  bool InsertRows(size_t pos, size_t count) override;
  bool AppendRows(size_t count) override;
  bool DeleteRows(size_t pos, size_t count) override;
  void Clear() override;
  wxString GetColLabelValue(int col) override;
  void SetColLabelValue(int col, const wxString &label) override;
  // The row's shared attribute (colour, alignment, read-only), merged with what was set on the
  // grid's cells, rows or columns.
  wxGridCellAttr *GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) override;

  // ---- The rows ----
  size_t Size() const { return m_rows.size(); }
  const TrackRow &Row(size_t row) const { return m_rows[row]; }
  // A row's text of a column 0 to 4 (the path's bytes, or UTF-8), and its path.
  std::string_view Text(size_t row, int col) const { return m_set.Text(row, col); }
  std::string_view Path(size_t row) const { return m_set.Path(row); }
  // Puts a track's texts (read in the tags' set, SetTagCharset) and stream facts into an
  // existing row; its colour stays.
  void Fill(size_t row, const ID3DB_ITEM &track);
  // The tags' character set the rows Fill makes read their texts in.
  void SetTagCharset(int charset) { m_charset = charset; }
  // Many rows at once, each with a track and a colour; the grid is told once.
  struct RowUpdate {
    size_t row;
    const ID3DB_ITEM *track;
    RowShade shade;
  };
  void FillRows(const std::vector<RowUpdate> &updates);
  RowShade Shade(size_t row) const { return m_rows[row].shade; }
  void SetShade(size_t row, RowShade shade);
  // Pink rows.
  long Pending() const { return m_pending; }
  // All rows replaced by `rows`.
  void Replace(TrackRows rows);
  // `rows` put in at `pos`, the rows from there on moved below them.
  void InsertAt(size_t pos, TrackRows rows);
  // Sorts the rows by a column, rows that compare equal keeping their order: texts by their
  // bytes with ASCII letter case ignored, Track and Length as numbers (an empty cell first).
  void Sort(int col, bool ascending);

  // The attribute a row colour gives, for the cell painter and the tests.
  static wxColour ShadeColour(RowShade shade);

 private:
  void Changed();  // the grid forgets its attributes and repaints
  void Notify(int message, int pos, int count);
  // A row's texts written anew, `col`'s replaced by `text` (col < 0: `track`'s texts).
  void Rewrite(TrackRow *row, int col, std::string_view text);
  // The unused texts dropped once they outweigh the used ones.
  void Tidy();
  // A row's texts and stream facts made from `track`, its colour kept.
  void FillRow(TrackRow *row, const ID3DB_ITEM &track);

  TrackRows m_set;
  std::vector<TrackRow> &m_rows = m_set.rows;
  size_t m_unused = 0;  // bytes of texts no row uses any more
  long m_pending = 0;
  int m_charset = ID3DB_CHARSET_ISO_8859_1;
  std::vector<wxString> m_labels;
  wxGridCellAttr *m_attrs[3][8] = {};  // [shade][column]
};

// Paints cells as the grid's string painter does, but a selected pink row in a deep pink, so
// that a selected row still shows that it holds edits not yet written.
class TrackCellRenderer : public wxGridCellStringRenderer {
 public:
  void Draw(wxGrid &grid, wxGridCellAttr &attr, wxDC &dc, const wxRect &rect, int row, int col,
            bool isSelected) override;
  wxGridCellRenderer *Clone() const override { return new TrackCellRenderer; }
};

// The background of a selected pink row.
inline wxColour RowPinkSelected() { return wxColour(196, 64, 104); }
