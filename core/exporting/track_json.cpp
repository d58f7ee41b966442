// Tracks as JSON.
#include "track_json.h"

#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "tag_text.h"
#include "track_fields.h"

bool TextEscapedCharacter(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

namespace {

// Appends to `out`, quotes included, one character at a time, so a multi-byte sequence is either
// copied whole or replaced by one escape.
void JsonString(const std::string &utf8, std::string *out) {
  out->push_back('"');
  const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
  size_t left = utf8.size();
  while (left > 0) {
    uint32_t code = 0;
    size_t n = bytes_utf8_sequence(s, left, &code);
    if (n == 0) n = 1, code = *s;  // never met: callers hand valid UTF-8
    if (code == '"' || code == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(code));
    } else if (code < 0x20 || code == 0x7F || TextEscapedCharacter(code)) {
      // Six characters and the terminator fit, because each code escaped here is at most 0x2069
      // and needs just four hexadecimal digits.
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(code));
      out->append(escaped);
    } else {
      out->append(reinterpret_cast<const char *>(s), n);
    }
    s += n, left -= n;
  }
  out->push_back('"');
}

// Begins with a comma, so it can only follow an earlier field; that is why TrackJson writes "file"
// by hand. The name is not escaped and has to be plain text.
void JsonField(const char *name, std::string *out) {
  out->append(",\"");
  out->append(name);
  out->append("\":");
}

}  // namespace

std::string JsonQuoted(const std::string &utf8) {
  std::string out;
  JsonString(utf8, &out);
  return out;
}

std::string JsonPath(const std::string &path) { return JsonQuoted(PathTextUtf8(path)); }

std::string TrackJson(const ID3DB_ITEM &t, int charset) {
  std::string out = "{\"file\":";
  bool exact = true;
  const std::string file(t.file, strnlen(t.file, sizeof t.file));
  JsonString(PathTextUtf8(file, &exact), &out);
  // The readable form of such a path is ambiguous: a lone byte 0xE9 looks the same as a properly
  // encoded é. The hexadecimal form, "e9" for that byte, lets a reader get the exact path back.
  if (!exact) {
    JsonField("file_hex", &out);
    std::string hex;
    // Taken as unsigned, so that `c >> 4` stays within 0 to 15 for bytes from 0x80 up.
    for (const unsigned char c : file) {
      static const char digits[] = "0123456789abcdef";
      hex.push_back(digits[c >> 4]);
      hex.push_back(digits[c & 15]);
    }
    JsonString(hex, &out);
  }
  const struct {
    const char *name;
    const char *text;
  } texts[] = {{"artist", t.artist}, {"title", t.title}, {"album", t.album}, {"comment", t.comment}};
  for (const auto &f : texts) {
    JsonField(f.name, &out);
    JsonString(TagTextToUtf8(charset, f.text), &out);
  }
  // The fixed text and the widest 32-bit numbers together stay under 200 characters, so nothing is
  // cut off. The format ends with the name "info", whose value has to be appended next.
  char numbers[320];
  snprintf(numbers, sizeof numbers,
           ",\"track\":%d,\"year\":%d,\"length\":%u,\"synchronized\":%s,\"vbr\":%s,\"bitrate\":%d,"
           "\"header\":%u,\"size\":%u,\"bid\":%d,\"info\":",
           t.track, t.year, static_cast<unsigned>(t.length), t.synchronized ? "true" : "false",
           t.vbr ? "true" : "false", static_cast<int>(t.bitrate), static_cast<unsigned>(t.header),
           static_cast<unsigned>(t.size), static_cast<int>(t.bid));
  out.append(numbers);
  char info[160];
  id3db_info_text(&t, info, sizeof info);
  JsonString(info, &out);
  out.push_back('}');
  return out;
}
