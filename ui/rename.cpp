// The rename/move dialog and its run: each selected row's file gets a name made from its tags,
// goes into artist and album folders under a base folder, and is re-encoded when asked; its
// record follows it and its row shows the result.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/gauge.h>

#include "launch.h"
#include "main.h"
#include "rename_names.h"
#include "safe_move.h"
#include "text.h"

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

// Copies a path into a record's `file`; false when it does not fit.
bool SetFile(ID3DB_ITEM &item, const std::string &path) {
  if (path.size() >= sizeof item.file) return false;
  std::memcpy(item.file, path.c_str(), path.size() + 1);
  return true;
}

bool IsFolder(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `folder` with one more level made from `text`, created when missing; `folder` itself when the
// text makes no level or the level cannot be had as a folder.
std::string AddLevel(const std::string &folder, const std::string &text) {
  const std::string level = FolderLevel(text);
  if (level.empty()) return folder;
  const std::string path = JoinPath(folder, level);
  if (!IsFolder(path) && ::mkdir(path.c_str(), 0777) != 0)
    wxLogSysError("Cannot create the folder \"%s\"", PathToWx(path.c_str()));
  if (!IsFolder(path)) return folder;
  return path;
}

// The cell's text with white space removed from its end, as file-system bytes.
std::string CellText(wxGrid *grid, int row, int col) {
  wxString text = grid->GetCellValue(row, col);
  text.Trim(true);
  return PathFromWx(text);
}

// True when `target` cannot take the file now at `source`: another file is there, or the
// database keeps another existing file's track under a path that differs from `target` in
// letter case only (its index does not tell them apart, so storing the moved track would
// take that track's record).
bool Taken(ID3DB *db, const std::string &target, const std::string &source) {
  if (PathExists(target)) return !SameFile(target, source);
  ID3DB_ITEM other{};
  if (!SetFile(other, target) || !(id3db_synchronize(db, ID3DB_LOAD, &other) & 0xFF)) return false;
  const std::string file = other.file;
  return file != target && !SameFile(file, source) && PathExists(file);
}

// True when `path` holds an MPEG audio stream (a valid frame header can be found).
bool HoldsMp3Stream(const std::string &path) {
  return id3db_holds_stream(path.c_str()) & 0xFF;
}

// Re-encodes the file at `target` with the encoder words, putting the result in place of the
// file only when the encoder said it succeeded and its output is an MP3 stream. `n` is the
// number the free-name search ended at; the temporary name takes the first free number from it.
void ReEncode(ID3DB *db, const std::vector<std::string> &encoder, const std::string &target,
              int n, ID3DB_ITEM &item) {
  const PathParts parts = SplitPathName(target);
  std::string temp = NumberedPath(parts, n, "tmp3");
  while (PathExists(temp)) temp = NumberedPath(parts, ++n, "tmp3");

  std::vector<std::string> argv = encoder;
  argv.push_back(target);
  argv.push_back(temp);
  if (RunCommand(argv) != 0) return;
  if (!HoldsMp3Stream(temp)) return;
  // Atomic replacement: at every moment the target is the old file or the new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) return;

  // The new file carries the stored tag, then is read again for its new stream facts.
  ID3DB_ITEM tagged{};
  if (SetFile(tagged, target)) id3db_synchronize(db, ID3DB_LOAD | ID3DB_WRITE, &tagged);
  ID3DB_ITEM fresh{};
  SetFile(fresh, target);
  if (id3db_synchronize(db, ID3DB_READ | ID3DB_STORE, &fresh) & 0xFF) {
    item = fresh;
  } else {
    item = ID3DB_ITEM{};
    SetFile(item, target);
  }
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

  const bool moveFile = m_moveFile->GetValue();
  const std::string chosen = PathFromWx(m_baseDir->GetValue());
  const std::string base = BaseFolder(chosen);  // empty again for the root
  if (moveFile && chosen.empty()) {
    // Every file would land in the root of the file system; the dialog stays open instead.
    wxMessageBox("Choose a base folder with \"...\" before moving files.", "Info",
                 wxOK | wxICON_INFORMATION, this);
    return;
  }

  wxString lameCmd;
  std::vector<std::string> encoder;
  if (!frame->m_config || !frame->m_config->Read("LameCmd", &lameCmd)) {
    wxMessageBox("config error : no LameCmd entry", "Info", wxOK | wxICON_INFORMATION, this);
  } else {
    std::string error;
    if (!SplitCommandLine(PathFromWx(lameCmd), encoder, error)) {
      wxLogError("The LameCmd entry cannot be used: %s.", error);
      encoder.clear();
    }
  }
  wxString encoderLine;
  if (!encoder.empty()) encoderLine = lameCmd;

  frame->Save();

  wxGrid *grid = frame->m_grid;
  int selected = 0;
  for (int row = 0; row < grid->GetNumberRows(); ++row)
    if (grid->IsInSelection(row, 0)) ++selected;

  const bool renameFile = m_renameFile->GetValue();
  const bool dirArtist = m_dirArtist->GetValue();
  const bool dirAlbum = m_dirAlbum->GetValue();
  const bool reEncode = m_reEncode->GetValue();
  int done = 0;
  for (int row = 0; row < grid->GetNumberRows(); ++row) {
    if (!grid->IsInSelection(row, 0)) continue;
    const wxString path = grid->GetCellValue(row, 0);
    m_fileLabel->SetLabel(path);
    const std::string artist = CellText(grid, row, 1);
    const std::string title = CellText(grid, row, 2);
    const std::string album = CellText(grid, row, 3);
    const PathParts source = SplitPathName(PathFromWx(path));

    std::string folder = source.folder;
    const bool inAlbumFolder = moveFile && dirAlbum && !album.empty();
    if (moveFile) {
      folder = base;
      if (dirArtist && !artist.empty()) folder = AddLevel(folder, artist);
      if (inAlbumFolder) folder = AddLevel(folder, album);
    }

    std::string name;
    if (renameFile) {
      const int track = ParseTrack(PathFromWx(grid->GetCellValue(row, 4)));
      name = TrackFileName(artist, title, track, track >= 1 && track <= 254 && inAlbumFolder);
    } else {
      name = source.stem + ".mp3";
    }

    wxString target = PathToWx(JoinPath(folder, name).c_str());
    ID3DB_ITEM item{};
    if (frame->Move(path, target, reEncode, encoderLine, &item)) {
      if (item.synchronized) {
        frame->Read(row, &item);
      } else {
        // The file could not be read at its new place: only its path is known.
        grid->SetCellValue(row, 0, target);
        for (int col = 1; col < grid->GetNumberCols(); ++col) grid->SetCellValue(row, col, "");
      }
    }
    ++done;
    m_gauge->SetValue(100 * done / selected);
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

bool AppFrame::Move(wxString from, wxString &to, bool reEncode, wxString encoder,
                    ID3DB_ITEM *out) {
  const std::string source = PathFromWx(from);
  const PathParts parts = SplitPathName(PathFromWx(to));
  std::string target = PathFromWx(to);

  // The first free name: the wanted one, then "name (1).mp3", "name (2).mp3" and on. The
  // source's own name counts as free. A name taken between the check and the move is only
  // found by the move itself, which then refuses; the search goes on from there.
  int n = 1;
  bool moved = false;
  for (int refused = 0; refused < 100; ++refused) {
    while (Taken(m_db, target, source)) target = NumberedPath(parts, n++, "mp3");
    if (SameFile(target, source)) {
      moved = true;
      break;
    }
    ID3DB_ITEM probe;
    if (target.size() >= sizeof probe.file) break;  // the record could not hold the new path
    const MoveResult result = MoveNoReplace(source, target);
    if (result == MoveResult::Moved) moved = true;
    if (result != MoveResult::TargetExists) break;
  }

  ID3DB_ITEM item{};
  if (moved) {
    // The record follows the file.
    if (SetFile(item, source)) id3db_synchronize(m_db, ID3DB_REMOVE, &item);
    item = ID3DB_ITEM{};
    SetFile(item, target);
    if (!(id3db_synchronize(m_db, ID3DB_READ | ID3DB_STORE, &item) & 0xFF)) {
      item = ID3DB_ITEM{};
      SetFile(item, target);
    }
    std::vector<std::string> words;
    std::string error;
    if (reEncode && !encoder.empty() && SplitCommandLine(PathFromWx(encoder), words, error) &&
        !words.empty())
      ReEncode(m_db, words, target, n, item);
    to = PathToWx(target.c_str());
  } else {
    SetFile(item, source);
  }
  if (out) *out = item;
  return moved;
}
