// Edit, "Undo last change to files" and Edit, "History...": taking back what a command did to
// files, through the history of changes the core keeps beside the database.
#include "history_dialog.h"

#include <ctime>
#include <set>
#include <string>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "feedback.h"
#include "history_controller.h"
#include "text.h"
#include "undo.h"

namespace {

// Each file once (an original replaced by its re-encoding counts with its file).
long FileCount(const HistoryBatch &batch) {
  // A set, so that a path changed twice in one batch counts once: changes to a.mp3, a.mp3 and
  // b.mp3 give 2. Changes of kind kReplace are passed over, and a batch holding nothing else
  // counts 0.
  std::set<std::string> files;
  for (const FileChange &c : batch.changes)
    if (c.kind != ChangeKind::kReplace) files.insert(c.path);
  return static_cast<long>(files.size());
}

// The time is written in UTC, so the text does not depend on the machine's time zone. The 23
// characters of "2026-12-16 21:30:05 UTC" and their end mark fit the 32 bytes. When gmtime_r
// cannot convert the value, `text` keeps its first value and the result is empty.
wxString TimeText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc;
  char text[32] = "";
  if (gmtime_r(&t, &utc)) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// An undo also names the batch it took back: for batch 7 the operation's name is followed by " of
// 7", and BatchText then adds " of 3 files" or the like.
wxString OperationText(const HistoryBatch &batch) {
  wxString what = HistoryOpName(batch.op);
  if (batch.op == HistoryOp::kUndo) what << " of " << batch.undoes;
  return what;
}

}  // namespace

wxString BatchText(const HistoryBatch &batch) {
  return OperationText(batch) + " of " + Counted(FileCount(batch), "file", "files") + ", " + TimeText(batch.time);
}

HistoryDialog::HistoryDialog(wxWindow *parent, const std::vector<HistoryBatch> &batches)
    : wxDialog(parent, wxID_ANY, _("History"), wxDefaultPosition, wxSize(640, 400),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
  const char *labels[] = {"Batch", "Time", "Operation", "Files", "State"};
  const int widths[] = {60, 180, 110, 70, 150};
  for (int i = 0; i < 5; ++i) m_list->AppendColumn(labels[i], wxLIST_FORMAT_LEFT, widths[i]);
  for (const HistoryBatch &b : batches) {
    // Rows are appended in the order of `batches`, and m_ids grows in step, so a row's index is
    // also its index in m_ids. Sorting the list or leaving out a row here would make Chosen return
    // another batch's id. The cast makes the argument fit %llu whatever type uint64_t is on the
    // platform.
    const long row = m_list->InsertItem(m_list->GetItemCount(), wxString::Format("%llu", static_cast<unsigned long long>(b.id)));
    m_list->SetItem(row, 1, TimeText(b.time));
    m_list->SetItem(row, 2, OperationText(b));
    m_list->SetItem(row, 3, wxString::Format("%ld", FileCount(b)));
    m_list->SetItem(row, 4, b.undoable ? "can be undone" : b.undone ? "undone" : "cannot be undone");
    m_ids.push_back(b.id);
  }
  auto *undo = new wxButton(this, wxID_APPLY, _("&Undo"));
  // The handler does not skip the event, so wxDialog's own handling of wxID_APPLY does not run;
  // OnUndo alone decides whether the dialog closes.
  undo->Bind(wxEVT_BUTTON, &HistoryDialog::OnUndo, this);
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(undo, 0, wxRIGHT, 8);
  buttons->Add(new wxButton(this, wxID_CANCEL, _("&Close")));
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_list, 1, wxEXPAND | wxALL, 8);
  sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizer(sizer);
}

uint64_t HistoryDialog::Chosen() const {
  // GetNextItem gives -1 when no row is selected, which becomes the id 0; OnUndo therefore takes 0
  // as "nothing chosen".
  const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return row >= 0 && static_cast<size_t>(row) < m_ids.size() ? m_ids[static_cast<size_t>(row)] : 0;
}

void HistoryDialog::OnUndo(wxCommandEvent &) {
  // Without a selected row the click does nothing and the dialog stays open. The undo itself is
  // left to the caller, after the dialog has ended with wxID_OK.
  if (Chosen()) EndModal(wxID_OK);
}

bool HistoryController::Read(std::vector<HistoryBatch> *batches) {
  if (!m_hooks.storeFree()) return false;
  const Status listed = ListHistory(m_context->db, 0, batches);
  if (!listed.ok()) {
    TellProblems(m_parent, _("Cannot read the history of changes to files."), {wxString::FromUTF8(listed.text.c_str())});
    return false;
  }
  return true;
}

void HistoryController::UndoLast() {
  std::vector<HistoryBatch> batches;
  if (!Read(&batches)) return;
  // Batches that are undos themselves are passed over. Otherwise, after batch 7 was taken back by
  // batch 8, a second call could pick batch 8 and bring the changes of 7 back instead of going on
  // to an older batch.
  for (const HistoryBatch &b : batches)
    if (b.undoable && b.op != HistoryOp::kUndo) {
      Undo(b);
      return;
    }
  // Reached when no batch qualifies, an empty history included.
  m_context->tell(_("No change to files to undo."));
}

void HistoryController::ChooseAndUndo() {
  std::vector<HistoryBatch> batches;
  if (!Read(&batches)) return;
  HistoryDialog dialog(m_parent, batches);
  if (dialog.ShowModal() != wxID_OK) return;
  // The dialog has ended its modal loop but still exists, so its selection can be read. The id
  // leads back to the full batch, which Undo needs for its texts and for the notification.
  for (const HistoryBatch &b : batches)
    if (b.id == dialog.Chosen()) Undo(b);
}

void HistoryController::Undo(const HistoryBatch &batch) {
  // Made once and used in the question, the result and the error message, so that all three name
  // the batch alike.
  const wxString what = wxString::Format(_("batch %llu, "), static_cast<unsigned long long>(batch.id)) + BatchText(batch);
  wxMessageDialog ask(m_parent, _("Undo ") + what + " ?", "Undo last change to files", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  ask.SetExtendedMessage(_("Files changed since are left as they are."));
  if (ask.ShowModal() != wxID_YES) {
    m_context->tell(_("Nothing undone."));
    return;
  }
  // Both hooks run only after a Yes, so a No leaves an open editor and the steps of Ctrl-Z alone.
  // The commit comes first, so that a step it adds is forgotten with the others.
  m_hooks.commitCellEdit();
  m_hooks.forgetCellEdits();  // the cell edits that could be taken back refer to the tracks as they were
  const UndoReport report = UndoBatch(m_context->db, batch.id);
  if (!report.status.ok()) {
    m_context->tell(_("Nothing undone."));
    TellProblems(m_parent, _("Cannot undo ") + what + ".", {wxString::FromUTF8(report.status.text.c_str())});
    return;
  }
  // The rows, the folder panel, the tag panel and the counts follow what the undo changed.
  m_context->Notify(ChangesOfUndo(batch, report.skipped));
  m_context->tell(_("Undid ") + what + ": " + Counted(static_cast<long>(report.done), "file", "files") + " put back.");
  // Skipped files do not make the undo fail: the status is ok, the files put back are counted
  // above, and the others are listed here, each with its reason.
  if (!report.skipped.empty()) {
    std::vector<wxString> lines;
    for (const auto &skip : report.skipped) lines.push_back(PathProblem(skip.first, skip.second.text));
    TellProblems(m_parent, Counted(static_cast<long>(report.skipped.size()), "file was", "files were") + " left as they are.",
                 lines);
  }
}
