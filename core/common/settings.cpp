// Reading the window's settings file.
#include "settings.h"

#include <cstdlib>
#include <fstream>

#include "bytes.h"

namespace {

// Finds the path of the settings file and looks up one entry of its top group. ReadSetting opens
// the file anew at each call and scans it line by line: it trims the line, compares what stands
// before the '=' with the key, and passes the rest through Trim and then Unescape.
std::string Trim(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && bytes_is_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && bytes_is_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Unescape(const std::string &raw) {
  std::string text = raw;
  // The quotes go before the escapes are undone, and the size test keeps a lone quote from
  // counting as both ends.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      default: out.push_back(next); break;  // \\ and \" and anything else: the character
    }
  }
  return out;
}

}  // namespace

std::string SettingsFile() {
  const char *home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.tunevox" : std::string();
}

bool ReadSetting(const std::string &file, const std::string &key, std::string *value) {
  if (file.empty()) return false;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text[0] == '[') return false;  // the top group ends at the first group
    // The first '=' splits the line, so a value may hold more of them: "PlayCmd=a=b" gives "a=b".
    // The first matching entry wins.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || Trim(text.substr(0, equals)) != key) continue;
    *value = Unescape(Trim(text.substr(equals + 1)));
    return true;
  }
  return false;
}
