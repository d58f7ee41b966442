// In-grid tag editing and writing tags into the files.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wx/msgdlg.h>

#include "command_table.h"
#include "feedback.h"
#include "frame.h"
#include "tag_panel.h"

namespace {

// What a write left of the files' ID3v2 tags, for the status bar: "" when every one followed,
// else "; 2 ID3v2 tags left as they are (the ID3v2.2 tag is only read, never written; ...)".
wxString Id3v2Left(const std::vector<TrackOutcome> &outcomes) {
  size_t left = 0;
  std::string first;
  for (const TrackOutcome &o : outcomes)
    if (o.status.ok() && !o.id3v2.ok() && left++ == 0) first = o.id3v2.text;
  if (!left) return wxString();
  return wxString::Format(_("; %zu ID3v2 tag%s left as %s ("), left, left == 1 ? "" : "s", left == 1 ? "it is" : "they are") +
         wxString::FromUTF8(first.c_str()) + ")";
}

}  // namespace
#include "tracks.h"
#include "text.h"

namespace {

// White space as the C locale's isspace knows it.
bool IsSpace(wxUniChar c) {
  const wxUint32 v = c.GetValue();
  return v == ' ' || (v >= '\t' && v <= '\r');
}

wxString TrimRight(const wxString &text) {
  size_t end = text.length();
  while (end > 0 && IsSpace(text[end - 1])) --end;
  return text.substr(0, end);
}

wxString Trim(const wxString &text) {
  const wxString right = TrimRight(text);
  size_t begin = 0;
  while (begin < right.length() && IsSpace(right[begin])) ++begin;
  return right.substr(begin);
}


struct FieldRule {
  const char *name;  // as the messages name the field
  long most;         // the largest number a number field takes; 0 for a text
};

constexpr FieldRule kFieldRules[] = {
    {"Title", 0}, {"Artist", 0}, {"Album", 0}, {"Year", 9999}, {"Track", 255}, {"Comment", 0},
};
static_assert(std::size(kFieldRules) == static_cast<size_t>(TagField::Count), "one rule per tag field");

// A whole number from 0 to `most`, digits only (a sign aside), as the command-line tool takes it.
bool WholeNumber(const wxString &text, long most, long *value) {
  const std::string bytes(text.utf8_str());
  if (bytes.empty() || IsSpace(text[0])) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(bytes.c_str(), &end, 10);
  if (errno || *end || v < 0 || v > most) return false;
  *value = v;
  return true;
}

// The grid's columns that hold a tag field.
TagField FieldOfColumn(int col) {
  return col == COL_ARTIST ? TagField::Artist
         : col == COL_TITLE ? TagField::Title
         : col == COL_ALBUM ? TagField::Album
                            : TagField::Track;
}

}  // namespace

bool TypedEdit(TagField field, const wxString &typed, TrackEdit *edit, wxString *refusal, wxString *notes,
               int charset) {
  const FieldRule &rule = kFieldRules[static_cast<size_t>(field)];
  const wxString text = Trim(typed);
  notes->clear();
  if (rule.most) {
    long number = 0;
    if (!WholeNumber(text, rule.most, &number)) {
      *refusal = wxString::Format(_("%s needs a number from 0 to %ld, not '%s'"), rule.name, rule.most, text);
      return false;
    }
    (field == TagField::Track ? edit->track : edit->year) = number;
    return true;
  }
  const size_t width = TagTextWidth(charset, field == TagField::Comment);
  const TagTextBytes typedBytes = TagFromWx(text, charset, width);
  const std::string &bytes = typedBytes.bytes;
  if (typedBytes.replaced) *notes = wxString("characters outside ") + id3db_charset_name(charset) + " were replaced";
  if (typedBytes.cut) *notes += wxString(notes->empty() ? "" : ", ") + wxString::Format(_("cut to %d bytes"), static_cast<int>(width));
  std::optional<std::string> TrackEdit::*member = field == TagField::Title    ? &TrackEdit::title
                                                  : field == TagField::Artist ? &TrackEdit::artist
                                                  : field == TagField::Album  ? &TrackEdit::album
                                                                              : &TrackEdit::comment;
  edit->*member = bytes;
  return true;
}

void AppFrame::CommitCellEdit() {
  // A value typed into the tag panel and not yet taken goes in as well.
  if (m_tagPanel) m_tagPanel->Commit();
  // Disabling the editor makes the grid announce it (OnHideEdit takes the text into the
  // record) and then save its text into the current cell, which is still the edited one.
  if (m_grid->IsCellEditControlEnabled()) m_grid->DisableCellEditControl();
}

void AppFrame::OnShowEdit(wxGridEvent &event) {
  // While a scan or search has the database, no edit can be stored: no editor opens.
  if (StoreBusy()) {
    event.Veto();
    StoreFree();
    return;
  }
  // A click's release opens no editor at once (it may be the first of a double click).
  if (m_noEditor) {
    m_editorAsked = true;
    event.Veto();
    return;
  }
  // A file gets its name from Rename/move, which moves its record with it.
  if (event.GetCol() == COL_FILE) {
    event.Veto();
    SetResult(_("The File column is not edited here: Rename/move (Ctrl-M) names and moves files."));
    return;
  }
  m_editValue = m_grid->GetCellValue(event.GetRow(), event.GetCol());
  event.Skip();
}

// The grid announces a closing editor before it saves the editor's text when the editor is
// disabled, and after saving it when the edit is accepted with Enter; saving it here first
// makes both orders the same. The text left in the editor is the cell's final text, so that
// the grid's own save afterwards writes nothing else into the cell.
void AppFrame::OnHideEdit(wxGridEvent &event) {
  event.Skip();
  const int row = event.GetRow();
  const int col = event.GetCol();
  if (row < 0 || row >= m_grid->GetNumberRows() || col < 0 || col >= COL_COUNT) return;
  m_grid->SaveEditControlValue();

  wxString value = Trim(m_grid->GetCellValue(row, col));
  m_editValue = TrimRight(m_editValue);
  if (value != m_editValue) {
    TrackEdit edit;
    wxString refusal, notes;
    if (col == COL_FILE || col == COL_LENGTH || col == COL_INFO) {
      m_grid->SetCellValue(row, col, m_editValue);
    } else if (!TypedEdit(FieldOfColumn(col), value, &edit, &refusal, &notes, id3db_tag_charset(m_db))) {
      // Nothing is stored: the cell shows what the track holds.
      m_grid->SetCellValue(row, col, m_editValue);
      SetResult(wxString::Format(_("%s; the track keeps %s."), refusal, m_editValue));
    } else {
      // The row turns pink whatever the store says; the status bar says whether the edit was
      // stored, and a failure also shows when the row stays pink after a write.
      ID3DB_ITEM item{}, before{};
      const Status stored = EditTrack(m_db, m_context.PathOfRow(row), edit, &item, &before);
      if (stored.ok()) {
        m_history.Record(before);
        // The rows, the folder panel, the tag panel and the counts follow it as any change;
        // the editor closing now is not closed again from there.
        m_hidingEditor = true;
        Notify(ChangesOfTracks({item}));
        m_hidingEditor = false;
        SetResult(EditStoredLine(wxString(), notes));
      } else {
        SetResult(_("Edit not stored: ") + PathToWx(stored.text.c_str()) + ".");
        if (col == COL_TRACK)
          value = wxString::Format("%d", static_cast<int>(item.track));
        else
          value = TagToWx(col == COL_ARTIST ? item.artist : col == COL_TITLE ? item.title : item.album,
                          id3db_tag_charset(m_db));
        PaintRow(row, RowPink());
        m_grid->SetCellValue(row, col, value);
        m_grid->ForceRefresh();
        UpdateCounts();
        if (m_tagPanel) m_tagPanel->Stale();
      }
    }
  }

  if (m_grid->IsCellEditControlEnabled()) {
    wxGridCellEditor *editor = m_grid->GetCellEditor(row, col);
    if (auto *entry = dynamic_cast<wxTextEntry *>(editor->GetControl()))
      entry->ChangeValue(m_grid->GetCellValue(row, col));
    editor->DecRef();
  }
}

wxString AppFrame::HowToRun(const std::string &command) const {
  const std::string key = m_keys.KeyOf(command);
  if (!key.empty()) return wxString::FromUTF8(key.c_str());
  const CommandRow *row = FindCommand(command);
  if (!row) return wxString::FromUTF8(command.c_str());
  wxString menu = row->menu;
  for (const MenuTitle &title : MenuTitles())
    if (row->menu == title.menu) menu = wxGetTranslation(title.title);
  // As the menu shows it: "Tracks, Write all pending tags".
  return wxString::Format(_("%s, %s"), wxStripMenuCodes(menu), wxStripMenuCodes(wxGetTranslation(row->label)));
}

wxString AppFrame::EditStoredLine(const wxString &tracks, const wxString &notes) const {
  const wxString write = HowToRun("tracks.write"), all = HowToRun("tracks.write_all"), undo = HowToRun("edit.undo");
  if (tracks.empty() && notes.empty())
    return wxString::Format(_("Edit stored; not yet written into the file (%s writes the selected pink rows, %s every "
                              "pending tag; %s takes it back)."),
                            write, all, undo);
  if (tracks.empty())
    return wxString::Format(_("Edit stored (%s); not yet written into the file (%s writes the selected pink rows, %s "
                              "every pending tag; %s takes it back)."),
                            notes, write, all, undo);
  if (notes.empty())
    return wxString::Format(_("Edit stored for %s; not yet written into the file (%s writes the selected pink rows, %s "
                              "every pending tag; %s takes it back)."),
                            tracks, write, all, undo);
  return wxString::Format(_("Edit stored for %s (%s); not yet written into the file (%s writes the selected pink rows, "
                            "%s every pending tag; %s takes it back)."),
                          tracks, notes, write, all, undo);
}

void AppFrame::Save() {
  if (!StoreFree()) return;
  CommitCellEdit();
  std::vector<int> rows;
  for (int row = 0; row < m_grid->GetNumberRows(); ++row)
    if (m_table->Shade(static_cast<size_t>(row)) == RowShade::kPink && m_grid->IsInSelection(row, 0)) rows.push_back(row);
  if (rows.empty()) {
    SetResult(wxString::Format(_("No selected row holds edits to write (%s writes every pending tag)."),
                               HowToRun("tracks.write_all")));
    return;
  }
  WriteRows(rows);
}

void AppFrame::WriteAll() {
  if (!StoreFree()) return;
  CommitCellEdit();
  std::vector<std::string> pending;
  const long read = id3db_pending(
      m_db,
      [](void *user, const ID3DB_ITEM *track) -> int {
        static_cast<std::vector<std::string> *>(user)->push_back(track->file);
        return -1;
      },
      &pending);
  if (read < 0) {
    SetResult(_("Nothing written: the database could not be read to its end."));
    return;
  }
  if (pending.empty()) {
    SetResult(_("No track holds edits to write."));
    return;
  }
  // What was written into the files cannot be taken back.
  m_history.Clear();
  // One batch of the history of changes to files, durable before the store says "written".
  std::unordered_set<std::string> written;
  std::vector<wxString> failures;
  const std::vector<TrackOutcome> outcomes = WriteTracks(m_db, pending);
  for (const TrackOutcome &outcome : outcomes) {
    const Status &failed = !outcome.status.ok() ? outcome.status : outcome.record;
    if (failed.ok())
      written.insert(outcome.path);
    else
      failures.push_back(PathProblem(outcome.path, failed.text));
  }
  Notify(ChangesOfWrite(outcomes));
  const long done = static_cast<long>(written.size());
  if (failures.empty()) {
    const wxString left = Id3v2Left(outcomes);
    SetResult(_("Wrote every pending tag: ") + (left.empty() ? Counted(done, "file.", "files.")
                                                          : Counted(done, "file", "files") + left + "."));
    return;
  }
  SetResult(_("Wrote the tags of ") + wxString::FromUTF8(GroupDigits(done).c_str()) + " of " +
            Counted(static_cast<long>(pending.size()), "file", "files") + "; the others stay pending.");
  TellProblems(this, _("Cannot write the tags of ") + Counted(static_cast<long>(failures.size()), "file.", "files."),
               failures);
}

long AppFrame::EditTracks(const std::vector<std::string> &paths, const TrackEdit &edit, const wxString &notes) {
  if (paths.empty() || !StoreFree()) return 0;
  std::vector<ID3DB_ITEM> before, after;
  std::vector<wxString> failures;
  for (const std::string &path : paths) {
    ID3DB_ITEM item{}, was{};
    const Status stored = EditTrack(m_db, path, edit, &item, &was);
    if (!stored.ok()) {
      failures.push_back(PathProblem(path, stored.text));
      continue;
    }
    before.push_back(was);
    after.push_back(item);
  }
  const long done = static_cast<long>(before.size());
  m_history.Record(std::move(before));
  Notify(ChangesOfTracks(after));
  const wxString how = notes.empty() ? wxString() : " (" + notes + ")";
  if (failures.empty()) {
    SetResult(EditStoredLine(paths.size() == 1 ? wxString() : Counted(done, "track", "tracks"), notes));
  } else {
    SetResult(_("Edit stored for ") + wxString::FromUTF8(GroupDigits(done).c_str()) + " of " +
              Counted(static_cast<long>(paths.size()), "track", "tracks") + how + ".");
    TellProblems(this, _("Cannot store the edit of ") + Counted(static_cast<long>(failures.size()), "track.", "tracks."),
                 failures);
  }
  return done;
}

bool AppFrame::WriteRows(const std::vector<int> &rows) {
  // What was written into the files cannot be taken back.
  m_history.Clear();
  std::vector<wxString> failures;
  // One batch of the history of changes to files for the whole run.
  std::vector<std::string> paths;
  for (int row : rows) paths.push_back(m_context.PathOfRow(row));
  const std::vector<TrackOutcome> outcomes = WriteTracks(m_db, paths);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Status &failed = !outcomes[i].status.ok() ? outcomes[i].status : outcomes[i].record;
    if (!failed.ok()) failures.push_back(PathProblem(paths[i], failed.text));
  }
  // The rows written turn white; the tag panel reads the files' ID3v2 tags again.
  Notify(ChangesOfWrite(outcomes));
  const long done = static_cast<long>(rows.size() - failures.size());
  if (failures.empty()) {
    const wxString left = Id3v2Left(outcomes);
    SetResult(_("Wrote the tags of ") + (left.empty() ? Counted(done, "file.", "files.")
                                                   : Counted(done, "file", "files") + left + "."));
    return true;
  }
  SetResult(_("Wrote the tags of ") + wxString::FromUTF8(GroupDigits(done).c_str()) + " of " +
            Counted(static_cast<long>(rows.size()), "file", "files") + "; the others stay pink.");
  TellProblems(this, _("Cannot write the tags of ") + Counted(static_cast<long>(failures.size()), "file.", "files."),
               failures);
  return false;
}

bool AppFrame::SettleEdits() {
  CommitCellEdit();
  std::vector<int> rows;
  for (int row = 0; row < m_grid->GetNumberRows(); ++row)
    if (m_table->Shade(static_cast<size_t>(row)) == RowShade::kPink) rows.push_back(row);
  if (rows.empty()) return true;
  wxMessageDialog ask(this,
                      "The edits of " + Counted(static_cast<long>(rows.size()), "track", "tracks") +
                          " shown are not yet written into their files.",
                      "Edits not written", wxYES_NO | wxCANCEL | wxICON_QUESTION);
  ask.SetExtendedMessage(
      "Write them into the files now, or keep them pending in the database: they come back pink in "
      "later searches, until they are written.");
  ask.SetYesNoCancelLabels("&Write", "&Keep pending", "Cancel");
  switch (ask.ShowModal()) {
    case wxID_YES:
      return WriteRows(rows);
    case wxID_NO:
      return true;
    default:
      return false;
  }
}

void AppFrame::Undo() {
  if (!StoreFree()) return;
  CommitCellEdit();
  if (m_history.Empty()) {
    SetResult(_("Nothing to undo: no edit not yet written was made since the last write, move, deletion or scan."));
    return;
  }
  std::vector<ID3DB_ITEM> tracks;
  const Status undone = m_history.Undo(m_db, &tracks);
  // The rows, the tag panel and the counts show the tracks taken back as now stored.
  Notify(ChangesOfTracks(tracks));
  if (!undone.ok() && tracks.empty()) {
    SetResult(_("Cannot undo the edit: ") + PathToWx(undone.text.c_str()) + ".");
    return;
  }
  const wxString more =
      m_history.Empty() ? wxString() : " (" + Counted(static_cast<long>(m_history.Size()), "more edit", "more edits") + " can be taken back)";
  if (!undone.ok()) {
    SetResult(_("Edit taken back for ") + Counted(static_cast<long>(tracks.size()), "track", "tracks") +
              "; the others: " + PathToWx(undone.text.c_str()) + more);
    return;
  }
  SetResult((tracks.size() == 1 ? "Edit taken back: " + PathToWx(tracks[0].file)
                                 : "Edit taken back for " + Counted(static_cast<long>(tracks.size()), "track", "tracks")) +
            more);
}
