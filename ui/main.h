// The window: the application object, the main frame and the rename/move dialog.
#pragma once

#include <wx/wx.h>
#include <wx/config.h>
#include <wx/grid.h>

#include "id3db.h"
#include "move.h"

// Command and control identifiers; the values are fixed.
enum {
  ID_QUIT = 1,
  ID_ABOUT = 2,
  ID_SEARCH_INPUT = 3,
  ID_SEARCH_BUTTON = 4,
  ID_APPEND = 5,
  ID_GRID = 6,
  ID_SCAN = 7,
  ID_SAVE = 8,
  ID_REMOVE = 9,
  ID_DELETE = 10,
  ID_RENAME = 11,
  ID_PLAY = 12,
  ID_ENQUEUE = 13,
  ID_BASE_DIR = 14,
  ID_SELECT_DIR = 15,
  ID_RENAME_OK = 19,
  ID_FILL = 20,
};

// The grid's columns, in their order on screen.
enum GridColumn {
  COL_FILE = 0,
  COL_ARTIST = 1,
  COL_TITLE = 2,
  COL_ALBUM = 3,
  COL_TRACK = 4,
  COL_LENGTH = 5,
  COL_INFO = 6,
  COL_COUNT = 7,
};

// Row backgrounds: pink marks a track whose record holds edits not yet written into its file
// (a row is written by Save exactly when its first cell has this colour); white marks a row
// whose tag was just written.
inline wxColour RowPink() { return wxColour(255, 192, 192); }
inline wxColour RowWhite() { return wxColour(255, 255, 255); }

class MainApp : public wxApp {
 public:
  bool OnInit() override;
};

class AppFrame : public wxFrame {
 public:
  AppFrame(const wxString &title, const wxPoint &pos, const wxSize &size);
  // Releases the settings and the database when the frame goes without passing through OnClose.
  ~AppFrame() override;

  // Start-up, quitting, closing, About.
  void OnQuit(wxCommandEvent &event);
  void OnClose(wxCloseEvent &event);
  void OnAbout(wxCommandEvent &event);

  // Grid rows: filling, sorting.
  void Read(int row, const ID3DB_ITEM *item);
  void BubbleSort(int col);
  void OnLeftClickLabel(wxGridEvent &event);
  // Paints the seven cells of a row.
  void PaintRow(int row, const wxColour &colour);
  // Closes an open cell editor and takes its text into its own cell (through OnHideEdit),
  // so that nothing typed lands in another row once rows move or go.
  void CommitCellEdit();

  // Scan and search.
  void OnScan(wxCommandEvent &event);
  void OnSearch(wxCommandEvent &event);

  // In-grid editing and writing tags.
  void OnShowEdit(wxGridEvent &event);
  void OnHideEdit(wxGridEvent &event);
  void Save();
  void OnSave(wxCommandEvent &event);

  // Filling ID3v1 fields from the files' ID3v2 tags.
  void OnFill(wxCommandEvent &event);
  void Fill();

  // File commands, keys and mouse.
  void OnRemove(wxCommandEvent &event);
  void OnDelete(wxCommandEvent &event);
  void OnRename(wxCommandEvent &event);
  void OnMenuPlay(wxCommandEvent &event);
  void OnMenuEnqueue(wxCommandEvent &event);
  void OnKey(wxKeyEvent &event);
  void OnLeftDClick(wxGridEvent &event);
  void OnRightDClick(wxGridEvent &event);
  void OnPopup(wxGridEvent &event);
  void Remove();
  void Delete();
  void Play();
  void Enqueue();

  // Rename/move.
  void Rename();
  // Shows a row's file after the rename/move run moved it.
  void ShowMoved(int row, const MoveOutcome &outcome);

  wxTextCtrl *m_searchInput = nullptr;
  wxCheckBox *m_append = nullptr;
  wxGrid *m_grid = nullptr;
  wxMenu *m_popup = nullptr;
  wxString m_editValue;
  ID3DB *m_db = nullptr;
  wxString m_openError;  // why the database could not be opened, when it could not
  wxConfigBase *m_config = nullptr;

 private:
  wxDECLARE_EVENT_TABLE();
};

class RenameDialog : public wxDialog {
 public:
  RenameDialog(wxWindow *parent, int id, const wxString &title, const wxPoint &pos,
               const wxSize &size, long style, const wxString &name);
  void Save();
  void OnSelDir(wxCommandEvent &event);
  void OnMyOK(wxCommandEvent &event);
  void OnClose(wxCloseEvent &event);

  wxTextCtrl *m_baseDir = nullptr;
  wxCheckBox *m_moveFile = nullptr;
  wxCheckBox *m_renameFile = nullptr;
  wxCheckBox *m_dirArtist = nullptr;
  wxCheckBox *m_dirAlbum = nullptr;
  wxGauge *m_gauge = nullptr;
  wxStaticText *m_fileLabel = nullptr;
  wxCheckBox *m_reEncode = nullptr;

 private:
  wxDECLARE_EVENT_TABLE();
};
