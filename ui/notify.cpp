// The notification of change: what an operation changed reaches the grid's rows, the folder
// panel, the tag panel and the status bar, each through the follower it added to the context.
#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "folders.h"
#include "frame.h"
#include "tag_panel.h"

std::string WindowContext::PathOfRow(int row) const {
  if (!rows || row < 0 || static_cast<size_t>(row) >= rows->Size()) return "";
  return std::string(rows->Path(static_cast<size_t>(row)));
}

std::vector<std::string> WindowContext::SelectedPaths() const {
  std::vector<std::string> paths;
  if (!grid) return paths;
  for (const wxGridBlockCoords &block : grid->GetSelectedRowBlocks())
    for (int row = block.GetTopRow(); row <= block.GetBottomRow() && row < grid->GetNumberRows(); ++row)
      paths.push_back(PathOfRow(row));
  return paths;
}

void AppFrame::Notify(const TrackChanges &changes) { m_context.Notify(changes); }

namespace {

// The rows of each path shown (a path shows in one row, but nothing relies on it).
std::unordered_map<std::string_view, std::vector<int>> RowsByPath(const TrackTable &table) {
  std::unordered_map<std::string_view, std::vector<int>> rows;
  rows.reserve(table.Size());
  for (size_t row = 0; row < table.Size(); ++row) rows[table.Path(row)].push_back(static_cast<int>(row));
  return rows;
}

}  // namespace

// The rows follow: a row of a changed track shows it as stored now (pink while pending, white
// once its tag was just written, plain otherwise), a row of a moved file shows it at its new
// path, a row of a dropped track goes.
void AppFrame::FollowChangesInRows(const TrackChanges &changes) {
  if (!m_table || m_table->Size() == 0) return;
  if (changes.changed.empty() && changes.moved.empty() && changes.dropped.empty()) return;
  if (!m_hidingEditor) CommitCellEdit();
  const auto byPath = RowsByPath(*m_table);
  std::unordered_map<std::string_view, const ID3DB_ITEM *> stored;
  stored.reserve(changes.stored.size());
  for (const ID3DB_ITEM &track : changes.stored) stored[track.file] = &track;
  const std::unordered_set<std::string_view> written(changes.written.begin(), changes.written.end());
  std::vector<int> gone;
  // Each row's new content first; the rows of dropped tracks go last, from the bottom up.
  std::vector<TrackTable::RowUpdate> updates;
  std::deque<ID3DB_ITEM> looked;  // the tracks read here (the others are the notification's)
  const auto follow = [&](std::string_view oldPath, const std::string &path) {
    auto rows = byPath.find(oldPath);
    if (rows == byPath.end()) return;
    const ID3DB_ITEM *track = nullptr;
    auto known = stored.find(path);
    if (known != stored.end()) {
      track = known->second;
    } else {
      looked.emplace_back();
      if (!m_db || !(id3db_find(m_db, path.c_str(), &looked.back()) & 0xFF)) {
        gone.insert(gone.end(), rows->second.begin(), rows->second.end());
        return;
      }
      track = &looked.back();
    }
    const RowShade shade = !track->synchronized ? RowShade::kPink
                           : written.count(path) ? RowShade::kWhite
                                                 : RowShade::kPlain;
    for (int row : rows->second) updates.push_back({static_cast<size_t>(row), track, shade});
  };
  for (const std::string &path : changes.changed) follow(path, path);
  for (const auto &move : changes.moved) follow(move.first, move.second);
  for (const std::string &path : changes.dropped) {
    auto rows = byPath.find(path);
    if (rows != byPath.end()) gone.insert(gone.end(), rows->second.begin(), rows->second.end());
  }
  m_grid->BeginBatch();
  m_table->FillRows(updates);
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  for (auto row = gone.rbegin(); row != gone.rend(); ++row) DeleteGridRows(*row, 1);
  m_grid->EndBatch();
  m_grid->ForceRefresh();
}

void AppFrame::FollowChanges() {
  m_context.Follow([this](const TrackChanges &changes) { FollowChangesInRows(changes); });
  // The tree of folders and its counts follow the set of stored paths.
  m_context.Follow([this](const TrackChanges &changes) {
    if (changes.PathsChanged()) FollowStore();
  });
  m_context.Follow([this](const TrackChanges &) {
    if (m_tagPanel) m_tagPanel->Reload();
  });
  m_context.Follow([this](const TrackChanges &) { UpdateCounts(); });
}
