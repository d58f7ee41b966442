// Helpers shared by the files of the track database; not part of its interface.
#pragma once

#include <locale.h>
#include <regex.h>

#include <cstdlib>
#include <memory>

#include "bytes.h"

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
  explicit Pattern(const char *text) {
    CLocaleScope c_locale;
    ok_ = text && *text && regcomp(&re_, text, REG_ICASE | REG_NOSUB) == 0;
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

}  // namespace id3db
