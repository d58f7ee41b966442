// The whole texts of pending edits that ID3v1 holds less of, kept for the ID3v2 tag.
//
// A typed text that ID3v1 cannot hold (over 30 bytes, or characters outside the tags' set) is
// stored in the track in ID3v1's close form; the text itself waits beside the store, in a file
// of its own (id3db.whole beside id3db.lgo), until the track is written: the write puts it whole
// into the ID3v2 tag, then drops it. The store's records keep the form an older version of the
// program reads. The file is written whole (a new file, synced, renamed over the old one, its
// folder synced): a crash leaves the old texts or the new ones, never a mix.
//
// A whole text belongs to one field of one track and to the form it was typed for: it applies
// while the track is pending and its field holds that form. So an undo that puts a field's
// earlier form back brings back the whole text typed with it, and an edit by other means (an
// older version of the program, a fill) leaves no stale text behind.
//
// File format (numbers big-endian): "tuneVox whole 1\n", the number of entries (4), each entry:
// path length (4), path, field (1: an IDEAL3_ID3V2_* bit), form length (1), form, text length
// (4), text; then FNV-1a 64 of every byte before it. A file that does not read so counts as
// empty.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"

// The whole texts of a track, by field (IDEAL3_ID3V2_TITLE, _ARTIST, _ALBUM, _COMMENT), UTF-8.
using WholeFields = std::map<unsigned, std::string>;

// The file of `db`'s whole texts: the store's path without ".lgo", then ".whole".
std::string WholeTextsPath(ID3DB *db);

// The whole texts that apply to the stored track `track` (see above); empty when none.
WholeFields PendingWholeTexts(ID3DB *db, const ID3DB_ITEM &track);

// Every whole text kept beside the store of `db`, read once for many tracks (a write of a
// whole collection), and those of it that apply to `track`.
struct KeptWholeText {
  std::string path;
  unsigned field = 0;
  std::string form, text;
};
std::vector<KeptWholeText> KeptWholeTexts(ID3DB *db);
WholeFields PendingWholeTexts(const std::vector<KeptWholeText> &kept, const ID3DB_ITEM &track);

// Keeps the whole texts `whole` of the fields of `path` for the forms the fields hold in
// `track` (replacing what was kept for those forms), and drops, for every other field in
// `typed` (bits), what was kept for the form it holds now: a text typed as ID3v1 holds it has
// no whole text beside it. kStoreFailed when the file cannot be written (the texts kept stay as
// they were).
Status KeepWholeTexts(ID3DB *db, const ID3DB_ITEM &track, const WholeFields &whole, unsigned typed);

// Drops every whole text of the tracks of `paths` (once written into their files).
Status DropWholeTexts(ID3DB *db, const std::vector<std::string> &paths);
