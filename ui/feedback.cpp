// Counts in words and messages listing what went wrong.
#include "feedback.h"

#include <wx/msgdlg.h>

#include "scan_report.h"
#include "text.h"

// Callers gather PathProblem lines in a vector for TellProblems, which shortens them through
// Listed and blocks in a modal warning box.
wxString Counted(long count, const char *one, const char *many) {
  return wxString::FromUTF8(CountOf(count, one, many).c_str());
}

wxString Listed(const std::vector<wxString> &lines, size_t shown) {
  wxString text;
  for (size_t i = 0; i < lines.size() && i < shown; ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  // Counts only the lines left out: 11 lines with `shown` at 8 end in "and 3 more", while exactly
  // 8 add nothing.
  if (lines.size() > shown) text += "\nand " + wxString::FromUTF8(GroupDigits(long(lines.size() - shown)).c_str()) + " more";
  return text;
}

void TellProblems(wxWindow *parent, const wxString &message, const std::vector<wxString> &lines) {
  wxMessageDialog box(parent, message, "Info", wxOK | wxICON_WARNING);
  if (!lines.empty()) box.SetExtendedMessage(Listed(lines));
  box.ShowModal();
}

wxString PathProblem(const std::string &path, const std::string &reason) {
  return PathToWx(path.c_str()) + ": " + PathToWx(reason.c_str());
}
