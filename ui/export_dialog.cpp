// File, "Export...": the choices, the file chooser and the write through the core's exports.
#include "export_dialog.h"

#include <sys/stat.h>

#include <wx/filedlg.h>
#include <wx/filename.h>

#include "feedback.h"
#include "frame.h"
#include "retag.h"
#include "text.h"

namespace {

// The formats in the dialog's choice, in ExportFormat order.
constexpr struct {
  // The position in this table is the entry's index in the dialog's format choice, the index
  // Format() reads, and the ExportFormat value that ExportRows casts to an index. A new format
  // must take the same place here as in the enum, or an export gets another row's file name and
  // filter.
  ExportFormat format;
  // Only marked for translation here; the constructor looks the text up when it fills the choice.
  const char *label;
  const char *name;      // the file chooser's first name
  const char *wildcard;  // the file chooser's filter
} kFormats[] = {
    {ExportFormat::kM3u8, wxTRANSLATE("M3U8 playlist"), "playlist.m3u8", "M3U8 (*.m3u8)|*.m3u8"},
    {ExportFormat::kCsv, wxTRANSLATE("CSV table of the columns shown"), "tracks.csv", "CSV (*.csv)|*.csv"},
    {ExportFormat::kJson, wxTRANSLATE("JSON, one track a line"), "tracks.json", "JSON (*.json)|*.json"},
};

constexpr char kExportDirKey[] = "ExportDir";  // the folder of the last export

// The toolkit's save chooser, which also tells the path given to it when it was answered
// without being shown (GTK's reads only what its widget shows).
class ExportChooser : public wxFileDialog {
 public:
  using wxFileDialog::wxFileDialog;
  void SetPath(const wxString &path) override {
    wxFileDialog::SetPath(path);
    m_given = path;
  }
  // The toolkit's own answer comes first; the path given through SetPath counts only when that
  // answer is empty.
  wxString GetPath() const override {
    const wxString shown = wxFileDialog::GetPath();
    return shown.empty() ? m_given : shown;
  }

 private:
  wxString m_given;
};

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool Exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Works on the text alone: "/music/a.m3u8" gives "/music", "/a.m3u8" gives "/" instead of an empty
// string, and a bare "a.m3u8" gives ".".
std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ExportDialog::ExportDialog(wxWindow *parent, long shown, long selected)
    : wxDialog(parent, wxID_ANY, _("Export"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "exportDialog") {
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  auto *form = new wxFlexGridSizer(2, 6, 8);
  m_rows = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                        "exportRows");
  m_rows->Append(_("The rows shown") + " (" + Counted(shown, "track", "tracks") + ")");
  m_rows->Append(_("The selected rows") + " (" + Counted(selected, "track", "tracks") + ")");
  // A selection of several rows is what the user means to hand on; one row is only the cursor.
  m_rows->SetSelection(selected > 1 ? 1 : 0);
  form->Add(new wxStaticText(this, wxID_ANY, _("Rows:")), 0, wxALIGN_CENTER_VERTICAL);
  form->Add(m_rows);
  m_format = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                          "exportFormat");
  for (const auto &f : kFormats) m_format->Append(wxGetTranslation(f.label));
  m_format->SetSelection(0);
  form->Add(new wxStaticText(this, wxID_ANY, _("As:")), 0, wxALIGN_CENTER_VERTICAL);
  form->Add(m_format);
  m_relative = new wxCheckBox(this, wxID_ANY, _("Paths relative to the playlist's folder"), wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "exportRelative");
  m_relative->SetToolTip(_("The playlist still plays once it is moved with its folder of music"));
  // Fills the label column of the third row, so that the check box lands under the two choices.
  form->AddSpacer(0);
  form->Add(m_relative);
  sizer->Add(form, 0, wxEXPAND | wxALL, 12);
  sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 12);
  SetSizerAndFit(sizer);
  // M3U8 is selected at the start, so the box begins enabled. A tick left in it when another
  // format is picked stays but has no effect, since Relative() also asks whether the box is
  // enabled.
  m_format->Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { m_relative->Enable(Format() == ExportFormat::kM3u8); });
}

ExportFormat ExportDialog::Format() const {
  const int at = m_format->GetSelection();
  // GetSelection() gives -1 when nothing is chosen; that falls back to M3U8 instead of indexing
  // outside the table.
  return at >= 0 && at < static_cast<int>(std::size(kFormats)) ? kFormats[at].format : ExportFormat::kM3u8;
}

// Walks the positions on screen and maps each to its column, so columns the user has moved come
// out in the order seen. Hidden columns and those whose name is no track field are left out.
std::vector<TrackField> ShownColumns(wxGrid *grid) {
  std::vector<TrackField> fields;
  for (int pos = 0; pos < grid->GetNumberCols(); ++pos) {
    const int col = grid->GetColAt(pos);
    TrackField field;
    if (grid->IsColShown(col) && TrackFieldByKey(ColumnName(col), &field)) fields.push_back(field);
  }
  return fields;
}

// Two dialogs come one after the other, first what to export, then where to; cancelling either
// returns before anything is written or the remembered folder changes.
void ExportRows(AppFrame &frame) {
  if (!frame.m_db || !frame.StoreFree()) return;
  // Closes an open cell editor first, so that its edit is in before the rows are counted and their
  // tracks loaded.
  frame.CommitCellEdit();
  wxGrid *grid = frame.m_grid;
  std::vector<std::string> paths;
  // Taken before the dialog opens, so the count it shows and the rows exported come from the same
  // list.
  const std::vector<std::string> selected = frame.m_context.SelectedPaths();
  ExportDialog dialog(&frame, grid->GetNumberRows(), static_cast<long>(selected.size()));
  if (dialog.ShowModal() != wxID_OK) return;
  if (dialog.SelectedOnly()) {
    paths = selected;
  } else {
    for (int row = 0; row < grid->GetNumberRows(); ++row) paths.push_back(frame.m_context.PathOfRow(row));
  }
  if (paths.empty()) {
    frame.SetResult(_("Nothing exported: no row is selected."));
    return;
  }

  const auto &format = kFormats[static_cast<int>(dialog.Format())];
  const wxString startDir = frame.m_config ? frame.m_config->Read(kExportDirKey, wxGetHomeDir()) : wxGetHomeDir();
  ExportChooser chooser(&frame, _("Export to"), startDir, format.name, format.wildcard,
                       wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (chooser.ShowModal() != wxID_OK) return;
  const std::string path = PathFromWx(chooser.GetPath());
  if (path.empty()) return;
  // Remembered before the write, so the next export starts in this folder even if this one fails.
  if (frame.m_config) frame.m_config->Write(kExportDirKey, PathToWx(FolderOf(path).c_str()));

  std::vector<ID3DB_ITEM> tracks;
  std::vector<RetagError> missing;
  // The tracks are read from the database by path, not from the grid's cells. Paths that yield no
  // track go to `missing`, which does not stop the export but is counted in the closing line.
  LoadTracks(frame.m_db, paths, &tracks, &missing);
  ExportOptions options;
  options.format = format.format;
  options.columns = ShownColumns(grid);
  options.charset = id3db_tag_charset(frame.m_db);
  // The base is the folder of the file being written, known only now that the chooser has
  // answered.
  if (dialog.Relative()) options.relativeTo = FolderOf(path);
  // The chooser asked before a file of that name is replaced; one that came only since is kept.
  ExportReport report;
  const Status written = ExportTracksToFile(tracks, options, path, Exists(path), &report);
  if (!written.ok()) {
    TellProblems(&frame, _("Nothing was exported."), {PathProblem(path, written.text)});
    frame.SetResult(_("Nothing exported: ") + PathToWx(written.text.c_str()) + ".");
    return;
  }
  wxString line = wxString::Format(_("Exported %s to %s."), Counted(report.written, "track", "tracks"),
                                   PathToWx(path.c_str()));
  if (!report.leftOut.empty())
    line += " " + wxString::Format(_("Left out, as a playlist cannot hold a line end in a path: %s."),
                                   Counted(static_cast<long>(report.leftOut.size()), "file", "files"));
  if (!missing.empty())
    line += " " + wxString::Format(_("Not in the database: %s."), Counted(static_cast<long>(missing.size()), "file", "files"));
  frame.SetResult(line);
}
