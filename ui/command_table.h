// The command table: every command of the window once, with its name, label, help text, default
// key, icon, the places it appears and when it is enabled. The menu bar, the tool bar, the
// right-click menu, the keys, Help's list of keys and the tests (which run commands by name)
// are all made from it: a new command is one row in CommandTable (command_table.cpp).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

#include "status.h"

class AppFrame;
class wxConfigBase;
class wxKeyEvent;
class wxMenu;
class wxMenuBar;
class wxToolBar;

// Where a command appears.
enum CommandPlace : unsigned { kMenuBar = 1, kToolBar = 2, kPopup = 4 };

struct CommandRow {
  std::string name;   // "tracks.write": how the key settings, the tests and scripts name it
  int id = 0;         // the menu identifier (ids.h)
  std::string menu;   // the menu it is in: "File", "Edit", "View", "Tracks", "Tags", "Tools", "Help"
  int group = 0;      // a separator goes between two groups of one menu
  wxString label;     // the menu's text, with its mnemonic (source text, translated when shown)
  wxString help;      // the status bar's text for it, and the tool's tip
  std::string key;    // the default key, as wxAcceleratorEntry reads it ("Ctrl+W"); "" none
  std::string art;    // the tool bar's icon: a freedesktop name ("document-save"); "" none
  wxString toolLabel; // the tool bar's short text
  unsigned places = kMenuBar;
  // A key that a text field uses for its text (Delete, Ctrl+A) is the field's while it has
  // the keyboard.
  bool textKeepsKey = false;
  std::function<bool(AppFrame &)> enabled;  // empty: always enabled
  std::function<void(AppFrame &)> run;
};

// Every command, in the order of its menu and of the right-click menu. The sort commands are
// made from the grid's columns (one per column).
const std::vector<CommandRow> &CommandTable();
const CommandRow *FindCommand(const std::string &name);
const CommandRow *CommandOfId(int id);

// The menus in the order of the menu bar: their names as rows give them, and their titles.
struct MenuTitle {
  const char *menu;
  const char *title;
};
const std::vector<MenuTitle> &MenuTitles();

// The keys of the commands: the table's defaults, replaced by the user's from the settings
// ("Keys/<command name>=Ctrl+K"; an empty value: no key).
class KeyMap {
 public:
  // The defaults of the table.
  KeyMap();
  // The defaults, then the user's keys from `config`; a key that cannot be read, or that the
  // settings give to a command earlier in the table too, is left out (the command keeps no
  // key), and said in `problems`.
  void Load(wxConfigBase *config, std::vector<wxString> *problems = nullptr);
  // Writes the keys that differ from the defaults (and removes those that do not).
  void Save(wxConfigBase *config) const;

  // The key of a command ("Ctrl+W", as wxAcceleratorEntry writes it), or "".
  std::string KeyOf(const std::string &name) const;
  // Gives a command a key ("" to take its key away). Refused with kBadCommand when the name is
  // no command, when the key cannot be read, or when another command has it (the text names
  // that command).
  Status Set(const std::string &name, const std::string &key);
  // The command whose key a key stroke is; null when none.
  const CommandRow *CommandOfKey(const wxKeyEvent &event) const;
  // The name of the command whose key `key` is, or "".
  std::string Holder(const std::string &key) const;

  // The normalised form of a key text ("ctrl-shift-w" becomes "Ctrl+Shift+W"); "" when it does
  // not read as a key.
  static std::string Normalise(const std::string &key);

 private:
  std::map<std::string, std::string> m_keys;  // by command name
};

// The menu label of a command with its key, as a menu item shows it.
wxString MenuText(const CommandRow &row, const KeyMap &keys);

// Builds the menu bar (every row placed in it), the right-click menu and the tool bar's tools
// (the controls after them are the frame's).
wxMenuBar *BuildMenuBar(const KeyMap &keys);
wxMenu *BuildPopup(const KeyMap &keys);
void AddTools(wxToolBar *toolBar);
// Labels of the menu bar's and the right-click menu's items made again after a key changed.
void RelabelMenus(wxMenuBar *bar, wxMenu *popup, const KeyMap &keys);
