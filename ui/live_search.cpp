// Search as you type: a timer on the search field, restarted by each key, and the window's
// search when it runs out.
#include "live_search.h"

#include <wx/config.h>
#include <wx/timer.h>

#include "frame.h"

// The window's search in place of the rows shown (never appended: the rows follow the pattern).
void SearchAsTyped(AppFrame *frame, const wxString &text) { frame->StartSearch(text, false); }

namespace live_search {

namespace {

bool s_starting = false;

bool ModalOpen() {
  for (wxWindow *window : wxTopLevelWindows)
    if (auto *dialog = dynamic_cast<wxDialog *>(window); dialog && dialog->IsModal()) return true;
  return false;
}

// Kept by the search field (its client object), so that it goes with the field.
class Follower : public wxClientData {
 public:
  explicit Follower(AppFrame *frame) : m_timer(this), m_frame(frame) {}

  void Typed() { m_timer.StartOnce(kDelayMs); }
  void Entered() { m_timer.Stop(); }

 private:
  struct Timer : wxTimer {
    explicit Timer(Follower *owner) : m_owner(owner) {}
    void Notify() override { m_owner->Search(); }
    Follower *m_owner;
  };

  void Search() {
    AppFrame *frame = m_frame;
    if (!frame->m_db || !On(frame->m_config)) return;
    const wxString text = frame->m_searchInput->GetValue();
    if (text.empty()) return;  // the rows shown stay
    const std::string pattern(text.utf8_str());
    char reason[160];
    if (!(id3db_pattern_error(pattern.c_str(), ID3DB_UTF8_PATTERN, reason, sizeof reason) & 0xFF)) {
      frame->SetResult(_("Not searched yet: ") + wxString::FromUTF8(reason) + ".");
      return;
    }
    // The search running has the database, or a dialog opened since the last key may store
    // into it: this pattern is searched once they ended.
    if (frame->StoreBusy() || ModalOpen()) {
      m_timer.StartOnce(kDelayMs);
      return;
    }
    frame->CommitCellEdit();
    s_starting = true;
    SearchAsTyped(frame, text);
    s_starting = false;
  }

  Timer m_timer;
  AppFrame *m_frame;
};

}  // namespace

bool On(wxConfigBase *config) { return config && config->ReadBool(kSettingKey, false); }

bool Starting() { return s_starting; }

void Attach(AppFrame *frame) {
  wxTextCtrl *field = frame->m_searchInput;
  if (!field) return;
  auto *follower = new Follower(frame);
  field->SetClientObject(follower);
  field->Bind(wxEVT_TEXT, [frame, follower](wxCommandEvent &event) {
    event.Skip();
    if (On(frame->m_config)) follower->Typed();
  });
  // Enter searches at once, as without the setting: nothing is left to search after it.
  field->Bind(wxEVT_TEXT_ENTER, [follower](wxCommandEvent &event) {
    event.Skip();
    follower->Entered();
  });
}

}  // namespace live_search
