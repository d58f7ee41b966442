// What a recorded change may act on: the tracks of the database, and the Trash entries of files
// deleted from their paths.
#include "history_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "file_calls.h"

namespace {

Status Foreign(const std::string &why) { return Status::Fail(StatusCode::kChanged, why + "; left as it is"); }

bool IsTrack(ID3DB *db, const std::string &path) {
  return path.size() < sizeof(ID3DB_ITEM::file) && (id3db_holds_track(db, path.c_str()) & 0xFF);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The last part of a path.
std::string NameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the Trash entry of the file deleted from `path` with this identity, if any, names
// `path`. True when there is none: bringing it back then acts on nothing.
bool TrashEntryNames(const std::string &path, uint64_t dev, uint64_t ino, TrashFinder &finder) {
  std::string file, info;
  if (!finder.Find(path, FileIdentity{dev, ino}, &file, &info)) return true;
  return TrashInfoPath(info) == path;
}

}  // namespace

std::string TrashInfoPath(const std::string &info) {
  const int fd = ::open(info.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() > (64u << 10)) break;  // a .trashinfo is a few lines
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  std::string escaped;
  bool group = false, found = false;
  for (size_t at = 0; at < text.size() && !found;) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') group = line == "[Trash Info]";
    else if (group && line.compare(0, 5, "Path=") == 0) escaped = line.substr(5), found = true;
  }
  if (!found || escaped.empty()) return std::string();
  std::string path;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%') {
      const int high = i + 2 < escaped.size() ? HexDigit(escaped[i + 1]) : -1;
      const int low = high >= 0 ? HexDigit(escaped[i + 2]) : -1;
      if (low < 0) return std::string();
      path.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      path.push_back(escaped[i]);
    }
  }
  if (path.find('\0') != std::string::npos) return std::string();
  if (path[0] == '/') return path;
  // Relative: from the top of the mount, the folder that holds ".Trash-UID" or ".Trash/UID".
  const std::string trash = FolderOfPath(FolderOfPath(info));
  const std::string up = FolderOfPath(trash);
  std::string top;
  if (NameOf(trash).compare(0, 7, ".Trash-") == 0) top = up;
  else if (NameOf(up) == ".Trash") top = FolderOfPath(up);
  else return std::string();  // the home Trash keeps whole paths
  return (top == "/" ? std::string() : top) + "/" + path;
}

namespace {

Status Belongs(ID3DB *db, const FileChange &c, TrashFinder &finder) {
  const char kNotATrack[] = "not a track of this database";
  switch (c.kind) {
    case ChangeKind::kTag:
    case ChangeKind::kTags:
    case ChangeKind::kAudio:
    case ChangeKind::kRestore:
      return IsTrack(db, c.path) ? Status::Ok() : Foreign(kNotATrack);
    case ChangeKind::kMove:
      return IsTrack(db, c.to) ? Status::Ok() : Foreign(kNotATrack);
    case ChangeKind::kTrash:
      return TrashEntryNames(c.path, c.dev, c.ino, finder)
                 ? Status::Ok()
                 : Foreign("its entry in the Trash was not deleted from this path");
    case ChangeKind::kReplace:
      if (!IsTrack(db, c.path)) return Foreign(kNotATrack);
      return TrashEntryNames(c.path, c.dev, c.ino, finder)
                 ? Status::Ok()
                 : Foreign("the original's entry in the Trash was not deleted from this path");
    case ChangeKind::kUnlink:
      return Status::Ok();
  }
  return Foreign("a change of an unknown kind");
}

}  // namespace

Status ChangeBelongs(ID3DB *db, const FileChange &c, TrashFinder &finder) {
  try {
    return Belongs(db, c, finder);
  } catch (const std::bad_alloc &) {
    return Status::Fail(StatusCode::kFileFailed, "not enough memory to check the change");
  }
}
