// Conversions between the database's byte strings and the toolkit's strings.
#pragma once

#include <string>

#include <wx/string.h>

// File paths: lossless both ways, also for names that are not valid UTF-8 (bytes that are
// not UTF-8 travel as private-use characters and come back as the same bytes).
wxString PathToWx(const char *bytes);
std::string PathFromWx(const wxString &text);

// Tag texts: ISO-8859-1, byte for byte. A character ISO-8859-1 cannot hold becomes '?'.
wxString TagToWx(const char *bytes);
std::string TagFromWx(const wxString &text);
// The same; `replaced` tells whether any character became '?'.
std::string TagFromWx(const wxString &text, bool *replaced);
