// Tag texts between the tags' character set and the UTF-8 text the window and the tool show
// and take (the conversions themselves are the database's, db/id3db_charset.h), and the
// setting that names the set.
#pragma once

#include <cstddef>
#include <string>

#include "id3db_charset.h"

// The tag text `bytes` (at most 30 bytes read) of the set `charset` as UTF-8; bytes that are
// no character of the set become U+FFFD.
std::string TagTextToUtf8(int charset, const char *bytes);

// The bytes a typed text may take in a field: 30; 28 for the comment in a multibyte set, since
// the tag is written with the track byte beside the comment and a cut there must not split a
// character (in a single-byte set the write cuts the comment itself).
size_t TagTextWidth(int charset, bool comment);

// A text typed or given in UTF-8 as tag bytes of `charset`: converted by id3db_tag_from_utf8
// (characters the set lacks take their close forms or "?"), white space at both ends removed,
// then cut to `width` bytes between two characters.
struct TagTextBytes {
  std::string bytes;
  bool replaced = false;  // characters the set lacks were replaced
  bool cut = false;       // the text was longer than `width`
};
TagTextBytes TagTextFromUtf8(int charset, const std::string &utf8, size_t width);

// The set a name stands for (id3db_charset_find), an empty name standing for ISO-8859-1. False
// for a name that is no set, with the message in *error: unknown character set "X" (known:
// ISO-8859-1, Windows-1250, ...).
bool TagCharsetOf(const std::string &name, int *charset, std::string *error);

// The TagCharset entry of the settings file `file` (SettingsFile()), as TagCharsetOf reads it;
// ISO-8859-1 when the file or the entry is missing. The message names the entry.
bool TagCharsetSetting(const std::string &file, int *charset, std::string *error);
