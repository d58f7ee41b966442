/*
 * Lets the user pick an existing folder, but treats an empty one that appeared while the chooser
 * was open as a by-product: it is removed and not returned.
 */
#include "folder_chooser.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <wx/dirdlg.h>

#include "text.h"

namespace {

// A folder that cannot be opened counts as not empty, so ChooseFolder leaves it alone.
bool EmptyFolder(const std::string &path) {
  DIR *dir = ::opendir(path.c_str());
  if (!dir) return false;
  bool empty = true;
  while (dirent *entry = ::readdir(dir))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
      empty = false;
      break;
    }
  ::closedir(dir);
  return empty;
}

// Equal times count as not before; nanoseconds decide only within the same second.
bool NotBefore(const struct timespec &t, const struct timespec &since) {
  return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

}  // namespace

bool ChooseFolder(wxWindow *parent, const wxString &message, const wxString &start, wxString *chosen, bool *made) {
  if (made) *made = false;
  struct timespec opened {};
  // File times come from a clock that lags this one by less than a tick: a folder made before
  // the chooser opened never reads as made after.
  ::clock_gettime(CLOCK_REALTIME, &opened);
  wxDirDialog chooser(parent, message, start, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDD_DIR_MUST_EXIST);
  if (chooser.ShowModal() != wxID_OK) return false;
  const std::string path = PathFromWx(chooser.GetPath());
  struct stat info {};
  // Both times must be new: a renamed old folder can have a fresh change time but keeps its old
  // modification time. The start folder is never removed.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && NotBefore(info.st_mtim, opened) &&
      NotBefore(info.st_ctim, opened) && EmptyFolder(path) && PathFromWx(start) != path) {
    ::rmdir(path.c_str());
    // Lets the caller tell this false from a cancel; `chosen` is untouched in both cases.
    if (made) *made = true;
    return false;
  }
  *chosen = chooser.GetPath();
  return true;
}
