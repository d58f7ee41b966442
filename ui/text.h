// Conversions between the database's byte strings and the toolkit's strings.
#pragma once

#include <string>

#include <wx/string.h>

#include "tag_text.h"

// File paths: lossless both ways, also for names that are not valid UTF-8 (bytes that are
// not UTF-8 travel as private-use characters and come back as the same bytes).
wxString PathToWx(const char *bytes);
std::string PathFromWx(const wxString &text);

// Tag texts in ISO-8859-1, byte for byte. A character ISO-8859-1 cannot hold becomes '?'.
wxString TagToWx(const char *bytes);
std::string TagFromWx(const wxString &text);
// The same; `replaced` tells whether any character became '?'.
std::string TagFromWx(const wxString &text, bool *replaced);

// Tag texts in the tags' character set `charset` (an ID3DB_CHARSET_ value): the text the bytes
// are, and typed text as bytes of the set, at most `width` bytes (TagTextFromUtf8: white space
// at both ends dropped, characters the set lacks replaced by close forms or '?').
wxString TagToWx(const char *bytes, int charset);
TagTextBytes TagFromWx(const wxString &text, int charset, size_t width);
