// Tools, "Find duplicates...": asks how to compare, finds the groups off the window's thread
// (with progress and Stop), lists them, and selects in the grid every file but those kept.
#include "duplicates_dialog.h"

#include <memory>
#include <string>
#include <utility>

#include <wx/button.h>
#include <wx/sizer.h>

#include "feedback.h"
#include "duplicates_controller.h"
#include "scan_report.h"
#include "work.h"
#include "text.h"

namespace {

enum { ID_DUPLICATES_KEEP = 101 };

// These values are the list's column numbers and also the indexes into the two arrays below. The
// asserts compare only the number of entries, so a column that is moved or inserted needs its
// label and width at the same position by hand.
enum DuplicateColumn { DCOL_GROUP, DCOL_KEEP, DCOL_BITRATE, DCOL_VBR, DCOL_LENGTH, DCOL_SIZE, DCOL_FILE, DCOL_COUNT };
constexpr const char *kColumnLabels[] = {"Group", "Keep", "Bit rate", "VBR", "Length", "Size", "File"};
constexpr int kColumnWidths[] = {55, 50, 75, 45, 60, 90, 480};
static_assert(sizeof kColumnLabels / sizeof kColumnLabels[0] == DCOL_COUNT, "a label for each column");
static_assert(sizeof kColumnWidths / sizeof kColumnWidths[0] == DCOL_COUNT, "a width for each column");

wxString LengthText(const ID3DB_ITEM &track) {
  char text[32];
  id3db_length_text(&track, text, sizeof text);
  return text;
}

}  // namespace

// ---- The question ----

DuplicatesOptionsDialog::DuplicatesOptionsDialog(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, _("Find duplicates")) {
  const wxString ways[] = {"Same audio, whatever the tags and names",
                           "Same artist and title, lengths at most 3 s apart"};
  // The order of the entries matters: OnWay and Options both take index 1 for artist and title,
  // and anything else for the audio.
  m_way = new wxRadioBox(this, wxID_ANY, _("Files are duplicates when they have"), wxDefaultPosition, wxDefaultSize,
                         2, ways, 1, wxRA_SPECIFY_COLS);
  m_way->SetToolTip(_("Same audio: the MPEG audio bytes are equal (tags at either end left out)"));
  m_way->Bind(wxEVT_RADIOBOX, &DuplicatesOptionsDialog::OnWay, this);
  m_brackets = new wxCheckBox(this, wxID_ANY, _("Ignore a suffix in brackets: \"(Live)\", \"[Remastered]\""));
  m_brackets->SetToolTip(_("Titles that differ only by a suffix in round or square brackets count as the same"));
  // The radio box starts on its first entry and sends no event for that, so the check box is
  // disabled here to match.
  m_brackets->Enable(false);
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_way, 0, wxEXPAND | wxALL, 8);
  sizer->Add(m_brackets, 0, wxLEFT | wxRIGHT, 16);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  // The label changes before SetSizerAndFit, so that the dialog is measured with the text it
  // shows.
  if (wxWindow *ok = FindWindow(wxID_OK)) ok->SetLabel(_("&Find"));
  SetSizerAndFit(sizer);
}

void DuplicatesOptionsDialog::OnWay(wxCommandEvent &) { m_brackets->Enable(m_way->GetSelection() == 1); }

DuplicateOptions DuplicatesOptionsDialog::Options() const {
  DuplicateOptions options;
  options.by = m_way->GetSelection() == 1 ? DuplicateBy::kTags : DuplicateBy::kAudio;
  // A disabled check box keeps its tick. Ticked under artist and title and then switched back to
  // the audio, it would still read as checked, so the way of comparing is tested as well.
  options.ignoreBrackets = options.by == DuplicateBy::kTags && m_brackets->IsChecked();
  return options;
}

// ---- The groups ----

DuplicatesDialog::DuplicatesDialog(wxWindow *parent, std::vector<DuplicateGroup> groups)
    : wxDialog(parent, wxID_ANY, _("Duplicates"), wxDefaultPosition, wxSize(900, 460),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_groups(std::move(groups)) {
  m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
  for (int col = 0; col < DCOL_COUNT; ++col)
    m_list->AppendColumn(kColumnLabels[col], col == DCOL_FILE ? wxLIST_FORMAT_LEFT : wxLIST_FORMAT_RIGHT,
                         kColumnWidths[col]);
  // Each file is appended at the end of the list and its place is pushed to m_rows in the same
  // step, so list row n is described by m_rows[n]. With groups of 2 and 3 files, row 3 is group 1,
  // file 1, both counted from 0. Sorting the list or removing a row from it alone would break
  // this.
  for (size_t g = 0; g < m_groups.size(); ++g)
    for (size_t f = 0; f < m_groups[g].files.size(); ++f) {
      const ID3DB_ITEM &t = m_groups[g].files[f].track;
      const long row = m_list->InsertItem(m_list->GetItemCount(), wxString::Format("%zu", g + 1));
      m_list->SetItem(row, DCOL_KEEP, f == m_groups[g].keep ? "keep" : "");
      m_list->SetItem(row, DCOL_BITRATE, wxString::Format(_("%d kbps"), static_cast<int>(t.bitrate)));
      m_list->SetItem(row, DCOL_VBR, t.vbr ? "VBR" : "");
      m_list->SetItem(row, DCOL_LENGTH, LengthText(t));
      m_list->SetItem(row, DCOL_SIZE, wxString::FromUTF8(GroupDigits(t.size).c_str()));
      m_list->SetItem(row, DCOL_FILE, PathToWx(t.file));
      m_rows.push_back({g, f});
    }
  m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &DuplicatesDialog::OnActivated, this);
  auto *keep = new wxButton(this, ID_DUPLICATES_KEEP, "&Keep this file");
  keep->SetToolTip(_("The selected file becomes the one its group keeps (also a double click)"));
  keep->Bind(wxEVT_BUTTON, &DuplicatesDialog::OnKeep, this);
  // No handler is bound here: wxDialog itself ends the modal loop with wxID_OK for this id, and
  // Show goes on to the selection only on that answer.
  auto *select = new wxButton(this, wxID_OK, _("&Select the others in the grid"));
  select->SetToolTip(_("Shows the files of every group in the grid, every file but those kept selected"));
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(keep, 0, wxRIGHT, 8);
  buttons->Add(select, 0, wxRIGHT, 8);
  buttons->Add(new wxButton(this, wxID_CANCEL, _("&Close")));
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_list, 1, wxEXPAND | wxALL, 8);
  sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizer(sizer);
  SetEscapeId(wxID_CANCEL);
}

// Only the marks are rewritten, for all rows of the chosen group, so the old mark goes as the new
// one appears. If a group keeps file 0 and the row of file 2 is chosen, keep becomes 2, file 0's
// cell is emptied and file 2's says "keep". A row outside the list changes nothing.
void DuplicatesDialog::Keep(long row) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return;
  const Place chosen = m_rows[static_cast<size_t>(row)];
  m_groups[chosen.group].keep = chosen.file;
  for (size_t r = 0; r < m_rows.size(); ++r)
    if (m_rows[r].group == chosen.group)
      m_list->SetItem(static_cast<long>(r), DCOL_KEEP, m_rows[r].file == chosen.file ? "keep" : "");
}

// GetNextItem gives -1 when no row is selected, which Keep ignores.
void DuplicatesDialog::OnKeep(wxCommandEvent &) { Keep(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)); }

void DuplicatesDialog::OnActivated(wxListEvent &event) { Keep(event.GetIndex()); }

// ---- The window's command ----

void DuplicatesController::Ask() {
  // Checked before the question is asked, so that nobody fills in a dialog for a search that
  // cannot start.
  if (!m_context->db || !m_hooks.storeFree()) return;
  DuplicatesOptionsDialog ask(m_parent);
  if (ask.ShowModal() != wxID_OK) return;
  Start(ask.Options());
}

namespace {

// Shared by the work and by the callbacks that follow it. The shared pointer keeps it alive after
// Start has returned; the work fills in the result, and the window's thread takes it only once the
// work has ended.
struct DuplicatesJob {
  DuplicateOptions options;
  DuplicateResult result;
};

}  // namespace

void DuplicatesController::Start(const DuplicateOptions &options) {
  auto job = std::make_shared<DuplicatesJob>();
  job->options = options;
  ID3DB *db = m_context->db;
  // A copy for the progress callback, which can run after the options passed by reference are
  // gone.
  const bool audio = options.by == DuplicateBy::kAudio;
  const bool started = m_hooks.runOnStore(
      _("Finding duplicates..."),
      [job, db](Worker &worker) {
        // Called back as the search goes along: it passes on the count and the place, and its
        // answer turns false once Stop was asked.
        job->result = FindDuplicates(db, job->options, [&worker](long count, const std::string &where) {
          worker.Report(count, where);
          return !worker.StopAsked();
        });
      },
      [this, job] {
        // The list is a dialog of its own: shown once this work has ended.
        m_parent->CallAfter([this, job] { Show(std::move(job->result)); });
      },
      [audio](long count) {
        return audio ? Counted(count, "file read", "files read") + " so far"
                     : Counted(count, "track", "tracks") + " looked at so far";
      });
  if (started) m_context->tell(_("Finding duplicates..."));
}

void DuplicatesController::Show(DuplicateResult result) {
  long files = 0;
  // The kept files count too: groups of 2 and 3 files give "2 groups of duplicates, 5 files."
  for (const DuplicateGroup &g : result.groups) files += static_cast<long>(g.files.size());
  wxString line;
  if (!result.status.ok())
    line = "The database could not be read to its end: no duplicates shown.";
  else if (result.groups.empty())
    line = result.stopped ? "Stopped: no duplicates found until then." : "No duplicates found.";
  else
    line = wxString(result.stopped ? "Stopped: " : "") + Counted(static_cast<long>(result.groups.size()), "group", "groups") +
           " of duplicates, " + Counted(files, "file", "files") + ".";
  m_context->tell(line);
  // This comes before the return below, so unreadable files are reported even when there are no
  // groups to list.
  if (!result.problems.empty()) {
    std::vector<wxString> lines;
    for (const DuplicateProblem &p : result.problems) lines.push_back(PathProblem(p.path, p.reason));
    TellProblems(m_parent, Counted(static_cast<long>(result.problems.size()), "file", "files") + " could not be read; left out.",
                 lines);
  }
  // After a failed read no groups are listed, even if some were found; a stopped search still
  // lists what it has.
  if (!result.status.ok() || result.groups.empty()) return;
  DuplicatesDialog dialog(m_parent, std::move(result.groups));
  if (dialog.ShowModal() != wxID_OK) return;
  // The groups are read back from the dialog, since they were moved into it and the user may have
  // changed which file each keeps.
  Select(dialog.Groups());
}

void DuplicatesController::Select(const std::vector<DuplicateGroup> &groups) {
  // Asked again, because the check in Ask was made before the search ran and the list was shown.
  if (!m_hooks.storeFree()) return;
  // Must come before showRows: the open editor's text belongs to a row that is about to be
  // replaced.
  m_hooks.commitCellEdit();
  ID3DB *db = m_context->db;
  TrackRows rows;
  std::vector<bool> others;
  for (const DuplicateGroup &g : groups)
    for (size_t f = 0; f < g.files.size(); ++f) {
      // The track as stored now; one gone from the database since is not shown.
      ID3DB_ITEM item{};
      if (!(id3db_find(db, g.files[f].track.file, &item) & 0xFF)) continue;
      // The flag is pushed only when the row was added, so others[n] always speaks of grid row n.
      // If a group keeps file 0 and file 1 is gone from the database, files 0 and 2 become rows 0
      // and 1 with the flags false and true.
      if (rows.Add(item, id3db_tag_charset(db))) others.push_back(f != g.keep);
    }
  m_hooks.showRows(std::move(rows));
  wxGrid *grid = m_context->grid;
  grid->ClearSelection();
  long selected = 0;
  for (size_t row = 0; row < others.size(); ++row)
    if (others[row]) {
      // The second argument adds the row to the selection; without it each call would drop the
      // rows selected before.
      grid->SelectRow(static_cast<int>(row), true);
      ++selected;
    }
  m_context->tell(Counted(selected, "duplicate", "duplicates") + " selected, the files kept not: Delete (Ctrl-D) sends them to the Trash.");
}
