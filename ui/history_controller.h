// Edit, "Undo last change to files" and Edit, "History...": a batch of changes to files taken
// back after a question naming it. It works on the window's shared parts (the database, the
// notification of change) and asks the window for the rest through its hooks.
#pragma once

#include <functional>
#include <vector>

#include "context.h"
#include "history.h"

class wxWindow;

class HistoryController {
 public:
  struct Hooks {
    std::function<bool()> storeFree;          // false (and said) while a scan or search has the store
    std::function<void()> commitCellEdit;     // an open cell editor's text taken in first
    std::function<void()> forgetCellEdits;    // Ctrl-Z's steps dropped: they name tracks as they were
  };
  // `parent` owns the questions and messages; `context` and `parent` outlive the controller.
  HistoryController(wxWindow *parent, WindowContext *context, Hooks hooks)
      : m_parent(parent), m_context(context), m_hooks(std::move(hooks)) {}

  // The newest batch that can be undone, taken back after the question.
  void UndoLast();
  // The history in a dialog; the batch chosen there taken back after the question.
  void ChooseAndUndo();
  // One batch taken back after the question; what changed is notified.
  void Undo(const HistoryBatch &batch);

 private:
  // The batches of the history, newest first; false (and said) when it cannot be read.
  bool Read(std::vector<HistoryBatch> *batches);

  wxWindow *m_parent;
  WindowContext *m_context;
  Hooks m_hooks;
};
