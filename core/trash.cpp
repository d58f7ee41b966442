// Sending files to the Trash and taking them back.
#include "trash.h"

#include <dirent.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "file_calls.h"
#include "safe_move.h"

namespace {

std::string SystemError(const std::string &what, int code) { return what + ": " + std::strerror(code); }

bool DeviceOf(const std::string &path, uint64_t *dev) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *dev = st.st_dev;
  return true;
}

// The top folder of the mount that holds `folder`: the last folder upwards on the same device.
std::string MountTop(const std::string &folder, uint64_t dev) {
  std::string top = folder;
  while (top != "/" && top != ".") {
    const std::string up = FolderOfPath(top);
    uint64_t up_dev = 0;
    if (!DeviceOf(up, &up_dev) || up_dev != dev) break;
    top = up;
  }
  return top;
}

// The Trash folders a file of device `dev` at `original` can have gone to, in the order GIO
// tries them: the home trash when it is on that device, else the mount's own.
std::vector<std::string> TrashFolders(const std::string &original, uint64_t dev) {
  std::vector<std::string> folders;
  const std::string home = std::string(g_get_user_data_dir()) + "/Trash";
  uint64_t home_dev = 0;
  if (DeviceOf(home, &home_dev) && home_dev == dev) folders.push_back(home);
  const std::string top = MountTop(FolderOfPath(original), dev);
  const std::string base = top == "/" ? std::string() : top;
  const std::string uid = std::to_string(::getuid());
  folders.push_back(base + "/.Trash/" + uid);
  folders.push_back(base + "/.Trash-" + uid);
  return folders;
}

void SyncTrashFolders(const std::string &original, uint64_t dev) {
  const CoreFileCalls &calls = core_file_calls();
  for (const std::string &folder : TrashFolders(original, dev)) {
    struct stat st;
    if (::stat((folder + "/files").c_str(), &st) != 0) continue;
    calls.sync_folder((folder + "/info").c_str());
    calls.sync_folder((folder + "/files").c_str());
    calls.sync_folder(folder.c_str());
  }
}

bool GioTrash(const std::string &path, std::string *reason, bool *no_trash) {
  GFile *file = g_file_new_for_path(path.c_str());
  GError *error = nullptr;
  const gboolean done = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (done) return true;
  *no_trash = error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_SUPPORTED;
  // GIO says "Unable to trash file PATH: reason"; the caller names the path already.
  *reason = error ? error->message : "unknown error";
  const size_t colon = reason->rfind(": ");
  if (colon != std::string::npos && reason->find(path) != std::string::npos) *reason = reason->substr(colon + 2);
  if (error) g_error_free(error);
  return false;
}

TrashCall g_trash_call = GioTrash;

}  // namespace

void SetTrashCall(TrashCall call) { g_trash_call = call ? call : GioTrash; }

Status TrashFile(const std::string &path, FileIdentity *identity) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot move the file to the Trash", errno));
  identity->dev = st.st_dev;
  identity->ino = st.st_ino;
  std::string reason;
  bool no_trash = false;
  if (!g_trash_call(path, &reason, &no_trash)) {
    if (no_trash)
      return Status::Fail(StatusCode::kNoTrash, "cannot move the file to the Trash: its mount has no Trash");
    return Status::Fail(StatusCode::kFileFailed, "cannot move the file to the Trash: " + reason);
  }
  // The Trash's entries on the disk first, then the old folder without the file.
  SyncTrashFolders(path, identity->dev);
  core_file_calls().sync_folder(FolderOfPath(path).c_str());
  return Status::Ok();
}

bool TrashFinder::Find(const std::string &original, const FileIdentity &identity, std::string *file,
                       std::string *info) {
  for (const std::string &folder : TrashFolders(original, identity.dev)) {
    auto it = listed_.find(folder);
    if (it == listed_.end()) {
      auto &names = listed_[folder];
      const std::string files = folder + "/files";
      if (DIR *dir = ::opendir(files.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
          if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
          struct stat st;
          if (::lstat((files + "/" + entry->d_name).c_str(), &st) == 0) names[{st.st_dev, st.st_ino}] = entry->d_name;
        }
        ::closedir(dir);
      }
      it = listed_.find(folder);
    }
    const auto found = it->second.find({identity.dev, identity.ino});
    if (found == it->second.end()) continue;
    *file = folder + "/files/" + found->second;
    *info = folder + "/info/" + found->second + ".trashinfo";
    return true;
  }
  return false;
}

Status RestoreFromTrash(const std::string &file, const std::string &info, const std::string &path) {
  int error = 0;
  const MoveResult result = MoveNoReplace(file, path, &error);
  if (result == MoveResult::TargetExists)
    return Status::Fail(StatusCode::kChanged, "another file now has its name; it stays in the Trash");
  if (result != MoveResult::Moved)
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot bring the file back from the Trash", error));
  // The file is back under its name (both folders synced by the move): its Trash entry goes.
  if (core_file_calls().unlink(info.c_str()) == 0) core_file_calls().sync_folder(FolderOfPath(info).c_str());
  return Status::Ok();
}
