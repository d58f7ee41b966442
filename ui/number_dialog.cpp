// Tags, "Number tracks...": the dialog, its preview (the Tags menu's list) and storing its
// numbers through the core's numbering.
#include "number_dialog.h"

#include "feedback.h"
#include "frame.h"

NumberDialog::NumberDialog(wxWindow *parent, std::vector<ID3DB_ITEM> tracks,
                           std::function<void(const RetagPreview &)> store)
    : wxDialog(parent, wxID_ANY, _("Number tracks"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "numberDialog"),
      tracks_(std::move(tracks)), store_(std::move(store)) {
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  auto *form = new wxFlexGridSizer(2, 6, 8);
  form->AddGrowableCol(1);
  // ID3v1.1 holds track numbers 1 to 255.
  m_start = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 255,
                           1, "numberStart");
  form->Add(new wxStaticText(this, wxID_ANY, _("First number:")), 0, wxALIGN_CENTER_VERTICAL);
  form->Add(m_start);
  m_order = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                         "numberOrder");
  m_order->Append(_("In the order of the rows"));
  m_order->Append(_("By path"));
  m_order->SetSelection(0);
  form->Add(new wxStaticText(this, wxID_ANY, _("Order:")), 0, wxALIGN_CENTER_VERTICAL);
  form->Add(m_order);
  m_perFolder = new wxCheckBox(this, wxID_ANY, _("Start again in each folder"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "numberPerFolder");
  form->AddSpacer(0);
  form->Add(m_perFolder);
  sizer->Add(form, 0, wxEXPAND | wxALL, 12);
  sizer->Add(new wxStaticText(this, wxID_ANY, _("What OK stores for the selected rows:")), 0, wxLEFT | wxRIGHT, 12);
  m_preview = new RetagList(this);
  sizer->Add(m_preview, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  m_note = new wxStaticText(this, wxID_ANY, "");
  sizer->Add(m_note, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 12);
  SetSizerAndFit(sizer);

  Bind(wxEVT_SPINCTRL, [this](wxSpinEvent &) { UpdatePreview(); });
  Bind(wxEVT_TEXT, [this](wxCommandEvent &) { UpdatePreview(); });
  Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { UpdatePreview(); });
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent &) { UpdatePreview(); });
  Bind(wxEVT_BUTTON, &NumberDialog::OnOK, this, wxID_OK);
  UpdatePreview();
}

void NumberDialog::UpdatePreview() {
  NumberingOptions options;
  options.start = m_start->GetValue();
  options.byPath = m_order->GetSelection() == 1;
  options.perFolder = m_perFolder->GetValue();
  preview_ = PreviewNumbering(tracks_, options);
  m_preview->Show(&preview_);
  if (tracks_.empty())
    m_note->SetLabel(_("No row is selected: OK changes nothing."));
  else if (preview_.changed == 0 && preview_.marked == 0)
    m_note->SetLabel(_("Every selected track has its number already."));
  else
    m_note->SetLabel(wxString::FromUTF8(RetagSummaryText(preview_).c_str()) + ".");
}

void NumberDialog::OnOK(wxCommandEvent &) {
  if (store_) store_(preview_);
  if (IsModal())
    EndModal(wxID_OK);
  else
    SetReturnCode(wxID_OK);
}

void NumberTracks(AppFrame &frame) {
  if (!frame.m_db || !frame.StoreFree()) return;
  frame.CommitCellEdit();
  std::vector<ID3DB_ITEM> tracks;
  std::vector<RetagError> missing;
  LoadTracks(frame.m_db, frame.m_context.SelectedPaths(), &tracks, &missing);
  NumberDialog dialog(&frame, std::move(tracks), [&frame](const RetagPreview &preview) {
    StoreNumbering(frame, preview);
  });
  dialog.ShowModal();
}

long StoreNumbering(AppFrame &frame, const RetagPreview &preview) {
  std::vector<ID3DB_ITEM> before;
  const RetagApplied applied = ApplyNumbering(frame.m_db, preview, &before);
  std::vector<ID3DB_ITEM> after;
  for (const ID3DB_ITEM &was : before) {
    ID3DB_ITEM now{};
    if (id3db_find(frame.m_db, was.file, &now) & 0xFF) after.push_back(now);
  }
  frame.m_history.Record(std::move(before));  // one step for Ctrl-Z
  frame.Notify(ChangesOfTracks(after));
  wxString result = wxString::FromUTF8(RetagSummaryText(preview).c_str());
  if (!applied.errors.empty()) result += wxString::Format(_(", %zu failed"), applied.errors.size());
  frame.SetResult(result + _("; not yet written into the files (Ctrl-Z takes it back)."));
  if (!applied.errors.empty()) {
    std::vector<wxString> lines;
    for (const RetagError &e : applied.errors)
      lines.push_back(e.path.empty() ? wxString::FromUTF8(e.status.text.c_str()) : PathProblem(e.path, e.status.text));
    TellProblems(&frame, _("Cannot store the numbers of ") + Counted(static_cast<long>(lines.size()), "track.", "tracks."),
                 lines);
  }
  return applied.stored;
}
