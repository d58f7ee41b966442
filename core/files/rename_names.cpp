#include "rename_names.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "bytes.h"
#include "wut.h"

namespace {

// The longest name a folder entry takes on Linux, in bytes.
constexpr size_t kNameMax = 255;

}  // namespace

PathParts SplitPathName(const std::string &path) {
  PathParts parts;
  const size_t slash = path.rfind('/');
  size_t start = 0;
  if (slash != std::string::npos) {
    parts.folder = path.substr(0, slash);
    start = slash + 1;
  }
  const size_t dot = path.rfind('.');
  const size_t end = (dot != std::string::npos && dot >= start) ? dot : path.size();
  parts.stem = path.substr(start, end - start);
  return parts;
}

std::string JoinPath(const std::string &folder, const std::string &name) {
  return folder + "/" + name;
}

namespace {

// True for a character no name made by the program may hold, though a file system could: the
// C0 and C1 controls and DEL (a terminal acts on them, a tab or a newline splits a listing),
// and the marks that change the direction of text (a name could then show reversed).
bool Invisible(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// `text` without the characters Invisible names. Bytes that are not UTF-8 are kept, but for
// the C0 controls and DEL.
std::string DropInvisible(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t left = text.size();
  while (left > 0) {
    uint32_t code = 0;
    size_t n = bytes_utf8_sequence(s, left, &code);
    if (n == 0) n = 1, code = *s < 0x80 ? *s : 0xFFFD;
    if (!Invisible(code)) out.append(reinterpret_cast<const char *>(s), n);
    s += n, left -= n;
  }
  return out;
}

}  // namespace

std::string CleanName(const std::string &given) {
  const std::string text = DropInvisible(given);
  size_t length = text.size();
  if (length > kNameMax) {
    length = kNameMax;
    // Never cut inside a UTF-8 sequence: back up over continuation bytes.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::vector<char> buffer(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  buffer.push_back('\0');
  wut_fix_filename(buffer.data());
  return std::string(buffer.data());
}

std::string FolderLevel(const std::string &text) {
  const std::string level = CleanName(text);
  if (level == "." || level == "..") return std::string();
  return level;
}

std::string TrackFileName(const std::string &artist, const std::string &title, int track,
                          bool withTrack) {
  std::string name;
  if (withTrack) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", track);
    name = artist + " [" + number + "] " + title + ".mp3";
  } else {
    name = artist + " - " + title + ".mp3";
  }
  return CleanName(name);
}

std::string NumberedPath(const PathParts &parts, int n, const char *ext) {
  return JoinPath(parts.folder, parts.stem + " (" + std::to_string(n) + ")." + ext);
}

std::string BaseFolder(const std::string &chosen) {
  std::string base = chosen;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

int ParseTrack(const std::string &text) {
  const long long value = bytes_parse_integer(text.data(), text.data() + text.size());
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string TrimEnd(const std::string &text) {
  size_t end = text.size();
  while (end > 0 && bytes_is_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(0, end);
}

std::string Latin1ToUtf8(const std::string &latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const char ch : latin1) {
    unsigned char bytes[4];
    utf8.append(reinterpret_cast<const char *>(bytes), bytes_put_utf8(static_cast<unsigned char>(ch), bytes));
  }
  return utf8;
}
