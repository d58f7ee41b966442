// The operations on tracks and files that the window and the command-line tool share: editing a
// track, writing pending tags, deleting files, removing tracks, and starting the player. Each
// does all of its work here and returns a Status: nothing is shown, nothing is swallowed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"

// A change to a stored track. Texts are ISO-8859-1 bytes and are cut to 30 bytes; numbers are
// kept as the record keeps them, in 16 bits with sign (70000 becomes 4464); the store then keeps
// the low 8 bits of the track.
struct TrackEdit {
  std::optional<std::string> title, artist, album, comment;
  std::optional<long long> track, year;
};

// The number a typed track or year text stands for, as atoi reads it, in the record's 16 bits.
int16_t TrackNumberOf(const std::string &text);

// Edits the stored track of `path`: loads it, applies the edit, marks it pending (synchronized
// 0) and stores it at once; the file is not touched. `out` receives the track as edited; when
// the path is not in the database the edit is applied to an empty track with that path, which
// is not stored (kNotFound), so that a caller still sees the values as normalised.
Status EditTrack(ID3DB *db, const std::string &path, const TrackEdit &edit, ID3DB_ITEM *out);

// Writes the stored tag of `path` into its file as ID3v1.1 (the file's genre kept) and stores
// the track as synchronized. kNotFound, kFileFailed (the file cannot be opened or written; the
// track stays pending), kStoreFailed (the file holds the new tag but the track still reads as
// pending; writing again writes the same tag). `out` (may be null) receives the stored track.
Status WriteTrack(ID3DB *db, const std::string &path, ID3DB_ITEM *out = nullptr);

// Removes the file at `path` from disk, then its track from the database.
struct DeleteOutcome {
  Status file;    // kFileFailed: the file is still there (and its track too)
  Status record;  // after the file went: kNotFound (there was no track) or kStoreFailed
};
DeleteOutcome DeleteTrackFile(ID3DB *db, const std::string &path);

// Drops the track of `path` from the database; the file stays. kNotFound, kStoreFailed.
Status RemoveTrack(ID3DB *db, const std::string &path);

// The words of a configured player or encoder command line (split as a shell splits a simple
// command, nothing expanded). kBadCommand with the reason ("cannot be used: a single quote is
// not closed", or "names no program" for a line without words).
Status CommandWords(const std::string &line, std::vector<std::string> *words);

// The argument array that plays or enqueues one file: the command's words, then the path as
// one more argument of its own.
std::vector<std::string> PlayerCall(const std::vector<std::string> &words, const std::string &path);

// Plays the files: the first with the play command, then a pause (so that the player is up
// before anything is enqueued), every further one with the enqueue command. Nothing is waited
// for. Every file is tried; the first failure to start is returned.
Status PlayFiles(const std::vector<std::string> &play, const std::vector<std::string> &enqueue,
                 const std::vector<std::string> &paths, std::chrono::milliseconds pause);
// Enqueues each file with the enqueue command; the first failure to start is returned.
Status EnqueueFiles(const std::vector<std::string> &enqueue, const std::vector<std::string> &paths);
