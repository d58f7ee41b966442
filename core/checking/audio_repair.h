// Narrow repairs of a file's audio, as `tunevox-cli repair` does, each one a change to the file
// that the history keeps (a kAudio change, history.h) so that `undo` gives the file back byte
// for byte:
//   - a "Xing", "Info" or "VBRI" header whose frame count, byte count or table of contents
//     disagrees with the stream gets them from the walk, in place (the header's frame keeps
//     its size; a "Xing" header without a frame count gets one when its frame has room; an
//     "Info" header on a stream whose rate varies becomes "Xing"; a VBRI header's table is
//     left as it is);
//   - a stream whose rate varies without any of those headers gets a "Xing" header in a new
//     first frame;
//   - `junk` (bytes that are no frame, before the first frame, between frames and after the
//     last) is cut, and so is a last frame cut short (`truncated`).
// Nothing else is repaired: damaged frames, mixed streams, CRC failures, frames a decoder
// cannot decode and misplaced tags are told and left as they are.
//
// A repair that keeps every place's length is written in place; else the file is written anew
// beside it (NAME.tunevox-new), synced and renamed over it. Either way the file is checked first
// through the descriptor that reads it: a file that changed since it was planned is left alone.
#pragma once

#include <string>
#include <vector>

#include "audio_check.h"
#include "history.h"
#include "id3db.h"
#include "id3v2_sync.h"
#include "status.h"

struct AudioRepairPlan {
  std::string path;
  Status status;                   // it cannot be planned (the file cannot be read): why
  std::vector<std::string> fixes;  // what the file gets, for a person ("cut 1200 bytes of junk...")
  std::vector<std::string> left;   // the problems no repair takes on, as `verify` names them
  FileChange change;               // kind kAudio; no places: nothing to repair
  bool needed() const { return status.ok() && !change.audio_edits.empty(); }
};

// Whether a problem is one a repair takes on (junk, a cut last frame, a length header that is
// wrong or missing), and whether a check found one.
bool IsRepairable(MpegProblemKind kind);
bool HasRepairableProblem(const AudioCheck &check);

// The repair of the file at `path`, planned from its bytes now.
AudioRepairPlan PlanAudioRepair(const std::string &path);

struct AudioRepairReport {
  Status status;       // the batch could not be begun or recorded: no file changed
  uint64_t batch = 0;  // the history's batch, 0 when nothing was repaired
  size_t repaired = 0;
  std::vector<std::pair<std::string, Status>> failed;  // files left as they were, and why
};

// Carries out the plans that need a repair, as one batch of the history (operation "repair"),
// and stores the tracks' new stream facts (their tags and pending edits stay as they are).
AudioRepairReport RepairAudio(ID3DB *db, const std::vector<AudioRepairPlan> &plans);

// For the history's batches:

// Puts a kAudio change into its file, after checking through the descriptor that reads it that
// the file is still the one planned (its length, its whole bytes' CRC-32, its identity when
// known): kChanged when not, and nothing is written. On the disk when it returns; a failure
// leaves the file as it was.
Status PutAudioChange(const FileChange &c);

// What the file of a kAudio change holds, read only (kOld, kNew, kOther); with `make_whole`, a
// file written in place that is torn (each byte of each place old or new) gets its old bytes
// back and synced (kPutBack), and a new file left beside it under its recorded name goes.
FileState AudioChangeState(const FileChange &c, bool make_whole);

// The change that takes `c` back: its places in the file after `c`, old and new swapped.
FileChange ReverseAudioChange(const FileChange &c);

// The stored track of `path` gets the stream facts its file now holds; its tag fields and
// whether it is pending stay. False when it has no stored track or cannot be stored.
bool StoreStreamFacts(ID3DB *db, const std::string &path);
