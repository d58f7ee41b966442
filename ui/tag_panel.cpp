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
#include "whole_texts.h"

namespace {

// One row per field. The label, without its colon and in lower case, also ends the message about a
// refused value.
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

// The bit of a text field in whole texts (0 for the numbers).
unsigned WholeBit(TagField field) {
  switch (field) {
    case TagField::Title: return IDEAL3_ID3V2_TITLE;
    case TagField::Artist: return IDEAL3_ID3V2_ARTIST;
    case TagField::Album: return IDEAL3_ID3V2_ALBUM;
    case TagField::Comment: return IDEAL3_ID3V2_COMMENT;
    default: return 0;
  }
}

const WholeText *WholeOf(const WholeTexts &whole, TagField field) {
  switch (field) {
    case TagField::Title: return &whole.title;
    case TagField::Artist: return &whole.artist;
    case TagField::Album: return &whole.album;
    case TagField::Comment: return &whole.comment;
    default: return nullptr;
  }
}

// The mark of a field whose ID3v1 form holds less than the text shown.
constexpr const char kMark[] = "\u2026";

// Keeps the first value seen, and "<different>" once another one comes.
void Merge(wxString *shown, const wxString &value, bool first) {
  // `first` overwrites whatever an earlier load left. After that "A", "A", "B" ends as the marker,
  // and a further "A" differs from the marker, so the marker stays.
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
// A track's file's ID3v2 texts as read (IDeal3_read_ID3v2_text's result and texts).
struct ReadId3v2 {
  ID3DB_ITEM track{};
  int result = 1;
  IDEAL3_ID3V2_TEXT v2{};
};

wxString Id3v2Line(const std::vector<ReadId3v2> &tracks, int charset) {
  size_t differ = 0, none = 0, unreadable = 0;
  unsigned fields = 0;
  int version = 0;
  for (const ReadId3v2 &read : tracks) {
    const ID3DB_ITEM &track = read.track;
    const IDEAL3_ID3V2_TEXT &v2 = read.v2;
    const int r = read.result;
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
  for (size_t i = 0; i < m_fields.size(); ++i) {
    m_tips[i] = m_fields[i]->GetToolTipText();
    if (!WholeBit(static_cast<TagField>(i))) {
      add(kFieldLooks[i].label, m_fields[i]);
      continue;
    }
    // The mark takes its room from the start, so that the fields do not move when it shows.
    auto *field = new wxBoxSizer(wxHORIZONTAL);
    m_marks[i] = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition,
                                  wxSize(GetTextExtent(wxString::FromUTF8(kMark)).GetWidth() + 2, -1), 0,
                                  std::string(kFieldLooks[i].name) + "Mark");
    auto *pair = new wxBoxSizer(wxHORIZONTAL);
    pair->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation(kFieldLooks[i].label)), 0,
              wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    field->Add(m_fields[i], 1, wxALIGN_CENTER_VERTICAL);
    field->Add(m_marks[i], 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
    pair->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    pairs->Add(pair, 1, wxEXPAND | wxALL, 3);
  }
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
  // The early return above leaves m_stale set, so a reload that is due is put off, not lost.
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
  std::vector<ReadId3v2> read;  // the tracks whose ID3v2 tags are compared
  std::array<wxString, static_cast<size_t>(TagField::Count)> v1Forms;  // what ID3v1 holds
  std::array<bool, static_cast<size_t>(TagField::Count)> marked{};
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
    // The whole texts pending for the ID3v2 tags, read once; the files' own ID3v2 texts for as
    // many tracks as their comparison reads.
    const std::vector<KeptWholeText> kept = m_ctx->db ? KeptWholeTexts(m_ctx->db) : std::vector<KeptWholeText>();
    for (const std::string &path : m_paths) {
      ID3DB_ITEM track{};
      if (!m_ctx->db || !(id3db_find(m_ctx->db, path.c_str(), &track) & 0xFF)) continue;
      ReadId3v2 file;
      file.track = track;
      if (m_paths.size() <= s_id3v2Most) file.result = IDeal3_read_ID3v2_text(track.file, &file.v2);
      const WholeFields pending = PendingWholeTexts(kept, track);
      const WholeTexts whole = WholeTextsOf(track, file.result == 0 ? &file.v2 : nullptr, charset, &pending);
      for (size_t i = 0; i < m_fields.size(); ++i) {
        const TagField field = static_cast<TagField>(i);
        const wxString v1 = FieldText(track, field, charset);
        const WholeText *text = WholeOf(whole, field);
        Merge(&m_shown[i], text ? wxString::FromUTF8(text->text.c_str()) : v1, first);
        Merge(&v1Forms[i], v1, first);
        if (text && text->v1_holds_less) marked[i] = true;
      }
      Merge(&length, LengthOf(track), first);
      Merge(&info, InfoOf(track), first);
      if (m_paths.size() <= s_id3v2Most) read.push_back(file);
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
    if (!m_marks[i]) continue;
    // Marked when a track shown holds less in ID3v1 than the text shown (not for "<different>").
    const bool mark = marked[i] && !m_paths.empty() && m_shown[i] != kDifferent;
    const wxString holds = v1Forms[i] == kDifferent ? wxString(_("different texts")) : "\"" + v1Forms[i] + "\"";
    const wxString tip = mark ? wxString::Format(_("ID3v1 holds %s; the ID3v2 tag gets the whole text"), holds)
                              : wxString();
    m_marks[i]->SetLabel(mark ? wxString::FromUTF8(kMark) : wxString());
    m_marks[i]->SetToolTip(tip);
    m_fields[i]->SetToolTip(mark ? m_tips[i] + "\n" + tip : m_tips[i]);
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
  // The text as typed goes with the edit: where ID3v1 holds less of it, the ID3v2 tag gets it
  // whole (the core keeps it only then), and the field's mark says so.
  if (const unsigned bit = WholeBit(field)) edit.whole[bit] = std::string(typed.Strip(wxString::both).utf8_str());
  m_committing = true;
  m_ctx->edit(m_paths, edit, notes);
  m_committing = false;
  Reload();
}
