// Tracks, "Revert to file": the selected pending tracks get what their files hold again, as one
// step that Ctrl-Z takes back. (A pending edit kept over a restart has no step of Ctrl-Z left:
// this is how it is taken back.)
#include <vector>

#include "feedback.h"
#include "grid_table.h"
#include "revert.h"
#include "text.h"
#include "track_commands.h"

void TrackCommands::Revert() {
  ID3DB *db = m_context->db;
  if (!db || !m_hooks.storeFree()) return;
  m_hooks.commitCellEdit();
  wxGrid *grid = m_context->grid;
  std::vector<std::string> pending;
  for (const wxGridBlockCoords &block : grid->GetSelectedRowBlocks())
    for (int row = block.GetTopRow(); row <= block.GetBottomRow() && row < grid->GetNumberRows(); ++row)
      if (m_context->rows->Shade(static_cast<size_t>(row)) == RowShade::kPink) pending.push_back(m_context->PathOfRow(row));
  if (pending.empty()) {
    m_context->tell(_("No selected row holds edits not yet written: nothing to revert."));
    return;
  }
  std::vector<ID3DB_ITEM> before, after;
  std::vector<wxString> failures;
  for (const RevertOutcome &o : RevertTracks(db, pending)) {
    if (!o.status.ok()) {
      failures.push_back(PathProblem(o.path, o.status.text));
      continue;
    }
    if (!o.reverted) continue;
    before.push_back(o.before);
    after.push_back(o.track);
  }
  const long done = static_cast<long>(after.size());
  m_hooks.recordUndo(std::move(before));
  m_context->Notify(ChangesOfTracks(after));
  m_context->tell(wxString::Format(wxPLURAL("Reverted %ld track to its file (Ctrl+Z takes it back).",
                                      "Reverted %ld tracks to their files (Ctrl+Z takes them back).", done),
                             done));
  if (!failures.empty())
    TellProblems(m_parent,
                 wxString::Format(wxPLURAL("Cannot revert %zu track.", "Cannot revert %zu tracks.", failures.size()),
                                  failures.size()),
                 failures);
}
