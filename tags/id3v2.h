// IDeal3: the texts of a file's ID3v2 tag (versions 2.2, 2.3 and 2.4), read through TagLib.
//
// Only reading: the file is opened read-only and given to TagLib through a stream that refuses
// every write, so no call here can change a file. Nothing else in the module reads the ID3v2
// tag's frames (a scan reads only the ID3v1 tag and the stream facts), so this reader costs
// only the callers that ask for it.
#pragma once

#include <cstdint>

// Room for each text: up to 255 bytes of UTF-8 and a terminator. A longer text is cut at a
// character boundary and its bit is set in `cut`.
enum { IDEAL3_ID3V2_TEXT_SIZE = 256 };

// One bit for each text of IDEAL3_ID3V2_TEXT, for `cut` (and for the callers' own masks).
enum {
  IDEAL3_ID3V2_TITLE = 0x01,
  IDEAL3_ID3V2_ARTIST = 0x02,
  IDEAL3_ID3V2_ALBUM = 0x04,
  IDEAL3_ID3V2_YEAR = 0x08,
  IDEAL3_ID3V2_TRACK = 0x10,
  IDEAL3_ID3V2_COMMENT = 0x20,
};

// The texts as the tag holds them, in UTF-8, each zero-terminated; "" when the tag has no such
// frame. Nothing is trimmed or converted. A frame with several values (ID3v2.4) gives them
// joined by " / "; a text ends at a zero byte inside it. An unpaired UTF-16 surrogate becomes
// U+FFFD; a frame marked UTF-8 whose bytes are not UTF-8 gives "" (TagLib keeps nothing of it).
struct IDEAL3_ID3V2_TEXT {
  int version;                          // 2, 3 or 4: the tag's major version
  char title[IDEAL3_ID3V2_TEXT_SIZE];   // TIT2 (TT2 in 2.2)
  char artist[IDEAL3_ID3V2_TEXT_SIZE];  // TPE1 (TP1)
  char album[IDEAL3_ID3V2_TEXT_SIZE];   // TALB (TAL)
  char year[IDEAL3_ID3V2_TEXT_SIZE];    // TDRC, or TYER (TYE) in 2.2 and 2.3, e.g. "2004-05-01"
  char track[IDEAL3_ID3V2_TEXT_SIZE];   // TRCK (TRK), e.g. "3/12"
  char comment[IDEAL3_ID3V2_TEXT_SIZE]; // the comment (below)
  unsigned cut;                         // IDEAL3_ID3V2_* bits of the texts cut to fit
};

// Reads the ID3v2 tag's texts of the file at `path` into `out` (when given).
//   0: the file has an ID3v2 tag; `out` holds its texts (all may be "", e.g. a tag holding
//      only a picture).
//   1: the file has no ID3v2 tag that can be read (none, or a header whose size bytes are not
//      synchsafe, whose size is 0 or whose version is not 2, 3 or 4); `out` is cleared.
//  -1: the file cannot be opened for reading, or is not a regular file.
//  -3: a read failed, or the tag could not be taken apart (memory); the file's texts are
//      unknown.
// On -1 and -3 `out` is left as it was.
//
// The comment is the first COMM frame whose description is empty; without one, the first whose
// description does not begin with "iTun" (the numbers iTunes keeps there, "iTunNORM",
// "iTunSMPB", are no text for a person); else "".
int IDeal3_read_ID3v2_text(const char *path, IDEAL3_ID3V2_TEXT *out);
