// id3db: the track database. Read this header first: it is the contract every layer above
// (the core operations, the window, the command-line tool) is written against.
//
// One MP3 file is one track (ID3DB_ITEM). The database is one store file (lego.h) whose records
// are tracks in the stored form below, with an optional index by file path (ID3DB_INDEX_FILE).
// A track is named by its full path; paths that differ only in letter case are different
// tracks (the index keeps them next to each other, see id3db_compare_string). Texts are bytes:
// tag texts as the ID3v1 tag holds them, in the tags' character set (ISO-8859-1 unless the user
// chose another: id3db_set_tag_charset, id3db_charset.h), paths are the file system's bytes
// (not always valid UTF-8).
//
// Results: functions returning int give -1 (all bits set) for success and 0 for failure, unless
// said otherwise; callers test the low byte. Nothing here prints or logs: a caller shows what it
// chooses from the results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "id3db_charset.h"
#include "ideal3.h"
#include "lego.h"

// The store signature of a track database: bytes 4 to 31 of the store header.
#define ID3DB_SIGNATURE "tuneVox ID3v1 track store v1"
static_assert(sizeof(ID3DB_SIGNATURE) - 1 == 28, "the track store signature is 28 characters");
#define ID3DB_FILE_NAME "id3db.lgo"
enum { ID3DB_BLOCK_SIZE = 256, ID3DB_FILE_SIZE = 261, ID3DB_TEXT_SIZE = 31 };

// One track. A plain value: copied whole, no pointers. Every text field is zero-terminated.
//
// Stored form (id3db_pack / id3db_unpack): the parts follow one another with no gaps; strings
// are their bytes and one zero byte, numbers are big-endian (most significant byte first).
//
//   #   bytes       content
//   1   strlen + 1  file and its zero
//   2   1           synchronized: 255 when nonzero, else 0
//   3   1           vbr: 255 when nonzero, else 0
//   4   4           length
//   5   4           bitrate
//   6   4           size          (size before header: the reverse of the record's order)
//   7   4           header
//   8   2           year (its 16 bits)
//   9   1           track: its low 8 bits; read back widened without sign (0 to 255)
//   10  strlen + 1  title and its zero
//   11  strlen + 1  artist and its zero
//   12  strlen + 1  album and its zero
//   13  strlen + 1  comment and its zero
//
// 26 bytes plus the lengths of the five texts: at most 406, so a track takes one or two blocks
// of 256 bytes. `bid` is not stored: the store knows it by where the record lies. A stored form
// whose texts do not fit their fields, that is cut short or that has bytes after the comment
// does not unpack (null): the store then passes the record over.
struct ID3DB_ITEM {
  char title[ID3DB_TEXT_SIZE];    // tag title, at most 30 bytes
  char artist[ID3DB_TEXT_SIZE];   // tag artist, at most 30 bytes
  char album[ID3DB_TEXT_SIZE];    // tag album, at most 30 bytes
  char comment[ID3DB_TEXT_SIZE];  // tag comment, at most 30 (28 once written with a track number)
  int16_t year;                   // tag year as a number; 0 when the tag has none
  int16_t track;                  // ID3v1.1 track; -1 tag without one (stored: 255); 0 no tag
  char file[ID3DB_FILE_SIZE];     // full path, at most 260 bytes; the index key
  unsigned char synchronized;     // 255: the file's tag agrees with this record; 0: edited, pending
  int32_t bid;                    // the store's record number; 0 when none is at hand
  unsigned char vbr;              // 255: the stream has a "Xing" header (variable bit rate)
  uint32_t length;                // playing time in whole seconds
  int32_t bitrate;                // kbit/s; the average for a variable bit rate
  uint32_t header;                // first valid MPEG frame header, first byte most significant
  uint32_t size;                  // file size in bytes
};

// An open database. `index` is null when it was opened without ID3DB_INDEX_FILE or the index
// could not be built; every lookup by path (id3db_find, id3db_synchronize) then fails.
// Why the last id3db_synchronize of a database failed (id3db_last_failure): the step, the tag
// layer's result for a read or a write of the file (an IDeal3_ code; 0 for other steps), and
// the errno behind it (0 when none was set).
enum {
  ID3DB_STEP_NONE = 0,  // the last call succeeded
  ID3DB_STEP_PATH,      // the item's path is no key (unterminated), or no index to look it up
  ID3DB_STEP_REMOVE,    // the stored track could not be removed
  ID3DB_STEP_READ,      // the file's tag or stream could not be read
  ID3DB_STEP_LOAD,      // no stored track with this path, or its record does not read
  ID3DB_STEP_WRITE,     // the tag could not be written into the file
  ID3DB_STEP_STORE,     // the store could not write the track (the stored one, if any, stays)
  ID3DB_STEP_SYNC,      // the track is in the database and reads back as stored, but the sync
                        // that was to put it on the disk failed: a power cut may lose it
};
struct ID3DB_FAILURE {
  int step;   // ID3DB_STEP_
  int code;   // IDeal3_read_file / IDeal3_write_ID3v1 result for the read and write steps
  int error;  // errno
};

struct ID3DB {
  LEGO *lego;
  LEGO_INDEX *index;  // the file-path index, or null
  int scan_readers;   // see id3db_set_scan_readers; 0 when opened
  ID3DB_FAILURE failure;  // of the last id3db_synchronize (see id3db_last_failure)
  int scan_full;          // see id3db_set_full_scan; 0 when opened
  // What the last id3db_search, id3db_pending or id3db_folder_tracks met damaged (see
  // id3db_met_damage_text): tracks that did not read, blocks no track accounts for.
  uint32_t met_unreadable;
  uint32_t met_stray;
  int tag_charset;  // see id3db_set_tag_charset; ID3DB_CHARSET_ISO_8859_1 (0) when opened
};

// What a pattern search hands its predicate (id3db_match_item).
struct ID3DB_MATCH {
  const char *pattern;
  int flags;
  // The pattern compiled once by the search (a regex_t; with ID3DB_UTF8_PATTERN the database's
  // own form of it, which carries the tags' character set), or null: id3db_match_item then
  // compiles `pattern` itself for each record (a UTF-8 pattern for tags in ISO-8859-1).
  const void *compiled;
};

// id3db_open flags. A database opened without ID3DB_READ_ONLY is a writer: it holds the store
// file locked until id3db_close, and a second writer is refused. A reader takes no lock,
// never waits, never creates or changes the file, and its store and remove steps fail.
enum { ID3DB_INDEX_FILE = 0x1, ID3DB_READ_ONLY = 0x2 };

// Search flags: one direction (id3db_match only; the lowest set bit wins) and any set of fields.
enum {
  ID3DB_FIRST = 0x1,
  ID3DB_NEXT = 0x2,
  ID3DB_LAST = 0x4,
  ID3DB_PREVIOUS = 0x8,
  ID3DB_TITLE = 0x10,
  ID3DB_ARTIST = 0x20,
  ID3DB_ALBUM = 0x40,
  ID3DB_COMMENT = 0x80,
  ID3DB_FILE = 0x100,
  // The pattern is text in UTF-8, matched by the rule below, instead of bytes.
  ID3DB_UTF8_PATTERN = 0x200,
};
// The fields the window and the tool search by default: title, artist, album and path.
enum { ID3DB_SEARCH_FIELDS = ID3DB_TITLE | ID3DB_ARTIST | ID3DB_ALBUM | ID3DB_FILE };

// How a UTF-8 pattern (ID3DB_UTF8_PATTERN) finds a name however the tags and the file system
// spell it; the window and the tool search this way.
//
//   - The pattern is a POSIX basic regular expression written in UTF-8; a byte of it that is
//     not part of valid UTF-8 stands for the ISO-8859-1 character of that value in paths, and
//     for itself in tags.
//   - Tag texts are matched in the tags' character set (id3db_set_tag_charset). In ISO-8859-1
//     and the other single-byte sets, by the pattern written in that set: "." and a bracket
//     expression stand for one character, and a character the set lacks matches nothing, since
//     no tag can hold it: an alternative holding it finds no tag, the others find theirs
//     ("Queen\|Кино" in ISO-8859-1 finds Queen), and a bracket expression keeps the rest. In the multibyte sets (Shift-JIS, GBK, Big5), a tag is
//     read into UTF-8 and matched by the pattern in UTF-8, byte for byte (as a path beyond
//     ISO-8859-1 is): there "." and a bracket expression stand for one byte of a character
//     beyond ASCII, so that "東.*" finds "東京" but "東." does not.
//   - A path is read as ISO-8859-1 when it can be: a path in valid UTF-8 whose characters are all
//     within U+00FF is taken as those characters, and a path that is not valid UTF-8 as its
//     bytes, each an ISO-8859-1 character (names written on older systems). It is then matched
//     by the pattern written in ISO-8859-1, so that "." and bracket expressions stand for one
//     character (a character beyond U+00FF matching nothing there, as in tags). A path in UTF-8 holding a character beyond U+00FF is matched by the pattern
//     written in UTF-8, byte for byte. The tags' character set plays no part in paths.
//   - Letter case is ignored for the ASCII letters, and for the letters of the tags' set in
//     tags (À to Þ and à to þ in ISO-8859-1, А to Я in Windows-1251 and KOI8-R, the Greek, Latin
//     Extended-A and Cyrillic letters of the other sets, the full-width Latin letters of the
//     multibyte sets; id3db_lower) and of ISO-8859-1 in paths: "élodie" finds "Élodie",
//     "beyonce" does not find "Beyoncé" (é is not e).
//   - Matching runs in the C locale, whatever locale the process runs in.

// id3db_synchronize mode bits, taken in the order remove, read, load, write, store.
enum {
  ID3DB_LOAD = 0x01,    // the stored track with the item's `file` replaces the item
  ID3DB_READ = 0x02,    // the file's tag and stream facts into the item (synchronized 255)
  ID3DB_STORE = 0x04,   // the item into the store, replacing the track with its path
  ID3DB_WRITE = 0x08,   // the item's tag into the file as ID3v1.1 (synchronized 255)
  ID3DB_REMOVE = 0x10,  // the stored track with the item's `file` dropped (absent: no failure)
};

// ---- Opening and closing ----

// Opens the store file at `path` and, with ID3DB_INDEX_FILE, builds the file-path index by
// reading every track once. A writer (no ID3DB_READ_ONLY) creates a missing or empty file with
// the track signature, takes the store's lock (a second writer is refused), and its index
// reclaims what a crash or damage left in the file. Null when the file cannot be opened or
// created, is held by another writer, or is not a track store (the file is then left untouched).
ID3DB *id3db_open(const char *path, int flags);
// id3db_open that tells why it failed: *result a LEGO_OPEN_ value (LEGO_OPEN_IN_USE: another
// process writes the file), *error the errno behind it. Either may be null.
ID3DB *id3db_open_status(const char *path, int flags, int *result, int *error);
// The message for a failed opening of the database at `path`, naming it as given, e.g.
// "id3db.lgo is in use by another process". The window and the tool both say it. Written into
// `out` (NUL-terminated, cut to `size`).
void id3db_open_error_text(const char *path, int result, int error, char *out, size_t size);
// What the opening found damaged, as one line ("id3db.lgo: 2 unreadable tracks; run
// tunevox-cli check"), or "" when the store was sound. A writer's opening has already
// reclaimed the damage, and says so. For a reader, what the last whole walk over the file
// (the index build, a search, a listing) met: unreadable tracks and damaged blocks
// (lego_stray) such as a partial block at the end of a file cut short. Written into `out` (NUL-terminated, cut to `size`).
void id3db_damage_text(const ID3DB *db, char *out, size_t size);
// What the last id3db_search, id3db_pending or id3db_folder_tracks met damaged in the store
// file, as one line ("id3db.lgo: 2 unreadable tracks, 1 damaged block; run tunevox-cli check"),
// or "" when it met nothing: tracks that did not read were passed over, and bytes no track
// accounts for (lego_stray) were left. A reader's id3db_damage_text says the same after such a
// call. Written into `out` (NUL-terminated, cut to `size`).
void id3db_met_damage_text(const ID3DB *db, char *out, size_t size);
// Releases the store, its index and the handle; the file is not changed. -1 when everything
// written reached the disk; 0 when the last sync failed (errno says why): the tracks stored are
// in the file, but a power cut may lose them. Null is ignored (-1).
int id3db_close(ID3DB *db);

// How the tag texts of `db` read: the set (an ID3DB_CHARSET_ value) its searches match tags in;
// the callers convert tag texts with the same set (id3db_charset.h). -1 when set, 0 for a null
// database or a number that is no set (the set then stays).
int id3db_set_tag_charset(ID3DB *db, int charset);
// The set of `db`; ISO-8859-1 for null.
int id3db_tag_charset(const ID3DB *db);

// ---- Searching ----

// visit(user, track): one match of a search; the track is the search's (copy what you keep),
// with its `bid` set. Returns nonzero to go on, 0 to stop the search.
typedef int (*ID3DB_VISIT)(void *user, const ID3DB_ITEM *track);

// The search of the window and the tool: compiles `pattern` once (POSIX basic syntax, run in
// the C locale; with ID3DB_UTF8_PATTERN in `fields` a UTF-8 text matched by the rule above,
// without it bytes with ASCII letter case ignored), reads the store file once from its first
// block to its last, and hands every track whose selected fields (`fields`: ID3DB_TITLE to
// ID3DB_FILE; direction bits are ignored) match to `visit`, in record-number order, until
// `limit` tracks were handed over (a negative limit: no limit) or `visit` stops. Returns the
// number of tracks handed over, or -1 when the store file could not be read to its end (the
// tracks handed over until then were whole). A pattern that does not compile, an empty one, or
// no field bit finds nothing (0).
long id3db_search(ID3DB *db, const char *pattern, int fields, long limit, ID3DB_VISIT visit, void *user);

// Every track whose edits are not yet written into its file (synchronized 0), in record-number
// order, through one pass like id3db_search. Same results.
long id3db_pending(ID3DB *db, ID3DB_VISIT visit, void *user);

// One match at a time from a cursor: the item's `bid` is the cursor; on success the matched
// track is copied into `item` with its `bid` and `item` is returned; null when nothing further
// matches (the item is left as it was). Each call compiles the pattern and reads the store from
// the cursor, so a loop over it reads the file once per match: use id3db_search for a list.
ID3DB_ITEM *id3db_match(ID3DB *db, const char *pattern, int flags, ID3DB_ITEM *item);
// The predicate of pattern searches (store callback): 0 when the pattern matches one of the
// selected fields of the track, 1 otherwise (and for a null track).
int id3db_match_item(void *match, const void *item);
// The folder test over index keys (store callback): 0 when `key` lies under the folder (the
// folder path, byte for byte, then a separator), 1 otherwise.
int id3db_match_file(void *folder, const void *key);

// ---- Folders ----

// visit(user, path): one stored track's path. Returns nonzero to go on, 0 to stop.
typedef int (*ID3DB_VISIT_PATH)(void *user, const char *path);

// Hands the path of every stored track to `visit`, in the index's order (id3db_compare_string),
// from the file-path index alone: nothing is read from the store file. Returns the number of
// paths handed over, or -1 when the database has no index.
long id3db_paths(ID3DB *db, ID3DB_VISIT_PATH visit, void *user);

// The stored tracks in `folder` (a full path; trailing separators are ignored), handed to
// `visit` in the index's order: those directly in it, or with `below` nonzero also those in
// every folder under it. The folder test is byte for byte (id3db_match_file): "/m/Abba" holds
// "/m/Abba/x.mp3", not "/m/ABBA/x.mp3". The paths are found in the index; the tracks are read
// by lookups when they are few, else in one pass over the store file. Returns the number of
// tracks handed over, or -1 when the database has no index or the store could not be read (a
// track that does not read is passed over).
long id3db_folder_tracks(ID3DB *db, const char *folder, int below, ID3DB_VISIT visit, void *user);

// ---- One track ----

// Copies `path` into `item->file`: -1 when it fits (at most 260 bytes), 0 otherwise (null, or
// too long; `file` is then left as it was). The one way a path becomes a track's key.
int id3db_set_file(ID3DB_ITEM *item, const char *path);

// Looks the track up by its exact path through the index and copies the stored track
// into `out` with its `bid`: -1 found; 0 not in the database, no index, a path too long, or a
// stored record that cannot be read (`out` is then left as it was). Reads, never writes.
int id3db_find(ID3DB *db, const char *path, ID3DB_ITEM *out);

// -1 when the database holds a track of `path` (its index alone is asked: no record is read),
// else 0.
int id3db_holds_track(ID3DB *db, const char *path);

// Moves one track between its file, `item` and the store, step by step as the mode bits say,
// in the order remove, read, load (only without read), write, store. The first step that fails
// ends the call with 0; what earlier steps did stays done. -1 when every step asked succeeded.
// Remove, load and store need the index. Write keeps the file's genre byte (255 without a tag).
int id3db_synchronize(ID3DB *db, int mode, ID3DB_ITEM *item);
// The failure of the last id3db_synchronize on `db` (its step ID3DB_STEP_NONE when it
// succeeded) into *failure; 0 for a null argument.
int id3db_last_failure(const ID3DB *db, ID3DB_FAILURE *failure);
// A failure as a text for the user, without the path: "the tag could not be written into the
// file: the file is shorter than 128 bytes", "the track reached the database but could not be
// synced: Input/output error". Written into `out` (NUL-terminated, cut to `size`).
void id3db_failure_text(const ID3DB_FAILURE *failure, char *out, size_t size);

// The stream summary the grid and the tool show, as
// "[VBR ]<bitrate> Kbps - <mode> - Mpeg <version> layer <layer> - <size / 1024> Ko", with the
// mode, version and layer taken from the frame header's bits (version 2.5, 2.0 or 1.0; the
// decimal point whatever the locale). A track with no frame header (`header` 0: the file holds
// no MPEG frame) has no stream facts: the text is empty. Writes at most `size` bytes with the
// zero; returns the length of the whole text, as snprintf does.
int id3db_info_text(const ID3DB_ITEM *item, char *text, size_t size);
// The playing time the grid and the tool show, "<minutes>:<seconds, two digits>" (3600 seconds
// are "60:00"), or empty for a track with no frame header. Same results as id3db_info_text.
int id3db_length_text(const ID3DB_ITEM *item, char *text, size_t size);

// ---- Scanning ----

// Brings the database in step with a folder tree, as id3db_scan_run does without report or
// stop. Needs the index. Returns the number of files stored.
int id3db_scan(ID3DB *db, const char *folder);
// The walk alone, without the removal pass.
int id3db_recursive_scan(ID3DB *db, const char *folder);
// No effect; kept for the interface's sake.
void id3db_move(void);

// ---- Store callbacks ----

// The stored form of a track in a new malloc'd buffer (*bytes); its length, or 0 on failure.
int id3db_pack(const void *record, unsigned char **bytes);
// A new malloc'd track from its stored form (bid 0), or null when the bytes are not one.
void *id3db_unpack(const unsigned char *bytes, uint32_t length);
// The index key of a track: a malloc'd copy of its `file`, then after its NUL one byte, 1 when
// the track holds edits not yet written into its file (see id3db_key_pending), then the track's
// `size`, 4 bytes big-endian (see id3db_key_size).
void *id3db_get_key_file(const void *record);
// The index order: paths compared byte by byte as unsigned bytes after ASCII lower-casing,
// then, when that finds them equal, by their own bytes. Paths differing only in letter case are
// different files (different keys) that sort next to each other.
int id3db_compare_string(const void *a, const void *b);
// -1 when an index key (made by id3db_get_key_file) belongs to a track with edits not yet
// written into its file, 0 otherwise.
int id3db_key_pending(const void *key);
// The file size of the track an index key (made by id3db_get_key_file) belongs to.
uint32_t id3db_key_size(const void *key);

// ---- Additions for the command-line tool and the tests ----

// -1 when `pattern` is a pattern the searches can use (a non-empty POSIX basic regular
// expression that compiles), 0 otherwise.
int id3db_check_pattern(const char *pattern);
// -1 when `pattern` can be searched with these flags (only ID3DB_UTF8_PATTERN counts here), 0
// otherwise, with the reason in `out` (NUL-terminated, cut to `size`; may be null): "the
// pattern is empty", or the regular expression library's reason ("unmatched [, [^, [:, [., or
// [=").
int id3db_pattern_error(const char *pattern, int flags, char *out, size_t size);

// What a scan reports through its callback, with the path concerned.
enum ID3DB_SCAN_EVENT {
  ID3DB_SCAN_STORED = 0,         // a file was read and stored; count: files stored so far
  ID3DB_SCAN_UNREADABLE,         // an .mp3 file whose tag or stream could not be read
  ID3DB_SCAN_PATH_TOO_LONG,      // an .mp3 file whose full path does not fit `file`
  ID3DB_SCAN_STORE_FAILED,       // read, but the store could not write the track
  ID3DB_SCAN_NOT_REGULAR,        // an .mp3 name that is no regular file (fifo, device, broken link)
  ID3DB_SCAN_FOLDER_UNREADABLE,  // a folder that could not be listed
  ID3DB_SCAN_LOOP,               // a link back to a folder on the walk's current path: not entered
  ID3DB_SCAN_REMOVE_FAILED,      // a stored track under the folder that could not be removed
  ID3DB_SCAN_STORE_UNFINISHED,   // path: the store file; its last writes could not be put on the
                                 // disk, so tracks reported stored may be lost in a power cut
  ID3DB_SCAN_DROPPED,            // a stored track whose file is gone was dropped
  ID3DB_SCAN_PSEUDO,             // a folder of a system file system (proc, sysfs...): not walked
  ID3DB_SCAN_FAILED,             // path: the folder; the scan could not go on (memory or threads
                                 // ran out): what it stored stays, nothing was dropped
};
// report(user, event, path, count): count is the number of files stored so far.
typedef void (*ID3DB_SCAN_REPORT)(void *user, int event, const char *path, int count);
// A short English text for an ID3DB_SCAN_EVENT ("stored", "cannot read tag or stream", ...).
const char *id3db_scan_event_text(int event);

// -1 when the file at `path` holds an MPEG audio stream (a valid frame header can be found in
// it), 0 otherwise. The rename run uses it to accept an encoder's output before it replaces a file.
int id3db_holds_stream(const char *path);

// id3db_scan with a report of every file stored and every thing left out; report may be null.
int id3db_scan_report(ID3DB *db, const char *folder, ID3DB_SCAN_REPORT report, void *user);
// stop(user): asked before each file and folder; nonzero ends the scan where it is.
typedef int (*ID3DB_SCAN_STOP)(void *user);
// The scan of a folder tree: walks it first, storing every .mp3 file it reads (a track with
// edits not yet written keeps them, pending, and takes the file's stream facts), enters each
// folder (device and inode) once whatever links lead to it and never a system file system,
// then drops the stored tracks under the folder whose files it saw gone: those whose folder
// was listed completely without them, or that lie in a folder a complete listing above no
// longer holds. A folder that cannot be listed keeps its tracks. A scan stopped by `stop`
// (*stopped then -1) drops nothing; what it stored stays. The result is the number of tracks
// stored, each reported (ID3DB_SCAN_STORED) only once its record is in the file.
int id3db_scan_run(ID3DB *db, const char *folder, ID3DB_SCAN_REPORT report, ID3DB_SCAN_STOP stop, void *user,
                   int *stopped);
// How many files a scan reads at once. 0 (the default): one reader per core the process may
// run on (std::thread::hardware_concurrency(), fewer when pinned to fewer cores). With more than
// one, the folders are listed on a thread of their own and each reader on its own thread reads
// tags and streams, while the calling thread stores what they read in the order the folders
// were listed, tells the report and asks `stop`: the store file, the report and the count are
// those of a scan with one reader, where the calling thread does all of it. At most 64.
void id3db_set_scan_readers(ID3DB *db, int readers);

// Rescans read only what changed. When a scan of a folder ends complete (not stopped, every
// folder listed, every .mp3 file read and stored, the store synced), the time it started is
// kept for that folder in a file beside the store (id3db.scans beside id3db.lgo: the store's
// name without ".lgo", then ".scans"; written whole under a checksum, then renamed into place).
// A later scan of that folder or one below it does not read a file whose track is stored with
// the file's size and whose status-change time (ctime, which no user tool can set back) lies
// whole seconds before the start of the last complete scan of a folder holding it: the file
// cannot have changed since that scan read it, and its track is kept and reported stored as if
// read. A file changed in the second the scan started, or the second before, is read all the
// same (timestamps and the clock they come from are that coarse). A missing or damaged times
// file, one made for another store file, or a full scan: every file is read, as by a first scan.
// A time kept that lies after the start of the rescan (a clock that ran ahead, a file made by
// hand) is not trusted: its folder counts as never scanned, and the next complete scan drops it.
// id3db_set_full_scan(db, nonzero): the scans of `db` read every file (0, the default: they read
// only what changed).
void id3db_set_full_scan(ID3DB *db, int full);

// Checks the store file at `path` without writing it (lego_check with the track signature)
// and that every record unpacks as a track. -1 sound, 0 damaged or unreadable.
int id3db_check(const char *path, LEGO_CHECK_PROBLEM problem, void *user, LEGO_CHECK_REPORT *report);
