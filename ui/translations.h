// The window's texts in the user's language: the catalogue "tunevox" of the language asked for
// (the user's locale by default) is loaded from the installed share/locale, or from the build
// folder when the program runs from there. English, the source texts, needs none.
#pragma once

#include <wx/string.h>

// Replaces the translations in use; `language` is a catalogue name ("fr", "de_DE"), or empty
// for the language of the user's locale. True when a catalogue of the program was found.
bool LoadTranslations(const wxString &language = wxString());
