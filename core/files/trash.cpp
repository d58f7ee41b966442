// Sending files to the Trash and taking them back.
#include "trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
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

// The home trash, whether it is there yet or not.
std::string HomeTrash() { return std::string(g_get_user_data_dir()) + "/Trash"; }

// The Trash folders at the top of the mount that holds `original` (of device `dev`), in the
// order GIO tries them.
std::vector<std::string> MountTrashes(const std::string &original, uint64_t dev) {
  const std::string top = MountTop(FolderOfPath(original), dev);
  const std::string base = top == "/" ? std::string() : top;
  const std::string uid = std::to_string(::getuid());
  return {base + "/.Trash/" + uid, base + "/.Trash-" + uid};
}

// The Trash folders a file of device `dev` at `original` can have gone to, in the order GIO
// tries them: the home trash when it is on that device, else the mount's own.
std::vector<std::string> TrashFolders(const std::string &original, uint64_t dev) {
  std::vector<std::string> folders;
  const std::string home = HomeTrash();
  uint64_t home_dev = 0;
  if (DeviceOf(home, &home_dev) && home_dev == dev) folders.push_back(home);
  for (const std::string &folder : MountTrashes(original, dev)) folders.push_back(folder);
  return folders;
}

bool Missing(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The folders on the way to the Trash folder `trash` that are not there yet, innermost first:
// its "info" and "files", the folder itself, and each folder above it up to the first that is
// there. A Trash's first use makes them.
std::vector<std::string> MissingOnTheWay(const std::string &trash) {
  std::vector<std::string> missing;
  for (const char *sub : {"/info", "/files"})
    if (Missing(trash + sub)) missing.push_back(trash + sub);
  for (std::string folder = trash; folder != "/" && folder != "." && Missing(folder); folder = FolderOfPath(folder))
    missing.push_back(folder);
  return missing;
}

// Where the file of `identity`, sent to the Trash from `original`, now is: its path in the
// "files" folder of one of `trashes` and the path of its ".trashinfo". Its own name is tried
// first; a name taken there made the Trash give it another, found by its inode.
bool FindTrashed(const std::vector<std::string> &trashes, const std::string &original, const FileIdentity &identity,
                 std::string *file, std::string *info) {
  const auto is_it = [&](const std::string &trash, const std::string &entry) {
    struct stat st;
    if (::lstat((trash + "/files/" + entry).c_str(), &st) != 0 || st.st_dev != identity.dev ||
        st.st_ino != identity.ino)
      return false;
    *file = trash + "/files/" + entry;
    *info = trash + "/info/" + entry + ".trashinfo";
    return true;
  };
  const std::string name = original.substr(original.rfind('/') + 1);
  for (const std::string &trash : trashes)
    if (is_it(trash, name)) return true;
  for (const std::string &trash : trashes) {
    DIR *dir = ::opendir((trash + "/files").c_str());
    if (!dir) continue;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
      // Only the entries of that inode are looked at (all of them where the folder gives none).
      if (entry->d_ino != 0 && entry->d_ino != identity.ino) continue;
      if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
      if ((found = is_it(trash, entry->d_name))) break;
    }
    ::closedir(dir);
    if (found) return true;
  }
  return false;
}

// Puts a Trash's new entry on the disk: the ".trashinfo" at `info` (when known; GIO does not
// sync it) synced, then the folders "info" and "files" and the Trash folder, then the parent of
// each folder of `made` (the folders that were not there before, innermost first) that is the
// Trash folder or one above it.
void SyncTrashEntry(const std::string &trash, const std::string &info, const std::vector<std::string> &made) {
  const CoreFileCalls &calls = core_file_calls();
  if (!info.empty()) {
    const int fd = calls.open(info.c_str(), O_RDONLY | O_NOCTTY, 0);
    if (fd >= 0) {
      calls.sync(fd);
      calls.close(fd);
    }
  }
  calls.sync_folder((trash + "/info").c_str());
  calls.sync_folder((trash + "/files").c_str());
  calls.sync_folder(trash.c_str());
  for (const std::string &folder : made) {
    const bool on_the_way = trash.compare(0, folder.size(), folder) == 0 &&
                            (trash.size() == folder.size() || trash[folder.size()] == '/');
    if (on_the_way) calls.sync_folder(FolderOfPath(folder).c_str());
  }
}

// Makes the home trash's folders the file will go to, when they are not there yet and the home
// trash is on the file's device (where GIO puts it): each folder made, then its parent synced,
// outermost first, so that the file's rename into the Trash never reaches the disk before the
// folder it goes into. GIO's own first use makes them too, but syncs none.
void PrepareHomeTrash(uint64_t dev) {
  const std::string home = HomeTrash();
  std::vector<std::string> missing;  // innermost first
  std::string top = home;
  while (top != "/" && top != "." && Missing(top)) {
    missing.push_back(top);
    top = FolderOfPath(top);
  }
  uint64_t top_dev = 0;
  if (!DeviceOf(top, &top_dev) || top_dev != dev) return;
  const CoreFileCalls &calls = core_file_calls();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (calls.mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return;
    calls.sync_folder(FolderOfPath(*it).c_str());
  }
  for (const char *sub : {"/files", "/info"}) {
    const std::string folder = home + sub;
    if (!Missing(folder)) continue;
    if (calls.mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    calls.sync_folder(home.c_str());
  }
}

bool GioTrash(const std::string &path, std::string *error, bool *no_trash) {
  GFile *file = g_file_new_for_path(path.c_str());
  GError *failure = nullptr;
  const gboolean done = g_file_trash(file, nullptr, &failure);
  g_object_unref(file);
  if (done) return true;
  *no_trash = failure && failure->domain == G_IO_ERROR && failure->code == G_IO_ERROR_NOT_SUPPORTED;
  // GIO says "Unable to trash file PATH: reason"; the caller names the path already.
  std::string reason = failure ? failure->message : "unknown error";
  const size_t colon = reason.rfind(": ");
  if (colon != std::string::npos && reason.find(path) != std::string::npos) reason = reason.substr(colon + 2);
  if (failure) g_error_free(failure);
  *error = reason;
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
  // Which folders on the way to each Trash the file may go to are there before the call: those
  // it makes are put on the disk after it, each in its parent.
  std::map<std::string, std::vector<std::string>> missing;
  missing[HomeTrash()] = MissingOnTheWay(HomeTrash());
  for (const std::string &trash : MountTrashes(path, identity->dev)) missing[trash] = MissingOnTheWay(trash);
  PrepareHomeTrash(identity->dev);

  std::string error;
  bool no_trash = false;
  if (!g_trash_call(path, &error, &no_trash)) {
    if (no_trash)
      return Status::Fail(StatusCode::kNoTrash, "cannot move the file to the Trash: its mount has no Trash");
    return Status::Fail(StatusCode::kFileFailed, "cannot move the file to the Trash: " + error);
  }
  // The Trash's entry on the disk first, then the old folder without the file.
  const std::vector<std::string> trashes = TrashFolders(path, identity->dev);
  std::string file, info;
  if (FindTrashed(trashes, path, *identity, &file, &info)) {
    const std::string trash = FolderOfPath(FolderOfPath(file));
    SyncTrashEntry(trash, info, missing[trash]);
  } else {
    // Gone from the Trash already (emptied at once): what Trash there is goes on the disk.
    for (const std::string &trash : trashes)
      if (!Missing(trash + "/files")) SyncTrashEntry(trash, std::string(), missing[trash]);
  }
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
