// The pure rules of the batch changes to tag texts: letter case, spaces, find and replace.
// Letter case works on ID3v1 bytes of a character set (db/id3db_charset.h), character by
// character; find and replace on ISO-8859-1 bytes or on UTF-8 text.
#pragma once

#include <memory>
#include <string>

#include "status.h"

enum class CaseMode {
  kTitle,     // Title Case: every word capitalised but the small words inside (a, the, of...)
  kUpper,     // UPPER
  kLower,     // lower
  kSentence,  // Sentence case: the first word capitalised, the others lower
  kSpaces,    // no letter changes: white space at the ends removed, runs of it made one space
};

// "title", "upper", "lower", "sentence", "spaces": the names the tool and the window use.
const char *CaseModeName(CaseMode mode);
// The mode of a name above; false when there is none.
bool CaseModeOf(const std::string &name, CaseMode *mode);

// `text` in the case `mode` asks for. Title and Sentence case leave alone a word already
// written in capitals ("AC/DC", "USA": two letters or more, none in lower case), unless the
// whole text is in capitals, and a Roman numeral in capitals ("II", "XIV") always. A word
// starting with a digit ("2nd") gets no capital. Spaces are kept as they are but by kSpaces.
// The text is ID3v1 bytes of `charset`: it is read into characters, the letters of the sets
// (id3db_lower, id3db_upper) change case only into letters the set holds, and every character
// left alone keeps its bytes (a byte that is no character of the set too). Without a set,
// ISO-8859-1.
std::string ChangeCase(const std::string &text, CaseMode mode);
std::string ChangeCase(int charset, const std::string &text, CaseMode mode);

// Find and replace over one text: every match, left to right, never overlapping.
class TextReplacer {
 public:
  // `from`, `to` and the texts are ISO-8859-1 bytes, or UTF-8 with `utf8`. With `regex`,
  // `from` is a POSIX extended regular expression and `\1` to `\9` in `to` stand for its
  // groups (`\\` for a backslash); else both are plain text. In UTF-8 a match never begins or
  // ends inside a character (an expression runs in the C.UTF-8 locale, "." one character).
  // `ignoreCase`: ASCII letters and those of ISO-8859-1 match in either case; in UTF-8 also the
  // letters id3db_lower knows (Latin Extended-A, Greek, Cyrillic, full-width Latin).
  // kBadPattern when the expression does not compile or `from` is empty.
  static Status Make(const std::string &from, const std::string &to, bool regex, bool ignoreCase,
                     std::unique_ptr<TextReplacer> *out, bool utf8 = false);
  virtual ~TextReplacer() = default;
  virtual std::string Replace(const std::string &text) const = 0;
};
