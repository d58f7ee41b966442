// The operations on tracks and files that the window and the command-line tool share: editing a
// track, writing pending tags, deleting files, removing tracks, and starting the player. Each
// does all of its work here and returns a Status: nothing is shown, nothing is swallowed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"

// A change to a stored track. Texts are bytes of the tags' character set (id3db_tag_charset of
// the database; TagTextFromUtf8 makes them) and are cut to 30 bytes between two characters (a
// comment in a multibyte set to 28, see TagTextWidth); numbers are
// kept as the record keeps them, in 16 bits with sign (70000 becomes 4464); the store then keeps
// the low 8 bits of the track.
//
// `whole` holds, for a text field (IDEAL3_ID3V2_TITLE, _ARTIST, _ALBUM, _COMMENT), the UTF-8 text
// the field's bytes were made from (TagTextFromUtf8), when the caller has it: where ID3v1 holds
// less of it (cut, or characters the set lacks), it is kept pending beside the store
// (whole_texts.h) and the write puts it whole into the ID3v2 tag. A whole text alone, for a
// field whose ID3v1 form stays, still makes the track pending.
struct TrackEdit {
  std::optional<std::string> title, artist, album, comment;
  std::optional<long long> track, year;
  std::map<unsigned, std::string> whole = {};
};

// The number a typed track or year text stands for, as atoi reads it, in the record's 16 bits;
// an empty text (or blanks) clears the field: 0.
int16_t TrackNumberOf(const std::string &text);

// Edits the stored track of `path`: loads it, applies the edit, marks it pending (synchronized
// 0) and stores it at once; the file is not touched. `out` receives the track as edited; when
// the path is not in the database the edit is applied to an empty track with that path, which
// is not stored (kNotFound), so that a caller still sees the values as normalised. A text equal
// to the stored one but for blanks at its end, a number equal to the stored one, change
// nothing; when no field changes, nothing is stored and the track keeps its state (Ok, `out`
// the stored track). `before` (may be null) receives the stored track as it was.
Status EditTrack(ID3DB *db, const std::string &path, const TrackEdit &edit, ID3DB_ITEM *out,
                 ID3DB_ITEM *before = nullptr);

// The edits that can be taken back, the last first. Each step keeps the stored tracks as they
// were before one edit, which may have changed several tracks at once (one album name for a
// whole album). Only edits not yet written can be taken back: writing tags, moving, deleting and
// scanning end the history (Clear), since what reached the files stays there.
class EditHistory {
 public:
  static constexpr size_t kDepth = 100;  // the oldest steps beyond this are forgotten

  // Keeps the track as it was before an edit that was stored: a step of its own.
  void Record(const ID3DB_ITEM &before);
  // Keeps the tracks as they were before one edit of them all: one step (none when empty).
  void Record(std::vector<ID3DB_ITEM> before);
  bool Empty() const { return steps_.empty(); }
  size_t Size() const { return steps_.size(); }
  void Clear() { steps_.clear(); }

  // Takes the last step back: the stored track of each of its paths gets its texts, numbers and
  // synchronized flag as they were before (the stream facts stay as stored now). `out` receives
  // the tracks as stored, in the order they were recorded. The step is used up even when it
  // fails; every track that can be taken back is, and the first failure is returned: kNotFound
  // (a track left the database since), kStoreFailed.
  Status Undo(ID3DB *db, std::vector<ID3DB_ITEM> *out);

 private:
  std::vector<std::vector<ID3DB_ITEM>> steps_;
};

// Writes the stored tag of `path` into its file as ID3v1.1 (the file's genre kept) and stores
// the track as synchronized. kNotFound, kFileFailed (the file cannot be opened or written; the
// track stays pending, the file as it was), kStoreFailed (the file holds the new tag but the
// track still reads as pending; writing again writes the same tag). `out` (may be null)
// receives the stored track. One batch of the history of changes (WriteTracks of one file).
Status WriteTrack(ID3DB *db, const std::string &path, ID3DB_ITEM *out = nullptr);

// What writing or deleting did to one file of a batch.
struct TrackOutcome {
  std::string path;
  Status status;     // the file's change (kNotFound, kFileFailed, kNoTrash...)
  Status record;     // the store's part once the file changed (kNotFound, kStoreFailed)
  Status id3v2;      // WriteTracks: the file's ID3v2 tag was left as it is, and why (2.2...)
  ID3DB_ITEM track{};  // WriteTracks: the track as stored
};

// Writes the stored tags of the tracks of `paths` into their files, as one batch: first the
// history records every file's old and new tag (synced), then each file gets its tag (its data
// synced), then the store records all of them as synchronized in one session. A failure of the
// history writes nothing (every outcome says why). A power cut at any point leaves every file
// with its old or its new tag and every track pending unless its file holds the new tag.
// With `mode` other than kNever the ID3v2 tag follows too (core/id3v2_sync.h): the changed
// fields are set in it, in the same step of the history as the ID3v1 tag; a batch cut short
// is repaired by the next write first (RepairUnfinished, file_batch.h). Without `mode`, the
// setting (Id3v2ModeSetting) says.
std::vector<TrackOutcome> WriteTracks(ID3DB *db, const std::vector<std::string> &paths);
enum class Id3v2Mode;
std::vector<TrackOutcome> WriteTracks(ID3DB *db, const std::vector<std::string> &paths, Id3v2Mode mode);

// Writes the tags of those of `tracks` that are pending (synchronized 0), as WriteTracks does,
// in one batch: a track whose file already holds its tag is not written again (it is counted
// in *current, which may be null). What Write does for chosen tracks and what a move does
// first, so that a file moves with the tag its new name is made from.
std::vector<TrackOutcome> WritePendingTags(ID3DB *db, const std::vector<ID3DB_ITEM> &tracks, Id3v2Mode mode,
                                           long *current = nullptr);

// Deletes the files at `paths` (stored tracks or not) and drops their tracks, as one batch of
// the history. Unless `permanent`, each file goes to the Trash (kNoTrash: its mount has none,
// the file stays); else it is removed for good, which the history lists but cannot undo. Each
// change is on the disk (folders synced) before the store drops the tracks, in one session.
std::vector<TrackOutcome> DeleteTrackFiles(ID3DB *db, const std::vector<std::string> &paths, bool permanent);

// Deletes one file as DeleteTrackFiles does (the Trash unless `permanent`).
struct DeleteOutcome {
  Status file;    // kFileFailed or kNoTrash: the file is still there (and its track too)
  Status record;  // after the file went: kNotFound (there was no track) or kStoreFailed
};
DeleteOutcome DeleteTrackFile(ID3DB *db, const std::string &path, bool permanent = false);

// True when the settings ask deletions to remove files for good (DeletePermanently=1).
bool DeletePermanentlySetting();

// Drops the track of `path` from the database; the file stays. kNotFound, kStoreFailed.
Status RemoveTrack(ID3DB *db, const std::string &path);

// The words of a configured player or encoder command line (split as a shell splits a simple
// command, nothing expanded). kBadCommand with the reason ("cannot be used: a single quote is
// not closed", or "names no program" for a line without words).
Status CommandWords(const std::string &line, std::vector<std::string> *words);

// The command line of the settings entry `key` ("PlayCmd", "EnqueueCmd", "LameCmd") of the
// settings file, split into words by CommandWords: the text as the file holds it, nothing
// expanded, read the same by the window and the tool. kNotFound when the entry is missing
// ("config error : no PlayCmd entry"), kBadCommand when it cannot be used.
Status ConfiguredCommand(const char *key, std::vector<std::string> *words);

// The argument array that plays or enqueues one file: the command's words, then the path as
// one more argument of its own.
std::vector<std::string> PlayerCall(const std::vector<std::string> &words, const std::string &path);

// One call of the player. A play call is started and left running (the player it starts plays
// on); an enqueue call is waited for before the next call starts, so that the player gets the
// files one after another, in their order, never two at once.
struct PlayerStep {
  std::vector<std::string> argv;
  bool wait = true;                       // an enqueue call: the next one starts once it ended
  std::chrono::milliseconds pause{0};     // after the call (the player's start-up time)
};

// The calls that play the files: the first with the play command, then `pause`, every further
// one with the enqueue command.
std::vector<PlayerStep> PlaySteps(const std::vector<std::string> &play, const std::vector<std::string> &enqueue,
                                  const std::vector<std::string> &paths, std::chrono::milliseconds pause);
// The calls that enqueue the files, one each.
std::vector<PlayerStep> EnqueueSteps(const std::vector<std::string> &enqueue, const std::vector<std::string> &paths);

// What a run of player calls did.
struct PlayerRun {
  size_t done = 0;       // the calls made (started, or run to their end)
  bool stopped = false;  // `stop` ended the run before every call was made
  Status status;         // the first call that could not be started or that failed
};

// Makes the calls in order. `stop` (may be empty) is asked before each call, while an enqueue
// call runs and during a pause: once it says so, no further call is made and the one running is
// left to end on its own. `progress` (may be empty) is told the number of calls made after each.
// Every call is tried, also after one failed.
PlayerRun RunPlayerSteps(const std::vector<PlayerStep> &steps, const std::function<bool()> &stop,
                         const std::function<void(size_t)> &progress);

// Plays the files (PlaySteps run to their end); the first failure is returned.
Status PlayFiles(const std::vector<std::string> &play, const std::vector<std::string> &enqueue,
                 const std::vector<std::string> &paths, std::chrono::milliseconds pause);
// Enqueues each file in turn (EnqueueSteps run to their end); the first failure is returned.
Status EnqueueFiles(const std::vector<std::string> &enqueue, const std::vector<std::string> &paths);
