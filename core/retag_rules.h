// The pure rules of the batch changes to tag texts: letter case, spaces, find and replace.
// Texts are ID3v1 bytes (ISO-8859-1); the letters of ISO-8859-1 count as letters.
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
std::string ChangeCase(const std::string &text, CaseMode mode);

// Find and replace over one text: every match, left to right, never overlapping.
class TextReplacer {
 public:
  // `from` and `to` are ID3v1 bytes. With `regex`, `from` is a POSIX extended regular
  // expression and `\1` to `\9` in `to` stand for its groups (`\\` for a backslash); else both
  // are plain text. `ignoreCase`: ASCII letters and those of ISO-8859-1 match in either case.
  // kBadPattern when the expression does not compile or `from` is empty.
  static Status Make(const std::string &from, const std::string &to, bool regex, bool ignoreCase,
                     std::unique_ptr<TextReplacer> *out);
  virtual ~TextReplacer() = default;
  virtual std::string Replace(const std::string &text) const = 0;
};
