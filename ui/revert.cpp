// Tracks, "Revert to file": the selected pending tracks get what their files hold again, as one
// step that Ctrl-Z takes back. (A pending edit kept over a restart has no step of Ctrl-Z left:
// this is how it is taken back.)
#include <vector>

#include "feedback.h"
#include "frame.h"
#include "revert.h"
#include "text.h"

void AppFrame::Revert() {
  if (!m_db || !StoreFree()) return;
  CommitCellEdit();
  std::vector<std::string> pending;
  for (const wxGridBlockCoords &block : m_grid->GetSelectedRowBlocks())
    for (int row = block.GetTopRow(); row <= block.GetBottomRow() && row < m_grid->GetNumberRows(); ++row)
      if (m_table->Shade(static_cast<size_t>(row)) == RowShade::kPink) pending.push_back(m_context.PathOfRow(row));
  if (pending.empty()) {
    SetResult(_("No selected row holds edits not yet written: nothing to revert."));
    return;
  }
  std::vector<ID3DB_ITEM> before, after;
  std::vector<wxString> failures;
  for (const RevertOutcome &o : RevertTracks(m_db, pending)) {
    if (!o.status.ok()) {
      failures.push_back(PathProblem(o.path, o.status.text));
      continue;
    }
    if (!o.reverted) continue;
    before.push_back(o.before);
    after.push_back(o.track);
  }
  const long done = static_cast<long>(after.size());
  m_history.Record(std::move(before));
  Notify(ChangesOfTracks(after));
  SetResult(wxString::Format(wxPLURAL("Reverted %ld track to its file (Ctrl+Z takes it back).",
                                      "Reverted %ld tracks to their files (Ctrl+Z takes them back).", done),
                             done));
  if (!failures.empty())
    TellProblems(this,
                 wxString::Format(wxPLURAL("Cannot revert %zu track.", "Cannot revert %zu tracks.", failures.size()),
                                  failures.size()),
                 failures);
}
