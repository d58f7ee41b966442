// Renaming and moving files after their tags, as the rename/move dialog and `tunevox-cli move`
// do: a name made from the artist, the track number and the title, a folder made from a base
// folder, the artist and the album, the first free name when the wanted one is taken, the
// track's record following the file, and re-encoding through the configured encoder.
//
// A name pattern (MoveOptions::pattern) may take the place of the fixed names.
//
// The work is split in two so that a preview shows exactly what a run then does: PlanMoves
// computes every file's new path (with the free-name numbering, the folders to create and the
// levels left out), changing nothing; RunMoves carries a plan out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"

struct MoveOptions {
  bool rename = false;        // name the file "artist - title.mp3" (or "artist [NN] title.mp3")
  bool move = false;          // put it under `base`
  std::string base;           // the base folder; trailing slashes do not count
  bool artistFolder = true;   // when moving: a folder level for the artist
  bool albumFolder = true;    // when moving: a folder level for the album (and the track number)
  bool reEncode = false;      // re-encode with `encoder` after the move
  std::vector<std::string> encoder;  // the encoder's words; empty: no re-encoding
  // With `rename`: a name pattern (name_pattern.h) for the file name and the folders it goes
  // into, under `base` when moving, else under the file's own folder (`artistFolder` and
  // `albumFolder` then do not count). Empty: the fixed names above.
  std::string pattern;
};

// The fixed names of `options` written as a pattern, as the rename/move dialog shows them:
// "%a - %t", or when moving "%a/%l/%a [%N] %t" (each folder as asked; the fixed name has the
// track number only in an album folder and for a track from 1 to 254, else "%a - %t"). Empty
// when the files are not renamed.
std::string DefaultMovePattern(const MoveOptions &options);

// A file to move and the tags its new name is made from (bytes of the database's tag character
// set, id3db_tag_charset; white space at their ends does not count). The window gives the texts
// of the row's cells, the tool the stored track's.
struct MoveSource {
  std::string path;
  std::string artist, title, album;
  int track = 0;
  std::string comment;  // for a pattern's %c and %y
  int year = 0;
};
// The source for a stored track.
MoveSource MoveSourceOf(const ID3DB_ITEM &track);

struct PlannedMove {
  std::string from;
  std::string to;                    // the free name the file gets; `from` itself when it stays
  std::vector<std::string> folders;  // folders to create first, outermost first
  std::vector<std::string> levels;   // every folder level below the base folder the file goes
                                     // into, made or there, outermost first (none may be a
                                     // symbolic link: a move never leaves its base folder)
  std::vector<Status> notes;         // folder levels left out, with why (kFileFailed)
  int number = 1;                    // where the free-name numbering stopped (for the encoder's
                                     // temporary output name)
  Status status;                     // not ok: this file is not moved (kTooLong)
};

// Plans the move of every source, in order, without changing anything. Each file's free name
// takes account of what the files before it in the plan will have done (names taken, names
// freed, folders made). No symbolic link below the base folder (or the file's own folder, for a
// pattern's levels when only renaming) is followed: a level whose name a link has is left out
// with a note, as one a file has. kNoBaseFolder when moving is asked without a base folder (no
// plan).
Status PlanMoves(ID3DB *db, const std::vector<MoveSource> &sources, const MoveOptions &options,
                 std::vector<PlannedMove> *plan);

struct MoveOutcome {
  bool moved = false;     // the file is at `to`: moved there, or already there
  std::string to;         // where the file is now (the plan's `to`, unless a name was taken since)
  bool read = false;      // `track` holds the file as read at its new place, as stored
  ID3DB_ITEM track{};     // else only `file` is set when moved, the old path when not
  Status status;          // why the file was not moved
  std::vector<Status> problems;  // what failed once the file was moved: its record, the encoder
};

// Carries out a plan, file after file. `starting` (may be empty) is called before each file and
// `done` after it, with the file's index in the plan. The tracks of the whole run reach the
// store's disk with one sync at its end: kStoreFailed when it failed (the files are where
// `done` said; their tracks may be missing until their folders are scanned again), else Ok.
Status RunMoves(ID3DB *db, const std::vector<PlannedMove> &plan, const MoveOptions &options,
              const std::function<void(size_t, const PlannedMove &)> &starting,
              const std::function<void(size_t, const PlannedMove &, const MoveOutcome &)> &done);

// One planned move (what RunMoves does for each file).
MoveOutcome RunMove(ID3DB *db, const PlannedMove &move, const MoveOptions &options);
