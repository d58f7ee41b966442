// The identifiers of the window's commands and controls, the grid's columns and the row
// colours: what every part of the window and its tests name things by.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>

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

// Commands and controls added after the fixed ones.
enum {
  ID_SCAN_REPORT = 30,  // File, Scan report
  ID_UNDO = 31,         // Edit, Undo
  ID_PREFERENCES = 32,  // Edit, Preferences
  ID_PREVIEW = 33,      // the rename/move dialog's list of old and new paths
  ID_UNDO_FILES = 34,   // Edit, Undo last change to files
  ID_HISTORY = 35,      // Edit, History...
  ID_FULL_SCAN = 36,    // File, Full rescan: a scan that reads every file
};

// The folder panel's controls.
enum {
  ID_FOLDER_TREE = 40,       // the tree of folders that hold stored tracks
  ID_FOLDER_SUBFOLDERS = 41, // "Include subfolders"
};

// Commands of the Tracks menu, the tool bar and the tag panel.
enum {
  ID_WRITE_ALL = 50,    // Write all pending tags (every track in the database, shown or not)
  ID_FIND = 51,         // the cursor into the search field
};

// The Tools menu.
enum {
  ID_DUPLICATES = 70,   // Find duplicates...
  ID_CHECK_AUDIO = 71,  // Check audio...
  ID_REPAIR_AUDIO = 72, // Repair audio...
};

// The Tags menu's commands (retag.cpp).
enum {
  ID_TAGS_FROM_NAMES = 60,  // Tags from file names
  ID_TAGS_REPLACE = 61,     // Find and replace
  ID_TAGS_CASE = 62,        // Letter case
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
  COL_AUDIO = 7,  // the kept result of checking the file's audio (audio_check.cpp)
  COL_COUNT = 8,
};

// The columns are rows of one table (kColumns, frame.cpp): their label, the View menu's sort
// command, their name in the settings and their first width. A new column is one row there
// and one value above.
// A column's label as the window names it ("File", "Artist", ...), translated, without a sort arrow.
wxString ColumnLabel(int col);
// A column's name in command names ("file", "artist", ...).
const char *ColumnName(int col);
// The View menu's text for sorting by a column ("Sort by &File"), as the source text.
const char *ColumnSortLabel(int col);

// Row backgrounds: pink marks a track whose record holds edits not yet written into its file
// (a row is written by Save exactly when its first cell has this colour); white marks a row
// whose tag was just written.
inline wxColour RowPink() { return wxColour(255, 192, 192); }
inline wxColour RowWhite() { return wxColour(255, 255, 255); }


// Commands of the command table that came later (command_table.cpp).
enum {
  ID_REVERT = 80,         // Tracks, Revert to file
  ID_SELECT_ALL = 81,     // Edit, Select all
  ID_KEYS_HELP = 82,      // Help, Keyboard shortcuts
  ID_CONTEXT_MENU = 83,   // the right-click menu, from the keyboard
  ID_SORT_FIRST = 90,     // View, Sort by <column>: ID_SORT_FIRST + the column
};
