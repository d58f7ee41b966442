// The scan and search commands. Both run off the window's thread: the window stays responsive,
// shows how far they got and can stop them; the database is theirs until they end.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/listctrl.h>

#include "feedback.h"
#include "file_batch.h"
#include "paths.h"
#include "folders.h"
#include "folder_chooser.h"
#include "frame.h"
#include "live_search.h"
#include "text.h"
#include "wut.h"

std::function<void(long)> AppFrame::s_afterStored;

namespace {

// The rows a search shows at most unless the settings say otherwise ("RowLimit"; 0: no limit).
constexpr long kRowLimit = 1000;
// Column widths are fitted to this many of the rows shown.
constexpr int kFittedRows = 1000;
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
  long limit = 0;  // 0: none
  TrackRows found;  // made into rows here, off the window's thread
  long result = 0;
  bool stopped = false;
  std::string damage;  // what the search met damaged in the store, or empty
  Worker *worker = nullptr;
  int charset = ID3DB_CHARSET_ISO_8859_1;  // the tags' set the rows read their texts in
  bool typed = false;  // started as the pattern was typed: the limit is said in the status bar only
};

// What the last search or listing on `db` met damaged, for the status bar; empty when nothing.
std::string MetDamage(const ID3DB *db) {
  char text[512];
  id3db_met_damage_text(db, text, sizeof text);
  return text;
}

// `line`, then the damage met (said once, after what the command did).
wxString WithDamage(const wxString &line, const std::string &damage) {
  return damage.empty() ? line : line + " " + wxString::FromUTF8(damage.c_str());
}

int CollectTrack(void *user, const ID3DB_ITEM *track) {
  auto *job = static_cast<SearchJob *>(user);
  if (!job->found.Add(*track, job->charset)) {
    job->stopped = true;  // the rows' texts took every block there is (4 GiB)
    return 0;
  }
  if (job->found.Size() % 1000 == 0) job->worker->Report(static_cast<long>(job->found.Size()), "");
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

bool AppFrame::RunOnStore(const wxString &title, std::function<void(Worker &)> work, std::function<void()> done,
                          std::function<wxString(long count)> progress) {
  m_grid->EnableEditing(false);  // an edit would need the store the work is using
  const bool started = m_storeWork.Start(
      std::move(work),
      [this, done] {
        CloseProgress(&m_storeWork);
        m_grid->EnableEditing(true);
        done();
      },
      [this, progress] {
        if (m_progress && m_progress->Owner() == &m_storeWork)
          m_progress->ShowProgress(progress(m_storeWork.Count()), PathToWx(m_storeWork.Where().c_str()));
      });
  if (!started) {
    m_grid->EnableEditing(true);
    return false;
  }
  OpenProgress(title, &m_storeWork, false);
  return true;
}

// ---- Scan ----

// File, Scan folder and File, Full rescan: the same chooser, then a scan that reads only what
// changed since the last complete scan, or every file.
void AppFrame::OnScan(wxCommandEvent &event) {
  if (!StoreFree()) return;
  CommitCellEdit();
  // A chooser cancelled changes nothing: the rows go only once a folder was chosen.
  const wxString start = m_config->Read("ScanDir", wxGetHomeDir());
  // Only a folder that exists can be chosen: the chooser makes none.
  wxString chosen;
  bool made = false;
  if (!ChooseFolder(this, _("Choose a directory to scan !"), start, &chosen, &made)) {
    if (made) SetResult(_("No folder was scanned: the chooser had made a new, empty folder, which is removed again."));
    return;
  }
  if (!SettleEdits()) return;
  DeleteGridRows(0, m_grid->GetNumberRows());
  m_grid->UnsetSortingColumn();
  UpdateCounts();
  const std::string bytes = PathFromWx(chosen);
  if (!IsFolder(bytes)) {
    TellProblems(this, _("There is no folder to scan there."), {PathToWx(bytes.c_str())});
    return;
  }
  // The setting is kept even when the scan goes wrong.
  m_config->Write("ScanDir", chosen);

  // A folder whose full path is longer than the path helper holds is not scanned.
  std::string folder;
  if (bytes.size() > WUT_MAX_LENGTH || !FullPathOf(bytes, &folder) || folder.size() > WUT_MAX_LENGTH) {
    TellProblems(this, _("The folder's path is too long to be scanned."), {PathToWx(bytes.c_str())});
    return;
  }
  StartScan(folder, event.GetId() == ID_FULL_SCAN);
}

void AppFrame::StartScan(const std::string &folder, bool full) {
  // Edits of earlier rows can no longer be taken back: the scan may read their files again.
  m_history.Clear();
  auto job = std::make_shared<ScanJob>();
  job->folder = folder;
  job->worker = &m_storeWork;
  ID3DB *db = m_db;
  m_grid->EnableEditing(false);
  const bool started = m_storeWork.Start(
      [job, db, full](Worker &) {
        // A change to files a crash cut short is completed first, as every command does.
        RepairUnfinished(db);
        id3db_set_full_scan(db, full ? 1 : 0);
        id3db_scan_run(db, job->folder.c_str(), ScanReported, ScanShouldStop, job.get(), &job->stopped);
        id3db_set_full_scan(db, 0);
      },
      [this, job] {
        CloseProgress(&m_storeWork);
        m_grid->EnableEditing(true);
        m_lastScan = job->tally;
        wxString line = wxString::FromUTF8(ScanSummary(job->tally, job->stopped != 0).c_str());
        if (!job->tally.notes.empty()) line = wxString::Format(_("%s; see File, Scan report"), line);
        SetResult(line);
        // The folder panel takes the scan in, and the scanned folder's tracks show.
        TrackChanges scanned;
        scanned.everything = true;
        Notify(scanned);
        const std::string shown = m_folders ? m_folders->SelectQuietly(job->folder) : std::string();
        if (!shown.empty()) ListFolder(shown, m_folders->IncludeSubfolders(), false);
      },
      [this] {
        if (m_progress && m_progress->Owner() == &m_storeWork)
          m_progress->ShowProgress(wxString::Format(_("%s stored so far"), Counted(m_storeWork.Count(), "file", "files")),
                                   wxString::Format(_("In %s"), PathToWx(m_storeWork.Where().c_str())));
      });
  if (!started) {
    m_grid->EnableEditing(true);
    return;
  }
  SetResult(wxString::Format(_("Scanning %s..."), PathToWx(folder.c_str())));
  OpenProgress(_("Scanning in progress..."), &m_storeWork, true);
  if (m_progress && m_progress->Owner() == &m_storeWork) {
    m_progress->ShowProgress(_("0 files stored so far"), wxString::Format(_("In %s"), PathToWx(folder.c_str())));
    m_progress->Update();
  }
}

void AppFrame::OnScanReport(wxCommandEvent &) {
  wxDialog report(this, wxID_ANY, _("Scan report"), wxDefaultPosition, wxSize(760, 420),
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  const wxString summary = m_lastScan.Files() == 0 && m_lastScan.notes.empty()
                               ? _("No scan has left anything out since the program started.")
                               : wxString::FromUTF8(ScanSummary(m_lastScan, false).c_str());
  sizer->Add(new wxStaticText(&report, wxID_ANY, summary), 0, wxALL, 10);
  auto *list = new wxListCtrl(&report, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "scanReport");
  list->AppendColumn(_("File or folder"), wxLIST_FORMAT_LEFT, 480);
  list->AppendColumn(_("Why"), wxLIST_FORMAT_LEFT, 240);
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

long AppFrame::RowLimit() const {
  const long limit = m_config ? m_config->ReadLong("RowLimit", kRowLimit) : kRowLimit;
  return limit > 0 ? limit : 0;
}

void AppFrame::OnSearch(wxCommandEvent &) {
  const wxString text = m_searchInput->GetValue();
  if (text.empty()) {
    // An empty pattern finds nothing; the rows shown stay.
    SetResult(_("Nothing searched: the pattern is empty. Search for . to list every track."));
    return;
  }
  if (!StoreFree()) return;
  CommitCellEdit();
  // The pattern is text: it finds names however the tags and the file system spell it.
  const std::string pattern(text.utf8_str());
  char reason[160];
  if (!(id3db_pattern_error(pattern.c_str(), ID3DB_UTF8_PATTERN, reason, sizeof reason) & 0xFF)) {
    TellProblems(this, _("This is not a pattern the search can use."), {text + ": " + wxString::FromUTF8(reason)});
    SetResult(_("Nothing searched: the pattern cannot be used."));
    return;
  }
  StartSearch(text, m_append->IsChecked());
}

namespace {

// Drops from `found` the tracks `table` shows already; returns how many went.
long DropShown(const TrackTable &table, TrackRows *found) {
  if (table.Size() == 0 || found->Size() == 0) return 0;
  std::unordered_set<std::string_view> shown;
  shown.reserve(table.Size());
  for (size_t row = 0; row < table.Size(); ++row) shown.insert(table.Path(row));
  const size_t before = found->Size();
  found->rows.erase(std::remove_if(found->rows.begin(), found->rows.end(),
                                   [&shown, found](const TrackRow &row) { return shown.count(found->TextOf(row, 0)) > 0; }),
                    found->rows.end());
  return static_cast<long>(before - found->Size());
}

}  // namespace

void AppFrame::StartSearch(const wxString &text, bool append) {
  auto job = std::make_shared<SearchJob>();
  job->pattern = std::string(text.utf8_str());
  job->append = append;
  job->limit = RowLimit();
  job->worker = &m_storeWork;
  job->charset = id3db_tag_charset(m_db);
  job->typed = live_search::Starting();
  ID3DB *db = m_db;
  m_grid->EnableEditing(false);
  const bool started = m_storeWork.Start(
      [job, db](Worker &) {
        // Room for every match at once: a whole collection is not copied as it grows.
        const long most = db->index ? static_cast<long>(lego_index_entries(db->index)) : 0;
        job->found.rows.reserve(static_cast<size_t>(job->limit > 0 ? std::min(job->limit + 1, most) : most));
        // One pass over the store; one track past the limit tells that there were more.
        job->result = id3db_search(db, job->pattern.c_str(), ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN,
                                   job->limit > 0 ? job->limit + 1 : -1, CollectTrack, job.get());
        job->damage = MetDamage(db);
      },
      [this, job] {
        CloseProgress(&m_storeWork);
        CommitCellEdit();
        const long found = static_cast<long>(job->found.Size());
        const bool over = job->limit > 0 && found > job->limit;
        // A track is shown once: Append adds only the tracks not shown yet.
        const long already = job->append ? DropShown(*m_table, &job->found) : 0;
        const int added = static_cast<int>(job->found.Size());
        ShowRows(std::move(job->found), job->append);
        FitColumns(std::min(added, kFittedRows), job->append);
        m_grid->EnableEditing(true);
        UpdateCounts();
        wxString line;
        if (job->result < 0)
          line = wxString::Format(_("The database could not be read to its end: %s found until then."),
                                  Counted(found, "track", "tracks"));
        else if (job->stopped)
          line = wxString::Format(_("Search stopped: %s found until then."), Counted(found, "track", "tracks"));
        else if (over)
          line = wxString::Format(_("More than %s match: the first %s are shown."), Counted(job->limit, "track", "tracks"),
                                  wxString::FromUTF8(GroupDigits(found).c_str()));
        else
          line = found == 0 ? _("No track matches.") : Counted(found, "track matches.", "tracks match.");
        if (already > 0)
          line = wxString::Format(_("%s %s shown already."), line, Counted(already, "of them was", "of them were"));
        SetResult(WithDamage(line, job->damage));
        if (over && !job->typed) wxMessageBox(wxString::Format(_("More than %ld files !"), job->limit), _("Info"), wxOK | wxICON_INFORMATION, this);
      },
      [this] {
        if (m_progress && m_progress->Owner() == &m_storeWork)
          m_progress->ShowProgress(wxString::Format(_("%s found so far"), Counted(m_storeWork.Count(), "track", "tracks")), " ");
      });
  if (!started) {
    m_grid->EnableEditing(true);
    return;
  }
  SetResult(_("Searching..."));
  OpenProgress(_("Searching..."), &m_storeWork, false);
}

// ---- A folder's tracks ----

namespace {

struct FolderJob {
  std::string folder;
  bool below = false;
  bool tell = true;  // the status bar says what was listed
  TrackRows rows;
  long result = 0;
  std::string damage;  // what the listing met damaged in the store, or empty
  Worker *worker = nullptr;
  int charset = ID3DB_CHARSET_ISO_8859_1;  // the tags' set the rows read their texts in
};

int CollectFolderTrack(void *user, const ID3DB_ITEM *track) {
  auto *job = static_cast<FolderJob *>(user);
  if (!job->rows.Add(*track, job->charset)) return 0;
  if (job->rows.Size() % 1000 == 0) job->worker->Report(static_cast<long>(job->rows.Size()), "");
  return job->worker->StopAsked() ? 0 : -1;
}

}  // namespace

void AppFrame::ShowFolder(const std::string &folder, bool below) { ListFolder(folder, below, true); }

void AppFrame::ListFolder(const std::string &folder, bool below, bool tell) {
  if (folder.empty() || !StoreFree()) return;
  CommitCellEdit();
  auto job = std::make_shared<FolderJob>();
  job->folder = folder;
  job->below = below;
  job->tell = tell;
  job->worker = &m_storeWork;
  job->charset = id3db_tag_charset(m_db);
  ID3DB *db = m_db;
  m_grid->EnableEditing(false);
  const bool started = m_storeWork.Start(
      [job, db](Worker &) {
        job->result = id3db_folder_tracks(db, job->folder.c_str(), job->below ? 1 : 0, CollectFolderTrack, job.get());
        job->damage = MetDamage(db);
      },
      [this, job] {
        CloseProgress(&m_storeWork);
        CommitCellEdit();
        const long listed = static_cast<long>(job->rows.Size());
        ShowRows(std::move(job->rows), false);
        FitColumns(std::min(static_cast<int>(listed), kFittedRows), false);
        m_grid->EnableEditing(true);
        UpdateCounts();
        if (!job->tell) {
          if (!job->damage.empty()) SetResult(wxString::FromUTF8(job->damage.c_str()));
          return;
        }
        const wxString where = PathToWx(job->folder.c_str());
        const wxString tracks = Counted(listed, "track", "tracks");
        if (job->result < 0)
          SetResult(WithDamage(
              wxString::Format(_("The database could not be read to its end: %s of %s listed until then."), tracks, where),
              job->damage));
        else if (job->below)
          SetResult(WithDamage(wxString::Format(_("%s in and below %s."), tracks, where), job->damage));
        else
          SetResult(WithDamage(wxString::Format(_("%s in %s."), tracks, where), job->damage));
      },
      [this] {
        if (m_progress && m_progress->Owner() == &m_storeWork)
          m_progress->ShowProgress(wxString::Format(_("%s listed so far"), Counted(m_storeWork.Count(), "track", "tracks")), " ");
      });
  if (!started) {
    m_grid->EnableEditing(true);
    return;
  }
  if (tell) SetResult(wxString::Format(_("Listing %s..."), PathToWx(folder.c_str())));
  OpenProgress(_("Listing tracks..."), &m_storeWork, false);
}
