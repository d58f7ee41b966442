// Tools, "Check audio..." and "Repair audio...": the check off the window's thread, its list of
// problems, the preview of a repair and the repair as one batch of the history; and the texts
// of the grid's "Audio" column.
#include "audio_check_dialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <utility>

#include <wx/sizer.h>
#include <wx/utils.h>

#include "feedback.h"
#include "frame.h"
#include "history.h"
#include "text.h"

// ---- The "Audio" column ----

namespace {

// What the grid's Audio cells are drawn from. The path is set when a database is opened, but the
// results are read only when a cell first asks for one; clearing `loaded` is enough to have them
// read again.
struct AudioColumnState {
  std::string keptPath;  // "" while no database is open
  bool loaded = false;
  KeptAudioChecks kept;
};

// One state for the whole program, made at the first call. The work in StartAudioWork does not use
// it: that work gets the path copied into its job.
AudioColumnState &ColumnState() {
  static AudioColumnState state;
  return state;
}

// The kept result of the file at `path` while its identity is the one checked; null else.
const AudioCheck *KeptResult(const std::string &path) {
  AudioColumnState &state = ColumnState();
  // Without a path nothing is loaded or marked as loaded, so each cell stays empty.
  if (state.keptPath.empty()) return nullptr;
  if (!state.loaded) {
    // Starts from an empty object, so that results of an earlier load cannot remain when this one
    // fails.
    state.kept = KeptAudioChecks();
    state.kept.Load(state.keptPath);  // missing or damaged: no results, every cell empty
    // Set whether or not the load succeeded; otherwise a missing file would be tried again for
    // each cell drawn.
    state.loaded = true;
  }
  // Callers use the pointer at once and do not keep it, since a later reload replaces
  // `state.kept`.
  return state.kept.FindPath(path);
}

// Counts real problems only: three entries of which one is a note give 2.
long ProblemCount(const AudioCheck &check) {
  return static_cast<long>(std::count_if(check.problems.begin(), check.problems.end(),
                                         [](const MpegProblem &p) { return !p.note; }));
}

// A null database gives "", the value KeptResult takes as "no results to look up".
std::string KeptPathOf(const ID3DB *db) { return db ? AudioCheckPathFor(HistoryPathOf(db).store) : std::string(); }

}  // namespace

// Points the column at the results kept for `db` and forgets those of the database before. With a
// null grid only the state is reset. The column is shown when a results file already exists and
// hidden otherwise, until a check calls ShowAudioColumn.
void OpenAudioColumn(const ID3DB *db, wxGrid *grid) {
  AudioColumnState &state = ColumnState();
  state.keptPath = KeptPathOf(db);
  state.loaded = false;
  state.kept = KeptAudioChecks();
  if (!grid) return;
  // Only whether stat succeeds matters here; what it fills in is not used.
  struct stat st {};
  if (!state.keptPath.empty() && stat(state.keptPath.c_str(), &st) == 0)
    ShowAudioColumn(grid);
  else
    grid->HideCol(COL_AUDIO);
}

void ShowAudioColumn(wxGrid *grid) {
  if (grid && !grid->IsColShown(COL_AUDIO)) grid->ShowCol(COL_AUDIO);
}

// Only marks the results as out of date; the next cell that asks reads the file again. Call it
// after the file was written and before the grid is redrawn.
void ReloadAudioColumn() { ColumnState().loaded = false; }

// Four outcomes: empty for a file without a current result, "no audio", "ok", or the number of
// problems. Two problems and a note show "2"; notes alone show "ok".
wxString AudioColumnText(const std::string &path) {
  const AudioCheck *check = KeptResult(path);
  if (!check) return wxString();
  if (!check->found) return _("no audio");
  const long problems = ProblemCount(*check);
  return problems ? wxString::Format("%ld", problems) : wxString(_("ok"));
}

// A number that stands for the cell's text when rows are compared: -1 without a result, 0 for
// "ok", otherwise the number of problems. A file without audio ranks as 1, level with a file that
// has one problem.
long AudioColumnRank(const std::string &path) {
  const AudioCheck *check = KeptResult(path);
  if (!check) return -1;
  return check->found ? ProblemCount(*check) : 1;
}

// ---- The question ----

AudioCheckOptionsDialog::AudioCheckOptionsDialog(wxWindow *parent, const wxString &what)
    : wxDialog(parent, wxID_ANY, _("Check audio")) {
  m_what = new wxStaticText(this, wxID_ANY, wxString::Format(_("Every MPEG frame of %s is checked."), what));
  m_decode = new wxCheckBox(this, wxID_ANY, _("&Decode with libmpg123 too"));
  m_decode->SetToolTip(_("Slower: every frame is also decoded, and the frames the decoder cannot decode are told"));
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_what, 0, wxALL, 10);
  sizer->Add(m_decode, 0, wxLEFT | wxRIGHT, 10);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  // The standard button is relabelled before the sizer is fitted, so the dialog's size allows for
  // the new text.
  if (wxWindow *ok = FindWindow(wxID_OK)) ok->SetLabel(_("&Check"));
  SetSizerAndFit(sizer);
}

// ---- What the check found ----

namespace {

// The values are column indexes, so their order must match the order of the AppendColumn calls in
// AudioCheckDialog.
enum CheckColumn { ACOL_FILE, ACOL_KIND, ACOL_DETAIL };

// Gives for example "<detail>, noted (bytes 100-227)". The casts make the arguments match %llu
// whatever integer type the offsets have.
wxString ProblemText(const MpegProblem &p) {
  wxString text = wxString::FromUTF8(p.detail.c_str());
  if (p.note) text += _(", noted");
  return text + wxString::Format(" (bytes %llu-%llu)", static_cast<unsigned long long>(p.begin),
                                 static_cast<unsigned long long>(p.end));
}

}  // namespace

// Turns the results into list lines, the counts of the summary and the paths a repair can take.
// `checked` is expected to be CheckedCount(results): the loop below skips the same results which
// that count leaves out.
AudioCheckDialog::AudioCheckDialog(wxWindow *parent, const std::vector<AudioCheck> &results, size_t checked,
                                   bool stopped, std::function<void(const std::string &)> choose)
    : wxDialog(parent, wxID_ANY, _("Audio check"), wxDefaultPosition, wxSize(900, 440),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_choose(std::move(choose)) {
  m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
  m_list->AppendColumn(_("File"), wxLIST_FORMAT_LEFT, 380);
  m_list->AppendColumn(_("Kind"), wxLIST_FORMAT_LEFT, 110);
  m_list->AppendColumn(_("Detail"), wxLIST_FORMAT_LEFT, 460);
  // Each list line is added together with one entry of m_paths, so a line's index finds its path
  // in Choose. Adding a line any other way would break that match.
  const auto line = [this](const std::string &path, const wxString &file, const wxString &kind, const wxString &detail) {
    const long at = m_list->InsertItem(m_list->GetItemCount(), file);
    m_list->SetItem(at, ACOL_KIND, kind);
    m_list->SetItem(at, ACOL_DETAIL, detail);
    m_paths.push_back(path);
  };
  long clean = 0, damaged = 0;
  for (const AudioCheck &c : results) {
    if (c.status.code == StatusCode::kNotFound) continue;  // not checked: stopped before it
    const wxString file = PathToWx(c.path.c_str());
    if (!c.status.ok()) {
      // A file that could not be read counts among those with problems, and gets a single line
      // with the reason.
      ++damaged;
      line(c.path, file, _("not read"), wxString::FromUTF8(c.status.text.c_str()));
      continue;
    }
    // Counted once per file, while the list gets a line per problem: an unclean file with three
    // problems adds 1 here and three lines below.
    if (c.clean()) ++clean; else ++damaged;
    if (!c.found) line(c.path, file, "no-audio", _("no MPEG audio frame in the file"));
    for (const MpegProblem &p : c.problems) line(c.path, file, mpeg_problem_name(p.kind), ProblemText(p));
    if (HasRepairableProblem(c)) m_repairable.push_back(c.path);
  }
  // Clean files share one closing line. Its path is empty, so that Choose ignores a click on it.
  if (clean) line("", Counted(clean, "file clean", "files clean"), "ok", "");
  wxString summary = wxString::Format(_("Checked: %s, %ld with problems."), Counted(static_cast<long>(checked), "file", "files"), damaged);
  // With 10 results of which 7 were checked, this adds "3 not checked." The subtraction cannot go
  // below zero, as the checked files are a part of the results.
  if (stopped) summary = _("Stopped: ") + summary + " " + wxString::Format(_("%zu not checked."), results.size() - checked);
  m_summary = new wxStaticText(this, wxID_ANY, summary);
  m_list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent &event) { Choose(event.GetIndex()); });
  m_repair = new wxButton(this, ID_AUDIO_REPAIR, _("&Repair..."));
  m_repair->SetToolTip(_("Shows what a repair of the files with junk, a cut last frame or a wrong length header would do"));
  m_repair->Enable(!m_repairable.empty());
  // The button's id is also the dialog's return code; ShowChecks compares against it to start the
  // repair.
  m_repair->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(ID_AUDIO_REPAIR); });
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(m_repair, 0, wxRIGHT, 8);
  buttons->Add(new wxButton(this, wxID_CANCEL, _("&Close")));
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_summary, 0, wxALL, 8);
  sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
  sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
  SetSizer(sizer);
  SetEscapeId(wxID_CANCEL);
}

// The negative index is ruled out before the cast to size_t, which would turn -1 into a huge
// number.
void AudioCheckDialog::Choose(long line) {
  if (line < 0 || static_cast<size_t>(line) >= m_paths.size() || m_paths[static_cast<size_t>(line)].empty()) return;
  if (m_choose) m_choose(m_paths[static_cast<size_t>(line)]);
}

// ---- The preview of a repair ----

AudioRepairDialog::AudioRepairDialog(wxWindow *parent, const std::vector<AudioRepairPlan> &plans)
    : wxDialog(parent, wxID_ANY, _("Repair audio"), wxDefaultPosition, wxSize(900, 400),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
  m_list->AppendColumn(_("File"), wxLIST_FORMAT_LEFT, 380);
  m_list->AppendColumn(_("What it gets"), wxLIST_FORMAT_LEFT, 500);
  bool any = false;
  // One plan can fill several lines: one for a failed read, one for each fix and one for each
  // thing left alone.
  const auto line = [this](const AudioRepairPlan &plan, const wxString &what) {
    const long at = m_list->InsertItem(m_list->GetItemCount(), PathToWx(plan.path.c_str()));
    m_list->SetItem(at, 1, what);
  };
  for (const AudioRepairPlan &plan : plans) {
    if (!plan.status.ok()) line(plan, _("cannot be read: ") + wxString::FromUTF8(plan.status.text.c_str()));
    for (const std::string &fix : plan.fixes) line(plan, wxString::FromUTF8(fix.c_str()));
    for (const std::string &left : plan.left) line(plan, _("left as it is: ") + wxString::FromUTF8(left.c_str()));
    any = any || plan.needed();
  }
  auto *note = new wxStaticText(this, wxID_ANY,
                                any ? _("The repair is one change to files: Edit, \"Undo last change to files\" takes it back.")
                                    : _("Nothing here can be repaired."));
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_list, 1, wxEXPAND | wxALL, 8);
  sizer->Add(note, 0, wxLEFT | wxRIGHT, 8);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  // The button works only if at least one plan has something to do, so a preview without repairs
  // can only be cancelled.
  if (wxWindow *ok = FindWindow(wxID_OK)) {
    ok->SetLabel(_("&Repair"));
    ok->Enable(any);
  }
  SetSizer(sizer);
}

// ---- The window's commands ----

namespace {

// One run of the work, shared by the callbacks of StartAudioWork. The inputs are set before the
// worker starts. The worker fills the results, plans and plain flags, and the window reads those
// once the work has ended; what is needed across threads during the run is atomic.
struct AudioJob {
  std::vector<std::string> paths;
  bool decode = false;
  bool repair = false;  // plan the repairs of what the check found, and preview them
  std::string keptPath;
  std::atomic<bool> stop{false};   // CheckAudio's flag, set from the worker's Stop
  // Set by the worker when it passes from checking to planning, and read by the progress callback
  // to choose its text.
  std::atomic<bool> planning{false};
  bool stopped = false;
  Status kept;
  std::vector<AudioCheck> results;
  std::vector<AudioRepairPlan> plans;
};

// The status kNotFound marks a file the check did not get to; files that failed to be read do
// count as checked.
size_t CheckedCount(const std::vector<AudioCheck> &results) {
  return static_cast<size_t>(std::count_if(results.begin(), results.end(), [](const AudioCheck &c) {
    return c.status.code != StatusCode::kNotFound;
  }));
}

// The paths the commands take: the selected rows, or every row shown when none is selected.
std::vector<std::string> ScopeOf(AppFrame &frame, wxString *what) {
  std::vector<std::string> paths = frame.m_context.SelectedPaths();
  if (!paths.empty()) {
    *what = Counted(static_cast<long>(paths.size()), "selected file", "selected files");
    return paths;
  }
  // An empty grid leaves the list empty, and the commands then end without a message.
  for (size_t row = 0; row < frame.m_table->Size(); ++row) paths.emplace_back(frame.m_table->Path(row));
  *what = Counted(static_cast<long>(paths.size()), "file shown", "files shown");
  return paths;
}

// Selects the row of `path` in the grid and brings it into view.
void SelectRowOf(AppFrame &frame, const std::string &path) {
  // The row is searched by path at each click, because the list's line numbers have nothing to do
  // with the grid's rows.
  for (size_t row = 0; row < frame.m_table->Size(); ++row) {
    if (frame.m_table->Path(row) != path) continue;
    const int at = static_cast<int>(row);
    frame.m_grid->SetGridCursor(at, 0);
    frame.m_grid->ClearSelection();
    frame.m_grid->SelectRow(at);
    frame.m_grid->MakeCellVisible(at, 0);
    return;
  }
  frame.SetResult(_("That file is not shown in the grid."));
}

// Failing to keep the results does not end the command: the callers go on with the results in
// memory.
void TellKept(AppFrame &frame, const Status &kept) {
  if (!kept.ok())
    TellProblems(&frame, _("The results could not be kept for the next check."), {wxString::FromUTF8(kept.text.c_str())});
}

void ShowChecks(AppFrame &frame, const AudioJob &job) {
  TellKept(frame, job.kept);
  const size_t checked = CheckedCount(job.results);
  AudioCheckDialog dialog(&frame, job.results, checked, job.stopped,
                          [&frame](const std::string &path) { SelectRowOf(frame, path); });
  // Put in the window before the dialog opens, so the summary is still there after it closes.
  frame.SetResult(dialog.Summary()->GetLabel());
  if (dialog.ShowModal() == ID_AUDIO_REPAIR && !dialog.Repairable().empty())
    frame.StartAudioWork(dialog.Repairable(), false, true);
}

// Runs in the window once the work has ended: preview, repair, new check of the repaired files,
// then the refresh. Each early return leaves a result text except where StoreFree refuses or no
// plan is needed.
void Repair(AppFrame &frame, const AudioJob &job) {
  TellKept(frame, job.kept);
  // Plans made before the stop are dropped, so a stopped run does not repair just some of the
  // files.
  if (job.stopped) {
    frame.SetResult(_("Stopped: nothing repaired."));
    return;
  }
  if (job.plans.empty()) {
    frame.SetResult(wxString::Format(_("Nothing to repair in %s."), Counted(static_cast<long>(job.paths.size()), "file", "files")));
    return;
  }
  AudioRepairDialog preview(&frame, job.plans);
  if (preview.ShowModal() != wxID_OK) {
    frame.SetResult(_("Nothing repaired."));
    return;
  }
  // Asked again because the window went on handling events while the preview was open, and other
  // work may have begun.
  if (!frame.StoreFree()) return;
  // The preview also lists files that cannot be read or are left alone; only plans with something
  // to do go on to the repair.
  std::vector<AudioRepairPlan> needed;
  for (const AudioRepairPlan &plan : job.plans)
    if (plan.needed()) needed.push_back(plan);
  if (needed.empty()) return;
  AudioRepairReport report;
  {
    wxBusyCursor busy;
    report = RepairAudio(frame.m_db, needed);
  }
  if (!report.status.ok()) {
    frame.SetResult(_("Nothing repaired."));
    TellProblems(&frame, _("The files could not be repaired."), {wxString::FromUTF8(report.status.text.c_str())});
    return;
  }
  // A failure with an empty path belongs to no single file and is told by its text alone. The
  // empty entry in `failed` matches no plan.
  std::set<std::string> failed;
  std::vector<wxString> problems;
  for (const auto &f : report.failed) {
    failed.insert(f.first);
    problems.push_back(f.first.empty() ? wxString::FromUTF8(f.second.text.c_str()) : PathProblem(f.first, f.second.text));
  }
  // Only files that were really repaired are announced: with a, b and c needed and b failed, the
  // changes hold a and c.
  TrackChanges changes;
  for (const AudioRepairPlan &plan : needed)
    if (!failed.count(plan.path)) changes.changed.push_back(plan.path);
  // The repaired files are checked again, so that the Audio column tells what they hold now.
  CheckAudio(changes.changed, AudioCheckOptions(), job.keptPath);
  // Must come after the new check has written its results and before the grid is redrawn, or the
  // cells would show the old ones.
  ReloadAudioColumn();
  frame.Notify(changes);
  frame.m_grid->ForceRefresh();
  if (report.batch)
    frame.SetResult(wxString::Format(_("%s repaired (batch %llu): Edit, \"Undo last change to files\" takes it back."),
                                     Counted(static_cast<long>(report.repaired), "file", "files"),
                                     static_cast<unsigned long long>(report.batch)));
  else
    frame.SetResult(_("Nothing repaired."));
  // Told also when no batch was made, so the reasons appear beside "Nothing repaired."
  if (!problems.empty())
    TellProblems(&frame, Counted(static_cast<long>(problems.size()), "file was", "files were") + _(" left as they are."),
                 problems);
}

}  // namespace

// An open cell edit is committed before the rows are gathered. The scope is taken before the
// question, which names how many files it covers.
void AppFrame::CheckAudioCommand() {
  if (!m_db || !StoreFree()) return;
  CommitCellEdit();
  wxString what;
  std::vector<std::string> paths = ScopeOf(*this, &what);
  if (paths.empty()) return;
  AudioCheckOptionsDialog ask(this, what);
  if (ask.ShowModal() != wxID_OK) return;
  StartAudioWork(std::move(paths), ask.m_decode->IsChecked(), false);
}

// Asks nothing beforehand, since the preview after the check is the question. The check runs
// without decoding.
void AppFrame::RepairAudioCommand() {
  if (!m_db || !StoreFree()) return;
  CommitCellEdit();
  wxString what;
  std::vector<std::string> paths = ScopeOf(*this, &what);
  if (paths.empty()) return;
  StartAudioWork(std::move(paths), false, true);
}

// Checks the files on the store's worker and, with `repair`, plans their repair there too; the
// dialogs follow in the window. It asks StoreFree itself because callers may have had a dialog
// open since they asked.
void AppFrame::StartAudioWork(std::vector<std::string> paths, bool decode, bool repair) {
  if (!m_db || !StoreFree()) return;
  // Shared ownership keeps the job alive after this function returns, until the last callback
  // holding it is gone.
  auto job = std::make_shared<AudioJob>();
  job->paths = std::move(paths);
  job->decode = decode;
  job->repair = repair;
  job->keptPath = KeptPathOf(m_db);
  const long total = static_cast<long>(job->paths.size());
  m_grid->EnableEditing(false);  // as for every work of the store's: nothing changes the tracks meanwhile
  const bool started = m_storeWork.Start(
      [job](Worker &worker) {
        AudioCheckOptions options;
        options.decode = job->decode;
        options.stop = &job->stop;
        // Takes over a stop asked before the check began; later ones arrive through the progress
        // callback below.
        job->stop = worker.StopAsked();
        // Capturing by reference is sound here because CheckAudio is called within this same
        // lambda, while `job` and `worker` still exist.
        options.progress = [&worker, &job](size_t done) {
          if (worker.StopAsked()) job->stop = true;
          worker.Report(static_cast<long>(done), "");
        };
        job->results = CheckAudio(job->paths, options, job->keptPath, &job->kept);
        // Stopped: some files were left unchecked (a Stop after the last one changes nothing).
        job->stopped = CheckedCount(job->results) < job->results.size();
        if (!job->repair || job->stopped) return;
        // Only the files with something to repair are read again and planned.
        job->planning = true;
        // Counts only the files read for planning, so the progress starts again at 1.
        long planned = 0;
        for (const AudioCheck &c : job->results) {
          if (worker.StopAsked()) {
            job->stopped = true;
            return;
          }
          // A file that could not be read keeps its error for the preview, a repairable one gets a
          // real plan, and any other lists its problems as left alone.
          AudioRepairPlan plan;
          plan.path = c.path;
          if (!c.status.ok()) {
            plan.status = c.status;
          } else if (HasRepairableProblem(c)) {
            worker.Report(++planned, c.path);
            plan = PlanAudioRepair(c.path);
          } else {
            for (const MpegProblem &p : c.problems)
              if (!p.note) plan.left.push_back(std::string(mpeg_problem_name(p.kind)) + ": " + p.detail);
            if (plan.left.empty()) continue;  // clean: nothing to tell
          }
          job->plans.push_back(std::move(plan));
        }
      },
      [this, job] {
        CloseProgress(&m_storeWork);
        m_grid->EnableEditing(true);
        // The check has rewritten the kept results by now, so they are marked for reading before
        // the column is shown and redrawn.
        ReloadAudioColumn();
        ShowAudioColumn(m_grid);
        m_grid->ForceRefresh();
        // The list and the preview are dialogs of their own: shown once this work has ended.
        CallAfter([this, job] {
          if (job->repair)
            Repair(*this, *job);
          else
            ShowChecks(*this, *job);
        });
      },
      [this, job, total] {
        // The progress window may not be open yet, may be closed already, or may belong to other
        // work.
        if (!m_progress || m_progress->Owner() != &m_storeWork) return;
        if (job->planning)
          m_progress->ShowProgress(Counted(m_storeWork.Count(), "file read for its repair", "files read for their repair"),
                                   PathToWx(m_storeWork.Where().c_str()));
        else
          m_progress->ShowProgress(wxString::Format(_("%ld of %ld checked"), m_storeWork.Count(), total), "");
      });
  // Without a start the finishing callback does not run, so editing has to be allowed again here.
  if (!started) {
    m_grid->EnableEditing(true);
    return;
  }
  SetResult(_("Checking audio..."));
  OpenProgress(_("Checking audio..."), &m_storeWork, false);
}
