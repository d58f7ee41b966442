// Tools, "Find duplicates": the options asked, the search run off the window's thread, the
// groups listed, and the files not kept selected in the grid. It works on the window's shared
// parts and asks the window for the rest through its hooks.
#pragma once

#include <functional>
#include <vector>

#include "context.h"
#include "duplicates.h"
#include "grid_table.h"

class Worker;
class wxWindow;

class DuplicatesController {
 public:
  struct Hooks {
    std::function<bool()> storeFree;       // false (and said) while a scan or search has the store
    std::function<void()> commitCellEdit;  // an open cell editor's text taken in first
    // Runs `work` off the window's thread with the store, under a progress dialog titled
    // `title` whose count line `progress` makes of the work's count (the place it reports is
    // the second line); `done` on the window's thread once it ended. False when another work
    // still runs.
    std::function<bool(const wxString &title, std::function<void(Worker &)> work, std::function<void()> done,
                       std::function<wxString(long count)> progress)>
        runOnStore;
    // The rows shown replaced by `rows`, the columns fitted to them, the counts said.
    std::function<void(TrackRows rows)> showRows;
  };
  // `parent` owns the dialogs; `context` and `parent` outlive the controller.
  DuplicatesController(wxWindow *parent, WindowContext *context, Hooks hooks)
      : m_parent(parent), m_context(context), m_hooks(std::move(hooks)) {}

  // The options asked, then the search started.
  void Ask();
  void Start(const DuplicateOptions &options);
  // The groups found listed; the files not kept of the groups chosen there shown and selected.
  void Show(DuplicateResult result);
  void Select(const std::vector<DuplicateGroup> &groups);

 private:
  wxWindow *m_parent;
  WindowContext *m_context;
  Hooks m_hooks;
};
