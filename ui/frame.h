// The window: the application object and the main frame, a shell over the panels, the
// command table and the core's operations.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/wx.h>
#include <wx/config.h>
#include <wx/grid.h>
#include <wx/listctrl.h>

#include "duplicates.h"
#include "grid_table.h"
#include "tracks.h"
#include "move.h"
#include "scan_report.h"
#include "work.h"
#include "command_table.h"
#include "context.h"
#include "duplicates_controller.h"
#include "history_controller.h"
#include "track_commands.h"

#include "ids.h"

struct HistoryBatch;
class FolderPanel;
class TagPanel;
enum class RetagKind;
struct RetagPreview;

class MainApp : public wxApp {
 public:
  bool OnInit() override;
};

class AppFrame : public wxFrame {
 public:
  AppFrame(const wxString &title, const wxPoint &pos, const wxSize &size);
  // Releases the settings and the database when the frame goes without passing through OnClose.
  ~AppFrame() override;
  // A status bar whose new texts are painted with the rest of the window.
  wxStatusBar *OnCreateStatusBar(int number, long style, wxWindowID id, const wxString &name) override;

  // ---- The command table's commands (command_table.h) ----
  // Runs the command of that name as its menu item does; false when no command has the name.
  bool RunCommand(const std::string &name);
  void OnTableCommand(wxCommandEvent &event);
  void OnUpdateCommand(wxUpdateUIEvent &event);
  // The right-click menu at the current row (the Menu key, Shift+F10, View's item).
  void ShowPopup();
  // Help, Keyboard shortcuts: every command with its key.
  void ShowKeys();
  // Preferences, Keys...: the dialog that changes the commands' keys.
  void EditKeys();
  // The keys changed (Preferences, Keys): the menus show them and they are kept.
  void KeysChanged();
  // Tracks, Revert to file: the selected pending tracks get what their files hold, as one step
  // Ctrl-Z takes back.
  void Revert() { m_trackCommands.Revert(); }

  // ---- The notification of change ----
  // Every operation that changed tracks or files says so here once; the grid, the folder panel,
  // the tag panel and the status bar follow (WindowContext::Follow).
  void Notify(const TrackChanges &changes);
  // The followers of the grid, the folder panel, the tag panel and the status bar (notify.cpp).
  void FollowChanges();
  void FollowChangesInRows(const TrackChanges &changes);

  // Start-up, quitting, closing, About.
  void OnClose(wxCloseEvent &event);
  void OnAbout(wxCommandEvent &event);

  // Grid rows: filling, sorting.
  void Read(int row, const ID3DB_ITEM *item);
  // Sorts every row by a column, ascending (SortRows with true).
  void BubbleSort(int col);
  // Sorts by a column: texts without regard to ASCII case, Track and Length as numbers. Rows
  // that compare equal keep their order. The column's label shows the order with an arrow.
  void SortRows(int col, bool ascending);
  // View, Sort by: ascending, or descending when the rows are sorted ascending by it already.
  void SortByCommand(int col);
  // A first click on a label sorts ascending, a second on the same label descending.
  void OnLeftClickLabel(wxGridEvent &event);
  // The user dragged a column's border: from now on the columns keep the user's widths.
  void OnColSize(wxGridSizeEvent &event);
  // Paints the seven cells of a row (and keeps the count of pink rows).
  void PaintRow(int row, const wxColour &colour);
  // Deletes rows of the grid (and keeps the count of pink rows).
  void DeleteGridRows(int first, int count);
  // Closes an open cell editor and takes its text into its own cell (through OnHideEdit),
  // so that nothing typed lands in another row once rows move or go.
  void CommitCellEdit();

  // Scan and search. Both run off the window's thread with a progress dialog.
  void OnScan(wxCommandEvent &event);
  void OnSearch(wxCommandEvent &event);
  // Lists what the last scan left out, and why.
  void OnScanReport(wxCommandEvent &event);

  // Called on the scan's thread after each file it stored, with the count so far; empty in
  // the program. Tests hold the scan there to stop it at a known place.
  static std::function<void(long stored)> s_afterStored;

  // In-grid editing and writing tags.
  void OnShowEdit(wxGridEvent &event);
  void OnHideEdit(wxGridEvent &event);
  void Save();
  // How the user runs a command: its key as they bound it, or where it is in the menus when it
  // has none ("Tracks, Write all pending tags").
  wxString HowToRun(const std::string &command) const;
  // The status line after an edit was stored, of one track (`tracks` empty) or of `tracks`
  // ("3 tracks"), with what was done to the texts (`notes`, or empty), naming the keys that
  // write it and take it back.
  wxString EditStoredLine(const wxString &tracks, const wxString &notes) const;
  // Writes the tags of every track whose edits are not yet written, shown or not; the rows
  // shown of those written turn white.
  void WriteAll();
  // Applies one edit to the stored tracks of `paths`, as one step that Ctrl-Z takes back; the
  // rows that show them turn pink and show the values as stored. `notes` says how the typed
  // text was changed to fit the tag. The number of tracks stored.
  long EditTracks(const std::vector<std::string> &paths, const TrackEdit &edit, const wxString &notes);
  // Ctrl-Z and Edit, Undo: the last cell edit not yet written is taken back.
  void Undo();
  // Edit, "Undo last change to files" and "History..." (history.cpp): a batch of changes to
  // files taken back after a question naming it.
  void OnUndoFiles(wxCommandEvent &) { m_historyControl.UndoLast(); }
  void OnHistory(wxCommandEvent &) { m_historyControl.ChooseAndUndo(); }
  // Before the rows go (closing, scanning): when rows shown hold edits not yet written, asks
  // whether to write them, keep them pending, or cancel. False: do not go on.
  bool SettleEdits();

  // Filling ID3v1 fields from the files' ID3v2 tags.
  void Fill() { m_trackCommands.Fill(); }

  // Tools, "Find duplicates..." (duplicates.cpp): asks how to compare, finds the groups off
  // the window's thread, lists them; the list's button shows their files in the grid with
  // every file but those kept selected.
  void OnDuplicates(wxCommandEvent &) { m_duplicatesControl.Ask(); }
  // Runs `work` on the store under a progress dialog (see DuplicatesController::Hooks).
  bool RunOnStore(const wxString &title, std::function<void(Worker &)> work, std::function<void()> done,
                  std::function<wxString(long count)> progress);
  // Tools, "Check audio..." and "Repair audio..." (audio_check.cpp): the selected rows, or
  // every row shown when none is selected, checked off the window's thread (with `repair`,
  // then planned and previewed for repair).
  void CheckAudioCommand();
  void RepairAudioCommand();
  void StartAudioWork(std::vector<std::string> paths, bool decode, bool repair);
  // The Tags menu (retag.cpp): its dialog over the selected rows, and storing what its preview
  // shows as edits, one step of Ctrl-Z; the number of tracks stored.
  void Retag(RetagKind kind);
  long StoreRetag(const RetagPreview &preview);

  // File commands, keys and mouse.
  void OnKey(wxKeyEvent &event);
  // Every key pressed anywhere in the window passes here first: the command keys work
  // whichever control has the focus.
  void OnCharHook(wxKeyEvent &event);
  // Runs the command of a key; false when the key is not one (it then goes on to the control).
  bool KeyCommand(const wxKeyEvent &event);
  void OnLeftDClick(wxGridEvent &event);
  void OnRightDClick(wxGridEvent &event);
  // Ctrl-F, Ctrl-L: the cursor into the search field, its text selected.
  void FocusSearch();
  void OnPopup(wxGridEvent &event);
  void Remove();
  void Delete();
  void Play();
  void Enqueue();

  // Rename/move.
  void Rename();
  // Shows a row's file after the rename/move run moved it.
  void ShowMoved(int row, const MoveOutcome &outcome);

  // Settings: the player and encoder commands, the rows shown, the tags' character set.
  void OnPreferences(wxCommandEvent &event);
  // Takes the tags' character set from the settings ("TagCharset"; ISO-8859-1 when missing or
  // unknown, which the status bar then says) into the database and the rows shown, which read
  // their tag texts again. False when the name was unknown.
  bool ApplyTagCharset();

  // Feedback: field 0 of the status bar says what the last command did, field 1 how many
  // tracks are shown and how many of them hold edits not yet written.
  void SetResult(const wxString &text);
  void UpdateCounts();

  // True while a work uses the database (a scan, a search). StoreFree says so in the status
  // bar and returns false then, so that a command leaves the store to that work.
  bool StoreBusy() const { return m_storeWork.Running(); }
  bool StoreFree();

  // The collection: the folder panel and the rows a search or a folder shows.
  // Shows `rows` (a search's or a folder's), in place of the rows shown or, with `append`, on
  // top of them.
  void ShowRows(TrackRows rows, bool append);
  // Lists the stored tracks of a folder (and with `below` those under it), sorted by path.
  void ShowFolder(const std::string &folder, bool below);
  // The folder panel takes in what changed in the store (a scan, a move, a deletion).
  void FollowStore();
  // The most rows a search shows before it says "More than N files !"; 0: no limit.
  long RowLimit() const;

  wxTextCtrl *m_searchInput = nullptr;
  wxCheckBox *m_append = nullptr;
  wxGrid *m_grid = nullptr;
  TrackTable *m_table = nullptr;       // the rows behind m_grid (the grid owns it)
  FolderPanel *m_folders = nullptr;    // the folder panel, left of the grid
  wxPanel *m_gridPanel = nullptr;      // right of the folder panel; its vertical sizer holds the grid
  TagPanel *m_tagPanel = nullptr;  // the tags of the selected rows, below the grid
  wxMenu *m_popup = nullptr;
  wxString m_editValue;
  bool m_hidingEditor = false;  // a cell's editor is closing: a notification leaves it be
  ID3DB *m_db = nullptr;
  wxString m_openError;  // why the database could not be opened, when it could not
  wxConfigBase *m_config = nullptr;
  KeyMap m_keys;            // the commands' keys
  WindowContext m_context;  // what the panels share: the database, the settings, the rows, the followers

  Worker m_storeWork{this};   // the scan or search using the database
  Worker m_playerWork{this};  // the player calls being made
  ProgressDialog *m_progress = nullptr;  // the dialog of the work that shows one
  ScanTally m_lastScan;       // what the last scan reported
  EditHistory m_history;      // the cell edits that can be taken back
  // Undo of changes to files and the history dialog (history.cpp).
  HistoryController m_historyControl{this, &m_context,
                                     {[this] { return StoreFree(); }, [this] { CommitCellEdit(); },
                                      [this] { m_history.Clear(); }}};
  // Tracks, Fill from ID3v2 and Revert to file (fill.cpp, revert.cpp).
  TrackCommands m_trackCommands{this, &m_context,
                                {[this] { return StoreFree(); }, [this] { CommitCellEdit(); },
                                 [this](std::vector<ID3DB_ITEM> before) { m_history.Record(std::move(before)); }}};
  // Tools, Find duplicates (duplicates.cpp).
  DuplicatesController m_duplicatesControl{
      this, &m_context,
      {[this] { return StoreFree(); }, [this] { CommitCellEdit(); },
       [this](const wxString &title, std::function<void(Worker &)> work, std::function<void()> done,
              std::function<wxString(long)> progress) {
         return RunOnStore(title, std::move(work), std::move(done), std::move(progress));
       },
       [this](TrackRows rows) {
         ShowRows(std::move(rows), false);
         FitColumns(m_grid->GetNumberRows(), false);
         UpdateCounts();
       }}};
  bool m_columnsSized = false;  // the user set the column widths
  bool m_placeRestored = false; // the window was put back at its last place once shown
  long m_pendingShown = 0;      // pink rows in the grid

 private:
  // The works and their ends (search.cpp, file_commands.cpp).
  // With `full`, the scan reads every file, also those unchanged since the last complete scan.
  void StartScan(const std::string &folder, bool full = false);
  void StartSearch(const wxString &pattern, bool append);
  // ShowFolder; with `tell` false the status bar keeps what it says (the scan's summary).
  void ListFolder(const std::string &folder, bool below, bool tell);
  // The folder panel, the grid and their splitter, in the frame's client area.
  void BuildBrowser();
  // The room the folder panel and the splitter's sash take left of the grid.
  int FolderPanelWidth() const;
  void HandToPlayer(std::vector<PlayerStep> steps);
  void RunPlayerQueue();
  // The progress dialog of a work: shown at once (`now`) or once the work took a while. One
  // dialog at a time: a second work meanwhile shows its progress in the status bar only.
  void OpenProgress(const wxString &title, Worker *worker, bool now);
  void CloseProgress(Worker *worker);
  void OnProgressTimer(wxTimerEvent &event);
  // Window size, place and column widths: the first window shows all seven columns; the
  // last ones are kept in the settings.
  void RestoreGeometry();
  void SaveGeometry();
  // Fits the columns to the first `rows` rows (those a search just put in); with `grow` a
  // column only widens, as rows appended to others must still fit.
  void FitColumns(int rows, bool grow);
  // The keyboard's focus drawn everywhere from the start (frame.cpp).
  void ShowFocus();
  // The least width of a column: its label with a sort arrow.
  int LabelWidth(int col) const;
  // Writes the tags of the rows given (pink ones); says what failed. True when all were written.
  bool WriteRows(const std::vector<int> &rows);

  // Tool bar, the Tracks menu and the title (commands.cpp).
  void CreateTools();
  void NameDatabase();
  // A double click plays its row and opens no cell editor: a click on the current cell opens
  // its editor only once the time of a double click has passed without a second click.
  void BindGridMouse();
  void OnGridLeftUp(wxMouseEvent &event);
  void OnSlowClick(wxTimerEvent &event);
  bool m_doubleClicked = false;  // between a double click and its release
  bool m_noEditor = false;       // while a release is handled: the grid opens no editor
  bool m_editorAsked = false;    // the grid wanted to open one then
  wxTimer m_slowClickTimer;

  struct PlayerQueue;
  std::shared_ptr<PlayerQueue> m_playerQueue;
  wxTimer m_progressTimer;

  friend void SearchAsTyped(AppFrame *frame, const wxString &text);  // live_search.cpp
  wxDECLARE_EVENT_TABLE();
};

