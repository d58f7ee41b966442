// Tag texts between the tags' character set and the UTF-8 text the window and the tool show
// and take (the conversions themselves are the database's, db/id3db_charset.h), the setting
// that names the set, and the names of the ID3v1 genre byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// ---- Genres ----

// The ID3v1 genre byte: 0 to 79 the standard's list, 80 to 191 the extensions every player
// knows, 255 none; 192 to 254 name nothing.
enum { kGenreNamed = 192, kGenreNone = 255 };

// The name of genre `number` ("Rock" for 17); "" for 255 and any number without a name.
const char *GenreName(int number);

// The genre as the tool shows it: "Rock (17)", "none" for 255, "(200)" for a number without a
// name.
std::string GenreText(int number);

// The genres a list or a combo box offers: every named one in number order, then none ("").
struct GenreEntry {
  int number;
  const char *name;
};
const std::vector<GenreEntry> &GenreList();

// The genre a typed or given text names: a name (letter case and blanks at both ends do not
// count; the older spellings "AlternRock", "Psychadelic"... too), a number from 0 to 255, or ""
// and "none" for none (255). False with the reason in
// *error: unknown genre "Rockk" (a name or a number from 0 to 255; see the list of genres).
bool GenreOf(const std::string &text, int *number, std::string *error);

// True when the text of an ID3v2 TCON frame already names genre `number` in one of its forms:
// "(17)", "17", "Rock", "(17)Rock" (letter case ignored). The write then leaves the frame alone.
bool TconNamesGenre(const std::string &tcon, int number);
