/*
 * Shows every command of the command table with its key, in one dialog for changing keys and one
 * for reading them. Both build their list with KeyList and FillList, one row per command in the
 * table's order, and KeysDialog relies on that order to turn a selected row back into a command's
 * name. KeysDialog works on its own copy of the key map: the buttons Set, No key and Default all
 * go through Assign, which changes the copy or shows why the key was refused. AppFrame takes the
 * copy over only when the dialog ends with OK.
 */
#include "keys_dialog.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/menuitem.h>
#include <wx/sizer.h>

#include "frame.h"

namespace {

wxString CommandText(const CommandRow &row) {
  // The label is translated before its "&" is stripped, since the translations are looked up by
  // the source text with its mnemonic. A label "&Save" in the menu "File" reads "Save (File)".
  return wxStripMenuCodes(wxGetTranslation(row.label), wxStrip_Mnemonics) + " (" + wxGetTranslation(row.menu) + ")";
}

wxListCtrl *KeyList(wxWindow *parent) {
  auto *list = new wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 360),
                              wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "keys");
  list->AppendColumn(_("Command"), wxLIST_FORMAT_LEFT, 300);
  list->AppendColumn(_("Key"), wxLIST_FORMAT_LEFT, 140);
  return list;
}

void FillList(wxListCtrl *list, const KeyMap &keys) {
  list->DeleteAllItems();
  // No command may be skipped or moved here: NameOfRow uses the row number as an index into
  // CommandTable().
  for (const CommandRow &row : CommandTable()) {
    const long item = list->InsertItem(list->GetItemCount(), CommandText(row));
    list->SetItem(item, 1, wxString::FromUTF8(keys.KeyOf(row.name)));
  }
}

}  // namespace

KeysDialog::KeysDialog(wxWindow *parent, const KeyMap &keys)
    : wxDialog(parent, wxID_ANY, _("Keys"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "keysDialog"),
      m_keys(keys) {
  m_list = KeyList(this);
  FillList(m_list, m_keys);
  m_key = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(20 * GetCharWidth(), -1), 0,
                         wxDefaultValidator, "keyField");
  m_key->SetToolTip(_("Press the key here (Ctrl+K, F5...), or type its name"));
  // A stroke with Ctrl or Alt, or a function key, is written as its key; other keys type.
  m_key->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent &event) {
    const int code = event.GetKeyCode();
    // Shift alone does not count, so that capital letters can still be typed into the field.
    const bool special = event.ControlDown() || event.AltDown() || (code >= WXK_F1 && code <= WXK_F24);
    // Pressing Ctrl sends a key-down of its own before the K of Ctrl+K arrives; strokes of the
    // modifiers themselves are therefore passed on and write nothing.
    if (!special || code == WXK_CONTROL || code == WXK_ALT || code == WXK_SHIFT) {
      event.Skip();
      return;
    }
    int flags = (event.ControlDown() ? wxACCEL_CTRL : 0) | (event.AltDown() ? wxACCEL_ALT : 0) |
                (event.ShiftDown() ? wxACCEL_SHIFT : 0);
    // Lower-case codes are raised to capitals: 'k' is 107, less 32 gives 75, 'K'. ToRawString
    // gives the untranslated name, such as "Ctrl+K". The event is not skipped, so Ctrl+V is
    // written as a key here and does not paste.
    m_key->ChangeValue(wxAcceleratorEntry(flags, code >= 'a' && code <= 'z' ? code - 32 : code).ToRawString());
  });
  m_list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent &event) {
    // Starts the field from the selected command's present key.
    m_key->ChangeValue(m_list->GetItemText(event.GetIndex(), 1));
  });
  auto *set = new wxButton(this, wxID_ANY, _("&Set"));
  auto *none = new wxButton(this, wxID_ANY, _("&No key"));
  auto *reset = new wxButton(this, wxID_ANY, _("&Default"));
  set->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
    if (!Chosen().empty()) Assign(Chosen(), m_key->GetValue());
  });
  none->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
    if (!Chosen().empty()) Assign(Chosen(), "");
  });
  reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
    // The default comes from the command table, not from the keys the dialog was opened with. It
    // passes the same check as a typed key, so it is refused while another command holds it.
    const CommandRow *row = FindCommand(Chosen());
    if (row) Assign(row->name, wxString::FromUTF8(row->key));
  });
  m_problem = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "keyProblem");
  auto *edit = new wxBoxSizer(wxHORIZONTAL);
  edit->Add(new wxStaticText(this, wxID_ANY, _("&Key:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  edit->Add(m_key, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  edit->Add(set, 0, wxRIGHT, 6);
  edit->Add(none, 0, wxRIGHT, 6);
  edit->Add(reset, 0);
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_list, 1, wxEXPAND | wxALL, 8);
  sizer->Add(edit, 0, wxLEFT | wxRIGHT, 8);
  sizer->Add(m_problem, 0, wxEXPAND | wxALL, 8);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(sizer);
  SetEscapeId(wxID_CANCEL);
}

std::string KeysDialog::NameOfRow(long row) const {
  const auto &table = CommandTable();
  // The range check also covers the -1 that GetNextItem gives without a selection; the name is
  // then empty, which the buttons take as "no command".
  return row >= 0 && static_cast<size_t>(row) < table.size() ? table[static_cast<size_t>(row)].name : "";
}

std::string KeysDialog::Chosen() const {
  return NameOfRow(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

bool KeysDialog::Assign(const std::string &name, const wxString &key) {
  // Blanks around a typed key are dropped first: " F5 " is set as "F5".
  const Status set = m_keys.Set(name, key.Strip(wxString::both).utf8_string());
  // A success empties the text, so the message of an earlier refusal disappears.
  m_problemText = set.ok() ? wxString() : wxString::FromUTF8(set.text);
  m_problem->SetLabel(m_problemText);
  if (!set.ok()) {
    wxBell();
    return false;
  }
  // Read before FillList, which deletes all rows and the selection with them. The number still
  // means the same command afterwards, because the table's order does not change.
  const long selected = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  FillList(m_list, m_keys);
  if (selected >= 0) m_list->SetItemState(selected, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                          wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  Layout();
  return true;
}

KeysHelpDialog::KeysHelpDialog(wxWindow *parent, const KeyMap &keys)
    : wxDialog(parent, wxID_ANY, _("Keyboard shortcuts"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "keysHelp") {
  m_list = KeyList(this);
  FillList(m_list, keys);
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  auto *note = new wxStaticText(this, wxID_ANY,
                                _("Also: the Menu key opens the right-click menu, Ctrl+L leads to the search field, "
                                  "Tab leads from the grid to the tag panel. Edit, Preferences, Keys... changes them."));
  // Wrapped to 440 pixels, as wide as the two columns together (300 + 140); unwrapped, the note
  // would stretch the fitted dialog.
  note->Wrap(440);
  sizer->Add(m_list, 1, wxEXPAND | wxALL, 8);
  sizer->Add(note, 0, wxLEFT | wxRIGHT, 8);
  sizer->Add(CreateStdDialogButtonSizer(wxCLOSE), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(sizer);
  // The only button is wxID_CLOSE, while wxDialog looks for wxID_OK and wxID_CANCEL by default.
  // Naming it for both roles lets Esc and the button end the dialog.
  SetEscapeId(wxID_CLOSE);
  SetAffirmativeId(wxID_CLOSE);
}

void AppFrame::ShowKeys() {
  KeysHelpDialog dialog(this, m_keys);
  dialog.ShowModal();
}

void AppFrame::EditKeys() {
  KeysDialog dialog(this, m_keys);
  if (dialog.ShowModal() != wxID_OK) return;
  // The map is replaced before KeysChanged, which is handed nothing and so has only the frame's
  // own state to go by.
  m_keys = dialog.Keys();
  KeysChanged();
  SetResult(_("Keys changed."));
}
