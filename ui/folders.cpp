// The folder panel, and the window's browser: the folder panel left of the grid.
#include "folders.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include <wx/sizer.h>
#include <wx/splitter.h>

#include "bytes.h"
#include "frame.h"
#include "scan_report.h"
#include "text.h"
#include "wut.h"

namespace {

constexpr int kFolderWidth = 220;  // the folder panel's first width

// The tree's node data: the folder's full path.
class FolderData : public wxTreeItemData {
 public:
  explicit FolderData(std::string path) : path(std::move(path)) {}
  std::string path;
};

// The folder of a path: what comes before its last separator ("" for none).
std::string_view FolderOf(std::string_view path) {
  const size_t slash = path.rfind(WUT_SEPARATOR);
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The folder above `folder`, or "" at the top.
std::string Parent(const std::string &folder) { return std::string(FolderOf(folder)); }

// The name a node shows: the last part of its path.
std::string Name(const std::string &folder) {
  const size_t slash = folder.rfind(WUT_SEPARATOR);
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// Counts the tracks of each folder; the paths come in the index's order, in which the tracks
// of one folder mostly follow one another.
struct PathTally {
  std::map<std::string, long> own;
  std::string last;
  long *count = nullptr;
};

int TallyPath(void *user, const char *path) {
  auto *tally = static_cast<PathTally *>(user);
  const std::string_view folder = FolderOf(path);
  if (!tally->count || folder != tally->last) {
    tally->last.assign(folder.data(), folder.size());
    tally->count = &tally->own[tally->last];
  }
  ++*tally->count;
  return -1;
}

}  // namespace

FolderPanel::FolderPanel(wxWindow *parent, std::function<void(const std::string &, bool)> choose)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "folderPanel"),
      m_choose(std::move(choose)) {
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  m_tree = new wxTreeCtrl(this, ID_FOLDER_TREE, wxDefaultPosition, wxDefaultSize,
                          wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT | wxTR_SINGLE, wxDefaultValidator,
                          "folderTree");
  m_tree->SetToolTip("Folders that hold stored tracks, with the number of tracks in each and below it; "
                     "choose one to list its tracks");
  m_subfolders = new wxCheckBox(this, ID_FOLDER_SUBFOLDERS, "Include subfolders");
  m_subfolders->SetValue(true);
  m_subfolders->SetToolTip(_("List the tracks of the folders below the chosen one too"));
  sizer->Add(m_tree, 1, wxEXPAND);
  sizer->Add(m_subfolders, 0, wxALL, 4);
  SetSizer(sizer);
  m_tree->Bind(wxEVT_TREE_SEL_CHANGED, &FolderPanel::OnSelected, this);
  m_subfolders->Bind(wxEVT_CHECKBOX, &FolderPanel::OnSubfolders, this);
}

void FolderPanel::Rebuild(ID3DB *db) {
  const std::string selected = Selected();
  std::set<std::string> open;
  for (const auto &[path, folder] : m_folders)
    if (folder.node.IsOk() && m_tree->IsExpanded(folder.node)) open.insert(path);
  const bool first = m_folders.empty();

  PathTally tally;
  if (db) id3db_paths(db, TallyPath, &tally);

  // Every folder between the top and a folder that holds tracks gets a node; the counts of
  // all tracks below add up along the way.
  std::map<std::string, Folder> folders;
  for (const auto &[path, count] : tally.own) {
    folders[path].own += count;
    for (std::string up = path; !up.empty();) {
      folders[up].all += count;
      up = Parent(up);
    }
  }
  // The top: from the file system's root down, as long as a folder holds no track of its own
  // and one folder only, that one; the top shows its whole path.
  std::map<std::string, std::vector<std::string>> children;
  for (const auto &entry : folders) children[Parent(entry.first)].push_back(entry.first);
  std::string top;
  while (top.empty() || folders[top].own == 0) {
    const auto below = children.find(top);
    if (below == children.end() || below->second.size() != 1) break;
    if (!top.empty()) folders.erase(top);
    top = below->second.front();
  }
  std::vector<std::string> tops = top.empty() ? children[top] : std::vector<std::string>{top};

  m_quiet = true;
  m_tree->Freeze();
  m_tree->DeleteAllItems();
  m_folders.clear();
  const wxTreeItemId root = m_tree->AddRoot("");
  // Nodes in the order of their names, letter case aside, as the grid sorts.
  const auto byName = [](const std::string &a, const std::string &b) {
    const std::string na = Name(a), nb = Name(b);
    const int order = bytes_ascii_casecmp(na.data(), na.size(), nb.data(), nb.size());
    return order != 0 ? order < 0 : a < b;
  };
  std::vector<std::pair<std::string, wxTreeItemId>> todo;  // folder, its parent's node
  std::sort(tops.begin(), tops.end(), byName);
  for (const std::string &path : tops) todo.emplace_back(path, root);
  for (size_t i = 0; i < todo.size(); ++i) {
    const std::string path = todo[i].first;
    const auto it = folders.find(path);
    if (it == folders.end()) continue;
    Folder folder = it->second;
    const bool atTop = todo[i].second == root;
    const wxString label = PathToWx((atTop ? path : Name(path)).c_str()) + " (" +
                           wxString::FromUTF8(GroupDigits(folder.all).c_str()) + ")";
    folder.node = m_tree->AppendItem(todo[i].second, label, -1, -1, new FolderData(path));
    m_folders[path] = folder;
    auto kids = children.find(path);
    if (kids == children.end()) continue;
    std::sort(kids->second.begin(), kids->second.end(), byName);
    for (const std::string &kid : kids->second) todo.emplace_back(kid, folder.node);
  }
  for (const auto &[path, folder] : m_folders) {
    const bool atTop = m_tree->GetItemParent(folder.node) == root;
    if (open.count(path) || ((first || open.empty()) && atTop)) m_tree->Expand(folder.node);
  }
  if (const wxTreeItemId node = Find(selected); node.IsOk()) {
    m_tree->SelectItem(node);
    m_tree->EnsureVisible(node);
  }
  m_tree->Thaw();
  m_quiet = false;
}

std::string FolderPanel::SelectQuietly(const std::string &folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == WUT_SEPARATOR) path.pop_back();
  wxTreeItemId node = Find(path);
  if (!node.IsOk()) {
    // The topmost node under the folder: the first in path order whose path lies under it.
    const std::string prefix = path.size() == 1 && path[0] == WUT_SEPARATOR ? path : path + WUT_SEPARATOR;
    for (auto it = m_folders.lower_bound(prefix); it != m_folders.end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      if (!node.IsOk() || it->first.size() < path.size()) {
        node = it->second.node;
        path = it->first;
      }
    }
  }
  if (!node.IsOk()) return "";
  m_quiet = true;
  m_tree->SelectItem(node);
  m_tree->EnsureVisible(node);
  m_quiet = false;
  return path;
}

std::string FolderPanel::Selected() const {
  const wxTreeItemId node = m_tree->GetSelection();
  if (!node.IsOk()) return "";
  const auto *data = dynamic_cast<FolderData *>(m_tree->GetItemData(node));
  return data ? data->path : "";
}

wxTreeItemId FolderPanel::Find(const std::string &folder) const {
  const auto it = m_folders.find(folder);
  return it == m_folders.end() ? wxTreeItemId() : it->second.node;
}

long FolderPanel::OwnTracks(const std::string &folder) const {
  const auto it = m_folders.find(folder);
  return it == m_folders.end() ? 0 : it->second.own;
}

long FolderPanel::AllTracks(const std::string &folder) const {
  const auto it = m_folders.find(folder);
  return it == m_folders.end() ? 0 : it->second.all;
}

void FolderPanel::OnSelected(wxTreeEvent &) {
  if (m_quiet) return;
  const std::string folder = Selected();
  if (!folder.empty() && m_choose) m_choose(folder, IncludeSubfolders());
}

void FolderPanel::OnSubfolders(wxCommandEvent &) {
  const std::string folder = Selected();
  if (!folder.empty() && m_choose) m_choose(folder, IncludeSubfolders());
}

// ---- The window's side ----

void AppFrame::BuildBrowser() {
  auto *splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxSP_LIVE_UPDATE | wxSP_3DSASH, "browser");
  m_folders = new FolderPanel(splitter, [this](const std::string &folder, bool below) { ShowFolder(folder, below); });
  m_gridPanel = new wxPanel(splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "gridPanel");
  auto *grid = new TrackGrid(m_gridPanel, ID_GRID, wxPoint(0, 0), wxDefaultSize, 0, "grid");
  m_table = new TrackTable;
  grid->AssignTable(m_table, wxGrid::wxGridSelectRows);
  grid->SetDefaultRenderer(new TrackCellRenderer);
  m_grid = grid;
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_grid, 1, wxEXPAND);
  m_gridPanel->SetSizer(sizer);
  splitter->SetMinimumPaneSize(60);
  splitter->SetSashGravity(0.0);  // a wider window widens the grid
  splitter->SplitVertically(m_folders, m_gridPanel, kFolderWidth);
  // The grid hands the keys it gets to its parent first, as it did when the frame held it.
  m_gridPanel->Bind(wxEVT_KEY_DOWN, &AppFrame::OnKey, this);
}

int AppFrame::FolderPanelWidth() const {
  const auto *splitter = m_gridPanel ? dynamic_cast<wxSplitterWindow *>(m_gridPanel->GetParent()) : nullptr;
  return splitter ? kFolderWidth + splitter->GetSashSize() : 0;
}

void AppFrame::FollowStore() {
  if (m_folders && m_db && !StoreBusy()) m_folders->Rebuild(m_db);
}
