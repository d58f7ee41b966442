// TEMPORARY scaffold so that the window links while the rename/move dialog is being written.
#include "main.h"

wxBEGIN_EVENT_TABLE(RenameDialog, wxDialog)
wxEND_EVENT_TABLE()

RenameDialog::RenameDialog(wxWindow *parent, int id, const wxString &title, const wxPoint &pos,
                           const wxSize &size, long style, const wxString &name)
    : wxDialog(parent, id, title, pos, size, style, name) {}
void RenameDialog::Save() {}
void RenameDialog::OnSelDir(wxCommandEvent &) {}
void RenameDialog::OnMyOK(wxCommandEvent &) {}
void RenameDialog::OnClose(wxCloseEvent &event) { event.Skip(); }
void AppFrame::Rename() {}
bool AppFrame::Move(wxString, wxString &, bool, wxString, ID3DB_ITEM *) { return false; }
