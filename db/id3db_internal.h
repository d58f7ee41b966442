// Helpers shared by the files of the track database; not part of its interface.
#pragma once

#include <locale.h>
#include <regex.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bytes.h"
#include "id3db.h"

namespace id3db {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
// A buffer or record from the C allocator, released with free.
template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;

// Letter case is folded for ASCII only, the same way for the index order and the folder
// test, so that the tracks under a folder are one run of neighbouring keys.
inline int ascii_lower(unsigned char c) { return bytes_ascii_lower(c); }

// Patterns are compiled and run in the "C" locale, whatever locale the process runs in (the
// window runs in the user's, the command-line tool in "C"): tag texts and paths are bytes, so
// a search must give the same answer in both, and "." must match any byte, also one that is
// not valid in the user's multibyte encoding. Letter case is then ignored for ASCII letters.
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

// A search pattern compiled as the searches use it: POSIX basic syntax, case ignored, no
// sub-matches. An empty pattern counts as not compiling.
class Pattern {
 public:
  explicit Pattern(const char *text) : Pattern(text, nullptr) {}
  // Keeps regcomp's code in *code (0 when the text is empty or null).
  Pattern(const char *text, int *code) {
    CLocaleScope c_locale;
    const int result = text && *text ? regcomp(&re_, text, REG_ICASE | REG_NOSUB) : 0;
    ok_ = text && *text && result == 0;
    if (code) *code = result;
  }
  ~Pattern() {
    if (ok_) regfree(&re_);
  }
  Pattern(const Pattern &) = delete;
  Pattern &operator=(const Pattern &) = delete;
  bool ok() const { return ok_; }
  const regex_t *get() const { return &re_; }

 private:
  regex_t re_{};
  bool ok_ = false;
};

// A search pattern given as UTF-8 text (see ID3DB_UTF8_PATTERN in id3db.h), compiled once in
// each of the two forms the fields need: ISO-8859-1 bytes for the tags and for paths that can be
// read as ISO-8859-1, UTF-8 bytes for paths holding characters beyond it. Both forms have the
// letters of ISO-8859-1 folded to lower case; so are the texts before they are tried.
class TextPattern {
 public:
  explicit TextPattern(const char *utf8);
  TextPattern(const TextPattern &) = delete;
  TextPattern &operator=(const TextPattern &) = delete;
  // False for an empty pattern or one that a form of it does not compile; *code then holds
  // regcomp's code (0 for an empty pattern).
  bool ok() const { return ok_; }
  int code() const { return code_; }
  // True when the pattern matches one of the `fields` (ID3DB_TITLE to ID3DB_FILE) of the track.
  bool matches(const ID3DB_ITEM &item, int fields) const;

 private:
  bool match_tag(const char *latin1) const;
  bool match_path(const char *path) const;

  std::unique_ptr<Pattern> latin1_;  // null when the pattern holds a character beyond U+00FF
  std::unique_ptr<Pattern> utf8_;
  mutable std::string scratch_;  // a folded text; a pattern serves one search at a time
  bool ok_ = false;
  int code_ = 0;
};

}  // namespace id3db
