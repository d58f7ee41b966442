// id3db: the track database. One store file of track records with an index by file path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ideal3.h"
#include "lego.h"

// The store signature of a track database: bytes 4 to 31 of the store header.
#define ID3DB_SIGNATURE "tuneVox ID3v1 track store v1"
static_assert(sizeof(ID3DB_SIGNATURE) - 1 == 28, "the track store signature is 28 characters");
#define ID3DB_FILE_NAME "id3db.lgo"
enum { ID3DB_BLOCK_SIZE = 256, ID3DB_FILE_SIZE = 261, ID3DB_TEXT_SIZE = 31 };

struct ID3DB_ITEM {
  char title[ID3DB_TEXT_SIZE];
  char artist[ID3DB_TEXT_SIZE];
  char album[ID3DB_TEXT_SIZE];
  char comment[ID3DB_TEXT_SIZE];
  int16_t year;
  int16_t track;
  char file[ID3DB_FILE_SIZE];  // full path, at most 260 characters; the index key
  unsigned char synchronized;  // 255: the file's tag agrees with this record
  int32_t bid;                 // the store's record number; 0 when none is at hand
  unsigned char vbr;
  uint32_t length;             // seconds
  int32_t bitrate;             // kbit/s
  uint32_t header;             // first MPEG frame header
  uint32_t size;               // file size in bytes
};

struct ID3DB {
  LEGO *lego;
  LEGO_INDEX *index;  // the file-path index, or null
};

struct ID3DB_MATCH {
  const char *pattern;
  int flags;
  // The pattern compiled once by id3db_match (a regex_t), or null: id3db_match_item then
  // compiles `pattern` itself for each record.
  const void *compiled;
};

// id3db_open flags. A database opened without ID3DB_READ_ONLY is a writer: it holds the store
// file locked until id3db_close, and a second writer is refused. A reader takes no lock,
// never waits, never creates or changes the file, and its store and remove steps fail.
enum { ID3DB_INDEX_FILE = 0x1, ID3DB_READ_ONLY = 0x2 };

// id3db_match flags: one direction (the lowest set wins) and any set of fields.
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
};

// id3db_synchronize mode bits, taken in the order remove, read, load, write, store.
enum {
  ID3DB_LOAD = 0x01,
  ID3DB_READ = 0x02,
  ID3DB_STORE = 0x04,
  ID3DB_WRITE = 0x08,
  ID3DB_REMOVE = 0x10,
};

ID3DB *id3db_open(const char *path, int flags);
// id3db_open that tells why it failed: *result a LEGO_OPEN_ value (LEGO_OPEN_IN_USE: another
// process writes the file), *error the errno behind it. Either may be null.
ID3DB *id3db_open_status(const char *path, int flags, int *result, int *error);
// The message for a failed opening of the database at `path`, e.g. "id3db.lgo is in use by
// another process". Written into `out` (NUL-terminated, cut to `size`).
void id3db_open_error_text(const char *path, int result, int error, char *out, size_t size);
// What the opening found damaged, as one line ("id3db.lgo: 2 unreadable tracks; run
// tunevox-cli check"), or "" when the store was sound. A writer's opening has already
// reclaimed the damage, and says so. Written into `out` (NUL-terminated, cut to `size`).
void id3db_damage_text(const ID3DB *db, char *out, size_t size);
void id3db_close(ID3DB *db);
ID3DB_ITEM *id3db_match(ID3DB *db, const char *pattern, int flags, ID3DB_ITEM *item);
int id3db_match_item(void *match, const void *item);
int id3db_match_file(void *folder, const void *key);
int id3db_synchronize(ID3DB *db, int mode, ID3DB_ITEM *item);
int id3db_scan(ID3DB *db, const char *folder);
int id3db_recursive_scan(ID3DB *db, const char *folder);
void id3db_move(void);

// Store callbacks.
int id3db_pack(const void *record, unsigned char **bytes);
void *id3db_unpack(const unsigned char *bytes, uint32_t length);
void *id3db_get_key_file(const void *record);
int id3db_compare_string(const void *a, const void *b);
// -1 when an index key (made by id3db_get_key_file) belongs to a track with edits not yet
// written into its file, 0 otherwise.
int id3db_key_pending(const void *key);

// ---- Additions for the command-line tool and the tests ----

// -1 when `pattern` is a pattern the searches can use (a non-empty POSIX basic regular
// expression that compiles), 0 otherwise.
int id3db_check_pattern(const char *pattern);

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

// Checks the store file at `path` without writing it (lego_check with the track signature)
// and that every record unpacks as a track. -1 sound, 0 damaged or unreadable.
int id3db_check(const char *path, LEGO_CHECK_PROBLEM problem, void *user, LEGO_CHECK_REPORT *report);
