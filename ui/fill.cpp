// "Fill from ID3v2": the selected rows' empty ID3v1 fields filled from their files' ID3v2 tags,
// stored as pending edits (the rows turn pink), then a short report.
#include <string>
#include <vector>

#include "fill.h"
#include "frame.h"
#include "text.h"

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

void AppFrame::Fill() {
  if (!m_db || !StoreFree()) return;  // a scan or search has the database meanwhile
  CommitCellEdit();
  std::vector<std::string> paths;
  for (int row = 0; row < m_grid->GetNumberRows(); ++row)
    if (m_grid->IsInSelection(row, 0))
      paths.push_back(m_context.PathOfRow(row));
  if (paths.empty()) return;

  std::vector<ID3DB_ITEM> changed;
  const FillSummary summary =
      FillTracks(m_db, paths, FillOptions{}, [this, &changed](size_t, const TrackFill &fill) {
        ID3DB_ITEM track{};
        if (fill.changed() && (id3db_find(m_db, fill.path.c_str(), &track) & 0xFF)) changed.push_back(track);
      });
  // The rows, the tag panel and the counts show the tracks as stored now.
  Notify(ChangesOfTracks(changed));
  SetResult(wxString(FillSummaryText(summary)) + ".");
  wxMessageBox(FillReport(summary), _("Info"), wxOK | wxICON_INFORMATION, this);
}
