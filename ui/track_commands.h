// Tracks, "Fill from ID3v2" and Tracks, "Revert to file": commands that change the selected
// tracks' stored tags from their files. They work on the window's shared parts (the database,
// the rows and their selection, the notification of change) and ask the window for the rest
// through their hooks.
#pragma once

#include <functional>
#include <vector>

#include "context.h"

class wxWindow;

class TrackCommands {
 public:
  struct Hooks {
    std::function<bool()> storeFree;       // false (and said) while a scan or search has the store
    std::function<void()> commitCellEdit;  // an open cell editor's text taken in first
    // The tracks as they were before a change, kept as one step Ctrl-Z takes back.
    std::function<void(std::vector<ID3DB_ITEM> before)> recordUndo;
  };
  // `parent` owns the messages; `context` and `parent` outlive the commands.
  TrackCommands(wxWindow *parent, WindowContext *context, Hooks hooks)
      : m_parent(parent), m_context(context), m_hooks(std::move(hooks)) {}

  // The selected rows' empty ID3v1 fields filled from their files' ID3v2 tags, then a report.
  void Fill();
  // The selected pending tracks put back to what their files hold, as one step of Ctrl-Z.
  void Revert();

 private:
  wxWindow *m_parent;
  WindowContext *m_context;
  Hooks m_hooks;
};
