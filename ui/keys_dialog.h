// The keys of the commands: Help, "Keyboard shortcuts" lists them; Preferences, "Keys..."
// changes them (a key another command has is refused, and said).
#pragma once

#include <string>

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "command_table.h"

class KeysDialog : public wxDialog {
 public:
  KeysDialog(wxWindow *parent, const KeyMap &keys);

  // Gives the command `name` the key `key` ("" takes its key away); false, with Problem()
  // saying why, when the key cannot be read or another command has it.
  bool Assign(const std::string &name, const wxString &key);
  const wxString &Problem() const { return m_problemText; }
  const KeyMap &Keys() const { return m_keys; }
  // The command of a row of the list.
  std::string NameOfRow(long row) const;

  wxListCtrl *m_list = nullptr;
  wxTextCtrl *m_key = nullptr;  // a key stroke made there is written there as its key

 private:
  void Refill();
  std::string Chosen() const;

  KeyMap m_keys;
  wxStaticText *m_problem = nullptr;
  wxString m_problemText;
};

// The list of every command with its key, for reading (Help, Keyboard shortcuts).
class KeysHelpDialog : public wxDialog {
 public:
  KeysHelpDialog(wxWindow *parent, const KeyMap &keys);
  wxListCtrl *m_list = nullptr;
};
