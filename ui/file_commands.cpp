// TEMPORARY scaffold so that the window links while the file commands are being written.
#include "main.h"

void AppFrame::OnRemove(wxCommandEvent &) {}
void AppFrame::OnDelete(wxCommandEvent &) {}
void AppFrame::OnRename(wxCommandEvent &) {}
void AppFrame::OnMenuPlay(wxCommandEvent &) {}
void AppFrame::OnMenuEnqueue(wxCommandEvent &) {}
void AppFrame::OnKey(wxKeyEvent &event) { event.Skip(); }
void AppFrame::OnLeftDClick(wxGridEvent &) {}
void AppFrame::OnRightDClick(wxGridEvent &) {}
void AppFrame::OnPopup(wxGridEvent &event) { event.Skip(); }
void AppFrame::Remove() {}
void AppFrame::Delete() {}
void AppFrame::Play() {}
void AppFrame::Enqueue() {}
