// Changing the tags of many tracks at once, as the window's Tags menu and `tunevox-cli
// tag-from-name`, `replace` and `case` do: tags read from file names, find and replace, letter
// case. Each first builds a preview (per track, per field, old and new value, with what could
// not be done as asked); only applying it stores anything, as edits through EditTrack (pending
// until written, the files untouched).
//
// The previews are pure: they work on tracks already loaded (LoadTracks), so that the window
// can build one again at each key typed. Each takes the tags' character set (the database's,
// id3db_tag_charset): texts are read and written in it, a character at a time, and text given
// in UTF-8 is converted into it; the preview keeps it for showing its values.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "id3db.h"
#include "id3db_charset.h"
#include "id3db_fill.h"
#include "name_pattern.h"
#include "retag_rules.h"
#include "status.h"
#include "tracks.h"

// What a field's new value could not keep (bits).
enum {
  RETAG_CUT = 0x1,      // the text was longer than the field (30 bytes, 28 for the comment): cut
  RETAG_CHARSET = 0x2,  // characters the tag's character set lacks were replaced
  RETAG_RANGE = 0x4,    // a track number above 255 or a year above 9999: the field keeps its value
};

// The text fields the find and replace and the case change work on by default.
enum { RETAG_TEXT_FIELDS = ID3DB_FILL_TITLE | ID3DB_FILL_ARTIST | ID3DB_FILL_ALBUM | ID3DB_FILL_COMMENT };

// One field of a track in a preview: given a new value, or marked (RETAG_RANGE: not changed).
// Texts are ID3v1 bytes; the year and track are decimal numbers.
struct RetagChange {
  int field = 0;  // one ID3DB_FILL_* bit
  std::string before, after;
  int marks = 0;  // RETAG_* bits
  bool changes() const { return !(marks & RETAG_RANGE) && before != after; }
};

struct RetagTrack {
  std::string path;
  bool matched = true;               // tags from names: false when the pattern does not match
  std::vector<RetagChange> changes;  // in field order (ID3DB_FILL_* bit order)
  TrackEdit edit;                    // what applying stores

  bool changed() const {
    for (const RetagChange &c : changes)
      if (c.changes()) return true;
    return false;
  }
};

struct RetagPreview {
  std::vector<RetagTrack> tracks;  // one per track looked at, in order
  long changed = 0;    // tracks given a new value
  long fields = 0;     // fields given a new value
  long marked = 0;     // fields marked (RETAG_* bits)
  long unmatched = 0;  // tags from names: paths the pattern does not match
  int charset = ID3DB_CHARSET_ISO_8859_1;  // the set of the tag bytes in `before` and `after`
};

// The stored tracks of `paths`, each path once, in order. A path not in the database (or too
// long) is left out and named in `missing` with why.
struct RetagError {
  std::string path;
  Status status;
};
void LoadTracks(ID3DB *db, const std::vector<std::string> &paths, std::vector<ID3DB_ITEM> *tracks,
                std::vector<RetagError> *missing);

// Tags from file names: every field the pattern reads out of a track's path becomes its new
// value (names are UTF-8; a byte that is not, or a character outside the tag's set, becomes
// '?' or a close form and is marked). Tracks whose paths do not match are listed, unmatched.
RetagPreview PreviewTagsFromNames(const std::vector<ID3DB_ITEM> &tracks, const NamePattern &pattern,
                                  int charset = ID3DB_CHARSET_ISO_8859_1);

struct ReplaceOptions {
  int fields = RETAG_TEXT_FIELDS;  // ID3DB_FILL_* bits among the text fields
  std::string from, to;            // UTF-8, as typed
  bool regex = false;              // a POSIX extended regular expression, \1..\9 in `to`
  bool ignoreCase = false;
};
// Find and replace in the chosen fields. In ISO-8859-1 the pattern and the replacement are
// converted into it and work on the tag bytes; in any other set the tag texts are read into
// UTF-8, replaced there and converted back (a match is whole characters; see TextReplacer).
// kBadPattern when the expression cannot be used.
Status PreviewReplace(const std::vector<ID3DB_ITEM> &tracks, const ReplaceOptions &options, RetagPreview *preview,
                      int charset = ID3DB_CHARSET_ISO_8859_1);

// The letter case (or the spaces) of the chosen text fields.
RetagPreview PreviewCase(const std::vector<ID3DB_ITEM> &tracks, CaseMode mode, int fields,
                         int charset = ID3DB_CHARSET_ISO_8859_1);

// Stores every track of the preview that changes as one edit through EditTrack, in order.
// `before` (may be null) receives each stored track as it was, for the window's undo.
struct RetagApplied {
  long stored = 0;
  std::vector<RetagError> errors;
};
RetagApplied ApplyRetag(ID3DB *db, const RetagPreview &preview, std::vector<ID3DB_ITEM> *before);

// "3 tracks changed (5 fields), 1 field marked, 2 paths not matched" (the last two only when
// there are any).
std::string RetagSummaryText(const RetagPreview &preview);

// What a mark says, as both front ends show it: "cut to 30 bytes", "characters replaced",
// "out of range", joined with ", ".
std::string RetagMarksText(int field, int marks);

// A text typed or read out of a name (UTF-8) as ID3v1 bytes of `charset` for `field`:
// characters the set lacks replaced (id3db_tag_from_utf8), cut to the field's width between
// two characters. Returns RETAG_CUT and RETAG_CHARSET bits. Every text that becomes a tag in
// these changes passes here.
int TagTextOf(const std::string &utf8, int field, std::string *tag, int charset = ID3DB_CHARSET_ISO_8859_1);
