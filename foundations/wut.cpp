// wut: path canonicalisation and file-name cleaning, in place, within fixed bounds.
#include "wut.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t kBufferSize = WUT_MAX_LENGTH + 1;

// The working directory relative paths are joined to: read from the process at the first
// relative path and kept for the rest of the run, or set by wut_set_working_directory.
struct WorkingDirectory {
  char text[kBufferSize] = {};
  bool known = false;   // text holds the directory
  bool pinned = false;  // set by the caller: never read from the process
};

WorkingDirectory working_directory;

// The working directory, or null when it cannot be read or does not fit.
const char *get_working_directory() {
  WorkingDirectory &wd = working_directory;
  if (wd.known) return wd.text;
  if (wd.pinned) return nullptr;
  char buffer[kBufferSize];
  if (!getcwd(buffer, sizeof buffer)) return nullptr;  // unreadable or longer than 255
  std::memcpy(wd.text, buffer, sizeof buffer);
  wd.known = true;
  return wd.text;
}

bool is_separator(char c, int style) { return c == '/' || (style == WUT_STYLE_DRIVE && c == '\\'); }

bool is_absolute(const char *path, int style) {
  if (style == WUT_STYLE_DRIVE) return path[0] != '\0' && path[1] == ':';
  return path[0] == '/';
}

// strlen bounded by limit + 1: a result above limit means "too long".
size_t bounded_length(const char *s, size_t limit) {
  const void *end = std::memchr(s, '\0', limit + 1);
  return end ? static_cast<size_t>(static_cast<const char *>(end) - s) : limit + 1;
}

struct Component {
  const char *text;
  size_t length;
};

bool is_name(const Component &c, const char *name) {
  return c.length == std::strlen(name) && std::memcmp(c.text, name, c.length) == 0;
}

}  // namespace

void wut_set_working_directory(const char *dir) {
  WorkingDirectory &wd = working_directory;
  wd = WorkingDirectory{};
  if (!dir) return;
  wd.pinned = true;
  const size_t length = bounded_length(dir, WUT_MAX_LENGTH);
  if (length > WUT_MAX_LENGTH) return;  // cannot be joined to anything: relative paths refused
  std::memcpy(wd.text, dir, length + 1);
  wd.known = true;
}

// The work happens in a local copy, so the caller's buffer is written only once the whole
// result is known to fit; a refused path leaves it untouched.
int wut_full_path_style(char *path, int style) {
  if (!path || (style != WUT_STYLE_DRIVE && style != WUT_STYLE_POSIX)) return 0;
  const char separator = style == WUT_STYLE_DRIVE ? '\\' : '/';

  char joined[kBufferSize];
  const size_t path_length = bounded_length(path, WUT_MAX_LENGTH);
  if (path_length > WUT_MAX_LENGTH) return 0;
  if (is_absolute(path, style)) {
    std::memcpy(joined, path, path_length + 1);
  } else {
    const char *wd = get_working_directory();
    if (!wd) return 0;
    const size_t wd_length = std::strlen(wd);
    if (wd_length + 1 + path_length > WUT_MAX_LENGTH) return 0;
    std::memcpy(joined, wd, wd_length);
    joined[wd_length] = separator;
    std::memcpy(joined + wd_length + 1, path, path_length + 1);
  }

  // Split into components, resolving "." and ".." on the way.
  Component kept[WUT_MAX_COMPONENTS];
  size_t kept_count = 0;
  size_t seen = 0;
  for (const char *p = joined; *p;) {
    if (is_separator(*p, style)) {
      ++p;
      continue;
    }
    const char *start = p;
    while (*p && !is_separator(*p, style)) ++p;
    const Component c{start, static_cast<size_t>(p - start)};
    if (++seen > WUT_MAX_COMPONENTS) return 0;
    if (is_name(c, ".")) continue;
    if (is_name(c, "..")) {
      if (style == WUT_STYLE_POSIX) {
        if (kept_count > 0) --kept_count;  // ".." at the root stays at the root
      } else if (kept_count > 1) {
        --kept_count;
      } else {
        return 0;  // would remove the drive, leaving no absolute path: refused
      }
      continue;
    }
    kept[kept_count++] = c;
  }

  char result[kBufferSize];
  size_t length = 0;
  if (style == WUT_STYLE_DRIVE && kept_count == 0) return 0;  // nothing left to name
  for (size_t i = 0; i < kept_count; ++i) {
    const bool lead = style == WUT_STYLE_POSIX || i > 0;
    if (length + (lead ? 1 : 0) + kept[i].length > WUT_MAX_LENGTH) return 0;
    if (lead) result[length++] = separator;
    std::memcpy(result + length, kept[i].text, kept[i].length);
    length += kept[i].length;
  }
  if (length == 0) result[length++] = '/';  // the POSIX root
  result[length] = '\0';
  std::memcpy(path, result, length + 1);
  return -1;
}

int wut_full_path(char *path) { return wut_full_path_style(path, WUT_STYLE_NATIVE); }

void wut_fix_filename(char *name) {
  if (!name) return;
  static constexpr char kDropped[] = "\\/:*?\"<>|";
  size_t out = 0;
  for (const char *p = name; *p; ++p) {
    if (std::strchr(kDropped, *p)) continue;
    if (out == WUT_MAX_LENGTH) break;  // a longer name cannot be a file name: cut
    name[out++] = *p;
  }
  name[out] = '\0';
}
