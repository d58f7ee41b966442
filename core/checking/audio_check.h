// Checking the audio of files, as `tunevox-cli verify` and the window's "Check audio..." do: a
// walk of every MPEG frame of each file (tags/mpeg_walk.h) and, when asked, a second opinion
// from a decoder (libmpg123) that counts the frames it cannot decode.
//
// Results are kept in a file beside the store ("id3db.lgo": "id3db.checks"), one per file,
// keyed by the file's identity (device, inode, size and change time): a later check of a file
// whose identity is unchanged takes the kept result and does not open the file. The file is
// written whole, synced and renamed over the old one (as the times of scans are): a crash
// leaves the old results or the new ones, and damaged or unknown bytes read as no results.
//
// The file's layout (numbers big-endian):
//
//   offset  bytes  content
//        0     16  "tuneVox checks 1" (the walk's rules: a result made by other rules is
//                  not kept)
//       16      4  the count of entries, then the entries:
//                    8 device, 8 inode, 8 size, 8 change time (s), 4 (ns),
//                    1 flags (bit 0: found a frame, bit 1: decoded, bit 2: the rate varies),
//                    8 frames, 8 the length in microseconds, 4 the average bit rate (kbit/s),
//                    4 the count of problems, then each problem:
//                      1 kind, 1 note, 8 begin, 8 end, 4 the detail's length, the detail
//   end-8       8  FNV-1a of every byte before it
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "id3db.h"
#include "mpeg_walk.h"
#include "status.h"

// What the check of one file found.
struct AudioCheck {
  std::string path;
  Status status;          // the file could not be read: nothing else is set
  bool found = false;     // the file holds an MPEG audio frame
  bool decoded = false;   // the decoder read it too
  bool kept = false;      // taken from the kept results: the file was not opened
  bool variable_rate = false;
  uint64_t frames = 0;
  double seconds = 0;
  uint32_t average_kbps = 0;
  std::vector<MpegProblem> problems;

  // Read, and no problem but notes (an APE or Lyrics3 v2 tag). A file without any frame is
  // not clean.
  bool clean() const;
};

struct AudioCheckOptions {
  bool decode = false;    // also decode every frame with libmpg123
  unsigned threads = 0;   // 0: one per core the process may run on
  // Set from another thread (a signal handler's flag copied, the window's Stop): the files
  // not yet begun are left unchecked (their results have path set and status kNotFound:
  // "not checked").
  const std::atomic<bool> *stop = nullptr;
  // Called on the calling thread about ten times a second and at the end, with the count of
  // files checked so far.
  std::function<void(size_t done)> progress;
};

// The kept results' file for the database at `store_path`.
std::string AudioCheckPathFor(const std::string &store_path);

// Checks the files at `paths` on every core, in any order, and returns one result per path in
// the order given. Files whose kept result matches their identity (and was decoded when
// `decode` is asked) are not opened. When `kept_path` is not empty, the results are read from
// it first and written back to it at the end (also when stopped: what was checked is kept);
// *kept_status (when given) tells whether writing them failed.
std::vector<AudioCheck> CheckAudio(const std::vector<std::string> &paths, const AudioCheckOptions &options,
                                   const std::string &kept_path, Status *kept_status = nullptr);

// The kept results, read once (for the window's "Audio" column, and for CheckAudio).
class KeptAudioChecks {
 public:
  // Reads the file: false (and no results) when it is missing, damaged or of other rules.
  bool Load(const std::string &kept_path);
  // Writes every result whole, synced, in place of the old file; false on failure.
  bool Save(const std::string &kept_path) const;
  // The result kept for a file of this identity, or null (`path` is not set in it).
  const AudioCheck *Find(const struct stat &st) const;
  // The result of the file at `path`, when its identity (stat) still matches; null else.
  const AudioCheck *FindPath(const std::string &path) const;
  // Keeps `check` for a file of this identity, in place of what was kept for its inode.
  void Put(const struct stat &st, const AudioCheck &check);
  // Keeps each of `checks` as Put does, all at once.
  void PutAll(const std::vector<std::pair<struct stat, const AudioCheck *>> &checks);
  size_t size() const { return entries_.size(); }

 private:
  struct Key {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t ctime = 0;
    int32_t ctime_ns = 0;
  };
  struct Entry {
    Key key;
    AudioCheck check;
  };
  static Key KeyOf(const struct stat &st);
  std::vector<Entry> entries_;  // sorted by (dev, ino)
};

// Decodes the bytes of a whole file with libmpg123: the count of frames it decoded, or -1 when
// the decoder could not be started.
long DecodedFrames(const unsigned char *data, size_t size);
