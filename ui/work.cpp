// Work off the window's thread, and its progress dialog.
#include "work.h"

bool Worker::Start(std::function<void(Worker &)> work, std::function<void()> done,
                   std::function<void()> progress) {
  if (m_running) return false;
  // Assigning to a std::thread that is still joinable terminates the program, so an old one is
  // joined first.
  if (m_thread.joinable()) m_thread.join();
  m_running = true;
  m_stop = false;
  m_count = 0;
  m_progressPosted = false;
  {
    std::lock_guard<std::mutex> guard(m_whereLock);
    m_where.clear();
  }
  m_done = std::move(done);
  m_progress = std::move(progress);
  const unsigned generation = ++m_generation;
  m_thread = std::thread([this, work = std::move(work), generation] {
    work(*this);
    // A thread cannot join itself, so the end is posted and Finished joins on the window's thread.
    m_owner->CallAfter([this, generation] { Finished(generation); });
  });
  return true;
}

// Reached from the posted event or straight from StopAndWait; whichever comes second finds
// m_running false or a newer generation and returns, so `done` runs once. After Start (1), Cancel
// (2) and Start (3), a late event carrying 1 is ignored.
void Worker::Finished(unsigned generation) {
  if (generation != m_generation || !m_running) return;  // cancelled meanwhile
  if (m_thread.joinable()) m_thread.join();
  m_running = false;
  // The members are cleared before the call, so `done` may Start another work without its
  // callbacks being wiped here.
  std::function<void()> done = std::move(m_done);
  m_done = nullptr;
  m_progress = nullptr;
  if (done) done();
}

void Worker::Cancel() {
  m_stop = true;
  // The join comes before m_generation changes, because Report reads that number on the work's
  // thread without a lock.
  if (m_thread.joinable()) m_thread.join();
  if (m_running) {
    m_running = false;
    ++m_generation;  // what the work posted before it ended is dropped
  }
  m_done = nullptr;
  m_progress = nullptr;
}

void Worker::StopAndWait() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  // With no work running, Finished returns at once and `done` is not called.
  Finished(m_generation);
}

std::string Worker::Where() const {
  std::lock_guard<std::mutex> guard(m_whereLock);
  return m_where;
}

void Worker::Report(long count, const std::string &where) {
  m_count = count;
  {
    std::lock_guard<std::mutex> guard(m_whereLock);
    m_where = where;
  }
  // One refresh at a time is on its way to the window: reports made meanwhile are read by it.
  if (m_progressPosted.exchange(true)) return;
  const unsigned generation = m_generation;
  m_owner->CallAfter([this, generation] {
    // Cleared before m_progress runs: a report arriving during that call then posts another
    // refresh, where clearing it afterwards could lose the last one.
    m_progressPosted = false;
    if (generation == m_generation && m_running && m_progress) m_progress();
  });
}

ProgressDialog::ProgressDialog(wxWindow *parent, const wxString &title, Worker *worker)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP),
      m_worker(worker) {
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  m_count = new wxStaticText(this, wxID_ANY, " ");
  m_where = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxSize(460, -1),
                             wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
  m_stop = new wxButton(this, wxID_STOP, "Stop");
  sizer->Add(m_count, 0, wxALL | wxEXPAND, 10);
  sizer->Add(m_where, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
  sizer->Add(m_stop, 0, wxALL | wxALIGN_RIGHT, 10);
  SetSizerAndFit(sizer);
  // Escape then acts as a click on Stop.
  SetEscapeId(wxID_STOP);
  Bind(wxEVT_BUTTON, &ProgressDialog::OnStop, this, wxID_STOP);
  Bind(wxEVT_CLOSE_WINDOW, &ProgressDialog::OnClose, this);
  CentreOnParent();
}

void ProgressDialog::ShowProgress(const wxString &count, const wxString &where) {
  // File and folder names are plain text: an '&' in them is no mnemonic.
  if (m_count->GetLabelText() != count) m_count->SetLabelText(count);
  if (m_where->GetLabelText() != where) m_where->SetLabelText(where);
  if (m_revealed && !IsShown()) Show(true);
}

void ProgressDialog::Reveal() {
  m_revealed = true;
  if (!IsShown()) Show(true);
}

void ProgressDialog::OnStop(wxCommandEvent &) {
  if (m_stopping) return;
  m_stopping = true;
  m_worker->AskStop();
  m_stop->SetLabel(_("Stopping..."));
  m_stop->Disable();
}

void ProgressDialog::OnClose(wxCloseEvent &event) {
  // The dialog goes when the work ended; closing it asks the work to stop.
  if (event.CanVeto()) event.Veto();
  // OnStop ignores the event's content, and a repeated close finds m_stopping set and changes
  // nothing.
  wxCommandEvent stop(wxEVT_BUTTON, wxID_STOP);
  OnStop(stop);
}
