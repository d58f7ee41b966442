// The scan and search commands. Both run off the window's thread: the window stays responsive,
// shows how far they got and can stop them; the database is theirs until they end.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/listctrl.h>

#include "feedback.h"
#include "main.h"
#include "text.h"
#include "wut.h"

std::function<void(long)> AppFrame::s_afterStored;

namespace {

constexpr size_t kRowLimit = 1000;
// A search or a player run shows its progress dialog only once it took this long; a scan
// shows it at once.
constexpr int kProgressDelayMs = 500;

bool IsFolder(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a file's path (the path itself when it has no slash).
std::string FolderOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string(path);
}

// What a scan hands back to the window once it ended.
struct ScanJob {
  std::string folder;
  ScanTally tally;
  int stopped = 0;
  Worker *worker = nullptr;
};

void ScanReported(void *user, int event, const char *path, int count) {
  auto *job = static_cast<ScanJob *>(user);
  job->tally.Add(event, path);
  if (event != ID3DB_SCAN_STORED) return;
  job->worker->Report(count, FolderOf(path ? path : ""));
  if (AppFrame::s_afterStored) AppFrame::s_afterStored(count);
}

int ScanShouldStop(void *user) { return static_cast<ScanJob *>(user)->worker->StopAsked() ? 1 : 0; }

// What a search hands back to the window once it ended.
struct SearchJob {
  std::string pattern;
  bool append = false;
  std::vector<ID3DB_ITEM> found;
  long result = 0;
  bool stopped = false;
  Worker *worker = nullptr;
};

int CollectTrack(void *user, const ID3DB_ITEM *track) {
  auto *job = static_cast<SearchJob *>(user);
  job->found.push_back(*track);
  if (job->found.size() % 100 == 0) job->worker->Report(static_cast<long>(job->found.size()), "");
  if (job->worker->StopAsked()) {
    job->stopped = true;
    return 0;
  }
  return -1;
}

}  // namespace

// ---- Progress ----

void AppFrame::OpenProgress(const wxString &title, Worker *worker, bool now) {
  if (m_progress && !now) return;
  if (m_progress) CloseProgress(m_progress->Owner());
  m_progress = new ProgressDialog(this, title, worker);
  if (now)
    m_progress->Reveal();
  else
    m_progressTimer.StartOnce(kProgressDelayMs);
}

void AppFrame::OnProgressTimer(wxTimerEvent &) {
  if (m_progress) m_progress->Reveal();
}

void AppFrame::CloseProgress(Worker *worker) {
  if (!m_progress || m_progress->Owner() != worker) return;
  m_progressTimer.Stop();
  m_progress->Hide();
  m_progress->Destroy();
  m_progress = nullptr;
}

// ---- Scan ----

void AppFrame::OnScan(wxCommandEvent &) {
  if (!StoreFree()) return;
  CommitCellEdit();
  // A chooser cancelled changes nothing: the rows go only once a folder was chosen.
  const wxString start = m_config->Read("ScanDir", wxGetHomeDir());
  // Only a folder that exists can be chosen: the chooser offers no new folder.
  wxDirDialog chooser(this, "Choose a directory to scan !", start, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (chooser.ShowModal() != wxID_OK) return;
  if (!SettleEdits()) return;
  DeleteGridRows(0, m_grid->GetNumberRows());
  m_grid->UnsetSortingColumn();
  UpdateCounts();
  const wxString chosen = chooser.GetPath();
  const std::string bytes = PathFromWx(chosen);
  if (!IsFolder(bytes)) {
    TellProblems(this, "There is no folder to scan there.", {PathToWx(bytes.c_str())});
    return;
  }
  // The setting is kept even when the scan goes wrong.
  m_config->Write("ScanDir", chosen);

  // The path helper refuses a path longer than it can hold and leaves it as it was; such a
  // folder is not scanned.
  // Room for the working directory in front of a relative path as well.
  char folder[2 * WUT_MAX_LENGTH + 2];
  if (bytes.empty() || bytes.size() > WUT_MAX_LENGTH) {
    TellProblems(this, "The folder's path is too long to be scanned.", {PathToWx(bytes.c_str())});
    return;
  }
  std::memcpy(folder, bytes.c_str(), bytes.size() + 1);
  if (!(wut_full_path(folder) & 0xFF)) {
    TellProblems(this, "The folder's path is too long to be scanned.", {PathToWx(bytes.c_str())});
    return;
  }
  StartScan(folder);
}

void AppFrame::StartScan(const std::string &folder) {
  // Edits of earlier rows can no longer be taken back: the scan may read their files again.
  m_history.Clear();
  auto job = std::make_shared<ScanJob>();
  job->folder = folder;
  job->worker = &m_storeWork;
  ID3DB *db = m_db;
  m_grid->EnableEditing(false);
  const bool started = m_storeWork.Start(
      [job, db](Worker &) {
        id3db_scan_run(db, job->folder.c_str(), ScanReported, ScanShouldStop, job.get(), &job->stopped);
      },
      [this, job] {
        CloseProgress(&m_storeWork);
        m_grid->EnableEditing(true);
        m_lastScan = job->tally;
        wxString line = wxString::FromUTF8(ScanSummary(job->tally, job->stopped != 0).c_str());
        if (!job->tally.notes.empty()) line += "; see File, Scan report";
        SetResult(line);
      },
      [this] {
        if (m_progress && m_progress->Owner() == &m_storeWork)
          m_progress->ShowProgress(Counted(m_storeWork.Count(), "file", "files") + " stored so far",
                                   "In " + PathToWx(m_storeWork.Where().c_str()));
      });
  if (!started) {
    m_grid->EnableEditing(true);
    return;
  }
  SetResult("Scanning " + PathToWx(folder.c_str()) + "...");
  OpenProgress("Scanning in progress...", &m_storeWork, true);
  if (m_progress && m_progress->Owner() == &m_storeWork) {
    m_progress->ShowProgress("0 files stored so far", "In " + PathToWx(folder.c_str()));
    m_progress->Update();
  }
}

void AppFrame::OnScanReport(wxCommandEvent &) {
  wxDialog report(this, wxID_ANY, "Scan report", wxDefaultPosition, wxSize(760, 420),
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  const wxString summary = m_lastScan.Files() == 0 && m_lastScan.notes.empty()
                               ? wxString("No scan has left anything out since the program started.")
                               : wxString::FromUTF8(ScanSummary(m_lastScan, false).c_str());
  sizer->Add(new wxStaticText(&report, wxID_ANY, summary), 0, wxALL, 10);
  auto *list = new wxListCtrl(&report, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "scanReport");
  list->AppendColumn("File or folder", wxLIST_FORMAT_LEFT, 480);
  list->AppendColumn("Why", wxLIST_FORMAT_LEFT, 240);
  for (const ScanNote &note : m_lastScan.notes) {
    const long item = list->InsertItem(list->GetItemCount(), PathToWx(note.path.c_str()));
    list->SetItem(item, 1, id3db_scan_event_text(note.event));
  }
  sizer->Add(list, 1, wxLEFT | wxRIGHT | wxEXPAND, 10);
  sizer->Add(report.CreateStdDialogButtonSizer(wxOK), 0, wxALL | wxEXPAND, 10);
  report.SetSizer(sizer);
  report.ShowModal();
}

// ---- Search ----

void AppFrame::OnSearch(wxCommandEvent &) {
  const wxString text = m_searchInput->GetValue();
  if (text.empty()) return;
  if (!StoreFree()) return;
  CommitCellEdit();
  // The pattern is text: it finds names however the tags and the file system spell them.
  const std::string pattern(text.utf8_str());
  char reason[160];
  if (!(id3db_pattern_error(pattern.c_str(), ID3DB_UTF8_PATTERN, reason, sizeof reason) & 0xFF)) {
    TellProblems(this, "This is not a pattern the search can use.", {text + ": " + wxString::FromUTF8(reason)});
    SetResult("Nothing searched: the pattern cannot be used.");
    return;
  }
  StartSearch(text, m_append->IsChecked());
}

void AppFrame::StartSearch(const wxString &text, bool append) {
  auto job = std::make_shared<SearchJob>();
  job->pattern = std::string(text.utf8_str());
  job->append = append;
  job->worker = &m_storeWork;
  ID3DB *db = m_db;
  m_grid->EnableEditing(false);
  const bool started = m_storeWork.Start(
      [job, db](Worker &) {
        // One pass over the store; one track past the limit tells that there were more.
        job->result = id3db_search(db, job->pattern.c_str(), ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN,
                                   kRowLimit + 1, CollectTrack, job.get());
      },
      [this, job] {
        CloseProgress(&m_storeWork);
        CommitCellEdit();
        m_grid->BeginBatch();
        if (!job->append) DeleteGridRows(0, m_grid->GetNumberRows());
        // The matches are inserted at the top in one step: one insertion per row costs a pass
        // over every cell attribute of the grid.
        if (!job->found.empty() && m_grid->InsertRows(0, static_cast<int>(job->found.size()))) {
          for (size_t row = 0; row < job->found.size(); ++row) Read(static_cast<int>(row), &job->found[row]);
        }
        m_grid->UnsetSortingColumn();
        for (int col = 0; col < COL_COUNT; ++col) m_grid->SetColLabelValue(col, ColumnLabel(col));
        FitColumns(static_cast<int>(job->found.size()), job->append);
        m_grid->EnableEditing(true);
        m_grid->EndBatch();
        UpdateCounts();
        const long found = static_cast<long>(job->found.size());
        if (job->result < 0)
          SetResult("The database could not be read to its end: " + Counted(found, "track", "tracks") + " found until then.");
        else if (job->stopped)
          SetResult("Search stopped: " + Counted(found, "track", "tracks") + " found until then.");
        else if (job->found.size() > kRowLimit)
          SetResult("More than " + Counted(kRowLimit, "track", "tracks") + " match: the first " +
                    wxString::FromUTF8(GroupDigits(found).c_str()) + " are shown.");
        else
          SetResult(found == 0 ? wxString("No track matches.") : Counted(found, "track matches.", "tracks match."));
        if (job->found.size() > kRowLimit)
          wxMessageBox("More than 1000 files !", "Info", wxOK | wxICON_INFORMATION, this);
      },
      [this] {
        if (m_progress && m_progress->Owner() == &m_storeWork)
          m_progress->ShowProgress(Counted(m_storeWork.Count(), "track", "tracks") + " found so far", " ");
      });
  if (!started) {
    m_grid->EnableEditing(true);
    return;
  }
  SetResult("Searching...");
  OpenProgress("Searching...", &m_storeWork, false);
}
