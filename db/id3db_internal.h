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

// A single-byte set's table of letter case (id3db_charset.cpp): for each byte from 0x80 on, the
// byte of its small letter when it is a capital the set also has small (id3db_lower), else the
// byte itself; ASCII bytes stand for themselves. Null for a multibyte set.
const unsigned char *charset_lower_bytes(int charset);

// A search pattern given as UTF-8 text (see ID3DB_UTF8_PATTERN in id3db.h), compiled once in
// each of the forms the fields need: ISO-8859-1 bytes for paths that can be read as ISO-8859-1,
// UTF-8 bytes for paths holding characters beyond it, and the tags' form: the bytes of the tags'
// single-byte set (the ISO-8859-1 form itself for ISO-8859-1), or UTF-8 for a multibyte set,
// whose tags are read into UTF-8 before they are tried. Each form has the letters beyond ASCII
// folded to small ones as its fields' texts are before they are tried.
class TextPattern {
 public:
  explicit TextPattern(const char *utf8, int charset = ID3DB_CHARSET_ISO_8859_1);
  TextPattern(const TextPattern &) = delete;
  TextPattern &operator=(const TextPattern &) = delete;
  // False for an empty pattern or one that a form of it does not compile; *code then holds
  // regcomp's code (0 for an empty pattern).
  bool ok() const { return ok_; }
  int code() const { return code_; }
  // True when the pattern matches one of the `fields` (ID3DB_TITLE to ID3DB_FILE) of the track.
  bool matches(const ID3DB_ITEM &item, int fields) const;

 private:
  bool match_tag(const char *text) const;
  bool match_path(const char *path) const;

  std::unique_ptr<Pattern> latin1_;  // characters beyond U+00FF match nothing there
  std::unique_ptr<Pattern> utf8_;
  std::unique_ptr<Pattern> own_tag_;  // the tags' form, when it is not latin1_
  const Pattern *tag_ = nullptr;      // the tags' form
  const unsigned char *lower_ = nullptr;  // the single-byte set's letter case; null: multibyte
  int charset_ = ID3DB_CHARSET_ISO_8859_1;
  mutable std::string scratch_;  // a folded text; a pattern serves one search at a time
  bool ok_ = false;
  int code_ = 0;
};

}  // namespace id3db
