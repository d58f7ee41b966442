// Letter case, spaces and find and replace over ID3v1 texts.
#include "retag_rules.h"

#include <locale.h>
#include <regex.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "bytes.h"
#include "id3db_charset.h"

namespace {

// ---- Letters ----

// Texts are read into code points of the tags' set, so that a rule sees characters and never
// the bytes of one (a trail byte of Shift-JIS may look like an ASCII letter). A letter changes
// its case only into a letter the set holds ("ÿ" has no capital in ISO-8859-1 and stays).
class Letters {
 public:
  explicit Letters(int charset) : charset_(charset), latin1_(charset == ID3DB_CHARSET_ISO_8859_1) {}

  bool Holds(uint32_t code) const {
    if (latin1_ || code < 0x80) return code < 0x100;
    char bytes[4];
    return id3db_tag_put_char(charset_, code, bytes) != 0;
  }
  uint32_t Upper(uint32_t c) const {
    const uint32_t u = id3db_upper(c);
    return u != c && Holds(u) ? u : c;
  }
  uint32_t Lower(uint32_t c) const {
    const uint32_t l = id3db_lower(c);
    return l != c && Holds(l) ? l : c;
  }

 private:
  int charset_;
  bool latin1_;
};

bool IsUpper(uint32_t c) { return id3db_lower(c) != c; }
// ß, ĸ and ŉ are small letters without a capital.
bool IsLower(uint32_t c) { return id3db_upper(c) != c || c == 0xDF || c == 0x138 || c == 0x149; }
bool IsLetter(uint32_t c) { return IsUpper(c) || IsLower(c); }
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsSpace(uint32_t c) { return c < 0x80 && bytes_is_space(static_cast<unsigned char>(c)); }

// A tag text as characters of the set: each one's code point and where its bytes lie, so that
// a character the rules leave alone is written back byte for byte (a byte that is no character
// of the set among them).
struct TagChars {
  std::u32string codes;
  std::vector<uint32_t> at;  // the first byte of each character, then the text's length
};

TagChars Decode(int charset, const std::string &text) {
  TagChars chars;
  chars.codes.reserve(text.size());
  chars.at.reserve(text.size() + 1);
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t code = s[i];
    size_t n = 1;
    if (charset != ID3DB_CHARSET_ISO_8859_1 && s[i] >= 0x80) n = id3db_tag_char(charset, s + i, text.size() - i, &code);
    chars.codes.push_back(code);
    chars.at.push_back(static_cast<uint32_t>(i));
    i += n;
  }
  chars.at.push_back(static_cast<uint32_t>(text.size()));
  return chars;
}

// The characters `codes` (as many as `was` holds, each unchanged or changed into one the set
// holds) as bytes of the set; `text` is the text `was` was read from.
std::string Encode(int charset, const std::string &text, const TagChars &was, const std::u32string &codes) {
  std::string out;
  out.reserve(text.size() + 4);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == was.codes[i]) {
      out.append(text, was.at[i], was.at[i + 1] - was.at[i]);
      continue;
    }
    char bytes[4];
    const size_t n = id3db_tag_put_char(charset, codes[i], bytes);
    out.append(bytes, n);
  }
  return out;
}

bool Same(const std::u32string &text, const char *ascii) {
  size_t i = 0;
  for (; ascii[i]; ++i)
    if (i >= text.size() || text[i] != static_cast<unsigned char>(ascii[i])) return false;
  return i == text.size();
}

// ---- Words ----

struct CaseName {
  CaseMode mode;
  const char *name;
};
constexpr CaseName kCaseNames[] = {
    {CaseMode::kTitle, "title"}, {CaseMode::kUpper, "upper"},   {CaseMode::kLower, "lower"},
    {CaseMode::kSentence, "sentence"}, {CaseMode::kSpaces, "spaces"},
};
static_assert(std::size(kCaseNames) == static_cast<size_t>(CaseMode::kSpaces) + 1, "one name for each mode");

// The words Title Case writes in lower case inside a title (never first or last).
constexpr const char *kSmallWords[] = {"a", "an", "and", "as", "at", "but", "by", "for", "in",
                                       "nor", "of", "on", "or", "the", "to", "vs"};

bool SmallWord(const std::u32string &letters) {
  for (const char *w : kSmallWords)
    if (Same(letters, w)) return true;
  return false;
}

// A Roman numeral of I, V and X in their usual form (I to XXXIX), in capitals, with any signs
// around it ("(II)", "IV,").
bool RomanNumeral(const std::u32string &given) {
  size_t first = 0, last = given.size();
  while (first < last && !IsLetter(given[first])) ++first;
  while (last > first && !IsLetter(given[last - 1])) --last;
  const std::u32string word = given.substr(first, last - first);
  static const char *const kUnits[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  size_t at = 0;
  int tens = 0;
  while (at < word.size() && word[at] == 'X' && tens < 3) ++at, ++tens;
  const std::u32string rest = word.substr(at);
  for (const char *unit : kUnits)
    if (Same(rest, unit)) return !word.empty();
  return false;
}

struct Word {
  size_t begin, end;  // the characters of the word, white space around it excluded
};

std::vector<Word> WordsOf(const std::u32string &text) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t begin = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > begin) words.push_back({begin, i});
  }
  return words;
}

// True when the word has two letters or more and none of them in lower case.
bool InCapitals(const std::u32string &word) {
  int letters = 0;
  for (const uint32_t c : word) {
    if (IsLower(c)) return false;
    if (IsUpper(c)) ++letters;
  }
  return letters >= 2;
}

// The letters and digits of a word, in lower case ("(The" gives "the").
std::u32string Core(const Letters &letters, const std::u32string &word) {
  std::u32string core;
  for (const uint32_t c : word)
    if (IsLetter(c) || IsDigit(c) || c == '\'') core.push_back(letters.Lower(c));
  return core;
}

// The word with its first letter in capitals (when a letter comes before any digit) and the
// others in lower case.
std::u32string Capitalised(const Letters &letters, const std::u32string &word, bool capital) {
  std::u32string out = word;
  bool first = capital;
  for (char32_t &c : out) {
    if (IsDigit(c)) first = false;
    if (!IsLetter(c)) continue;
    c = first ? letters.Upper(c) : letters.Lower(c);
    first = false;
  }
  return out;
}

std::u32string Cased(const Letters &letters, const std::u32string &text, CaseMode mode) {
  const std::vector<Word> words = WordsOf(text);
  const bool shouting = InCapitals(text);
  std::u32string out = text;
  bool sentenceStart = true;
  for (size_t w = 0; w < words.size(); ++w) {
    const std::u32string word = text.substr(words[w].begin, words[w].end - words[w].begin);
    std::u32string made;
    if (RomanNumeral(word) || (!shouting && InCapitals(word))) {
      made = word;
    } else if (mode == CaseMode::kTitle) {
      const bool inside = w > 0 && w + 1 < words.size();
      made = Capitalised(letters, word, !(inside && SmallWord(Core(letters, word))));
    } else {
      made = Capitalised(letters, word, sentenceStart);
    }
    out.replace(words[w].begin, made.size(), made);
    // A sentence begins after a word that ends one; a word of signs alone ("-") changes nothing.
    if (!Core(letters, word).empty()) {
      const uint32_t last = word.back();
      sentenceStart = last == '.' || last == '!' || last == '?';
    }
  }
  return out;
}

// White space is ASCII in every set, and no byte of a multibyte character is white space, so
// the spaces are found in the bytes.
std::string Spaces(const std::string &text) {
  std::string out;
  bool blank = false;
  for (unsigned char c : text) {
    if (IsSpace(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// ---- Letters of ISO-8859-1, for find and replace over its bytes ----

char Lower(unsigned char c) {
  const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
  return upper ? static_cast<char>(c + 0x20) : static_cast<char>(c);
}

// Folds letter case of a Latin-1 text byte for byte; of a UTF-8 text (`utf8`) character for
// character, a character beyond ASCII only into one of the same length (so that every offset
// holds in the text as given; REG_ICASE takes ASCII in expressions).
std::string Folded(const std::string &text, bool utf8) {
  std::string out = text;
  if (!utf8) {
    for (char &c : out) c = Lower(static_cast<unsigned char>(c));
    return out;
  }
  for (size_t i = 0; i < out.size();) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 0x20);
      ++i;
      continue;
    }
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > out.size()) {
      ++i;
      continue;
    }
    uint32_t code = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(out[i + k]) & 0x3F);
    const uint32_t small = id3db_lower(code);
    if (small != code && (n == 2 ? small >= 0x80 && small < 0x800 : n == 3 ? small >= 0x800 && small < 0x10000 : false)) {
      if (n == 2) {
        out[i] = static_cast<char>(0xC0 | (small >> 6));
        out[i + 1] = static_cast<char>(0x80 | (small & 0x3F));
      } else {
        out[i] = static_cast<char>(0xE0 | (small >> 12));
        out[i + 1] = static_cast<char>(0x80 | ((small >> 6) & 0x3F));
        out[i + 2] = static_cast<char>(0x80 | (small & 0x3F));
      }
    }
    i += n;
  }
  return out;
}

// The length of the UTF-8 character at `s` (1 for a byte that begins none).
size_t Utf8Length(const std::string &s, size_t at) {
  const unsigned char c = static_cast<unsigned char>(s[at]);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (at + n > s.size()) n = 1;
  return n;
}

// ---- Find and replace ----

// Patterns over ISO-8859-1 bytes are compiled and run in the "C" locale, whatever the process's
// locale: "." must match any one byte. Patterns over UTF-8 text run in "C.UTF-8", where "." and a
// bracket expression match a whole character (in "C" where that locale is missing).
class CLocaleScope {
 public:
  explicit CLocaleScope(bool utf8 = false) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    static const locale_t utf8_locale = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const locale_t wanted = utf8 && utf8_locale ? utf8_locale : c_locale;
    if (wanted) previous_ = uselocale(wanted);
  }
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

class PlainReplacer : public TextReplacer {
 public:
  PlainReplacer(std::string from, std::string to, bool ignoreCase, bool utf8)
      : from_(ignoreCase ? Folded(from, utf8) : std::move(from)), to_(std::move(to)), ignoreCase_(ignoreCase),
        utf8_(utf8) {}
  // In UTF-8 a match begins and ends between characters, since no character's bytes begin
  // inside another's.
  std::string Replace(const std::string &text) const override {
    const std::string seen = ignoreCase_ ? Folded(text, utf8_) : text;
    std::string out;
    size_t at = 0;
    for (size_t found; (found = seen.find(from_, at)) != std::string::npos; at = found + from_.size()) {
      out.append(text, at, found - at);
      out += to_;
    }
    out.append(text, at, std::string::npos);
    return out;
  }

 private:
  std::string from_, to_;
  bool ignoreCase_, utf8_;
};

class RegexReplacer : public TextReplacer {
 public:
  ~RegexReplacer() override {
    if (compiled_) regfree(&re_);
  }
  Status Compile(const std::string &from, const std::string &to, bool ignoreCase, bool utf8) {
    ignoreCase_ = ignoreCase;
    utf8_ = utf8;
    to_ = to;
    CLocaleScope c_locale(utf8);
    // Letter case beyond ASCII is ignored by folding both the expression and the text; the
    // folding keeps every byte in its place, so a match's offsets hold in the text as given.
    const std::string pattern = ignoreCase ? Folded(from, utf8) : from;
    const int code = regcomp(&re_, pattern.c_str(), REG_EXTENDED | (ignoreCase ? REG_ICASE : 0));
    if (code != 0) {
      char why[160];
      regerror(code, &re_, why, sizeof why);
      return Status::Fail(StatusCode::kBadPattern, std::string("invalid regular expression: ") + why);
    }
    compiled_ = true;
    groups_ = re_.re_nsub;
    for (size_t i = 0; i + 1 < to.size(); ++i) {
      if (to[i] != '\\') continue;
      const char next = to[++i];
      if (next >= '1' && next <= '9' && static_cast<size_t>(next - '0') > groups_)
        return Status::Fail(StatusCode::kBadPattern,
                            std::string("the replacement names group \\") + next + ", which the expression lacks");
    }
    return Status::Ok();
  }
  std::string Replace(const std::string &text) const override {
    CLocaleScope c_locale(utf8_);
    const std::string seen = ignoreCase_ ? Folded(text, utf8_) : text;
    std::string out;
    regmatch_t m[10];
    size_t at = 0;
    int flags = 0;
    while (at <= seen.size()) {
      if (regexec(&re_, seen.c_str() + at, 10, m, flags) != 0) break;
      const size_t start = at + static_cast<size_t>(m[0].rm_so), end = at + static_cast<size_t>(m[0].rm_eo);
      out.append(text, at, start - at);
      Expand(text, at, m, &out);
      if (end == start) {  // an empty match: the next character is kept and the search goes on after it
        const size_t n = utf8_ && start < text.size() ? Utf8Length(text, start) : 1;
        if (start < text.size()) out.append(text, start, n);
        at = start + n;
      } else {
        at = end;
      }
      flags = REG_NOTBOL;
    }
    if (at < text.size()) out.append(text, at, std::string::npos);
    return out;
  }

 private:
  void Expand(const std::string &text, size_t base, const regmatch_t *m, std::string *out) const {
    for (size_t i = 0; i < to_.size(); ++i) {
      const char c = to_[i];
      if (c != '\\' || i + 1 == to_.size()) {
        out->push_back(c);
        continue;
      }
      const char next = to_[++i];
      if (next >= '0' && next <= '9') {
        const regmatch_t &g = m[next - '0'];
        if (g.rm_so >= 0) out->append(text, base + static_cast<size_t>(g.rm_so), static_cast<size_t>(g.rm_eo - g.rm_so));
      } else {
        out->push_back(next);  // "\\" a backslash, "\x" the x
      }
    }
  }

  regex_t re_{};
  bool compiled_ = false;
  bool ignoreCase_ = false;
  bool utf8_ = false;
  size_t groups_ = 0;
  std::string to_;
};

}  // namespace

const char *CaseModeName(CaseMode mode) {
  for (const CaseName &c : kCaseNames)
    if (c.mode == mode) return c.name;
  return "";
}

bool CaseModeOf(const std::string &name, CaseMode *mode) {
  for (const CaseName &c : kCaseNames)
    if (name == c.name) {
      *mode = c.mode;
      return true;
    }
  return false;
}

std::string ChangeCase(const std::string &text, CaseMode mode) {
  return ChangeCase(ID3DB_CHARSET_ISO_8859_1, text, mode);
}

std::string ChangeCase(int charset, const std::string &text, CaseMode mode) {
  if (mode == CaseMode::kSpaces) return Spaces(text);
  const Letters letters(charset);
  const TagChars chars = Decode(charset, text);
  std::u32string codes = chars.codes;
  switch (mode) {
    case CaseMode::kUpper:
      for (char32_t &c : codes) c = letters.Upper(c);
      break;
    case CaseMode::kLower:
      for (char32_t &c : codes) c = letters.Lower(c);
      break;
    case CaseMode::kTitle:
    case CaseMode::kSentence:
      codes = Cased(letters, codes, mode);
      break;
    case CaseMode::kSpaces:
      break;
  }
  return Encode(charset, text, chars, codes);
}

Status TextReplacer::Make(const std::string &from, const std::string &to, bool regex, bool ignoreCase,
                          std::unique_ptr<TextReplacer> *out, bool utf8) {
  if (from.empty()) return Status::Fail(StatusCode::kBadPattern, "nothing to find: the text to find is empty");
  if (!regex) {
    *out = std::make_unique<PlainReplacer>(from, to, ignoreCase, utf8);
    return Status::Ok();
  }
  auto replacer = std::make_unique<RegexReplacer>();
  const Status compiled = replacer->Compile(from, to, ignoreCase, utf8);
  if (!compiled.ok()) return compiled;
  *out = std::move(replacer);
  return Status::Ok();
}
