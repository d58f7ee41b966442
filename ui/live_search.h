// Search as you type (Preferences, "SearchAsYouType"; off by default): the rows follow the
// search field's pattern while it is typed. A pause of kDelayMs after the last key starts the
// window's own search (off the window's thread, as Enter's), in place of the rows shown; a
// pattern not yet usable, a search still running or an empty field start none. A search started
// so says the row limit in the status bar only, not in a box per key. Enter searches as before.
#pragma once

#include <wx/string.h>

class AppFrame;
class wxConfigBase;

// Starts the frame's search for `text` in place of the rows shown.
void SearchAsTyped(AppFrame *frame, const wxString &text);

namespace live_search {

constexpr int kDelayMs = 150;
constexpr char kSettingKey[] = "SearchAsYouType";

// True when the settings ask for it.
bool On(wxConfigBase *config);
// Makes the frame's search field follow the setting (once, when the frame is built).
void Attach(AppFrame *frame);
// True while a search is started as typed (the search's end then shows no box).
bool Starting();

}  // namespace live_search
