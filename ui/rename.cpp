// The rename/move dialog and its run: each selected row's file gets a name made from its tags,
// goes into artist and album folders under a base folder, and is re-encoded when asked; its
// record follows it and its row shows the result.
#include <string>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/gauge.h>
#include <wx/utils.h>

#include "feedback.h"
#include "dialogs.h"
#include "folder_chooser.h"
#include "frame.h"
#include "move.h"
#include "rename_names.h"
#include "text.h"
#include "tracks.h"

// Carries a rename or move from the dialog's choices to the files and back into the grid.
// Options() gathers the controls into one MoveOptions, PlanMoves turns that and the selected rows
// into a plan, and RunMoves carries the plan out. The preview and the run each make their own plan
// through the same function, so the list shows what OK aims for. The parent must be an AppFrame,
// since the database, grid and settings all come from it; with another parent the preview and OK
// do nothing. Plan entries are matched to grid rows by position alone.
wxBEGIN_EVENT_TABLE(RenameDialog, wxDialog)
  EVT_BUTTON(ID_SELECT_DIR, RenameDialog::OnSelDir)
  EVT_BUTTON(ID_RENAME_OK, RenameDialog::OnMyOK)
  EVT_CLOSE(RenameDialog::OnClose)
wxEND_EVENT_TABLE()

namespace {

// Null when the window is not an AppFrame as well as when the frame has no settings, so callers
// need one test for both.
wxConfigBase *ConfigOf(wxWindow *window) {
  AppFrame *frame = dynamic_cast<AppFrame *>(window);
  return frame ? frame->m_config : nullptr;
}

// The fallback stands both without settings and for a key not yet written: on a first run the
// folder boxes start ticked, move and rename unticked.
bool ReadFlag(wxConfigBase *config, const char *key, bool fallback) {
  bool value = fallback;
  if (config) config->Read(key, &value, fallback);
  return value;
}

// The cell's text with white space removed from its end, as tag bytes of the tags' set.
std::string CellTag(wxGrid *grid, int row, int col, int charset) {
  wxString text = grid->GetCellValue(row, col);
  text.Trim(true);
  char bytes[ID3DB_TEXT_SIZE];
  id3db_tag_from_utf8(charset, text.utf8_str().data(), bytes, ID3DB_TEXT_SIZE - 1);
  return bytes;
}

// What the rename/move run starts from for a row: its path and the texts of its cells (as
// bytes of the database's tag character set), and the stored track's year and comment, which
// no cell shows.
MoveSource RowSource(ID3DB *db, wxGrid *grid, int row) {
  MoveSource source;
  auto *table = dynamic_cast<TrackTable *>(grid->GetTable());
  source.path = table ? std::string(table->Path(static_cast<size_t>(row))) : PathFromWx(grid->GetCellValue(row, COL_FILE));
  ID3DB_ITEM stored{};
  if (db && (id3db_find(db, source.path.c_str(), &stored) & 0xFF)) {
    source.year = stored.year;
    source.comment = stored.comment;
  }
  const int charset = id3db_tag_charset(db);
  source.artist = CellTag(grid, row, COL_ARTIST, charset);
  source.title = CellTag(grid, row, COL_TITLE, charset);
  source.album = CellTag(grid, row, COL_ALBUM, charset);
  source.track = ParseTrack(PathFromWx(grid->GetCellValue(row, COL_TRACK)));
  return source;
}

// The sources of the selected rows, first to last.
std::vector<MoveSource> SelectedSources(ID3DB *db, wxGrid *grid) {
  std::vector<MoveSource> sources;
  for (int row = 0; row < grid->GetNumberRows(); ++row)
    if (grid->IsInSelection(row, 0)) sources.push_back(RowSource(db, grid, row));
  return sources;
}

// "cannot ..." as a sentence of the log.
wxString Sentence(const std::string &text) {
  wxString sentence = PathToWx(text.c_str());
  if (!sentence.empty()) sentence[0] = wxToupper(sentence[0]);
  return sentence;
}

}  // namespace

RenameDialog::RenameDialog(wxWindow *parent, int id, const wxString &title, const wxPoint &pos,
                           const wxSize &size, long style, const wxString &name)
    : wxDialog(parent, id, title, pos, size, style | wxRESIZE_BORDER, name) {
  wxConfigBase *config = ConfigOf(parent);
  wxString baseDir;
  if (config) config->Read("BaseDir", &baseDir);

  // Laid out by sizers, so that every label and the "..." button show in full.
  m_moveFile = new wxCheckBox(this, wxID_ANY, _("Move to :"));
  m_moveFile->SetValue(ReadFlag(config, "MoveFile", false));
  m_baseDir = new wxTextCtrl(this, ID_BASE_DIR, baseDir, wxDefaultPosition, wxSize(420, -1), wxTE_READONLY);
  auto *choose = new wxButton(this, ID_SELECT_DIR, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  m_renameFile = new wxCheckBox(this, wxID_ANY, _("Rename"));
  m_renameFile->SetValue(ReadFlag(config, "RenameFile", false));
  m_dirArtist = new wxCheckBox(this, wxID_ANY, _("Use Artist as folder"));
  m_dirArtist->SetValue(ReadFlag(config, "DirArtist", true));
  m_dirAlbum = new wxCheckBox(this, wxID_ANY, _("Use Album as folder"));
  m_dirAlbum->SetValue(ReadFlag(config, "DirAlbum", true));
  // Re-encoding loses quality for good: it is ticked for one run at a time, never remembered.
  m_reEncode = new wxCheckBox(this, wxID_ANY, _("Re-encode with Lame"));
  m_reEncode->SetValue(false);
  m_pattern = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(420, -1));
  m_pattern->SetToolTip("The new name and its folders: %a artist, %t title, %l album, %n track, %N track with two "
                        "digits, %y year, %c comment, / between folders (without .mp3)");
  auto *ok = new wxButton(this, ID_RENAME_OK, "OK");
  // Cancel (and Escape) closes the dialog as the close box does: the choices are kept, no file
  // is touched.
  auto *cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
  m_fileLabel = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                 wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
  m_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 22), wxGA_HORIZONTAL);
  m_preview = new wxListCtrl(this, ID_PREVIEW, wxDefaultPosition, wxSize(-1, 160), wxLC_REPORT | wxLC_NO_SORT_HEADER);
  m_preview->AppendColumn(_("File"), wxLIST_FORMAT_LEFT, 300);
  m_preview->AppendColumn(_("Becomes"), wxLIST_FORMAT_LEFT, 300);
  m_previewNote = new wxStaticText(this, wxID_ANY, "");

  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_moveFile, 0, wxLEFT | wxRIGHT | wxTOP, 12);
  auto *base = new wxBoxSizer(wxHORIZONTAL);
  base->Add(m_baseDir, 1, wxALIGN_CENTER_VERTICAL);
  base->Add(choose, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 4);
  sizer->Add(base, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  auto *boxes = new wxFlexGridSizer(2, 8, 24);
  boxes->Add(m_renameFile);
  boxes->Add(m_dirArtist);
  boxes->Add(m_reEncode);
  boxes->Add(m_dirAlbum);
  sizer->Add(boxes, 0, wxLEFT | wxRIGHT | wxTOP, 12);
  auto *patternRow = new wxBoxSizer(wxHORIZONTAL);
  patternRow->Add(new wxStaticText(this, wxID_ANY, _("Name pattern:")), 0, wxALIGN_CENTER_VERTICAL);
  patternRow->Add(m_pattern, 1, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
  sizer->Add(patternRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  sizer->Add(new wxStaticText(this, wxID_ANY, _("What OK does to the selected files:")), 0, wxLEFT | wxRIGHT | wxTOP, 12);
  sizer->Add(m_preview, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  sizer->Add(m_previewNote, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  sizer->Add(m_fileLabel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  auto *run = new wxBoxSizer(wxHORIZONTAL);
  run->Add(m_gauge, 1, wxALIGN_CENTER_VERTICAL);
  run->Add(ok, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
  run->Add(cancel, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
  sizer->Add(run, 0, wxEXPAND | wxALL, 12);
  SetSizer(sizer);
  SetMinSize(sizer->GetMinSize());
  wxSize fitted = GetSize();
  fitted.IncTo(GetMinSize());
  if (fitted != GetSize()) SetSize(fitted);
  Layout();

  wxString pattern;
  if (config) config->Read("RenamePattern", &pattern);
  FollowBoxes();
  if (!pattern.empty()) m_pattern->ChangeValue(pattern);
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent &) {
    FollowBoxes();
    UpdatePreview();
  });
  m_pattern->Bind(wxEVT_TEXT, [this](wxCommandEvent &) { UpdatePreview(); });
  SetEscapeId(wxID_CANCEL);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent &) {
        Save();
        if (IsModal())
          EndModal(wxID_CANCEL);
        else
          SetReturnCode(wxID_CANCEL);
      },
      wxID_CANCEL);
  UpdatePreview();
}

MoveOptions RenameDialog::Options() const {
  MoveOptions options;
  options.move = m_moveFile->GetValue();
  options.base = PathFromWx(m_baseDir->GetValue());
  options.rename = m_renameFile->GetValue();
  options.artistFolder = m_dirArtist->GetValue();
  options.albumFolder = m_dirAlbum->GetValue();
  options.reEncode = m_reEncode->GetValue();
  // The fixed names are kept as they are (no track number outside an album folder or for a
  // track without one); any other pattern is the user's.
  const wxString pattern = m_pattern->GetValue();
  if (options.rename && pattern != wxString(DefaultMovePattern(options)))
    options.pattern = PathFromWx(pattern.empty() ? wxString("%a - %t") : pattern);
  return options;
}

void RenameDialog::FollowBoxes() {
  MoveOptions options;
  options.rename = true;
  options.move = m_moveFile->GetValue();
  options.artistFolder = m_dirArtist->GetValue();
  options.albumFolder = m_dirAlbum->GetValue();
  const wxString shown = DefaultMovePattern(options);
  if (m_pattern->GetValue().empty() || m_pattern->GetValue() == m_shownDefault) m_pattern->ChangeValue(shown);
  m_shownDefault = shown;
  m_pattern->Enable(m_renameFile->GetValue());
}

void RenameDialog::UpdatePreview() {
  AppFrame *frame = dynamic_cast<AppFrame *>(GetParent());
  if (!frame) return;
  std::vector<PlannedMove> plan;
  const Status planned = PlanMoves(frame->m_db, SelectedSources(frame->m_db, frame->m_grid), Options(), &plan);
  m_preview->DeleteAllItems();
  for (const PlannedMove &move : plan) {
    const long item = m_preview->InsertItem(m_preview->GetItemCount(), PathToWx(move.from.c_str()));
    wxString becomes;
    if (!move.status.ok())
      becomes = "not moved: " + PathToWx(move.status.text.c_str());
    else if (move.to == move.from)
      becomes = "stays as it is";
    else
      becomes = PathToWx(move.to.c_str());
    m_preview->SetItem(item, 1, becomes);
  }
  // Each column as wide as its longest text (or its label, when there is no row).
  for (int col = 0; col < m_preview->GetColumnCount(); ++col)
    m_preview->SetColumnWidth(col, plan.empty() ? wxLIST_AUTOSIZE_USEHEADER : wxLIST_AUTOSIZE);
  if (planned.code == StatusCode::kBadPattern)
    m_previewNote->SetLabel(_("The name pattern cannot be used: ") + PathToWx(planned.text.c_str()) + ".");
  else if (!planned.ok() && Options().base.empty())
    m_previewNote->SetLabel(_("Choose a base folder with \"...\" before moving files."));
  else if (!planned.ok())
    m_previewNote->SetLabel(Sentence(planned.text) + ".");
  else if (plan.empty())
    m_previewNote->SetLabel(_("No row is selected: OK moves nothing."));
  else
    m_previewNote->SetLabel("");
}

void RenameDialog::Save() {
  wxConfigBase *config = ConfigOf(GetParent());
  if (!config) return;
  config->Write("BaseDir", m_baseDir->GetValue());
  config->Write("RenameFile", m_renameFile->GetValue());
  config->Write("MoveFile", m_moveFile->GetValue());
  config->Write("DirArtist", m_dirArtist->GetValue());
  config->Write("DirAlbum", m_dirAlbum->GetValue());
  // A pattern of the user's own is kept for the next time; the fixed names follow the boxes.
  if (m_pattern->GetValue() == m_shownDefault)
    config->DeleteEntry("RenamePattern");
  else
    config->Write("RenamePattern", m_pattern->GetValue());
}

void RenameDialog::OnSelDir(wxCommandEvent &) {
  wxString chosen;
  if (ChooseFolder(this, _("Choose a base directory !"), m_baseDir->GetValue(), &chosen)) {
    m_baseDir->SetValue(chosen);
    UpdatePreview();
  }
}

void RenameDialog::OnClose(wxCloseEvent &event) {
  Save();
  // Passes the event on to wxDialog's close handling, which ends the dialog; without it the close
  // box would only save.
  event.Skip();
}

void RenameDialog::OnMyOK(wxCommandEvent &) {
  AppFrame *frame = dynamic_cast<AppFrame *>(GetParent());
  if (!frame) return;
  Save();

  MoveOptions options = Options();
  std::vector<PlannedMove> checked;
  const Status usable = PlanMoves(frame->m_db, {}, options, &checked);
  if (usable.code == StatusCode::kBadPattern) {
    wxMessageBox(_("The name pattern cannot be used: ") + PathToWx(usable.text.c_str()) + ".", _("Info"),
                 wxOK | wxICON_INFORMATION, this);
    return;
  }
  if (options.move && options.base.empty()) {
    // Every file would land in the root of the file system; the dialog stays open instead.
    wxMessageBox(_("Choose a base folder with \"...\" before moving files."), _("Info"),
                 wxOK | wxICON_INFORMATION, this);
    return;
  }
  if (usable.code == StatusCode::kNoBaseFolder) {
    // A base folder that is not there (mistyped, or gone): nothing moves, the dialog stays.
    wxMessageBox(Sentence(usable.text) + ".", _("Info"), wxOK | wxICON_INFORMATION, this);
    return;
  }

  // The encoder's command as the tool reads it, from the settings file (the window's own
  // settings written there first).
  // Asked for only when re-encoding is.
  options.encoder.clear();
  if (options.reEncode) {
    if (frame->m_config) frame->m_config->Flush();
    const Status words = ConfiguredCommand("LameCmd", &options.encoder);
    if (words.code == StatusCode::kNotFound)
      wxMessageBox(_("config error : no LameCmd entry"), _("Info"), wxOK | wxICON_INFORMATION, this);
    else if (!words.ok() && words.text != "names no program")
      wxLogError(_("The LameCmd entry %s."), words.text);
    if (!words.ok()) options.encoder.clear();
  }

  frame->Save();  // pending tags go into the files first

  wxGrid *grid = frame->m_grid;
  std::vector<int> rows;
  for (int row = 0; row < grid->GetNumberRows(); ++row)
    if (grid->IsInSelection(row, 0)) rows.push_back(row);
  std::vector<PlannedMove> plan;
  PlanMoves(frame->m_db, SelectedSources(frame->m_db, grid), options, &plan);
  for (const PlannedMove &move : plan)
    for (const Status &note : move.notes) wxLogError("%s", Sentence(note.text));

  // Moved files cannot be given their earlier edits back.
  frame->m_history.Clear();
  std::vector<wxString> failures, problems;
  TrackChanges changes;
  long moved = 0;
  {
    // The encoder is waited for with the windows disabled.
    wxBusyCursor busy;
    wxWindowDisabler disabled(options.reEncode && !options.encoder.empty());
    const Status stored = RunMoves(
        frame->m_db, plan, options,
        [&](size_t i, const PlannedMove &) { m_fileLabel->SetLabelText(grid->GetCellValue(rows[i], COL_FILE)); },
        [&](size_t i, const PlannedMove &move, const MoveOutcome &outcome) {
          if (outcome.moved) {
            frame->ShowMoved(rows[i], outcome);
            changes.Merge(ChangesOfMove(move.from, outcome));
            ++moved;
          } else {
            failures.push_back(PathProblem(move.from, outcome.status.text));
          }
          for (const Status &problem : outcome.problems) problems.push_back(PathProblem(outcome.to, problem.text));
          m_gauge->SetValue(static_cast<int>(100 * (i + 1) / plan.size()));
        });
    if (!stored.ok()) problems.push_back(PathToWx(stored.text.c_str()));
  }
  // The folder panel, the tag panel and the counts follow the moves.
  frame->Notify(changes);
  frame->SetResult(failures.empty() ? "Renamed or moved " + Counted(moved, "file.", "files.")
                                    : "Renamed or moved " + wxString::FromUTF8(GroupDigits(moved).c_str()) + " of " +
                                          Counted(static_cast<long>(plan.size()), "file.", "files."));
  if (!failures.empty())
    TellProblems(this, _("Cannot rename or move ") + Counted(static_cast<long>(failures.size()), "file.", "files."),
                 failures);
  if (!problems.empty()) TellProblems(this, _("Some files were moved, but not everything went well."), problems);

  if (IsModal())
    EndModal(wxID_OK);
  else
    SetReturnCode(wxID_OK);
}

void AppFrame::Rename() {
  if (!StoreFree()) return;
  CommitCellEdit();
  RenameDialog *dialog = new RenameDialog(this, wxID_ANY, _("Rename or move files..."),
                                          wxDefaultPosition, wxSize(680, 460),
                                          wxDEFAULT_DIALOG_STYLE, "dialogBox");
  dialog->ShowModal();
  dialog->Destroy();
}

void AppFrame::ShowMoved(int row, const MoveOutcome &outcome) {
  if (outcome.read) {
    // Refills the whole row from the track read at the new place, and paints it pink when that
    // track is not synchronized.
    Read(row, &outcome.track);
    return;
  }
  // The file could not be read at its new place: only its path is known.
  m_grid->SetCellValue(row, COL_FILE, PathToWx(outcome.to.c_str()));
  // Blanks the old tags, which are no longer confirmed by the file. Starting at 1 relies on
  // COL_FILE being column 0; otherwise the path just set would be wiped.
  for (int col = 1; col < m_grid->GetNumberCols(); ++col) m_grid->SetCellValue(row, col, "");
}
