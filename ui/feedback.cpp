// Counts in words and messages listing what went wrong.
#include "feedback.h"

#include <wx/msgdlg.h>

#include "scan_report.h"
#include "text.h"

// The words are translated as one text with its plural (xgettext takes Counted's second and
// third arguments as such).
wxString Counted(long count, const char *one, const char *many) {
  const std::string word =
      wxGetTranslation(wxString::FromUTF8(one), wxString::FromUTF8(many), static_cast<unsigned>(count < 0 ? -count : count))
          .utf8_string();
  return wxString::FromUTF8(CountOf(count, word.c_str(), word.c_str()).c_str());
}

wxString Listed(const std::vector<wxString> &lines, size_t shown) {
  wxString text;
  for (size_t i = 0; i < lines.size() && i < shown; ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  if (lines.size() > shown)
    text += "\n" + wxString::Format(_("and %s more"), wxString::FromUTF8(GroupDigits(long(lines.size() - shown)).c_str()));
  return text;
}

void TellProblems(wxWindow *parent, const wxString &message, const std::vector<wxString> &lines) {
  wxMessageDialog box(parent, message, _("Info"), wxOK | wxICON_WARNING);
  if (!lines.empty()) box.SetExtendedMessage(Listed(lines));
  box.ShowModal();
}

wxString PathProblem(const std::string &path, const std::string &reason) {
  return PathToWx(path.c_str()) + ": " + PathToWx(reason.c_str());
}
