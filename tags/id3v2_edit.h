// IDeal3: a new ID3v2 tag made from an old one with some of its text frames set, in memory.
//
// No file is read or written here: the caller reads the tag's bytes from the start of a file,
// gets the new tag's bytes and puts them into the file its own way. The frames this sets are
// rendered by TagLib; every other frame is kept byte for byte and in its place, so pictures,
// lyrics, ReplayGain and private frames come through unchanged.
//
// ID3v2 tag at the start of a file (the parts read here):
//
//   offset  bytes  content
//        0      3  "ID3"
//        3      1  major version (2, 3 or 4), then 1 byte revision
//        5      1  flags: bit 7 unsynchronisation, bit 6 extended header, bit 4 footer (2.4)
//        6      4  size S, synchsafe (7 bits a byte): the bytes after the header, without footer
//       10      S  frames, then zero bytes of padding
//     10+S     10  footer "3DI"... (2.4 with bit 4 only)
//
// A frame (2.3 and 2.4): 4 bytes id (A-Z, 0-9), 4 bytes size F (plain in 2.3, synchsafe in
// 2.4, though some 2.4 tags have plain sizes: see IDeal3_ID3v2_texts), 2 bytes flags, then F
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "id3v2.h"

// The size of the header of an ID3v2 tag.
enum { IDEAL3_ID3V2_HEADER = 10 };

// Reads a tag header. 0: a tag; `*total` its whole length (header, frames, padding, footer) and
// `*version` its major version (2, 3 or 4). 1: no tag (not "ID3", size bytes not synchsafe,
// size 0, or a version other than 2, 3 or 4).
int IDeal3_ID3v2_header(const unsigned char header[IDEAL3_ID3V2_HEADER], uint64_t *total, int *version);

// What to set: each field whose IDEAL3_ID3V2_* bit is in `fields` (texts UTF-8). An empty text
// and a number 0 remove the field's frame.
struct IDEAL3_ID3V2_SET {
  unsigned fields = 0;
  std::string title, artist, album, comment;
  int year = 0, track = 0;
};

// The tag made by IDeal3_update_ID3v2.
struct IDEAL3_ID3V2_UPDATE {
  int version = 0;                 // the tag's major version (3 for a new tag)
  bool in_place = false;           // `tag` has the old tag's length exactly
  std::vector<unsigned char> tag;  // the whole new tag
};

// Extra zero bytes a tag gets when it grows past its old length, so that the next growth
// fits in place.
enum { IDEAL3_ID3V2_GROWTH_PADDING = 1024 };

// Makes the new tag from the old one's `size` bytes at `old` (a null `old` or `size` 0: a new
// ID3v2.3 tag). The frames keep their order; a frame set anew takes the place of the first of
// its kind (a second one of the kind is dropped), a frame the tag lacked goes after the others.
//   TIT2 title, TPE1 artist, TALB album, COMM comment (the first with an empty description:
//   its language kept; a new one "eng"), TRCK track (a "/total" part kept), and the year in
//   every year frame the tag holds, TYER and TDRC alike (so that a 2.4 tag with an old TYER
//   keeps no stale year), or in a tag with neither TYER in 2.3 and TDRC in 2.4.
// A replaced frame keeps its text encoding when the text fits it; else UTF-16 (2.3) or UTF-8
// (2.4). The new tag is padded with zeros to the old length when it fits there (`in_place`),
// else it gets IDEAL3_ID3V2_GROWTH_PADDING bytes of padding (none with a footer, which the
// format allows no padding beside; with a footer it is in place only when of the same length).
// A footer is written only where the old tag had one; a tag with a footer left with no frames
// loses the footer and keeps its old length as padding, in place (a header and a footer alone,
// of size 0, would be no tag).
//   0: `out` holds the tag.
//   1: the tag cannot be changed here, `why` says why: version 2.2, unsynchronisation, an
//      extended header, frames that cannot be taken apart, or a footer the header announces
//      that is not there ("3DI" and the header's version, flags and size: the bytes counted
//      for it are most likely audio, which the new tag would overwrite).
//  -3: TagLib failed (memory).
int IDeal3_update_ID3v2(const unsigned char *old, size_t size, const IDEAL3_ID3V2_SET &set,
                        IDEAL3_ID3V2_UPDATE *out, std::string *why);

// The texts of the tag in the `size` bytes at `tag` (the title, artist, album, year, track and
// comment frames, chosen and cut as IDeal3_read_ID3v2_text says, which reads a file's 2.3 and
// 2.4 tags through here): 0 with the texts, 1 when the bytes are no tag whose frames can be
// taken apart (2.2, unsynchronised, an extended header), -3 TagLib failed.
//
// The frames are taken apart as a write takes them (IDeal3_update_ID3v2): a frame of size 0 is
// passed over, and a 2.4 tag whose frame sizes read better as plain numbers than as synchsafe
// ones (more frames with a valid id, or as many and the synchsafe reading runs past the end)
// is read, and written, with plain sizes, as iTunes wrote them.
int IDeal3_ID3v2_texts(const unsigned char *tag, size_t size, IDEAL3_ID3V2_TEXT *out);
