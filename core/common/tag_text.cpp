// Tag texts for the front ends, and the setting of their character set.
#include "tag_text.h"

#include <vector>

#include "bytes.h"
#include "settings.h"

std::string TagTextToUtf8(int charset, const char *bytes) {
  char text[ID3DB_TAG_UTF8_SIZE];
  id3db_tag_to_utf8(charset, bytes ? bytes : "", text, sizeof text);
  return text;
}

size_t TagTextWidth(int charset, bool comment) { return comment && id3db_charset_multibyte(charset) ? 28 : 30; }

TagTextBytes TagTextFromUtf8(int charset, const std::string &utf8, size_t width) {
  // Room for the whole text: a character takes at most three bytes in any form it becomes
  // ("…" "..."), and a byte that is no UTF-8 one "?".
  std::vector<char> out(3 * utf8.size() + 1);
  const int flags = id3db_tag_from_utf8(charset, utf8.c_str(), out.data(), out.size() - 1);
  std::string bytes = out.data();
  size_t begin = 0, end = bytes.size();
  while (begin < end && bytes_is_space(static_cast<unsigned char>(bytes[begin]))) ++begin;
  while (end > begin && bytes_is_space(static_cast<unsigned char>(bytes[end - 1]))) --end;
  TagTextBytes result;
  result.bytes = bytes.substr(begin, end - begin);
  result.replaced = flags & ID3DB_TEXT_REPLACED;
  if (result.bytes.size() > width) {
    result.cut = true;
    result.bytes.resize(id3db_tag_cut(charset, result.bytes.data(), result.bytes.size(), width));
  }
  return result;
}

bool TagCharsetOf(const std::string &name, int *charset, std::string *error) {
  if (name.empty()) {
    *charset = ID3DB_CHARSET_ISO_8859_1;
    return true;
  }
  const int found = id3db_charset_find(name.c_str());
  if (found < 0) {
    *error = "unknown character set \"" + name + "\" (known: " + id3db_charset_names() + ")";
    return false;
  }
  *charset = found;
  return true;
}

bool TagCharsetSetting(const std::string &file, int *charset, std::string *error) {
  std::string name;
  if (!ReadSetting(file, "TagCharset", &name)) name.clear();
  if (TagCharsetOf(name, charset, error)) return true;
  *error = "TagCharset in " + file + ": " + *error;
  return false;
}
