// The tag panel: the tags of the selected rows, read from the database (the grid does not show
// Year and Comment), and the edits typed into it.
#include "tag_panel.h"

#include <wx/grid.h>
#include <wx/sizer.h>
#include <wx/wrapsizer.h>
#include <wx/stattext.h>

#include "id3v2_sync.h"
#include "context.h"
#include "grid_table.h"
#include "ids.h"
#include "text.h"

namespace {

struct FieldLook {
  const char *label;
  const char *name;  // the field's window name
  int width;         // its least width, in characters
};

constexpr FieldLook kFieldLooks[] = {
    {wxTRANSLATE("Title:"), "tagTitle", 24}, {wxTRANSLATE("Artist:"), "tagArtist", 24},
    {wxTRANSLATE("Album:"), "tagAlbum", 24}, {wxTRANSLATE("Year:"), "tagYear", 6},
    {wxTRANSLATE("Track:"), "tagTrack", 5},  {wxTRANSLATE("Comment:"), "tagComment", 24},
};
static_assert(std::size(kFieldLooks) == static_cast<size_t>(TagField::Count), "one label per tag field");

// A field's value in a stored track, as the panel shows it.
wxString FieldText(const ID3DB_ITEM &track, TagField field, int charset) {
  switch (field) {
    case TagField::Title: return TagToWx(track.title, charset);
    case TagField::Artist: return TagToWx(track.artist, charset);
    case TagField::Album: return TagToWx(track.album, charset);
    case TagField::Year: return wxString::Format("%d", static_cast<int>(track.year));
    case TagField::Track: return wxString::Format("%d", static_cast<int>(track.track));
    default: return TagToWx(track.comment, charset);
  }
}

wxString LengthOf(const ID3DB_ITEM &track) {
  char text[32];
  id3db_length_text(&track, text, sizeof text);
  return wxString::FromAscii(text);
}

wxString InfoOf(const ID3DB_ITEM &track) {
  char text[160];
  id3db_info_text(&track, text, sizeof text);
  return wxString::FromAscii(text);
}

// Keeps the first value seen, and "<different>" once another one comes.
void Merge(wxString *shown, const wxString &value, bool first) {
  if (first)
    *shown = value;
  else if (*shown != value)
    *shown = TagPanel::kDifferent;
}

}  // namespace

size_t TagPanel::s_readMost = 2000;
size_t TagPanel::s_id3v2Most = 50;

namespace {

// What the ID3v2 tags of the tracks say beside their tags: "ID3v2.3 agrees", "ID3v2.4 differs:
// title, artist", "2 of 3 files differ: title; 1 without an ID3v2 tag".
wxString Id3v2Line(const std::vector<ID3DB_ITEM> &tracks, int charset) {
  size_t differ = 0, none = 0, unreadable = 0;
  unsigned fields = 0;
  int version = 0;
  for (const ID3DB_ITEM &track : tracks) {
    IDEAL3_ID3V2_TEXT v2;
    const int r = IDeal3_read_ID3v2_text(track.file, &v2);
    if (r < 0) ++unreadable;
    if (r == 1) ++none;
    if (r != 0) continue;
    version = v2.version;
    const unsigned bits = Id3v2DifferingFields(track, v2, charset);
    fields |= bits;
    differ += bits != 0;
  }
  const wxString names = wxString::FromUTF8(Id3v2FieldNames(fields).c_str());
  if (tracks.size() == 1) {
    if (none) return "none";
    if (unreadable) return "cannot be read";
    return wxString::Format(_("ID3v2.%d "), version) + (differ ? "differs: " + names : wxString("agrees"));
  }
  if (none == tracks.size()) return wxString::Format(_("none of the %zu files has an ID3v2 tag"), none);
  wxString line = differ ? wxString::Format(_("%zu of %zu files differ: "), differ, tracks.size()) + names
                         : wxString("every ID3v2 tag agrees");
  if (none) line += wxString::Format(_("; %zu without an ID3v2 tag"), none);
  if (unreadable) line += wxString::Format(_("; %zu cannot be read"), unreadable);
  return line;
}

}  // namespace

TagPanel::TagPanel(wxWindow *parent, WindowContext *context)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "tagPanel"), m_ctx(context) {
  const int charWidth = GetCharWidth();
  for (size_t i = 0; i < m_fields.size(); ++i) {
    const FieldLook &look = kFieldLooks[i];
    m_fields[i] = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(look.width * charWidth, -1),
                                 wxTE_PROCESS_ENTER, wxDefaultValidator, look.name);
    const TagField field = static_cast<TagField>(i);
    m_fields[i]->Bind(wxEVT_TEXT_ENTER, [this, field](wxCommandEvent &) { CommitField(field); });
    m_fields[i]->Bind(wxEVT_KILL_FOCUS, [this, field](wxFocusEvent &event) {
      event.Skip();
      CommitField(field);
    });
  }
  m_length = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(8 * charWidth, -1), wxTE_READONLY,
                            wxDefaultValidator, "tagLength");
  m_info = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(24 * charWidth, -1), wxTE_READONLY,
                          wxDefaultValidator, "tagInfo");
  m_fields[static_cast<size_t>(TagField::Title)]->SetToolTip(_("The title of the selected tracks (Enter sets it)"));
  m_fields[static_cast<size_t>(TagField::Artist)]->SetToolTip(_("The artist of the selected tracks (Enter sets it)"));
  m_fields[static_cast<size_t>(TagField::Album)]->SetToolTip(_("The album of the selected tracks (Enter sets it)"));
  m_fields[static_cast<size_t>(TagField::Year)]->SetToolTip(_("The year, 0 to 9999 (Enter sets it)"));
  m_fields[static_cast<size_t>(TagField::Track)]->SetToolTip(_("The track number, 0 to 255 (Enter sets it)"));
  m_fields[static_cast<size_t>(TagField::Comment)]->SetToolTip(_("The comment of the selected tracks (Enter sets it)"));
  m_id3v2 = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(24 * charWidth, -1), wxTE_READONLY,
                           wxDefaultValidator, "tagId3v2");
  m_id3v2->SetToolTip(_("Where the files' ID3v2 tags, which players show first, differ from these tags"));
  m_length->SetToolTip(_("The playing time, read from the file"));
  m_info->SetToolTip(_("The MPEG stream, read from the file"));

  // Label and field pairs in their order (the texts, the numbers and the comment, then what
  // was read from the files), each label as wide as its text; at a narrow width the pairs wrap
  // to further lines instead of going out of sight.
  auto *pairs = new wxWrapSizer(wxHORIZONTAL, wxEXTEND_LAST_ON_EACH_LINE | wxREMOVE_LEADING_SPACES);
  const auto add = [&](const char *label, wxWindow *field) {
    auto *pair = new wxBoxSizer(wxHORIZONTAL);
    pair->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation(label)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    pair->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    pairs->Add(pair, 1, wxEXPAND | wxALL, 3);
  };
  for (size_t i = 0; i < m_fields.size(); ++i) add(kFieldLooks[i].label, m_fields[i]);
  add(wxTRANSLATE("Length:"), m_length);
  add(wxTRANSLATE("Info:"), m_info);
  add(wxTRANSLATE("ID3v2:"), m_id3v2);
  auto *outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(pairs, 1, wxEXPAND | wxALL, 3);
  SetSizer(outer);

  Bind(wxEVT_IDLE, &TagPanel::OnIdle, this);
  Reload();
}

std::vector<int> TagPanel::SelectionShape() const {
  wxGrid *grid = m_ctx->grid;
  std::vector<int> shape{grid->GetNumberRows()};
  for (const wxGridBlockCoords &block : grid->GetSelectedRowBlocks()) {
    shape.push_back(block.GetTopRow());
    shape.push_back(block.GetBottomRow());
  }
  return shape;
}

void TagPanel::OnIdle(wxIdleEvent &event) {
  event.Skip();
  // A value being typed is never replaced under the user's fingers.
  for (wxTextCtrl *field : m_fields)
    if (field->IsModified() && field->HasFocus()) return;
  if (m_stale || SelectionShape() != m_shape) Reload();
}

void TagPanel::Reload() {
  m_stale = false;
  m_shape = SelectionShape();
  m_paths.clear();
  wxGrid *grid = m_ctx->grid;
  for (const wxGridBlockCoords &block : grid->GetSelectedRowBlocks())
    for (int row = block.GetTopRow(); row <= block.GetBottomRow() && row < grid->GetNumberRows(); ++row)
      m_paths.push_back(m_ctx->PathOfRow(row));

  wxString length, info;
  std::vector<ID3DB_ITEM> read;  // the tracks whose ID3v2 tags are compared
  bool first = true;
  const bool fromCells = m_paths.size() > s_readMost;
  if (fromCells) {
    // The rows hold the stored values of Title, Artist, Album, Track, Length and Info.
    const struct {
      TagField field;
      int col;
    } shown[] = {{TagField::Title, COL_TITLE}, {TagField::Artist, COL_ARTIST},
                 {TagField::Album, COL_ALBUM}, {TagField::Track, COL_TRACK}};
    for (const wxGridBlockCoords &block : grid->GetSelectedRowBlocks())
      for (int row = block.GetTopRow(); row <= block.GetBottomRow() && row < grid->GetNumberRows(); ++row) {
        for (const auto &s : shown) Merge(&m_shown[static_cast<size_t>(s.field)], m_ctx->rows->GetValue(row, s.col), first);
        Merge(&length, m_ctx->rows->GetValue(row, COL_LENGTH), first);
        Merge(&info, m_ctx->rows->GetValue(row, COL_INFO), first);
        first = false;
      }
    m_shown[static_cast<size_t>(TagField::Year)].clear();
    m_shown[static_cast<size_t>(TagField::Comment)].clear();
  } else {
    const int charset = id3db_tag_charset(m_ctx->db);
    for (const std::string &path : m_paths) {
      ID3DB_ITEM track{};
      if (!m_ctx->db || !(id3db_find(m_ctx->db, path.c_str(), &track) & 0xFF)) continue;
      for (size_t i = 0; i < m_fields.size(); ++i) Merge(&m_shown[i], FieldText(track, static_cast<TagField>(i), charset), first);
      Merge(&length, LengthOf(track), first);
      Merge(&info, InfoOf(track), first);
      if (m_paths.size() <= s_id3v2Most) read.push_back(track);
      first = false;
    }
  }
  // No track found: nothing to show, nothing to edit.
  if (first) {
    for (wxString &shown : m_shown) shown.clear();
    m_paths.clear();
  }
  const wxString unread = fromCells ? wxString::Format(_("not read for more than %zu tracks"), s_readMost) : wxString();
  for (size_t i = 0; i < m_fields.size(); ++i) {
    m_fields[i]->ChangeValue(m_shown[i]);
    m_fields[i]->Enable(!m_paths.empty());
  }
  for (TagField field : {TagField::Year, TagField::Comment}) Field(field)->SetHint(unread);
  m_length->ChangeValue(length);
  m_info->ChangeValue(info);
  m_id3v2->ChangeValue(!read.empty() ? Id3v2Line(read, id3db_tag_charset(m_ctx->db))
                       : m_paths.empty() ? wxString()
                                         : wxString::Format(_("not read for more than %zu tracks"), s_id3v2Most));
}

void TagPanel::Commit() {
  for (size_t i = 0; i < m_fields.size(); ++i) CommitField(static_cast<TagField>(i));
}

void TagPanel::CommitField(TagField field) {
  wxTextCtrl *control = Field(field);
  // A window on its way out stores nothing more (its database may be closed already).
  wxWindow *top = wxGetTopLevelParent(const_cast<TagPanel *>(this));
  if (m_committing || !control->IsModified() || !m_ctx->db || !top || top->IsBeingDeleted()) return;
  control->SetModified(false);
  const size_t i = static_cast<size_t>(field);
  const wxString typed = control->GetValue();
  // "<different>" left as it is changes nothing; nor does the value shown with blanks at its end.
  if (typed == m_shown[i] || (m_shown[i] != kDifferent && typed.Strip(wxString::both) == m_shown[i])) return;
  if (m_paths.empty()) return;
  TrackEdit edit;
  wxString refusal, notes;
  if (!TypedEdit(field, typed, &edit, &refusal, &notes, id3db_tag_charset(m_ctx->db))) {
    control->ChangeValue(m_shown[i]);
    m_ctx->tell(refusal + "; the tracks keep their " + wxString(kFieldLooks[i].label).BeforeLast(':').Lower() + ".");
    return;
  }
  m_committing = true;
  m_ctx->edit(m_paths, edit, notes);
  m_committing = false;
  Reload();
}
