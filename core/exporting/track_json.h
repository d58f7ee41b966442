// Tracks as JSON, as the tool prints them (search --json, show --json) and the JSON export
// writes them: one object per track, on one line, in UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "id3db.h"

// One track as a JSON object, its tag texts read in `charset`. The fields, in order: file (a
// path that is not valid UTF-8 has each other byte as the character of its value, and then
// file_hex, its bytes in hexadecimal), artist, title, album, comment, track, year, length,
// synchronized, vbr, bitrate, header, size, bid, info.
std::string TrackJson(const ID3DB_ITEM &track, int charset);
// A UTF-8 text as a JSON string, quotes included: '"' and '\' escaped, the controls and the
// characters of TextEscapedCharacter as \uXXXX.
std::string JsonQuoted(const std::string &utf8);
// A path (file-system bytes) as a JSON string (PathTextUtf8).
std::string JsonPath(const std::string &path);

// The C1 controls and the marks that change the direction of text: a terminal would act on
// them, and a reader would show the text around them reversed, so they are never written raw.
bool TextEscapedCharacter(uint32_t code);
