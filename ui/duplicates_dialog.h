// Tools, "Find duplicates...": the question of how to compare, and the groups found, each with
// the file it keeps marked; another row of a group can be made the one kept, and a button
// selects the others in the grid (where Delete sends them to the Trash, through the history).
#pragma once

#include <vector>

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/radiobox.h>

#include "duplicates.h"

class DuplicatesOptionsDialog : public wxDialog {
 public:
  explicit DuplicatesOptionsDialog(wxWindow *parent);
  // The choice as the controls show it now.
  DuplicateOptions Options() const;

  wxRadioBox *m_way = nullptr;       // 0 same audio, 1 same artist and title
  wxCheckBox *m_brackets = nullptr;  // a bracketed suffix of the title ignored (tags only)

 private:
  void OnWay(wxCommandEvent &event);
};

class DuplicatesDialog : public wxDialog {
 public:
  DuplicatesDialog(wxWindow *parent, std::vector<DuplicateGroup> groups);

  wxListCtrl *List() const { return m_list; }
  // The groups with the file each keeps as the user left it.
  const std::vector<DuplicateGroup> &Groups() const { return m_groups; }
  // Makes the file of a row the one its group keeps.
  void Keep(long row);

 private:
  void OnKeep(wxCommandEvent &event);
  void OnActivated(wxListEvent &event);

  wxListCtrl *m_list = nullptr;
  std::vector<DuplicateGroup> m_groups;
  struct Place {
    size_t group, file;
  };
  std::vector<Place> m_rows;  // what each row of the list shows
};
