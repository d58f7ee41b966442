// Keeping a file's ID3v2 tag in step with its ID3v1 tag when the tag is written, and telling
// where the two disagree.
//
// A write sets in the ID3v2 tag the fields the edit changed (the stored track against the
// ID3v1 tag the file holds now), and nothing else: the tag's version, its other frames and
// their bytes stay. The new tag goes into the file in one of two ways, the audio never
// touched:
//   - in place, when it fits in the old tag and its padding: one write of the bytes that
//     differ, then the ID3v1 tag, then the file synced (or the file system, for a batch);
//   - else as a new file in the same folder ("NAME.tunevox-new": new tag, audio, ID3v1 tag),
//     synced, renamed over the original (its mode, owner and times kept as far as allowed),
//     the folder synced. A file with other hard links, or a symbolic link, is not replaced.
// The history records both tags of the file as one change (ChangeKind::kTags) before the file
// changes; the repair of a batch cut short (RepairUnfinished, file_batch.h) makes each of its
// files wholly old or wholly new again.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "history.h"
#include "id3db.h"
#include "id3v2.h"
#include "ideal3.h"
#include "status.h"

// What a write does with the ID3v2 tag (the setting "ID3v2" in ~/.tunevox). The window's
// Preferences list the modes in this order.
enum class Id3v2Mode {
  kPresent,  // a tag the file has gets the changed fields (the default)
  kAlways,   // as kPresent, and a file without one gets a new ID3v2.3 tag with every field
  kNever,    // only the ID3v1 tag is written
};

// "present", "always", "never".
const char *Id3v2ModeName(Id3v2Mode mode);
// False for any other text.
bool ParseId3v2Mode(const std::string &text, Id3v2Mode *mode);
// The setting "ID3v2" of the settings file; kPresent when missing or not one of the names.
Id3v2Mode Id3v2ModeSetting();

// The text of an ID3v1 field's bytes (up to `size` bytes or a zero byte) in UTF-8, read in the
// tags' character set `charset` (ID3DB_CHARSET_*). Every ID3v1 text that goes into an ID3v2 tag
// goes through here.
std::string Id3v1TextToUtf8(const char *bytes, size_t size, int charset = 0);

// The IDEAL3_ID3V2_* bits of the fields in which the ID3v1 tag `after` differs from `before`
// (null: the file has none, every field empty).
unsigned Id3v1ChangedFields(const IDEAL3_ID3V1 &after, const IDEAL3_ID3V1 *before);

// The IDEAL3_ID3V2_* bits of the fields in which the ID3v2 texts `v2` say something else than
// the track's ID3v1 fields: a text other than the field once put in ID3v1's form (the tags'
// character set `charset`, 30 bytes), a track or year number other than the field's (an empty
// frame counts as 0).
unsigned Id3v2DifferingFields(const ID3DB_ITEM &track, const IDEAL3_ID3V2_TEXT &v2, int charset = 0);

// Reads the ID3v2 tag of the track's file and compares it (Id3v2DifferingFields). 0: the file
// has a tag, `*bits` says where it differs; 1: the file has none (`*bits` 0); -1: it cannot be
// read.
int Id3v2DiffersFromFile(const ID3DB_ITEM &track, unsigned *bits, int charset = 0);

// The whole text of a track's text field, and whether its ID3v1 field holds less of it.
struct WholeText {
  std::string text;            // UTF-8
  bool v1_holds_less = false;  // the ID3v1 field is a cut or close form of `text`
};
struct WholeTexts {
  WholeText title, artist, album, comment;
};
// The whole texts of the track's fields: where the file's ID3v2 tag `v2` (null: none) holds a
// text whose ID3v1 form is the field (the form a write would give it: the rules of the fill,
// the tags' character set `charset`, 30 bytes or 28 for the comment) and that says more (longer,
// or with characters the set lacks), that text, marked; else the field itself, read in the
// set. A pending whole text (`pending`, may be null: whole_texts.h) comes before both: it is
// what the next write puts into the ID3v2 tag. What `show` prints and the window marks.
WholeTexts WholeTextsOf(const ID3DB_ITEM &track, const IDEAL3_ID3V2_TEXT *v2, int charset = 0,
                        const std::map<unsigned, std::string> *pending = nullptr);

// The names of the fields of `bits`, e.g. "title, album".
std::string Id3v2FieldNames(unsigned bits);

// What the write of one file does to its ID3v2 tag, worked out before anything changes.
struct Id3v2Plan {
  bool change = false;  // the tag changes (else only the ID3v1 tag is written)
  Status note;          // not ok: the ID3v2 tag is left as it is (2.2, unreadable...), and why
  std::vector<unsigned char> old_region, new_region;  // the file's first bytes before and after
};

// Plans the ID3v2 part of the write that gives the file at `path` the ID3v1 tag `after` in
// place of `before` (null: none): the fields that differ between the two are set. kFileFailed
// when the file cannot be read, or the new tag needs a new file and the file has other hard
// links or is a symbolic link (nothing may then be written).
// The ID3v1 texts are read in the tags' character set `charset`. A field of `whole` (may be
// null: IDEAL3_ID3V2_* bit to UTF-8 text, the pending whole texts of whole_texts.h) gets that
// text instead, and is set even where the ID3v1 field stays, unless the tag holds it already.
Status PlanId3v2(const std::string &path, const IDEAL3_ID3V1 &after, const IDEAL3_ID3V1 *before, Id3v2Mode mode,
                 Id3v2Plan *plan, int charset = 0, const std::map<unsigned, std::string> *whole = nullptr);

// Fills the region part of a kTags change from the regions before and after.
void DescribeRegions(const std::vector<unsigned char> &before, const std::vector<unsigned char> &after,
                     FileChange *change);

// Puts a kTags change into the file at `c.path`: `region` (c.v2_new_size bytes) at its start,
// then the ID3v1 tag c.new_tag (none without c.has_tag). In place when the region keeps its
// size: synced unless `no_sync` (the caller then syncs the file system); a failure puts the
// bytes of `old` (the region before) back. Else through a new file renamed over it; its folder
// is synced, or, with `folders` given, added there for the caller to sync. With `no_sync` and
// `to_rename` given, the new file is left unsynced beside the file, whose path is added to
// `to_rename`: the caller syncs the file system, then calls RenameNewFile.
Status PutTags(const FileChange &c, const std::vector<unsigned char> &region, const std::vector<unsigned char> &old,
               bool no_sync, std::set<std::string> *folders, std::vector<std::string> *to_rename = nullptr);

// Puts the new file PutTags left beside `path` in its place, once `synced` (else removes it);
// adds its folder to `folders`.
Status RenameNewFile(const std::string &path, bool synced, std::set<std::string> *folders);

// Reads the first `size` bytes of the file; false when it has fewer or cannot be read.
bool ReadRegion(const std::string &path, uint64_t size, std::vector<unsigned char> *region);

// The region of a kTags change before it, made from `after` (the region after it).
std::vector<unsigned char> RegionBefore(const FileChange &c, const std::vector<unsigned char> &after);

// Where the file of a kTags change is, by its bytes.
enum class TagsState { kOld, kNew, kOther };
TagsState TagsStateOf(const FileChange &c);

// What the repair of a change cut short found, or made, of its file.
enum class FileState {
  kOld,      // wholly as before the change
  kNew,      // wholly as the change meant
  kPutBack,  // torn (any subset of the written pages on the disk) and now wholly old again
  kOther,    // neither: changed otherwise since; left as it is
};

// Makes the file of a kTag or kTags change that a crash may have cut short wholly old or new:
// a new file left beside it under its recorded name is removed; a file written in place that is
// not wholly new gets its old bytes back, from the journal alone, whatever subset of the pages
// reached the disk (a length that reached it without its data too), then synced.
FileState MakeWhole(const FileChange &c);

// What the file of a kTag or kTags change holds, read only: kOld, kNew, or kOther (torn, or
// changed otherwise since).
FileState StateOfChange(const FileChange &c);

// Puts a kTag change (the ID3v1 block only: in place, appended, or taken off) into its file
// through one descriptor, after checking through it that the file is still the one planned (its
// identity when known, its length, its old block): kChanged when another program changed it
// since, and nothing is written. Synced unless `no_sync` (the caller then syncs the file
// system). A failure puts the old bytes back.
Status PutTag(const FileChange &c, bool no_sync);
