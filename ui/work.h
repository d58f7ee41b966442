// Work that runs off the window's thread (a scan, a search, handing files to the player), and
// the dialog that shows how far it got with a Stop button.
//
// The window stays responsive meanwhile: it repaints, scrolls and sorts. A work that uses the
// database is the only user of the store while it runs: the window's commands that would touch
// the store wait until it ended (AppFrame::StoreFree). What the work finds comes back to the
// window's thread through the toolkit's thread-safe event posting (CallAfter).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <wx/wx.h>

class Worker {
 public:
  // Progress and the end are posted to `owner`, which must outlive the work (Cancel in its
  // closing does that).
  explicit Worker(wxEvtHandler *owner) : m_owner(owner) {}
  ~Worker() { Cancel(); }
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  // ---- On the window's thread ----

  // Runs `work` on a thread of its own. `done` is called on the window's thread once `work`
  // returned; `progress` (may be empty) after a Report, one call for any number of reports
  // made meanwhile. False when a work is still running.
  bool Start(std::function<void(Worker &)> work, std::function<void()> done,
             std::function<void()> progress = nullptr);
  // From Start until `done` was called (or Cancel).
  bool Running() const { return m_running; }
  // Asks the work to stop at its next chance; it ends as it would have, having done less.
  void AskStop() { m_stop = true; }
  // Asks the work to stop and waits for its thread; `done` is not called then.
  void Cancel();
  // Asks the work to stop, waits for its thread, and calls `done` at once.
  void StopAndWait();
  long Count() const { return m_count; }
  std::string Where() const;

  // ---- On the work's thread ----

  bool StopAsked() const { return m_stop; }
  // How far the work got: a count and a place (a folder, a file).
  void Report(long count, const std::string &where);

 private:
  void Finished(unsigned generation);

  wxEvtHandler *m_owner;
  std::thread m_thread;
  std::function<void()> m_done, m_progress;
  bool m_running = false;
  unsigned m_generation = 0;  // the work a posted event belongs to
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_count{0};
  std::atomic<bool> m_progressPosted{false};
  mutable std::mutex m_whereLock;
  std::string m_where;
};

// A small window that says how far a work got, with a Stop button (its close box and Escape
// stop too). It never blocks: the work goes on, and the window with it.
class ProgressDialog : public wxDialog {
 public:
  ProgressDialog(wxWindow *parent, const wxString &title, Worker *worker);
  // Sets the count line and the place line; shows the dialog once Reveal was called.
  void ShowProgress(const wxString &count, const wxString &where);
  // Shows the dialog from now on.
  void Reveal();
  // The Stop button was pressed (or the close box, or Escape).
  bool Stopping() const { return m_stopping; }
  // The work this dialog shows.
  Worker *Owner() const { return m_worker; }

  wxStaticText *m_count = nullptr;
  wxStaticText *m_where = nullptr;
  wxButton *m_stop = nullptr;

 private:
  void OnStop(wxCommandEvent &event);
  void OnClose(wxCloseEvent &event);

  Worker *m_worker;
  bool m_stopping = false;
  bool m_revealed = false;
};
