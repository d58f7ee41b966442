// "Fill from ID3v2": the selected rows' empty ID3v1 fields filled from their files' ID3v2 tags,
// stored as pending edits (the rows turn pink), then a short report.
#include <string>
#include <unordered_set>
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
    text += wxString::Format("\n(and %zu more)", summary.errors.size() - kNamedErrors);
  return text;
}

}  // namespace

void AppFrame::OnFill(wxCommandEvent &) { Fill(); }

void AppFrame::Fill() {
  if (!m_db || !StoreFree()) return;  // a scan or search has the database meanwhile
  CommitCellEdit();
  std::vector<std::string> paths;
  for (int row = 0; row < m_grid->GetNumberRows(); ++row)
    if (m_grid->IsInSelection(row, 0))
      paths.push_back(PathFromWx(m_grid->GetCellValue(row, COL_FILE)));
  if (paths.empty()) return;

  std::unordered_set<std::string> changed;
  const FillSummary summary =
      FillTracks(m_db, paths, FillOptions{}, [&changed](size_t, const TrackFill &fill) {
        if (fill.changed()) changed.insert(fill.path);
      });
  // Every row of a changed track shows its stored record again, pink.
  m_grid->BeginBatch();
  for (int row = 0; row < m_grid->GetNumberRows(); ++row) {
    const std::string path = PathFromWx(m_grid->GetCellValue(row, COL_FILE));
    ID3DB_ITEM item{};
    if (changed.count(path) && (id3db_find(m_db, path.c_str(), &item) & 0xFF)) Read(row, &item);
  }
  m_grid->EndBatch();
  UpdateCounts();
  SetResult(wxString(FillSummaryText(summary)) + ".");
  wxMessageBox(FillReport(summary), "Info", wxOK | wxICON_INFORMATION, this);
}
