// The predicates of the searches: the pattern test over a track and the folder test over a key.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "id3db.h"
#include "id3db_internal.h"
#include "wut.h"

int id3db_check_pattern(const char *pattern) { return id3db::Pattern(pattern).ok() ? -1 : 0; }

namespace id3db {

namespace {

// The letters of ISO-8859-1 (U+00C0 to U+00DE but the multiplication sign) to lower case; ASCII
// letters are left to REG_ICASE.
uint32_t fold(uint32_t c) { return c >= 0xC0 && c <= 0xDE && c != 0xD7 ? c + 0x20 : c; }

// How a path is read: as ISO-8859-1 (ASCII, UTF-8 with no character beyond U+00FF turned into
// its ISO-8859-1 bytes, or bytes that are not UTF-8 taken as they are), or as UTF-8 holding a
// character beyond U+00FF. Either way with the letters of ISO-8859-1 folded.
bool path_as_latin1(const unsigned char *s, size_t n, std::string *out) {
  out->clear();
  bool beyond = false;
  for (size_t i = 0; i < n;) {
    uint32_t code = 0;
    const size_t length = bytes_utf8_sequence(s + i, n - i, &code);
    if (length == 0) {  // not UTF-8: every byte is an ISO-8859-1 character
      out->clear();
      for (size_t j = 0; j < n; ++j) out->push_back(static_cast<char>(fold(s[j])));
      return true;
    }
    if (code > 0xFF) beyond = true;
    if (!beyond) out->push_back(static_cast<char>(fold(code)));
    i += length;
  }
  if (!beyond) return true;
  // UTF-8 beyond ISO-8859-1: the same bytes, with the two-byte forms of its letters folded.
  out->assign(reinterpret_cast<const char *>(s), n);
  for (size_t i = 0; i + 1 < n; ++i) {
    const unsigned char lead = s[i], next = s[i + 1];
    if ((lead == 0xC3) && next >= 0x80 && next <= 0x9E && next != 0x97) (*out)[i + 1] = static_cast<char>(next + 0x20);
  }
  return false;
}

}  // namespace

TextPattern::TextPattern(const char *utf8, int charset) {
  if (!utf8 || !*utf8) return;
  if (!id3db_charset_name(charset)) charset = ID3DB_CHARSET_ISO_8859_1;
  charset_ = charset;
  lower_ = charset_lower_bytes(charset);
  const bool own_tags = charset != ID3DB_CHARSET_ISO_8859_1;
  const auto *s = reinterpret_cast<const unsigned char *>(utf8);
  const size_t n = strlen(utf8);
  std::string latin1, as_utf8, tags;
  bool beyond = false, lacking = false;
  for (size_t i = 0; i < n;) {
    uint32_t code = 0;
    size_t length = bytes_utf8_sequence(s + i, n - i, &code);
    const bool raw = length == 0;
    if (raw) {  // a byte that is not UTF-8 stands for the ISO-8859-1 character
      code = s[i];
      length = 1;
    }
    if (own_tags) {
      // Letters beyond ASCII small; ASCII letters are left to REG_ICASE.
      const uint32_t small = code < 0x80 ? code : id3db_lower(code);
      char bytes[4];
      if (raw) {
        tags.push_back(static_cast<char>(lower_ ? lower_[s[i]] : s[i]));
      } else if (!lower_) {
        tags.append(bytes, bytes_put_utf8(small, reinterpret_cast<unsigned char *>(bytes)));
      } else if (const size_t put = id3db_tag_put_char(charset, small, bytes)) {
        tags.append(bytes, put);
      } else {
        lacking = true;  // no tag of the set can hold this character
      }
    }
    code = fold(code);
    if (code > 0xFF) beyond = true;
    latin1.push_back(static_cast<char>(code & 0xFF));
    unsigned char bytes[4];
    as_utf8.append(reinterpret_cast<const char *>(bytes), bytes_put_utf8(code, bytes));
    i += length;
  }
  if (!beyond) {
    latin1_ = std::make_unique<Pattern>(latin1.c_str(), &code_);
    if (!latin1_->ok()) return;
  }
  utf8_ = std::make_unique<Pattern>(as_utf8.c_str(), &code_);
  ok_ = utf8_->ok();
  if (!own_tags) {
    tag_ = latin1_.get();
  } else if (ok_ && !lacking) {
    own_tag_ = std::make_unique<Pattern>(tags.c_str(), &code_);
    ok_ = own_tag_->ok();
    tag_ = own_tag_.get();
  }
}

bool TextPattern::match_tag(const char *text) const {
  if (!tag_) return false;  // no tag of the set can hold the pattern
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  const size_t n = strnlen(text, ID3DB_TEXT_SIZE);
  if (lower_) {  // a single-byte set: its letters folded byte by byte
    bool upper = false;
    for (size_t i = 0; i < n && !upper; ++i) upper = lower_[s[i]] != s[i];
    if (!upper && n < ID3DB_TEXT_SIZE) return regexec(tag_->get(), text, 0, nullptr, 0) == 0;
    scratch_.clear();
    for (size_t i = 0; i < n; ++i) scratch_.push_back(static_cast<char>(lower_[s[i]]));
    return regexec(tag_->get(), scratch_.c_str(), 0, nullptr, 0) == 0;
  }
  // A multibyte set: the tag read into UTF-8, its letters folded.
  bool ascii = n < ID3DB_TEXT_SIZE;
  for (size_t i = 0; ascii && i < n; ++i) ascii = s[i] < 0x80;
  if (ascii) return regexec(tag_->get(), text, 0, nullptr, 0) == 0;
  scratch_.clear();
  for (size_t i = 0; i < n;) {
    uint32_t code = 0;
    i += id3db_tag_char(charset_, s + i, n - i, &code);
    unsigned char bytes[4];
    scratch_.append(reinterpret_cast<const char *>(bytes), bytes_put_utf8(code < 0x80 ? code : id3db_lower(code), bytes));
  }
  return regexec(tag_->get(), scratch_.c_str(), 0, nullptr, 0) == 0;
}

bool TextPattern::match_path(const char *path) const {
  const auto *s = reinterpret_cast<const unsigned char *>(path);
  const size_t n = strnlen(path, ID3DB_FILE_SIZE);
  bool ascii = n < ID3DB_FILE_SIZE;
  for (size_t i = 0; ascii && i < n; ++i) ascii = s[i] < 0x80;
  if (ascii) return latin1_ && regexec(latin1_->get(), path, 0, nullptr, 0) == 0;
  if (path_as_latin1(s, n, &scratch_)) return latin1_ && regexec(latin1_->get(), scratch_.c_str(), 0, nullptr, 0) == 0;
  return regexec(utf8_->get(), scratch_.c_str(), 0, nullptr, 0) == 0;
}

bool TextPattern::matches(const ID3DB_ITEM &item, int fields) const {
  if (!ok_) return false;
  CLocaleScope c_locale;
  if ((fields & ID3DB_TITLE) && match_tag(item.title)) return true;
  if ((fields & ID3DB_ARTIST) && match_tag(item.artist)) return true;
  if ((fields & ID3DB_ALBUM) && match_tag(item.album)) return true;
  if ((fields & ID3DB_COMMENT) && match_tag(item.comment)) return true;
  return (fields & ID3DB_FILE) && match_path(item.file);
}

}  // namespace id3db

int id3db_pattern_error(const char *pattern, int flags, char *out, size_t size) {
  int code = 0;
  bool ok;
  if (flags & ID3DB_UTF8_PATTERN) {
    id3db::TextPattern text(pattern);
    ok = text.ok();
    code = text.code();
  } else {
    ok = id3db::Pattern(pattern, &code).ok();
  }
  if (out && size > 0) {
    out[0] = 0;
    if (!ok && code == 0) {
      snprintf(out, size, "%s", "the pattern is empty");
    } else if (!ok) {
      regex_t unused{};
      char reason[128];
      regerror(code, &unused, reason, sizeof reason);
      // regerror starts its texts with a capital; the reason follows a colon.
      if (reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
      snprintf(out, size, "%s", reason);
    }
  }
  return ok ? -1 : 0;
}

int id3db_match_item(void *user, const void *record) {
  const auto *match = static_cast<const ID3DB_MATCH *>(user);
  const auto *item = static_cast<const ID3DB_ITEM *>(record);
  if (!match || !item) return 1;  // a record that could not be read is passed over
  if (match->flags & ID3DB_UTF8_PATTERN) {
    const auto *given = static_cast<const id3db::TextPattern *>(match->compiled);
    std::unique_ptr<id3db::TextPattern> own;
    if (!given) {
      own = std::make_unique<id3db::TextPattern>(match->pattern);
      given = own.get();
    }
    return given->matches(*item, match->flags) ? 0 : 1;
  }
  const regex_t *re = static_cast<const regex_t *>(match->compiled);
  id3db::Pattern own(re ? nullptr : match->pattern);
  if (!re) {
    if (!own.ok()) return 1;
    re = own.get();
  }
  const struct {
    int flag;
    const char *text;
  } fields[] = {{ID3DB_TITLE, item->title},
                {ID3DB_ARTIST, item->artist},
                {ID3DB_ALBUM, item->album},
                {ID3DB_COMMENT, item->comment},
                {ID3DB_FILE, item->file}};
  id3db::CLocaleScope c_locale;
  for (const auto &f : fields)
    if ((match->flags & f.flag) && regexec(re, f.text, 0, nullptr, 0) == 0) return 0;
  return 1;
}

// Accepts a key only when it is the folder path followed by a separator: the folder /music/A
// takes /music/A/x.mp3 but neither /music/AB/x.mp3, /music/a/x.mp3 (another folder on this
// system) nor /music/A itself. Trailing separators of the folder are ignored, so "/" takes
// every absolute path; an empty folder takes nothing.
int id3db_match_file(void *user, const void *key) {
  const auto *folder = static_cast<const unsigned char *>(user);
  const auto *k = static_cast<const unsigned char *>(key);
  if (!folder || !k || !*folder) return 1;
  size_t n = strlen(reinterpret_cast<const char *>(folder));
  while (n > 0 && folder[n - 1] == WUT_SEPARATOR) --n;
  for (size_t i = 0; i < n; ++i)
    if (folder[i] != k[i]) return 1;  // also at k's end
  return k[n] == WUT_SEPARATOR ? 0 : 1;
}

