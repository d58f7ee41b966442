// File, "Export...": the rows shown, or the selected ones, written to a file as an M3U8
// playlist (paths absolute or relative to the playlist's folder), a CSV table of the columns
// the grid shows, or JSON lines. The file is written whole beside its place and then renamed
// over it (ExportTracksToFile): it holds the old file or the whole new one, never a part, and a
// file that exists is replaced only once the file chooser asked.
#pragma once

#include <string>
#include <vector>

#include <wx/wx.h>

#include "export.h"

class AppFrame;
class wxGrid;

enum {
  ID_EXPORT = 39,  // File, Export...
};

class ExportDialog : public wxDialog {
 public:
  // `shown` and `selected`: how many rows the grid shows and how many of them are selected.
  ExportDialog(wxWindow *parent, long shown, long selected);

  ExportFormat Format() const;
  bool SelectedOnly() const { return m_rows->GetSelection() == 1; }
  bool Relative() const { return m_relative->IsEnabled() && m_relative->GetValue(); }

  wxChoice *m_rows = nullptr;    // 0: the rows shown, 1: the selected rows
  wxChoice *m_format = nullptr;  // in ExportFormat order
  wxCheckBox *m_relative = nullptr;  // M3U8: paths relative to the playlist's folder
};

// The columns the grid shows, in their order on screen, as the fields of a CSV export.
std::vector<TrackField> ShownColumns(wxGrid *grid);

// The command: asks what to export and where, then writes it and says so.
void ExportRows(AppFrame &frame);
