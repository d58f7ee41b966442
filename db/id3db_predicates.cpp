// The predicates of the searches: the pattern test over a track and the folder test over a key.

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// One character of a UTF-8 pattern: its code point, or the byte that is not UTF-8 (raw).
struct PatternChar {
  uint32_t code;
  bool raw;
};

// An atom that matches no character of any text: a text holds no NUL, and this bracket
// expression takes no other byte. A character no text of a form can hold becomes this, so
// that the alternatives around it still find what they find ("Queen\|Кино" in ISO-8859-1
// finds Queen).
const char kNever[] = "[^\x01-\xff]";

// The character `c` in one form of the pattern appended to `out`; false when no text of that
// form can hold it.
using PutChar = std::function<bool(const PatternChar &c, std::string *out)>;

// The pattern in one form: every character put by `put`, the syntax of basic regular
// expressions kept. A character the form lacks is an atom that matches nothing outside a
// bracket expression, and leaves a bracket expression (a range keeps what the form holds of
// it when `top`, the form's last character if nonzero, lies inside it); a bracket expression left with
// nothing matches nothing, or, negated, any character.
std::string pattern_form(const std::vector<PatternChar> &chars, const PutChar &put, uint32_t top) {
  std::string out;
  const size_t n = chars.size();
  auto is = [&](size_t i, char ch) { return i < n && !chars[i].raw && chars[i].code == uint32_t(ch); };
  for (size_t i = 0; i < n;) {
    if (is(i, '\\') && i + 1 < n) {
      std::string escaped;
      if (put(chars[i + 1], &escaped))
        out += "\\" + escaped;
      else
        out += kNever;
      i += 2;
      continue;
    }
    if (!is(i, '[')) {
      if (!put(chars[i], &out)) out += kNever;
      ++i;
      continue;
    }
    // A bracket expression: find its end first; one that does not end is left to regcomp.
    size_t j = i + 1;
    const bool negated = is(j, '^');
    if (negated) ++j;
    const size_t items = j;
    if (is(j, ']')) ++j;
    while (j < n && !is(j, ']')) {
      if (is(j, '[') && (is(j + 1, ':') || is(j + 1, '.') || is(j + 1, '='))) {
        const char close = static_cast<char>(chars[j + 1].code);
        size_t k = j + 2;
        while (k + 1 < n && !(is(k, close) && is(k + 1, ']'))) ++k;
        j = k + 1 < n ? k + 2 : n;
      } else {
        ++j;
      }
    }
    if (j >= n) {  // unmatched [: the rest as it is, for regcomp to refuse
      for (; i < n; ++i) put(chars[i], &out);
      break;
    }
    std::string inside;
    for (size_t k = items; k < j;) {
      if (is(k, '[') && (is(k + 1, ':') || is(k + 1, '.') || is(k + 1, '='))) {
        const char close = static_cast<char>(chars[k + 1].code);
        size_t e = k + 2;
        while (e + 1 < j && !(is(e, close) && is(e + 1, ']'))) ++e;
        std::string item;
        bool whole = true;
        for (size_t m = k; m < e + 2; ++m) whole = put(chars[m], &item) && whole;
        if (whole) inside += item;
        k = e + 2;
        continue;
      }
      if (k + 2 < j && is(k + 1, '-')) {  // a range
        std::string low, high;
        const bool has_low = put(chars[k], &low), has_high = put(chars[k + 2], &high);
        if (has_low && has_high) {
          inside += low + "-" + high;
        } else if (has_low && top != 0 && !chars[k + 2].raw && chars[k + 2].code > top) {
          std::string last;
          if (put(PatternChar{top, false}, &last)) inside += low + "-" + last;
        }
        k += 3;
        continue;
      }
      std::string item;
      if (put(chars[k], &item)) inside += item;
      ++k;
    }
    if (!inside.empty())
      out += std::string("[") + (negated ? "^" : "") + inside + "]";
    else
      out += negated ? "." : kNever;
    i = j + 1;
  }
  return out;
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
  std::vector<PatternChar> chars;
  for (size_t i = 0; i < n;) {
    uint32_t code = 0;
    const size_t length = bytes_utf8_sequence(s + i, n - i, &code);
    if (length == 0) {  // a byte that is not UTF-8 stands for the ISO-8859-1 character
      chars.push_back({s[i], true});
      ++i;
    } else {
      chars.push_back({code, false});
      i += length;
    }
  }
  // ISO-8859-1, for paths read so and tags in that set: its letters folded.
  const PutChar latin1 = [](const PatternChar &c, std::string *out) {
    const uint32_t code = fold(c.code);
    if (code > 0xFF) return false;
    out->push_back(static_cast<char>(code));
    return true;
  };
  // UTF-8, for paths beyond ISO-8859-1: every character can be written.
  const PutChar as_utf8 = [](const PatternChar &c, std::string *out) {
    unsigned char bytes[4];
    out->append(reinterpret_cast<const char *>(bytes), bytes_put_utf8(fold(c.code), bytes));
    return true;
  };
  // The tags' own set: letters beyond ASCII small; ASCII letters are left to REG_ICASE.
  const int set = charset;
  const unsigned char *lower = lower_;
  const PutChar tags = [set, lower](const PatternChar &c, std::string *out) {
    if (c.raw) {
      out->push_back(static_cast<char>(lower ? lower[c.code] : c.code));
      return true;
    }
    const uint32_t small = c.code < 0x80 ? c.code : id3db_lower(c.code);
    char bytes[4];
    if (!lower) {  // a multibyte set: tags are matched read into UTF-8
      out->append(bytes, bytes_put_utf8(small, reinterpret_cast<unsigned char *>(bytes)));
      return true;
    }
    const size_t put = id3db_tag_put_char(set, small, bytes);
    out->append(bytes, put);
    return put != 0;
  };
  latin1_ = std::make_unique<Pattern>(pattern_form(chars, latin1, 0xFF).c_str(), &code_);
  if (!latin1_->ok()) return;
  utf8_ = std::make_unique<Pattern>(pattern_form(chars, as_utf8, 0).c_str(), &code_);
  ok_ = utf8_->ok();
  if (!own_tags) {
    tag_ = latin1_.get();
  } else if (ok_) {
    own_tag_ = std::make_unique<Pattern>(pattern_form(chars, tags, 0).c_str(), &code_);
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

