// The rename/move dialog and its run: each selected row's file gets a name made from its tags,
// goes into artist and album folders under a base folder, and is re-encoded when asked; its
// record follows it and its row shows the result.
#include <string>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/gauge.h>
#include <wx/utils.h>

#include "main.h"
#include "move.h"
#include "rename_names.h"
#include "text.h"
#include "tracks.h"

wxBEGIN_EVENT_TABLE(RenameDialog, wxDialog)
  EVT_BUTTON(ID_SELECT_DIR, RenameDialog::OnSelDir)
  EVT_BUTTON(ID_RENAME_OK, RenameDialog::OnMyOK)
  EVT_CLOSE(RenameDialog::OnClose)
wxEND_EVENT_TABLE()

namespace {

wxConfigBase *ConfigOf(wxWindow *window) {
  AppFrame *frame = dynamic_cast<AppFrame *>(window);
  return frame ? frame->m_config : nullptr;
}

bool ReadFlag(wxConfigBase *config, const char *key, bool fallback) {
  bool value = fallback;
  if (config) config->Read(key, &value, fallback);
  return value;
}

// The cell's text with white space removed from its end, as tag bytes.
std::string CellTag(wxGrid *grid, int row, int col) {
  wxString text = grid->GetCellValue(row, col);
  text.Trim(true);
  return TagFromWx(text);
}

// What the rename/move run starts from for a row: its path and the texts of its cells.
MoveSource RowSource(wxGrid *grid, int row) {
  MoveSource source;
  source.path = PathFromWx(grid->GetCellValue(row, COL_FILE));
  source.artist = CellTag(grid, row, COL_ARTIST);
  source.title = CellTag(grid, row, COL_TITLE);
  source.album = CellTag(grid, row, COL_ALBUM);
  source.track = ParseTrack(PathFromWx(grid->GetCellValue(row, COL_TRACK)));
  return source;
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
    : wxDialog(parent, id, title, pos, size, style, name) {
  wxConfigBase *config = ConfigOf(parent);
  wxString baseDir;
  if (config) config->Read("BaseDir", &baseDir);

  m_moveFile = new wxCheckBox(this, wxID_ANY, "Move to :", wxPoint(21, 8));
  m_moveFile->SetValue(ReadFlag(config, "MoveFile", false));
  m_baseDir = new wxTextCtrl(this, ID_BASE_DIR, baseDir, wxPoint(20, 25), wxSize(330, 22),
                             wxTE_READONLY);
  new wxButton(this, ID_SELECT_DIR, "...", wxPoint(350, 26), wxSize(20, 20));
  m_renameFile = new wxCheckBox(this, wxID_ANY, "Rename", wxPoint(21, 55));
  m_renameFile->SetValue(ReadFlag(config, "RenameFile", false));
  m_dirArtist = new wxCheckBox(this, wxID_ANY, "Use Artist as folder", wxPoint(200, 55));
  m_dirArtist->SetValue(ReadFlag(config, "DirArtist", true));
  m_dirAlbum = new wxCheckBox(this, wxID_ANY, "Use Album as folder", wxPoint(200, 75));
  m_dirAlbum->SetValue(ReadFlag(config, "DirAlbum", true));
  m_reEncode = new wxCheckBox(this, wxID_ANY, "Re-encode with Lame", wxPoint(21, 105));
  m_reEncode->SetValue(ReadFlag(config, "ReEncode", false));
  new wxButton(this, ID_RENAME_OK, "OK", wxPoint(295, 230));
  m_fileLabel = new wxStaticText(this, wxID_ANY, "", wxPoint(21, 214), wxSize(360, 16));
  m_gauge = new wxGauge(this, wxID_ANY, 100, wxPoint(20, 230), wxSize(270, 22), wxGA_HORIZONTAL);
}

void RenameDialog::Save() {
  wxConfigBase *config = ConfigOf(GetParent());
  if (!config) return;
  config->Write("BaseDir", m_baseDir->GetValue());
  config->Write("RenameFile", m_renameFile->GetValue());
  config->Write("MoveFile", m_moveFile->GetValue());
  config->Write("DirArtist", m_dirArtist->GetValue());
  config->Write("DirAlbum", m_dirAlbum->GetValue());
  config->Write("ReEncode", m_reEncode->GetValue());
}

void RenameDialog::OnSelDir(wxCommandEvent &) {
  wxDirDialog chooser(this, "Choose a base directory !", m_baseDir->GetValue(), 0,
                      wxDefaultPosition);
  if (chooser.ShowModal() == wxID_OK) m_baseDir->SetValue(chooser.GetPath());
}

void RenameDialog::OnClose(wxCloseEvent &event) {
  Save();
  event.Skip();
}

void RenameDialog::OnMyOK(wxCommandEvent &) {
  AppFrame *frame = dynamic_cast<AppFrame *>(GetParent());
  if (!frame) return;
  Save();

  MoveOptions options;
  options.move = m_moveFile->GetValue();
  options.base = PathFromWx(m_baseDir->GetValue());
  options.rename = m_renameFile->GetValue();
  options.artistFolder = m_dirArtist->GetValue();
  options.albumFolder = m_dirAlbum->GetValue();
  options.reEncode = m_reEncode->GetValue();
  if (options.move && options.base.empty()) {
    // Every file would land in the root of the file system; the dialog stays open instead.
    wxMessageBox("Choose a base folder with \"...\" before moving files.", "Info",
                 wxOK | wxICON_INFORMATION, this);
    return;
  }

  wxString lameCmd;
  if (!frame->m_config || !frame->m_config->Read("LameCmd", &lameCmd)) {
    wxMessageBox("config error : no LameCmd entry", "Info", wxOK | wxICON_INFORMATION, this);
  } else {
    const Status words = CommandWords(PathFromWx(lameCmd), &options.encoder);
    if (!words.ok() && words.text != "names no program") {
      wxLogError("The LameCmd entry %s.", words.text);
    }
    if (!words.ok()) options.encoder.clear();
  }

  frame->Save();  // pending tags go into the files first

  wxGrid *grid = frame->m_grid;
  std::vector<int> rows;
  std::vector<MoveSource> sources;
  for (int row = 0; row < grid->GetNumberRows(); ++row) {
    if (!grid->IsInSelection(row, 0)) continue;
    rows.push_back(row);
    sources.push_back(RowSource(grid, row));
  }
  std::vector<PlannedMove> plan;
  PlanMoves(frame->m_db, sources, options, &plan);
  for (const PlannedMove &move : plan)
    for (const Status &note : move.notes) wxLogError("%s", Sentence(note.text));

  {
    // The encoder is waited for with the windows disabled.
    wxBusyCursor busy;
    wxWindowDisabler disabled(options.reEncode && !options.encoder.empty());
    RunMoves(
        frame->m_db, plan, options,
        [&](size_t i, const PlannedMove &) { m_fileLabel->SetLabel(grid->GetCellValue(rows[i], COL_FILE)); },
        [&](size_t i, const PlannedMove &, const MoveOutcome &outcome) {
          if (outcome.moved) frame->ShowMoved(rows[i], outcome);
          m_gauge->SetValue(static_cast<int>(100 * (i + 1) / plan.size()));
        });
  }

  if (IsModal())
    EndModal(wxID_OK);
  else
    SetReturnCode(wxID_OK);
}

void AppFrame::Rename() {
  CommitCellEdit();
  RenameDialog *dialog = new RenameDialog(this, wxID_ANY, "Rename or move files...",
                                          wxDefaultPosition, wxSize(400, 300),
                                          wxDEFAULT_DIALOG_STYLE, "dialogBox");
  dialog->ShowModal();
  dialog->Destroy();
}

void AppFrame::ShowMoved(int row, const MoveOutcome &outcome) {
  if (outcome.read) {
    Read(row, &outcome.track);
    return;
  }
  // The file could not be read at its new place: only its path is known.
  m_grid->SetCellValue(row, COL_FILE, PathToWx(outcome.to.c_str()));
  for (int col = 1; col < m_grid->GetNumberCols(); ++col) m_grid->SetCellValue(row, col, "");
}
