// Letter case, spaces and find and replace over ID3v1 texts.
#include "retag_rules.h"

#include <locale.h>
#include <regex.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "bytes.h"

namespace {

// ---- Letters of ISO-8859-1 ----

bool IsUpper(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
bool IsLower(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 0xDF && c != 0xF7); }
bool IsLetter(unsigned char c) { return IsUpper(c) || IsLower(c); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsSpace(unsigned char c) { return bytes_is_space(c); }
// ß and ÿ have no capital in ISO-8859-1 and stay as they are.
char Upper(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char>(c - 0x20);
  return static_cast<char>(c);
}
char Lower(unsigned char c) { return IsUpper(c) ? static_cast<char>(c + 0x20) : static_cast<char>(c); }

std::string Folded(const std::string &text) {
  std::string out = text;
  for (char &c : out) c = Lower(static_cast<unsigned char>(c));
  return out;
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

bool SmallWord(const std::string &letters) {
  for (const char *w : kSmallWords)
    if (letters == w) return true;
  return false;
}

// A Roman numeral of I, V and X in their usual form (I to XXXIX), in capitals, with any signs
// around it ("(II)", "IV,").
bool RomanNumeral(const std::string &given) {
  size_t first = 0, last = given.size();
  while (first < last && !IsLetter(static_cast<unsigned char>(given[first]))) ++first;
  while (last > first && !IsLetter(static_cast<unsigned char>(given[last - 1]))) --last;
  const std::string word = given.substr(first, last - first);
  static const char *const kUnits[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  size_t at = 0;
  int tens = 0;
  while (at < word.size() && word[at] == 'X' && tens < 3) ++at, ++tens;
  const std::string rest = word.substr(at);
  for (const char *unit : kUnits)
    if (rest == unit) return !word.empty();
  return false;
}

struct Word {
  size_t begin, end;  // the bytes of the word, white space around it excluded
};

std::vector<Word> WordsOf(const std::string &text) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t begin = i;
    while (i < text.size() && !IsSpace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > begin) words.push_back({begin, i});
  }
  return words;
}

// True when the word has two letters or more and none of them in lower case.
bool InCapitals(const std::string &word) {
  int letters = 0;
  for (unsigned char c : word) {
    if (IsLower(c)) return false;
    if (IsUpper(c)) ++letters;
  }
  return letters >= 2;
}

// The letters and digits of a word, in lower case ("(The" gives "the").
std::string Core(const std::string &word) {
  std::string core;
  for (unsigned char c : word)
    if (IsLetter(c) || IsDigit(c) || c == '\'') core.push_back(Lower(c));
  return core;
}

// The word with its first letter in capitals (when a letter comes before any digit) and the
// others in lower case.
std::string Capitalised(const std::string &word, bool capital) {
  std::string out = word;
  bool first = capital;
  for (char &c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (IsDigit(u)) first = false;
    if (!IsLetter(u)) continue;
    c = first ? Upper(u) : Lower(u);
    first = false;
  }
  return out;
}

std::string Cased(const std::string &text, CaseMode mode) {
  const std::vector<Word> words = WordsOf(text);
  const bool shouting = InCapitals(text);
  std::string out = text;
  bool sentenceStart = true;
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string word = text.substr(words[w].begin, words[w].end - words[w].begin);
    std::string made;
    if (RomanNumeral(word) || (!shouting && InCapitals(word))) {
      made = word;
    } else if (mode == CaseMode::kTitle) {
      const bool inside = w > 0 && w + 1 < words.size();
      made = Capitalised(word, !(inside && SmallWord(Core(word))));
    } else {
      made = Capitalised(word, sentenceStart);
    }
    out.replace(words[w].begin, made.size(), made);
    // A sentence begins after a word that ends one; a word of signs alone ("-") changes nothing.
    if (!Core(word).empty()) {
      const char last = word.back();
      sentenceStart = last == '.' || last == '!' || last == '?';
    }
  }
  return out;
}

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

// ---- Find and replace ----

// Patterns are compiled and run in the "C" locale, whatever the process's locale: tag texts are
// bytes, and "." must match any one of them.
class CLocaleScope {
 public:
  CLocaleScope() {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale) previous_ = uselocale(c_locale);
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
  PlainReplacer(std::string from, std::string to, bool ignoreCase)
      : from_(ignoreCase ? Folded(from) : std::move(from)), to_(std::move(to)), ignoreCase_(ignoreCase) {}
  std::string Replace(const std::string &text) const override {
    const std::string seen = ignoreCase_ ? Folded(text) : text;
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
  bool ignoreCase_;
};

class RegexReplacer : public TextReplacer {
 public:
  ~RegexReplacer() override {
    if (compiled_) regfree(&re_);
  }
  Status Compile(const std::string &from, const std::string &to, bool ignoreCase) {
    ignoreCase_ = ignoreCase;
    to_ = to;
    CLocaleScope c_locale;
    // Letter case of ISO-8859-1 is ignored by folding both the expression and the text; the
    // folding keeps every byte in its place, so a match's offsets hold in the text as given.
    const std::string pattern = ignoreCase ? Folded(from) : from;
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
    CLocaleScope c_locale;
    const std::string seen = ignoreCase_ ? Folded(text) : text;
    std::string out;
    regmatch_t m[10];
    size_t at = 0;
    int flags = 0;
    while (at <= seen.size()) {
      if (regexec(&re_, seen.c_str() + at, 10, m, flags) != 0) break;
      const size_t start = at + static_cast<size_t>(m[0].rm_so), end = at + static_cast<size_t>(m[0].rm_eo);
      out.append(text, at, start - at);
      Expand(text, at, m, &out);
      if (end == start) {  // an empty match: the next byte is kept and the search goes on after it
        if (start < text.size()) out.push_back(text[start]);
        at = start + 1;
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
  std::string out = text;
  switch (mode) {
    case CaseMode::kUpper:
      for (char &c : out) c = Upper(static_cast<unsigned char>(c));
      return out;
    case CaseMode::kLower:
      for (char &c : out) c = Lower(static_cast<unsigned char>(c));
      return out;
    case CaseMode::kSpaces:
      return Spaces(text);
    case CaseMode::kTitle:
    case CaseMode::kSentence:
      return Cased(text, mode);
  }
  return out;
}

Status TextReplacer::Make(const std::string &from, const std::string &to, bool regex, bool ignoreCase,
                          std::unique_ptr<TextReplacer> *out) {
  if (from.empty()) return Status::Fail(StatusCode::kBadPattern, "nothing to find: the text to find is empty");
  if (!regex) {
    *out = std::make_unique<PlainReplacer>(from, to, ignoreCase);
    return Status::Ok();
  }
  auto replacer = std::make_unique<RegexReplacer>();
  const Status compiled = replacer->Compile(from, to, ignoreCase);
  if (!compiled.ok()) return compiled;
  *out = std::move(replacer);
  return Status::Ok();
}
