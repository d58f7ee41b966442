// The tag panel below the grid: the tags of the selected rows, to read and to change. A value
// typed there (taken on Enter or when the field loses the keyboard) becomes one edit of every
// selected track, as a cell edit is: stored at once, pending until written, taken back by Ctrl-Z.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "tracks.h"

struct WindowContext;

// The fields of a tag that a user types.
enum class TagField { Title, Artist, Album, Year, Track, Comment, Count };

// Turns a typed text into the edit of one field. Numbers must be whole numbers in range (Track 0
// to 255, Year 0 to 9999): otherwise false, with `refusal` saying why. Texts become bytes of the
// tags' character set `charset` (TagFromWx); `notes` says when characters the set lacks were
// replaced or the text was cut to 30 bytes (28 for a comment in a multibyte set). White space
// at both ends does not count.
bool TypedEdit(TagField field, const wxString &typed, TrackEdit *edit, wxString *refusal, wxString *notes,
               int charset = ID3DB_CHARSET_ISO_8859_1);

class TagPanel : public wxPanel {
 public:
  static constexpr const char *kDifferent = "<different>";
  // Reading a track from the database costs a file access: beyond this many selected rows the
  // panel takes what the grid shows from its cells, and leaves Year and Comment unread (a value
  // typed there still goes to every selected track).
  static size_t s_readMost;

  // The panel reads the rows selected in the context's grid and the tracks in its database,
  // and stores what is typed through its `edit`.
  TagPanel(wxWindow *parent, WindowContext *context);

  // Shows the tags of the rows selected now (nothing when none is).
  void Reload();
  // The tracks shown changed (an edit, an undo, a write): reload at the next idle time.
  void Stale() { m_stale = true; }
  // Takes a value typed and not yet taken (no Enter yet) into the tracks shown.
  void Commit();

  wxTextCtrl *Field(TagField field) const { return m_fields[static_cast<size_t>(field)]; }
  // A text field whose ID3v1 form holds less than its whole text (one pending for the ID3v2
  // tag, or the file's ID3v2 text that agrees with it) shows the whole text, and its mark beside
  // it says "…" with a tip naming what ID3v1 holds; else the mark is empty. Null for the numbers.
  wxStaticText *Mark(TagField field) const { return m_marks[static_cast<size_t>(field)]; }
  wxTextCtrl *m_length = nullptr;
  wxTextCtrl *m_info = nullptr;
  // Where the files' ID3v2 tags differ from the tags shown (read from the files, for at most
  // s_id3v2Most selected tracks).
  wxTextCtrl *m_id3v2 = nullptr;
  static size_t s_id3v2Most;
  // The files whose tags the panel shows, in row order.
  const std::vector<std::string> &Paths() const { return m_paths; }

 private:
  void CommitField(TagField field);
  void OnIdle(wxIdleEvent &event);
  // What the panel was loaded from: the number of rows and the selected blocks.
  std::vector<int> SelectionShape() const;

  WindowContext *m_ctx;
  std::array<wxTextCtrl *, static_cast<size_t>(TagField::Count)> m_fields{};
  std::array<wxStaticText *, static_cast<size_t>(TagField::Count)> m_marks{};
  std::array<wxString, static_cast<size_t>(TagField::Count)> m_shown;  // the values loaded
  std::array<wxString, static_cast<size_t>(TagField::Count)> m_tips;   // each field's own tip
  std::vector<std::string> m_paths;
  std::vector<int> m_shape;
  bool m_stale = true;
  bool m_committing = false;
};
