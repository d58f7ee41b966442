// The rows of the command table, and the menus, tools and keys made from them.
#include "command_table.h"

#include <wx/accel.h>
#include <wx/artprov.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "export_dialog.h"
#include "frame.h"
#include "number_dialog.h"
#include "retag_dialog.h"

namespace {

// ---- When a command is enabled ----

bool HasDatabase(AppFrame &f) { return f.m_db != nullptr; }
// A null grid counts as having no rows. The pointer is tested before the call, so the command is
// merely disabled then.
bool HasRows(AppFrame &f) { return f.m_grid && f.m_grid->GetNumberRows() > 0; }
bool HasSelection(AppFrame &f) { return f.m_grid && f.m_grid->IsSelection(); }
bool HasEditToUndo(AppFrame &f) { return !f.m_history.Empty(); }

// Runs a frame handler directly with a menu event made here, as if its menu item had been chosen.
// Both scan commands reach OnScan, which can tell them apart only by the event's id. An id without
// a line below does nothing, so a new row that runs through Send needs its line here too.
void Send(AppFrame &f, int id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(&f);
  if (id == ID_SCAN || id == ID_FULL_SCAN) f.OnScan(event);
  if (id == ID_SCAN_REPORT) f.OnScanReport(event);
  if (id == ID_UNDO_FILES) f.OnUndoFiles(event);
  if (id == ID_HISTORY) f.OnHistory(event);
  if (id == ID_PREFERENCES) f.OnPreferences(event);
  if (id == ID_DUPLICATES) f.OnDuplicates(event);
  if (id == ID_ABOUT) f.OnAbout(event);
}

// The rows every window has; the sort rows follow from the columns (MakeTable).
std::vector<CommandRow> FixedRows() {
  // The order of these rows is the order in the menus and among the tools. It also decides which
  // command wins when the settings give one key to two commands (KeyMap::Load).
  std::vector<CommandRow> rows;
  // Returns a pointer into the vector so that a rare field can be set at the end of the call. The
  // next push_back may move the rows, so the pointer must be used at once and not kept.
  const auto row = [&rows](const char *name, int id, const char *menu, int group, const char *label, const char *help,
                           const char *key, unsigned places, bool (*enabled)(AppFrame &), void (*run)(AppFrame &)) {
    CommandRow r;
    r.name = name;
    r.id = id;
    r.menu = menu;
    r.group = group;
    r.label = label;
    r.help = help;
    r.key = key;
    r.places = places;
    r.enabled = enabled;
    r.run = run;
    rows.push_back(r);
    return &rows.back();
  };
  // Changes the row added last, so a call must come directly after its row. The place is added
  // with an or: a row in the menu bar and the right-click menu stays in both.
  const auto tool = [&rows](const char *art, const char *toolLabel) {
    rows.back().art = art;
    rows.back().toolLabel = toolLabel;
    rows.back().places |= kToolBar;
  };
  // File
  row("file.scan", ID_SCAN, "File", 0, wxTRANSLATE("&Scan folder..."), wxTRANSLATE("Scan a folder"), "Ctrl+S",
      kMenuBar, nullptr, [](AppFrame &f) { Send(f, ID_SCAN); });
  tool("folder-open", wxTRANSLATE("Scan"));
  row("file.full_scan", ID_FULL_SCAN, "File", 0, wxTRANSLATE("&Full rescan..."),
      wxTRANSLATE("Scan a folder reading every file, also those unchanged since the last scan"), "", kMenuBar,
      nullptr, [](AppFrame &f) { Send(f, ID_FULL_SCAN); });
  row("file.scan_report", ID_SCAN_REPORT, "File", 0, wxTRANSLATE("Scan &report..."),
      wxTRANSLATE("What the last scan left out, and why"), "", kMenuBar, nullptr,
      [](AppFrame &f) { Send(f, ID_SCAN_REPORT); });
  // Needs rows but no selection, because the rows shown can be exported as well as the selected
  // ones.
  row("file.export", ID_EXPORT, "File", 0, wxTRANSLATE("&Export..."),
      wxTRANSLATE("Write the rows shown or selected as a playlist (M3U8), a table (CSV) or JSON"), "", kMenuBar,
      HasRows, [](AppFrame &f) { ExportRows(f); });
  // Close(false) sends a close event that its handler may veto, so leaving by this command can
  // still be cancelled.
  row("file.quit", ID_QUIT, "File", 1, wxTRANSLATE("E&xit"), wxTRANSLATE("Quit this program"), "Ctrl+Q", kMenuBar,
      nullptr, [](AppFrame &f) { f.Close(false); });
  // Edit
  row("edit.undo", ID_UNDO, "Edit", 0, wxTRANSLATE("&Undo edit"),
      wxTRANSLATE("Take the last edit not yet written back"), "Ctrl+Z", kMenuBar, HasEditToUndo,
      [](AppFrame &f) { f.Undo(); });
  row("edit.undo_files", ID_UNDO_FILES, "Edit", 0, wxTRANSLATE("Undo last change to &files"),
      wxTRANSLATE("Take back what the last command did to files"), "", kMenuBar, HasDatabase,
      [](AppFrame &f) { Send(f, ID_UNDO_FILES); });
  row("edit.history", ID_HISTORY, "Edit", 0, wxTRANSLATE("&History..."),
      wxTRANSLATE("The changes made to files, to undo"), "", kMenuBar, HasDatabase,
      [](AppFrame &f) { Send(f, ID_HISTORY); });
  row("edit.find", ID_FIND, "Edit", 1, wxTRANSLATE("F&ind..."),
      wxTRANSLATE("Put the cursor in the search field (also Ctrl+L)"), "Ctrl+F", kMenuBar, nullptr,
      [](AppFrame &f) { f.FocusSearch(); });
  // The run function uses m_grid without a test of its own and relies on HasRows having been asked
  // first.
  row("edit.select_all", ID_SELECT_ALL, "Edit", 1, wxTRANSLATE("Select &all"), wxTRANSLATE("Select every row"),
      "Ctrl+A", kMenuBar, HasRows, [](AppFrame &f) { f.m_grid->SelectAll(); })
      ->textKeepsKey = true;
  row("edit.preferences", ID_PREFERENCES, "Edit", 2, wxTRANSLATE("&Preferences..."),
      wxTRANSLATE("The player and encoder commands, the keys and other settings"), "", kMenuBar, nullptr,
      [](AppFrame &f) { Send(f, ID_PREFERENCES); });
  // View: the sort rows come here (MakeTable), then the right-click menu.
  row("view.context_menu", ID_CONTEXT_MENU, "View", 1, wxTRANSLATE("Right-click &menu"),
      wxTRANSLATE("Open the menu of the selected rows (also the Menu key)"), "Shift+F10", kMenuBar, nullptr,
      [](AppFrame &f) { f.ShowPopup(); });
  // Tracks
  row("tracks.play", ID_PLAY, "Tracks", 0, wxTRANSLATE("&Play"), wxTRANSLATE("Play the selected files"), "Ctrl+P",
      kMenuBar | kPopup, HasSelection, [](AppFrame &f) { f.Play(); });
  tool("tunevox-play", wxTRANSLATE("Play"));
  row("tracks.enqueue", ID_ENQUEUE, "Tracks", 0, wxTRANSLATE("&Enqueue"),
      wxTRANSLATE("Add the selected files to the player's list"), "Ctrl+E", kMenuBar | kPopup, HasSelection,
      [](AppFrame &f) { f.Enqueue(); });
  row("tracks.write", ID_SAVE, "Tracks", 1, wxTRANSLATE("&Write ID3 tag"),
      wxTRANSLATE("Write the tags of the selected pink rows into their files"), "Ctrl+W", kMenuBar | kPopup,
      HasSelection, [](AppFrame &f) { f.Save(); });
  tool("document-save", wxTRANSLATE("Write"));
  // Needs only the database, not a selection, since it also writes tracks that the grid does not
  // show.
  row("tracks.write_all", ID_WRITE_ALL, "Tracks", 1, wxTRANSLATE("Write &all pending tags"),
      wxTRANSLATE("Write every tag not yet written into its file, shown or not"), "Ctrl+Shift+W", kMenuBar,
      HasDatabase, [](AppFrame &f) { f.WriteAll(); });
  tool("document-save-as", wxTRANSLATE("Write all"));
  row("tracks.fill", ID_FILL, "Tracks", 1, wxTRANSLATE("&Fill from ID3v2"),
      wxTRANSLATE("Fill empty ID3v1 fields from ID3v2 tags"), "Ctrl+T", kMenuBar | kPopup, HasSelection,
      [](AppFrame &f) { f.Fill(); });
  row("tracks.revert", ID_REVERT, "Tracks", 1, wxTRANSLATE("Re&vert to file"),
      wxTRANSLATE("Drop the edits not yet written of the selected tracks: they get what their files hold"), "",
      kMenuBar | kPopup, HasSelection, [](AppFrame &f) { f.Revert(); });
  row("tracks.rename", ID_RENAME, "Tracks", 2, wxTRANSLATE("Rename/&move..."),
      wxTRANSLATE("Rename or move the selected files"), "Ctrl+M", kMenuBar | kPopup, HasSelection,
      [](AppFrame &f) { f.Rename(); });
  tool("edit-rename", wxTRANSLATE("Rename/move"));
  row("tracks.delete", ID_DELETE, "Tracks", 2, wxTRANSLATE("&Delete..."), wxTRANSLATE("Delete the selected files"),
      "Ctrl+D", kMenuBar | kPopup, HasSelection, [](AppFrame &f) { f.Delete(); });
  tool("edit-delete", wxTRANSLATE("Delete"));
  row("tracks.remove", ID_REMOVE, "Tracks", 2, wxTRANSLATE("&Remove from list"),
      wxTRANSLATE("Remove the selected rows from the list; the files and tracks stay"), "Del", kMenuBar | kPopup,
      HasSelection, [](AppFrame &f) { f.Remove(); })
      ->textKeepsKey = true;
  // Tags
  row("tags.from_names", ID_TAGS_FROM_NAMES, "Tags", 0, wxTRANSLATE("Tags from file &names..."),
      wxTRANSLATE("Read the selected tracks' tags out of their paths"), "Ctrl+Shift+T", kMenuBar, HasSelection,
      [](AppFrame &f) { f.Retag(RetagKind::kFromNames); });
  row("tags.replace", ID_TAGS_REPLACE, "Tags", 0, wxTRANSLATE("Find and &replace..."),
      wxTRANSLATE("Replace a text in the selected tracks' tags"), "Ctrl+H", kMenuBar, HasSelection,
      [](AppFrame &f) { f.Retag(RetagKind::kReplace); });
  row("tags.case", ID_TAGS_CASE, "Tags", 0, wxTRANSLATE("Letter &case..."),
      wxTRANSLATE("Change the letter case of the selected tracks' tags"), "Ctrl+Shift+C", kMenuBar, HasSelection,
      [](AppFrame &f) { f.Retag(RetagKind::kCase); });
  row("tags.number", ID_NUMBER_TRACKS, "Tags", 0, wxTRANSLATE("N&umber tracks..."),
      wxTRANSLATE("Give the selected tracks track numbers one after another"), "", kMenuBar, HasSelection,
      [](AppFrame &f) { NumberTracks(f); });
  // Tools
  row("tools.duplicates", ID_DUPLICATES, "Tools", 0, wxTRANSLATE("Find &duplicates..."),
      wxTRANSLATE("Groups of files with the same audio, or of the same song by their tags"), "", kMenuBar,
      HasDatabase, [](AppFrame &f) { Send(f, ID_DUPLICATES); });
  // A selection is not asked for, because without one the check takes every row shown. HasDatabase
  // and HasRows are joined in a lambda since a row holds a single condition.
  row("tools.check_audio", ID_CHECK_AUDIO, "Tools", 1, wxTRANSLATE("Check &audio..."),
      wxTRANSLATE("Check every MPEG frame of the selected files (none selected: of every row shown)"), "", kMenuBar,
      [](AppFrame &f) { return HasDatabase(f) && HasRows(f); }, [](AppFrame &f) { f.CheckAudioCommand(); });
  row("tools.repair_audio", ID_REPAIR_AUDIO, "Tools", 1, wxTRANSLATE("&Repair audio..."),
      wxTRANSLATE("Repair length headers, junk and a cut last frame of the selected files, after a preview"), "",
      kMenuBar, [](AppFrame &f) { return HasDatabase(f) && HasRows(f); }, [](AppFrame &f) { f.RepairAudioCommand(); });
  // Help
  row("help.keys", ID_KEYS_HELP, "Help", 0, wxTRANSLATE("&Keyboard shortcuts"), wxTRANSLATE("Every command's key"),
      "F1", kMenuBar, nullptr, [](AppFrame &f) { f.ShowKeys(); });
  row("help.about", ID_ABOUT, "Help", 0, wxTRANSLATE("&About..."), wxTRANSLATE("Show about dialog"), "", kMenuBar,
      nullptr, [](AppFrame &f) { Send(f, ID_ABOUT); });
  return rows;
}

// The sort commands: one per grid column, each with the column's own mnemonic and Ctrl and its
// number as key.
std::vector<CommandRow> MakeTable() {
  // The fixed rows are copied up to the first one of View, then come the sort rows, then the rest
  // from the same position. The sort rows thus open the View menu, and as they keep group 0 while
  // the right-click row has group 1, a separator falls between them.
  std::vector<CommandRow> fixed = FixedRows(), table;
  size_t at = 0;
  while (at < fixed.size() && fixed[at].menu != "View") table.push_back(fixed[at++]);
  // Fields not set here keep the defaults of CommandRow: the menu bar as only place, no icon, and
  // a key that a text field does not keep for itself.
  for (int col = 0; col < COL_COUNT; ++col) {
    CommandRow r;
    r.name = std::string("view.sort_") + ColumnName(col);
    // The sort commands take COL_COUNT consecutive identifiers from ID_SORT_FIRST. No other
    // command may use one of them, because CommandOfId returns the first row that matches.
    r.id = ID_SORT_FIRST + col;
    r.menu = "View";
    r.label = ColumnSortLabel(col);
    // wxTRANSLATE only marks the text for the catalogue. The table holds source text and
    // wxGetTranslation is called where it is shown, so the table does not depend on the language
    // set when it is built.
    r.help = wxTRANSLATE("Sort the rows by this column; again: the other way round");
    // Column 0 gets Ctrl+1 and column 8 gets Ctrl+9. From column 9 on there is no key, as a number
    // of two digits is not one key.
    r.key = col < 9 ? "Ctrl+" + std::to_string(col + 1) : "";
    r.enabled = HasRows;
    // The column is captured by value: the function outlives the loop, and a reference would point
    // to a variable that is gone.
    r.run = [col](AppFrame &f) { f.SortByCommand(col); };
    table.push_back(r);
  }
  for (; at < fixed.size(); ++at) table.push_back(fixed[at]);
  return table;
}

// The Play tool's icon, drawn in colour: a theme's symbolic icon is grey, which reads as a
// disabled tool.
wxBitmap PlayIcon(const wxSize &size) {
  // The depth of 32 bits leaves room for an alpha channel, which the transparent background needs.
  wxBitmap bitmap(size, 32);
  bitmap.UseAlpha();
  {
    // The block around the drawing ends the life of the DC before the bitmap is returned. A bitmap
    // should not be used elsewhere while it is still selected into a DC.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxTRANSPARENT_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(wxColour(0, 110, 40)));
    dc.SetBrush(wxBrush(wxColour(30, 160, 70)));
    const int w = size.GetWidth(), h = size.GetHeight();
    // Whole-number arithmetic, multiplied before it is divided to lose less. At 24 by 24 the
    // corners are (4,3), (21,12) and (4,21), a triangle pointing right with a margin around it.
    const wxPoint triangle[] = {{w / 5, h / 8}, {w * 7 / 8, h / 2}, {w / 5, h * 7 / 8}};
    dc.DrawPolygon(3, triangle);
  }
  return bitmap;
}

// Tries the drawn icon first, then the art provider under the freedesktop name, then the stock
// icon paired with that name, and last a general one.
wxBitmap ToolIcon(const std::string &art) {
  const wxSize size = wxArtProvider::GetSizeHint(wxART_TOOLBAR);
  // The size hint may leave width or height open (-1), which cannot be drawn on, so 24 by 24 is
  // used then.
  if (art == "tunevox-play") return PlayIcon(size.IsFullySpecified() ? size : wxSize(24, 24));
  wxBitmap icon = wxArtProvider::GetBitmap(art, wxART_TOOLBAR);
  if (icon.IsOk()) return icon;
  // The toolkit's own, when the desktop's theme has none.
  const struct {
    const char *art;
    wxArtID fallback;
  } fallbacks[] = {{"folder-open", wxART_FOLDER_OPEN}, {"document-save", wxART_FILE_SAVE},
                   {"document-save-as", wxART_FILE_SAVE_AS}, {"edit-rename", wxART_EDIT},
                   {"edit-delete", wxART_DELETE}};
  for (const auto &f : fallbacks)
    if (art == f.art) return wxArtProvider::GetBitmap(f.fallback, wxART_TOOLBAR);
  // Reached by a name that neither the theme nor the list above knows, so that a new tool still
  // asks for a picture.
  return wxArtProvider::GetBitmap(wxART_EXECUTABLE_FILE, wxART_TOOLBAR);
}

// A key of a key stroke, as wxAcceleratorEntry writes it.
std::string KeyOfStroke(const wxKeyEvent &event) {
  int flags = 0;
  if (event.ControlDown()) flags |= wxACCEL_CTRL;
  if (event.AltDown()) flags |= wxACCEL_ALT;
  if (event.ShiftDown()) flags |= wxACCEL_SHIFT;
  int code = event.GetKeyCode();
  // Letters are compared in upper case, as in KeyMap::Normalise: 'p' (112) becomes 'P' (80). Both
  // functions must do the same, or a stroke would not match the text kept for its command.
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  // A modifier pressed alone is no key stroke yet. The empty text makes CommandOfKey give up at
  // once.
  if (code == WXK_NONE || code == WXK_SHIFT || code == WXK_CONTROL || code == WXK_ALT || code == WXK_RAW_CONTROL)
    return "";
  // ToRawString writes key names untranslated, so the text equals the one Normalise makes whatever
  // the language of the window.
  return wxAcceleratorEntry(flags, code).ToRawString().utf8_string();
}

}  // namespace

// Built at the first call and not changed afterwards, so pointers to its rows, as FindCommand and
// CommandOfId return them, stay valid while the program runs.
const std::vector<CommandRow> &CommandTable() {
  static const std::vector<CommandRow> table = MakeTable();
  return table;
}

const CommandRow *FindCommand(const std::string &name) {
  for (const CommandRow &row : CommandTable())
    if (row.name == name) return &row;
  return nullptr;
}

// Null for an id that is no command's, such as a separator's; Relabel relies on this to pass over
// such items.
const CommandRow *CommandOfId(int id) {
  for (const CommandRow &row : CommandTable())
    if (row.id == id) return &row;
  return nullptr;
}

// The first text of each pair must equal the menu field of the rows exactly, because BuildMenuBar
// picks rows by it. A row whose menu is not listed here appears in no menu of the bar.
const std::vector<MenuTitle> &MenuTitles() {
  static const std::vector<MenuTitle> titles = {
      {"File", wxTRANSLATE("&File")},   {"Edit", wxTRANSLATE("&Edit")},   {"View", wxTRANSLATE("&View")},
      {"Tracks", wxTRANSLATE("&Tracks")}, {"Tags", wxTRANSLATE("Ta&gs")}, {"Tools", wxTRANSLATE("T&ools")},
      {"Help", wxTRANSLATE("&Help")}};
  return titles;
}

// ---- Keys ----

std::string KeyMap::Normalise(const std::string &key) {
  // No key and an unreadable key both give "". Callers that must tell them apart, such as Set and
  // Load, also look at the text they passed in.
  if (key.empty()) return "";
  wxAcceleratorEntry entry;
  if (!entry.FromString(wxString::FromUTF8(key)) || !entry.IsOk()) return "";
  // The entry is built again with the letter in upper case, so "Ctrl+w" and "Ctrl+W" become the
  // same text and can be compared as strings.
  int code = entry.GetKeyCode();
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  return wxAcceleratorEntry(entry.GetFlags(), code).ToRawString().utf8_string();
}

// Every command gets an entry, also one without a key, and Save counts on that. The defaults are
// not tested for clashes as in Set, so two rows of the table must not share a default key.
KeyMap::KeyMap() {
  for (const CommandRow &row : CommandTable()) m_keys[row.name] = Normalise(row.key);
}

void KeyMap::Load(wxConfigBase *config, std::vector<wxString> *problems) {
  *this = KeyMap();
  if (!config) return;
  // First every key the settings take away or give elsewhere, then the new ones: a key moved
  // from one command to another is no clash.
  std::vector<std::pair<std::string, std::string>> given;  // in the table's order
  // For example, the settings swap the keys of file.scan and tracks.play. Both lose their defaults
  // here, so Ctrl+P is free when scan asks for it below, and Ctrl+S when play does.
  for (const CommandRow &row : CommandTable()) {
    wxString value;
    // A command without an entry keeps its default. An entry with an empty value goes on and takes
    // the key away.
    if (!config->Read("Keys/" + wxString::FromUTF8(row.name), &value)) continue;
    const std::string key = Normalise(value.utf8_string());
    // A text that cannot be read is skipped before the default is cleared, so this command keeps
    // its default key.
    if (!value.empty() && key.empty()) {
      if (problems) problems->push_back(wxString::Format(_("The key \"%s\" of %s cannot be read."), value, row.name));
      continue;
    }
    given.emplace_back(row.name, key);
    m_keys[row.name] = "";
  }
  // Set refuses a key that is already held, so the command earlier in the table wins. A default
  // left in place holds its key too: with file.scan set to Ctrl+F and no entry for edit.find, scan
  // is refused and ends with no key.
  for (const auto &g : given) {
    const Status set = Set(g.first, g.second);
    if (!set.ok() && problems) problems->push_back(wxString::FromUTF8(set.text));
  }
}

void KeyMap::Save(wxConfigBase *config) const {
  const KeyMap defaults;
  for (const auto &k : m_keys) {
    const wxString entry = "Keys/" + wxString::FromUTF8(k.first);
    // An entry equal to the default is removed, so a later change of the table's default reaches
    // this user. A key taken away differs from its default and is written as an empty value, which
    // Load reads as no key.
    if (k.second == defaults.KeyOf(k.first))
      config->DeleteEntry(entry, true);
    else
      config->Write(entry, wxString::FromUTF8(k.second));
  }
  // Without this, the configuration object may hold the changes in memory until it is destroyed.
  config->Flush();
}

std::string KeyMap::KeyOf(const std::string &name) const {
  auto found = m_keys.find(name);
  return found == m_keys.end() ? "" : found->second;
}

std::string KeyMap::Holder(const std::string &key) const {
  const std::string normal = Normalise(key);
  // Commands without a key are kept as "", so an empty key would otherwise find the first of them
  // as its holder.
  if (normal.empty()) return "";
  for (const auto &k : m_keys)
    if (k.second == normal) return k.first;
  return "";
}

Status KeyMap::Set(const std::string &name, const std::string &key) {
  const CommandRow *row = FindCommand(name);
  if (!row) return Status::Fail(StatusCode::kBadCommand, "no command is named " + name);
  const std::string normal = Normalise(key);
  if (!key.empty() && normal.empty())
    return Status::Fail(StatusCode::kBadCommand, wxString::Format(_("\"%s\" is not a key."), key).utf8_string());
  const std::string holder = normal.empty() ? "" : Holder(normal);
  // A command may be given the key it already has. The refusals return before the map is touched,
  // so a failed call changes nothing.
  if (!holder.empty() && holder != name) {
    // Not null: the names in m_keys come from the table, through the constructor, or have passed
    // the test at the top of this method.
    const CommandRow *other = FindCommand(holder);
    return Status::Fail(StatusCode::kBadCommand,
                        wxString::Format(_("%s is already the key of \"%s\"."), normal,
                                         wxStripMenuCodes(wxGetTranslation(other->label)))
                            .utf8_string());
  }
  // The new key replaces the old one, which is free for another command from here on.
  m_keys[name] = normal;
  return Status::Ok();
}

const CommandRow *KeyMap::CommandOfKey(const wxKeyEvent &event) const {
  const std::string stroke = KeyOfStroke(event);
  if (stroke.empty()) return nullptr;
  // The stroke as pressed comes first, so Ctrl+Shift+W finds its own command and not that of
  // Ctrl+W. Whether the command is enabled, or a text field should keep the key, is not looked at
  // here; the caller has the row to ask.
  for (const auto &k : m_keys)
    if (k.second == stroke) return FindCommand(k.first);
  // Shift held with a key that no command has with Shift changes nothing: Ctrl+Shift+P plays.
  if (event.ShiftDown()) {
    // The event is const, so a copy is changed. The copy has no Shift, so the method calls itself
    // once at most.
    wxKeyEvent unshifted(event);
    unshifted.m_shiftDown = false;
    return CommandOfKey(unshifted);
  }
  return nullptr;
}

// ---- Menus and tools ----

wxString MenuText(const CommandRow &row, const KeyMap &keys) {
  const std::string key = keys.KeyOf(row.name);
  // In a wxWidgets menu label the text after the tab is the item's accelerator. Without a key the
  // tab is left out too.
  return wxGetTranslation(row.label) + (key.empty() ? wxString() : "\t" + wxString::FromUTF8(key));
}

namespace {

// Appends the rows of `menu` (all rows with `place` when `menu` is empty), a separator between
// two groups.
void FillMenu(wxMenu *target, const std::string &menu, unsigned place, const KeyMap &keys) {
  // The row appended last, not the row before in the table. Rows passed over therefore cause no
  // separator, and none comes first or last in the menu.
  const CommandRow *last = nullptr;
  for (const CommandRow &row : CommandTable()) {
    if (!(row.places & place) || (!menu.empty() && row.menu != menu)) continue;
    // The menu is compared as well because group numbers start again in each menu. The right-click
    // menu gets two separators: after Enqueue and after Revert to file.
    if (last && (last->menu != row.menu || last->group != row.group)) target->AppendSeparator();
    target->Append(row.id, MenuText(row, keys), wxGetTranslation(row.help));
    last = &row;
  }
}

// Changes the labels in place, so the items and their ids stay as they are. Submenus are not
// entered; FillMenu makes none.
void Relabel(wxMenu *menu, const KeyMap &keys) {
  for (wxMenuItem *item : menu->GetMenuItems())
    if (const CommandRow *row = CommandOfId(item->GetId())) item->SetItemLabel(MenuText(*row, keys));
}

}  // namespace

wxMenuBar *BuildMenuBar(const KeyMap &keys) {
  auto *bar = new wxMenuBar;
  for (const MenuTitle &title : MenuTitles()) {
    auto *menu = new wxMenu;
    FillMenu(menu, title.menu, kMenuBar, keys);
    // The bar owns the menu from here on, so only the bar is handed to the caller.
    bar->Append(menu, wxGetTranslation(title.title));
  }
  return bar;
}

wxMenu *BuildPopup(const KeyMap &keys) {
  auto *menu = new wxMenu;
  // The empty name takes rows from every menu, in the order of the table. The caller owns the menu
  // returned.
  FillMenu(menu, "", kPopup, keys);
  return menu;
}

void AddTools(wxToolBar *toolBar) {
  const CommandRow *last = nullptr;
  for (const CommandRow &row : CommandTable()) {
    if (!(row.places & kToolBar)) continue;
    // Tools are separated by menu only, not by group as in the menus: Scan stands apart, and the
    // tools of Tracks follow together.
    if (last && last->menu != row.menu) toolBar->AddSeparator();
    // Realize is not called here. wxToolBar needs it after the last tool or control is added, and
    // the frame still adds its own.
    toolBar->AddTool(row.id, wxGetTranslation(row.toolLabel), ToolIcon(row.art), wxGetTranslation(row.help));
    last = &row;
  }
}

// Either pointer may be null and is then passed over. The tool bar needs no such step, because its
// labels and tips do not contain keys.
void RelabelMenus(wxMenuBar *bar, wxMenu *popup, const KeyMap &keys) {
  if (bar)
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) Relabel(bar->GetMenu(i), keys);
  if (popup) Relabel(popup, keys);
}
