// The window's folder chooser: only folders that exist can be chosen, and none is ever made.
#pragma once

#include <wx/string.h>

class wxWindow;

// Shows the chooser at `start`; false when it was cancelled. The chooser offers no new folder
// (wxDD_DIR_MUST_EXIST), but GTK still makes one when a typed name that does not exist is
// completed and taken with Enter: an empty folder that came into being while the chooser was
// open is removed again and refused (false, `*made` set), so that nothing is made or scanned.
bool ChooseFolder(wxWindow *parent, const wxString &message, const wxString &start, wxString *chosen,
                  bool *made = nullptr);
