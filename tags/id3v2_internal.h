// IDeal3: what the two ID3v2 readers of the module share (id3v2.cpp, id3v2_edit.cpp), so that a
// text reads the same whichever of them takes the tag apart. Only the module includes this.
#pragma once

#include <tstring.h>

#include <string>

#include "id3v2.h"

namespace ideal3 {

// A TagLib string in UTF-8, an unpaired UTF-16 surrogate becoming U+FFFD and the rest kept.
std::string Utf8Of(const TagLib::String &s);

// Copies `text` (UTF-8) into a field up to its first zero byte, cutting a longer text before
// the first character that does not fit whole; sets `bit` in `cut` when it cuts.
void PutText(char (&field)[IDEAL3_ID3V2_TEXT_SIZE], const std::string &text, unsigned bit, unsigned &cut);

}  // namespace ideal3
