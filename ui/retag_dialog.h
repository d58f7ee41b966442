// The dialogs of the Tags menu: tags from file names, find and replace, letter case. Each shows
// a preview of what OK stores for the selected rows, built again as the user types; Cancel (and
// Escape) stores nothing.
#pragma once

#include <vector>

#include <wx/wx.h>
#include <wx/listctrl.h>

#include "retag.h"

class AppFrame;

enum class RetagKind { kFromNames, kReplace, kCase };

// The preview list: one line per field that changes or is marked, and one per path the pattern
// does not match. Virtual, so that a preview of many thousand tracks follows each key typed.
class RetagList : public wxListCtrl {
 public:
  enum Column { kFile, kField, kOld, kNew, kNote, kColumns };
  explicit RetagList(wxWindow *parent);
  // Shows the lines of `preview` (kept by the caller while shown).
  void Show(const RetagPreview *preview);
  // The text of a line's column, as shown.
  wxString Text(long line, int col) const { return OnGetItemText(line, col); }

 protected:
  wxString OnGetItemText(long item, long column) const override;

 private:
  struct Line {
    size_t track;
    long change;  // -1: the path does not match
  };
  const RetagPreview *preview_ = nullptr;
  std::vector<Line> lines_;
};

class RetagDialog : public wxDialog {
 public:
  // The tracks of the selected rows, loaded once; `frame` stores the preview on OK.
  RetagDialog(AppFrame *frame, RetagKind kind, std::vector<ID3DB_ITEM> tracks);

  // Builds the preview from the controls as they are now and shows it.
  void UpdatePreview();
  // True when the controls make a usable preview (OK is enabled).
  bool Usable() const { return usable_; }
  const RetagPreview &Preview() const { return preview_; }

  RetagKind kind;
  wxTextCtrl *m_pattern = nullptr;  // tags from names
  wxTextCtrl *m_from = nullptr, *m_to = nullptr;  // find and replace
  wxCheckBox *m_regex = nullptr, *m_ignoreCase = nullptr;
  wxChoice *m_mode = nullptr;  // letter case: in CaseMode order
  std::vector<std::pair<int, wxCheckBox *>> m_fields;  // replace and case: the fields to change
  RetagList *m_preview = nullptr;
  wxStaticText *m_note = nullptr;  // the summary, or why nothing can be done

 private:
  void OnOK(wxCommandEvent &event);

  AppFrame *frame_;
  std::vector<ID3DB_ITEM> tracks_;
  RetagPreview preview_;
  bool usable_ = false;
};
