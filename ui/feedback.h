// How the window tells what a command did: counts in words, and messages that list what went
// wrong.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/window.h>

// "1 track", "1 001 tracks".
wxString Counted(long count, const char *one, const char *many);

// The first `shown` lines one under the other, then "and N more" for the rest.
wxString Listed(const std::vector<wxString> &lines, size_t shown = 8);

// A message box titled "Info" with a warning sign: `message`, then the lines that say what and
// why below it.
void TellProblems(wxWindow *parent, const wxString &message, const std::vector<wxString> &lines);

// "path: reason" for a file the command could not handle.
wxString PathProblem(const std::string &path, const std::string &reason);
