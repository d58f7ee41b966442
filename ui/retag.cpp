// The Tags menu: tags from file names, find and replace, letter case. Each command opens a
// dialog over the selected rows whose preview follows the controls; OK stores the changes as
// edits (the rows turn pink, Ctrl-Z takes them all back as one step).
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wx/config.h>

#include "feedback.h"
#include "frame.h"
#include "retag_dialog.h"
#include "tag_panel.h"
#include "text.h"

namespace {

// The fields a find and replace or a case change may work on, as the dialog names them.
constexpr struct {
  // UpdatePreview ORs the ticked entries into one mask, so each value here has to be a bit of its
  // own.
  int field;
  const char *label;
} kTextFields[] = {
    {ID3DB_FILL_TITLE, "Title"}, {ID3DB_FILL_ARTIST, "Artist"}, {ID3DB_FILL_ALBUM, "Album"}, {ID3DB_FILL_COMMENT, "Comment"}};

// The case modes in the dialog's choice, in CaseMode order.
constexpr const char *kCaseLabels[] = {"Title Case", "UPPER", "lower", "Sentence case", "Trim and collapse spaces"};
// The choice's selection index is cast straight to CaseMode, so labels and modes must agree in
// number and order. This checks the number only: with five labels kSpaces has to be 4. Two labels
// swapped would still compile and run the wrong mode.
static_assert(std::size(kCaseLabels) == static_cast<size_t>(CaseMode::kSpaces) + 1, "one label for each mode");

// Read when the dialog opens and written only by OK, so a cancelled pattern is not remembered.
constexpr const char kPatternKey[] = "TagPattern";  // the last pattern of "Tags from file names"

const char *TitleOf(RetagKind kind) {
  switch (kind) {
    case RetagKind::kFromNames: return "Tags from file names";
    case RetagKind::kReplace: return "Find and replace in tags";
    case RetagKind::kCase: return "Letter case of tags";
  }
  return "";
}

// Year and track are shown as they stand; the other fields are decoded from the tags' character
// set.
wxString ValueText(int field, const std::string &value, int charset) {
  return field == ID3DB_FILL_YEAR || field == ID3DB_FILL_TRACK ? wxString(value) : TagToWx(value.c_str(), charset);
}

}  // namespace

// ---- The preview list ----

RetagList::RetagList(wxWindow *parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(720, 220), wxLC_REPORT | wxLC_VIRTUAL | wxLC_NO_SORT_HEADER) {
  AppendColumn(_("File"), wxLIST_FORMAT_LEFT, 260);
  AppendColumn(_("Field"), wxLIST_FORMAT_LEFT, 70);
  AppendColumn(_("Now"), wxLIST_FORMAT_LEFT, 150);
  AppendColumn(_("Becomes"), wxLIST_FORMAT_LEFT, 150);
  AppendColumn(_("Note"), wxLIST_FORMAT_LEFT, 160);
}

// Keeps the pointer, not a copy, and `lines_` holds indexes into it, so this must run again after
// each change to the preview. Example: an unmatched track without changes, one with two changes
// and a matched one with none give the lines {0,-1}, {1,0}, {1,1}; the third track has no line.
void RetagList::Show(const RetagPreview *preview) {
  preview_ = preview;
  lines_.clear();
  if (preview)
    for (size_t t = 0; t < preview->tracks.size(); ++t) {
      const RetagTrack &track = preview->tracks[t];
      if (!track.matched) lines_.push_back({t, -1});
      for (size_t c = 0; c < track.changes.size(); ++c) lines_.push_back({t, static_cast<long>(c)});
    }
  // The control stores no text: it asks OnGetItemText for what it draws. The repaint is needed
  // even when the count stays the same, as the texts may differ.
  SetItemCount(static_cast<long>(lines_.size()));
  Refresh();
}

// Called by the control while it paints; an item outside `lines_` gives an empty cell.
wxString RetagList::OnGetItemText(long item, long column) const {
  if (!preview_ || item < 0 || static_cast<size_t>(item) >= lines_.size()) return wxString();
  const Line &line = lines_[static_cast<size_t>(item)];
  const RetagTrack &track = preview_->tracks[line.track];
  if (column == kFile) return PathToWx(track.path.c_str());
  // Has to come before the lookup below: -1 cast to size_t would index far past the end of
  // `changes`.
  if (line.change < 0) return column == kNote ? wxString("does not match the pattern: left as it is") : wxString();
  const RetagChange &change = track.changes[static_cast<size_t>(line.change)];
  switch (column) {
    case kField: return wxString(id3db_fill_field_name(change.field));
    case kOld: return ValueText(change.field, change.before, preview_->charset);
    case kNew: return ValueText(change.field, change.after, preview_->charset);
    case kNote: return wxString(RetagMarksText(change.field, change.marks)) +
                       (change.marks & RETAG_RANGE ? wxString("; left as it is") : wxString());
    default: return wxString();
  }
}

// ---- The dialog ----

RetagDialog::RetagDialog(AppFrame *frame, RetagKind kindOf, std::vector<ID3DB_ITEM> tracks)
    : wxDialog(frame, wxID_ANY, TitleOf(kindOf), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "retagDialog"),
      kind(kindOf), frame_(frame), tracks_(std::move(tracks)) {
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  auto *form = new wxFlexGridSizer(2, 6, 8);
  form->AddGrowableCol(1);
  // Adds two cells, label and control, which fill one row of the two-column form.
  const auto row = [&](const char *label, wxWindow *control) {
    form->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    form->Add(control, 1, wxEXPAND);
  };
  // Fills `m_fields` as it builds the boxes. Tags from file names never calls it, so the list
  // stays empty there and the mask is 0.
  const auto fieldBoxes = [&] {
    auto *boxes = new wxBoxSizer(wxHORIZONTAL);
    for (const auto &f : kTextFields) {
      auto *box = new wxCheckBox(this, wxID_ANY, f.label);
      box->SetValue(true);
      m_fields.push_back({f.field, box});
      boxes->Add(box, 0, wxRIGHT, 12);
    }
    form->Add(new wxStaticText(this, wxID_ANY, _("In:")), 0, wxALIGN_CENTER_VERTICAL);
    form->Add(boxes);
  };
  switch (kind) {
    case RetagKind::kFromNames: {
      wxString pattern = "%a - %t";
      // Read leaves the string alone when the key is absent, so the default above holds on first
      // use.
      if (frame->m_config) frame->m_config->Read(kPatternKey, &pattern);
      m_pattern = new wxTextCtrl(this, wxID_ANY, pattern, wxDefaultPosition, wxSize(360, -1));
      m_pattern->SetToolTip("Matched against the end of each path, without .mp3: %a artist, %t title, %l album, "
                            "%n track, %y year, %c comment, %* a part to skip, / between folders");
      row("Pattern:", m_pattern);
      break;
    }
    case RetagKind::kReplace:
      m_from = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(360, -1));
      m_to = new wxTextCtrl(this, wxID_ANY, "");
      m_to->SetToolTip(_("With a regular expression, \\1 to \\9 stand for its groups"));
      row("Find:", m_from);
      row("Replace with:", m_to);
      fieldBoxes();
      m_regex = new wxCheckBox(this, wxID_ANY, _("Regular expression (POSIX extended)"));
      m_ignoreCase = new wxCheckBox(this, wxID_ANY, _("Ignore letter case"));
      // An empty label cell keeps the check box in the second column; without it the following
      // cells would shift by one.
      form->AddSpacer(0);
      form->Add(m_regex);
      form->AddSpacer(0);
      form->Add(m_ignoreCase);
      break;
    case RetagKind::kCase:
      m_mode = new wxChoice(this, wxID_ANY);
      for (const char *label : kCaseLabels) m_mode->Append(label);
      // Something is selected from the start, so GetSelection does not hand wxNOT_FOUND to the
      // cast in UpdatePreview.
      m_mode->SetSelection(0);
      row("Make:", m_mode);
      fieldBoxes();
      break;
  }
  sizer->Add(form, 0, wxEXPAND | wxALL, 12);
  sizer->Add(new wxStaticText(this, wxID_ANY, _("What OK stores for the selected rows:")), 0, wxLEFT | wxRIGHT, 12);
  m_preview = new RetagList(this);
  sizer->Add(m_preview, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  m_note = new wxStaticText(this, wxID_ANY, "");
  sizer->Add(m_note, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  // OK stores the preview; Cancel and Escape close the dialog storing nothing.
  sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 12);
  SetSizerAndFit(sizer);

  // Command events travel up from the controls, so one binding on the dialog serves them all. They
  // are bound last because UpdatePreview uses `m_preview` and `m_note`, which must exist by then.
  Bind(wxEVT_TEXT, [this](wxCommandEvent &) { UpdatePreview(); });
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent &) { UpdatePreview(); });
  Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { UpdatePreview(); });
  Bind(wxEVT_BUTTON, &RetagDialog::OnOK, this, wxID_OK);
  UpdatePreview();
}

void RetagDialog::UpdatePreview() {
  const int charset = frame_->m_db ? id3db_tag_charset(frame_->m_db) : ID3DB_CHARSET_ISO_8859_1;
  int fields = 0;
  for (const auto &f : m_fields)
    if (f.second->GetValue()) fields |= f.first;
  // A case change never assigns this, so its OK button depends on a default Status being ok.
  Status status;
  switch (kind) {
    case RetagKind::kFromNames: {
      NamePattern pattern;
      status = ParseNamePattern(std::string(m_pattern->GetValue().utf8_str()), true, &pattern);
      // On a parse error the former preview is still in place here; it is emptied below.
      if (status.ok()) preview_ = PreviewTagsFromNames(tracks_, pattern, charset);
      break;
    }
    case RetagKind::kReplace: {
      ReplaceOptions options;
      options.fields = fields;
      options.from = std::string(m_from->GetValue().utf8_str());
      options.to = std::string(m_to->GetValue().utf8_str());
      options.regex = m_regex->GetValue();
      options.ignoreCase = m_ignoreCase->GetValue();
      status = PreviewReplace(tracks_, options, &preview_, charset);
      break;
    }
    case RetagKind::kCase:
      preview_ = PreviewCase(tracks_, static_cast<CaseMode>(m_mode->GetSelection()), fields, charset);
      break;
  }
  usable_ = status.ok();
  // Drops what an earlier, valid input built, so neither the list nor Preview() shows changes the
  // controls no longer describe.
  if (!usable_) preview_ = RetagPreview{};
  m_preview->Show(&preview_);
  if (!usable_)
    m_note->SetLabel(wxString::FromUTF8(status.text.c_str()) + ".");
  else if (tracks_.empty())
    m_note->SetLabel(_("No row is selected: OK changes nothing."));
  else
    m_note->SetLabel(wxString(RetagSummaryText(preview_)) + ".");
  if (wxWindow *ok = FindWindow(wxID_OK)) ok->Enable(usable_);
}

void RetagDialog::OnOK(wxCommandEvent &) {
  // The handler can also be reached without the button, so the disabled state is checked again.
  if (!usable_) return;
  if (kind == RetagKind::kFromNames && frame_->m_config) frame_->m_config->Write(kPatternKey, m_pattern->GetValue());
  frame_->StoreRetag(preview_);
  // EndModal is allowed only while ShowModal runs. Otherwise just the return code is set and the
  // dialog stays open.
  if (IsModal())
    EndModal(wxID_OK);
  else
    SetReturnCode(wxID_OK);
}

// ---- The frame's part ----

void AppFrame::Retag(RetagKind kind) {
  if (!m_db || !StoreFree()) return;
  // Ends an open cell edit before the tracks are loaded, so the dialog starts from the store as it
  // is afterwards.
  CommitCellEdit();
  std::vector<std::string> paths;
  // Column 0 stands for the whole row; the paths come in grid order.
  for (int row = 0; row < m_grid->GetNumberRows(); ++row)
    if (m_grid->IsInSelection(row, 0)) paths.push_back(m_context.PathOfRow(row));
  std::vector<ID3DB_ITEM> tracks;
  std::vector<RetagError> missing;
  LoadTracks(m_db, paths, &tracks, &missing);
  // ShowModal returns after OnOK has already called StoreRetag, so its result needs no handling
  // here.
  RetagDialog dialog(this, kind, std::move(tracks));
  dialog.ShowModal();
}

long AppFrame::StoreRetag(const RetagPreview &preview) {
  std::vector<ID3DB_ITEM> before;
  const RetagApplied applied = ApplyRetag(m_db, preview, &before);
  std::vector<ID3DB_ITEM> after;
  // Reads each changed track back from the store, leaving out those not found. This must precede
  // Record, which moves `before` away.
  for (const ID3DB_ITEM &was : before) {
    ID3DB_ITEM now{};
    if (id3db_find(m_db, was.file, &now) & 0xFF) after.push_back(now);
  }
  m_history.Record(std::move(before));  // one step for Ctrl-Z
  // The rows, the tag panel and the counts show the tracks as stored now.
  Notify(ChangesOfTracks(after));
  // The summary describes the preview, not the outcome, so failures are added to it: two errors
  // append ", 2 failed".
  wxString result = wxString(RetagSummaryText(preview));
  if (!applied.errors.empty()) result += wxString::Format(_(", %zu failed"), applied.errors.size());
  SetResult(result + "; not yet written into the files (Ctrl-Z takes it back).");
  if (!applied.errors.empty()) {
    std::vector<wxString> lines;
    for (const RetagError &e : applied.errors) lines.push_back(PathProblem(e.path, e.status.text));
    TellProblems(this, _("Cannot store the changes of ") + Counted(static_cast<long>(lines.size()), "track.", "tracks."),
                 lines);
  }
  return applied.stored;
}
