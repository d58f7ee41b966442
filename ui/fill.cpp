// "Fill from ID3v2": the selected rows' empty ID3v1 fields filled from their files' ID3v2 tags,
// stored as pending edits (the rows turn pink), then a short report.
#include <string>
#include <vector>

#include <wx/grid.h>
#include <wx/msgdlg.h>

#include "fill.h"
#include "text.h"
#include "track_commands.h"

namespace {

// At most this many failures are named in the report; the rest are counted.
constexpr size_t kNamedErrors = 5;

wxString FillReport(const FillSummary &summary) {
  wxString text = wxString(FillSummaryText(summary)) + ".";
  for (size_t i = 0; i < summary.errors.size() && i < kNamedErrors; ++i)
    text += "\n" + PathToWx(summary.errors[i].path.c_str()) + ": " +
            wxString(summary.errors[i].status.text);
  if (summary.errors.size() > kNamedErrors)
    text += wxString::Format(_("\n(and %zu more)"), summary.errors.size() - kNamedErrors);
  return text;
}

}  // namespace

void TrackCommands::Fill() {
  ID3DB *db = m_context->db;
  if (!db || !m_hooks.storeFree()) return;  // a scan or search has the database meanwhile
  m_hooks.commitCellEdit();
  wxGrid *grid = m_context->grid;
  std::vector<std::string> paths;
  for (int row = 0; row < grid->GetNumberRows(); ++row)
    if (grid->IsInSelection(row, 0))
      paths.push_back(m_context->PathOfRow(row));
  if (paths.empty()) return;

  std::vector<ID3DB_ITEM> changed;
  const FillSummary summary =
      FillTracks(db, paths, FillOptions{}, [db, &changed](size_t, const TrackFill &fill) {
        ID3DB_ITEM track{};
        if (fill.changed() && (id3db_find(db, fill.path.c_str(), &track) & 0xFF)) changed.push_back(track);
      });
  // The rows, the tag panel and the counts show the tracks as stored now.
  m_context->Notify(ChangesOfTracks(changed));
  m_context->tell(wxString(FillSummaryText(summary)) + ".");
  wxMessageBox(FillReport(summary), _("Info"), wxOK | wxICON_INFORMATION, m_parent);
}
