// Arbitrary bytes as a search pattern (taken as UTF-8, as the window and the tool give it) and
// as a track's title and path, in each character set of tags: compiling and matching stay
// within their bytes, and an alternative holding a character no text can hold never takes a
// match away from the rest of the pattern ("P\|☃" finds whatever "P" finds).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "id3db.h"
#include "id3db_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int charset = data[0] % ID3DB_CHARSET_COUNT;
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  // pattern, NUL, title, NUL, path
  const size_t a = rest.find('\0');
  const std::string pattern = rest.substr(0, a);
  const std::string after = a == std::string::npos ? "" : rest.substr(a + 1);
  const size_t b = after.find('\0');
  const std::string title = after.substr(0, b), path = b == std::string::npos ? "" : after.substr(b + 1);
  if (pattern.size() > 200) return 0;

  ID3DB_ITEM item{};
  std::strncpy(item.title, title.c_str(), sizeof item.title - 1);
  std::strncpy(item.file, path.c_str(), sizeof item.file - 1);
  const int fields = ID3DB_TITLE | ID3DB_FILE;

  const id3db::TextPattern p(pattern.c_str(), charset);
  const bool found = p.ok() && p.matches(item, fields);
  size_t backslashes = 0;
  while (backslashes < pattern.size() && pattern[pattern.size() - 1 - backslashes] == '\\') ++backslashes;
  if (found && backslashes % 2 == 0) {
    const std::string wider = pattern + "\\|\xe2\x98\x83";  // a snowman: in no set of tags
    const id3db::TextPattern q(wider.c_str(), charset);
    if (q.ok() && !q.matches(item, fields)) std::abort();
  }
  return 0;
}
