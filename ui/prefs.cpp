// Edit, Preferences: the player and encoder commands ("PlayCmd", "EnqueueCmd", "LameCmd" in the
// settings), which the program never guesses, the rows a search shows and whether it follows the
// pattern as typed, the size of the history of changes to files, whether deletions go to the
// Trash, and the character set of the ID3v1 tags ("TagCharset").
#include <algorithm>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>

#include "feedback.h"
#include "history.h"
#include "id3v2_sync.h"
#include "frame.h"
#include "live_search.h"
#include "tag_panel.h"
#include "tag_text.h"
#include "text.h"

namespace {

// The key serves twice: as the entry's name in the settings and as the window name of its text
// field.
struct CommandEntry {
  const char *key;
  const char *label;
  const char *name;  // how the messages name it
};

// The order here fixes the order of the fields, as m_fields[i] belongs to kEntries[i]. The array
// and the loops take their size from this table, so a new command needs only a new line.
constexpr CommandEntry kEntries[] = {
    {"PlayCmd", "Play command (plays the first file):", "play command"},
    {"EnqueueCmd", "Enqueue command (adds a file to the player's list):", "enqueue command"},
    {"LameCmd", "Encoder command (re-encodes a file; gets the file and the output file):", "encoder command"},
};

// These words describe to the user what SplitCommandLine does, so a change to its quoting rules
// must be followed here.
const char kHowSplit[] =
    "A command is split into words as a shell splits a simple command: blanks separate words, "
    "quotes ('...' or \"...\") keep blanks inside one word, and a backslash takes the next "
    "character as it is; nothing is expanded ($, ~ and * are plain characters) and no shell "
    "runs it. The files are added after these words, each as one word of its own, so any file "
    "name is safe. Example: vlc --one-instance --playlist-enqueue";

class PreferencesDialog : public wxDialog {
 public:
  PreferencesDialog(wxWindow *parent, wxConfigBase *config)
      : wxDialog(parent, wxID_ANY, _("Preferences"), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "preferences"),
        m_config(config) {
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    for (size_t i = 0; i < std::size(kEntries); ++i) {
      wxString value;
      config->Read(kEntries[i].key, &value);
      sizer->Add(new wxStaticText(this, wxID_ANY, kEntries[i].label), 0, wxLEFT | wxRIGHT | wxTOP, 12);
      m_fields[i] = new wxTextCtrl(this, wxID_ANY, value, wxDefaultPosition, wxSize(520, -1), 0,
                                   wxDefaultValidator, kEntries[i].key);
      sizer->Add(m_fields[i], 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    }
    auto *how = new wxStaticText(this, wxID_ANY, kHowSplit);
    how->Wrap(520);
    sizer->Add(how, 0, wxALL, 12);

    // How many rows a search shows at most ("RowLimit"; 0 or less: every match).
    const long limit = config->ReadLong("RowLimit", 1000);
    auto *rows = new wxBoxSizer(wxHORIZONTAL);
    rows->Add(new wxStaticText(this, wxID_ANY, _("Rows shown at most:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    m_rowLimit = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                1, 100000000, limit > 0 ? static_cast<int>(std::min(limit, 100000000L)) : 1000,
                                "RowLimit");
    m_rowLimit->SetToolTip(_("A search shows this many rows, then says there are more"));
    rows->Add(m_rowLimit, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    m_noRowLimit = new wxCheckBox(this, wxID_ANY, _("No limit"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "NoRowLimit");
    m_noRowLimit->SetValue(limit <= 0);
    m_noRowLimit->SetToolTip(_("A search shows every track it finds"));
    m_rowLimit->Enable(limit > 0);
    m_noRowLimit->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent &) { m_rowLimit->Enable(!m_noRowLimit->GetValue()); });
    rows->Add(m_noRowLimit, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(rows, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    // Whether the rows follow the search field as it is typed ("SearchAsYouType"; Enter
    // searches either way).
    m_searchAsTyped = new wxCheckBox(this, wxID_ANY, _("Search as you type"), wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, live_search::kSettingKey);
    m_searchAsTyped->SetValue(live_search::On(config));
    m_searchAsTyped->SetToolTip(_("The rows follow the search field's pattern while it is typed; the row limit is "
                                  "then said in the status bar"));
    sizer->Add(m_searchAsTyped, 0, wxLEFT | wxRIGHT | wxTOP, 12);

    // What the program keeps to undo its changes to files ("HistoryLimitMB"), and whether
    // Delete removes files for good instead of moving them to the Trash ("DeletePermanently").
    auto *history = new wxBoxSizer(wxHORIZONTAL);
    history->Add(new wxStaticText(this, wxID_ANY, _("History of changes to files, at most (MB):")), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    const long megabytes = static_cast<long>(HistoryLimit() >> 20);
    m_historyLimit = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                    1, 1 << 20, static_cast<int>(megabytes), "HistoryLimitMB");
    m_historyLimit->SetToolTip(_("The oldest changes are forgotten beyond this size: they can no longer be undone"));
    history->Add(m_historyLimit, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(history, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    m_deleteForGood = new wxCheckBox(this, wxID_ANY, _("Delete files for good, not into the Trash"), wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, "DeletePermanently");
    m_deleteForGood->SetValue(DeletePermanentlySetting());
    m_deleteForGood->SetToolTip(_("Files deleted for good cannot be brought back by Undo or from the Trash"));
    sizer->Add(m_deleteForGood, 0, wxLEFT | wxRIGHT | wxTOP, 12);

    // What writing a tag does with the file's ID3v2 tag ("ID3v2": present, always, never).
    auto *v2 = new wxBoxSizer(wxHORIZONTAL);
    v2->Add(new wxStaticText(this, wxID_ANY, _("ID3v2 tag when writing:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    const wxString choices[] = {"Update the ID3v2 tag a file has", "Also give files without one an ID3v2.3 tag",
                                "Write only the ID3v1 tag"};
    m_id3v2 = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, choices, 0, wxDefaultValidator, "ID3v2");
    m_id3v2->SetSelection(static_cast<int>(Id3v2ModeSetting()));
    m_id3v2->SetToolTip(_("The fields a write changes are also set in the file's ID3v2 tag, which players show first"));
    v2->Add(m_id3v2, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(v2, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    // How the bytes of the ID3v1 tags read ("TagCharset"): every set the program knows, the
    // standard's first. A name the settings hold that is no set shows the standard's.
    auto *charsets = new wxBoxSizer(wxHORIZONTAL);
    charsets->Add(new wxStaticText(this, wxID_ANY, _("Character set of ID3v1 tags:")), 0,
                  wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    m_tagCharset = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                                "TagCharset");
    for (int c = 0; c < ID3DB_CHARSET_COUNT; ++c) m_tagCharset->Append(id3db_charset_name(c));
    wxString name;
    config->Read("TagCharset", &name);
    const int chosen = id3db_charset_find(name.utf8_str());
    m_tagCharset->SetSelection(chosen < 0 ? ID3DB_CHARSET_ISO_8859_1 : chosen);
    m_tagCharset->SetToolTip(
        "How the bytes of the ID3v1 tags are read, searched and written: the standard says ISO-8859-1, but many "
        "tags hold the code page of the system that wrote them (Windows-1251 for Cyrillic, Shift-JIS for Japanese)");
    charsets->Add(m_tagCharset, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(charsets, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    // The commands' keys: a dialog of their own, kept in the settings as soon as it is left
    // with OK.
    auto *keys = new wxButton(this, wxID_ANY, _("&Keys..."), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "keysButton");
    keys->SetToolTip(_("The keys of the commands"));
    keys->Bind(wxEVT_BUTTON, [parent](wxCommandEvent &) {
      if (auto *frame = dynamic_cast<AppFrame *>(parent)) frame->EditKeys();
    });
    sizer->Add(keys, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 12);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &PreferencesDialog::OnOK, this, wxID_OK);
  }

  wxTextCtrl *m_fields[std::size(kEntries)] = {};
  wxSpinCtrl *m_rowLimit = nullptr;
  wxCheckBox *m_noRowLimit = nullptr;
  wxCheckBox *m_searchAsTyped = nullptr;
  wxSpinCtrl *m_historyLimit = nullptr;
  wxCheckBox *m_deleteForGood = nullptr;
  wxChoice *m_id3v2 = nullptr;  // in the order of Id3v2Mode
  wxChoice *m_tagCharset = nullptr;

 private:
  // Every command must split into words; an empty field removes the setting.
  void OnOK(wxCommandEvent &) {
    for (size_t i = 0; i < std::size(kEntries); ++i) {
      const wxString text = m_fields[i]->GetValue();
      if (text.Strip(wxString::both).empty()) continue;
      std::vector<std::string> words;
      const Status status = CommandWords(PathFromWx(text), &words);
      if (!status.ok()) {
        wxMessageBox(wxString("The ") + kEntries[i].name + " " + PathToWx(status.text.c_str()) + ".", _("Info"),
                     wxOK | wxICON_WARNING, this);
        m_fields[i]->SetFocus();
        return;
      }
    }
    for (size_t i = 0; i < std::size(kEntries); ++i) {
      const wxString text = m_fields[i]->GetValue();
      if (text.Strip(wxString::both).empty())
        m_config->DeleteEntry(kEntries[i].key);
      else
        m_config->Write(kEntries[i].key, text);
    }
    m_config->Write("RowLimit", m_noRowLimit->GetValue() ? 0L : static_cast<long>(m_rowLimit->GetValue()));
    m_config->Write(live_search::kSettingKey, m_searchAsTyped->GetValue());
    m_config->Write("HistoryLimitMB", static_cast<long>(m_historyLimit->GetValue()));
    m_config->Write("DeletePermanently", m_deleteForGood->GetValue() ? 1L : 0L);
    m_config->Write("ID3v2", wxString(Id3v2ModeName(static_cast<Id3v2Mode>(std::max(0, m_id3v2->GetSelection())))));
    m_config->Write("TagCharset", wxString(id3db_charset_name(m_tagCharset->GetSelection())));
    m_config->Flush();
    if (IsModal())
      EndModal(wxID_OK);
    else
      SetReturnCode(wxID_OK);
  }

  wxConfigBase *m_config;
};

}  // namespace

void AppFrame::OnPreferences(wxCommandEvent &) {
  PreferencesDialog dialog(this, m_config);
  if (dialog.ShowModal() != wxID_OK) return;
  // A search or scan running reads the tags in the set it began with; the rows follow after it.
  if (m_db && !StoreBusy()) CommitCellEdit();
  ApplyTagCharset();
  SetResult(_("Preferences saved."));
}

bool AppFrame::ApplyTagCharset() {
  wxString name;
  m_config->Read("TagCharset", &name);
  int charset = ID3DB_CHARSET_ISO_8859_1;
  std::string error;
  const bool known = TagCharsetOf(std::string(name.utf8_str()), &charset, &error);
  if (!known) {
    charset = ID3DB_CHARSET_ISO_8859_1;
    SetStatusText(_("TagCharset in ~/.tunevox: ") + wxString::FromUTF8(error.c_str()) + "; tags are read as ISO-8859-1.", 0);
  }
  if (!m_db || id3db_tag_charset(m_db) == charset) return known;
  id3db_set_tag_charset(m_db, charset);
  if (m_table) m_table->SetTagCharset(charset);
  // The rows shown read their texts again, from the tracks as stored.
  if (m_grid && !StoreBusy()) {
    m_grid->BeginBatch();
    for (int row = 0; row < m_grid->GetNumberRows(); ++row) {
      ID3DB_ITEM item{};
      if (id3db_find(m_db, m_context.PathOfRow(row).c_str(), &item) & 0xFF) Read(row, &item);
    }
    m_grid->EndBatch();
    m_grid->ForceRefresh();
    if (m_tagPanel) m_tagPanel->Stale();
  }
  return known;
}
