// Filling a track's ID3v1 fields from the texts of its file's ID3v2 tag.
//
// Pure functions: no file is read or written here. The caller reads the texts
// (IDeal3_read_ID3v2_text), lets id3db_fill_from_id3v2 work out the new record and its report,
// and stores the record as a pending edit; the file changes only when the tag is written.
//
// Text: ID3v2 texts are Unicode (UTF-8 here); an ID3v1 field holds bytes of the tags'
// character set (ISO-8859-1 unless the user chose another, see id3db_charset.h). A text is
// converted by id3db_fill_text: a character the set holds is kept, any other becomes a close
// form ("ł" "l", "…" "...") or "?"; blanks at both ends are removed; then the text is cut to
// the field's width in bytes, never inside a character: 30, and 28 for the comment, since the
// tag is always written as ID3v1.1 with the track byte beside the comment.
#pragma once

#include <cstddef>

#include "id3db.h"
#include "id3db_charset.h"
#include "id3v2.h"

// The fields a fill can change, as bits; the same bits as the reader's IDEAL3_ID3V2_*.
enum {
  ID3DB_FILL_TITLE = IDEAL3_ID3V2_TITLE,
  ID3DB_FILL_ARTIST = IDEAL3_ID3V2_ARTIST,
  ID3DB_FILL_ALBUM = IDEAL3_ID3V2_ALBUM,
  ID3DB_FILL_YEAR = IDEAL3_ID3V2_YEAR,
  ID3DB_FILL_TRACK = IDEAL3_ID3V2_TRACK,
  ID3DB_FILL_COMMENT = IDEAL3_ID3V2_COMMENT,
  ID3DB_FILL_ALL = 0x3F,
};

// Modes of id3db_fill_from_id3v2.
enum {
  ID3DB_FILL_EMPTY = 0,    // fill only the fields that are empty (the default)
  ID3DB_FILL_REPLACE = 1,  // replace every field the ID3v2 tag has a value for
};

// What a fill did, as ID3DB_FILL_* bits.
struct ID3DB_FILL_REPORT {
  int changed;   // fields given a new value
  int cut;       // among `changed`: texts cut to fit the field
  int replaced;  // among `changed`: texts in which characters the set lacks were replaced
  int unusable;  // track or year texts that are no usable number, in fields that would have
                 // been filled (left as they were)
  int kept;      // fields left as they were because they are not empty (ID3DB_FILL_EMPTY),
                 // though the ID3v2 tag has another value for them
};

// id3db_fill_text into ISO-8859-1: converts the UTF-8 text `utf8` (null counts as "") into at
// most `width` ISO-8859-1 bytes at `out`, zero-terminated (`out` holds width + 1 bytes).
// Returns ID3DB_TEXT_* bits (id3db_charset.h).
int id3db_latin1_text(const char *utf8, char *out, size_t width);

// The track number of an ID3v2 track text: "3", "03", " 3 " and "3/12" give 3 (what follows a
// "/" is the number of tracks and is not looked at). 0 for an empty (or blank) text; -1 when
// the text before any "/" is no number from 1 to 255.
int id3db_track_number(const char *text);

// The year of an ID3v2 date text (a year, or a timestamp as ID3v2.4 writes it): "2004",
// "2004-05-01" and "2004-05-01T10:20" give 2004. 0 for an empty (or blank) text; -1 unless the
// text begins with four digits from 0001 to 9999 followed by its end, "-" or "T" ("04",
// "c. 1990", "1990s" and "05/01/2004" are no year).
int id3db_year_number(const char *text);

// Works out the record after a fill: `item` with its title, artist, album, year, track and
// comment taken from `texts` as `mode` says, into `out` (which may be `item`), and what changed
// into `report` (when given).
//
// A field is taken when the ID3v2 tag has a usable value for it and, with ID3DB_FILL_EMPTY,
// when the field is empty: a text of nothing or only blanks, a track of 0, -1 or 255 (no track
// number), a year outside 1 to 9999 (written as no year). A field whose new value equals its
// value is left alone and not counted. An empty ID3v2 text never empties a field, in either
// mode. A text the reader had to cut counts as cut; a track or year text it had to cut is
// unusable. When any field changed, `out->synchronized` is 0 (the record no longer agrees with
// the file); nothing else in the record changes.
//
// The texts are converted into `charset` (an ID3DB_CHARSET_ value; ISO-8859-1 by default).
//
// Returns -1 when done (also when nothing changed), 0 when `item`, `texts` or `out` is null or
// `mode` is unknown (then `out` and `report` are left as they were).
int id3db_fill_from_id3v2(const ID3DB_ITEM *item, const IDEAL3_ID3V2_TEXT *texts, int mode,
                          ID3DB_ITEM *out, ID3DB_FILL_REPORT *report,
                          int charset = ID3DB_CHARSET_ISO_8859_1);

// The number of ID3DB_FILL_* bits set in `fields`.
int id3db_fill_count(int fields);

// "title", "artist", "album", "year", "track" or "comment" for one ID3DB_FILL_* bit; "" for
// anything else.
const char *id3db_fill_field_name(int field);
