// Editing, writing, deleting and removing tracks, and starting the player.
#include "tracks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "bytes.h"
#include "launch.h"

namespace {

// Edits, writes, removes and undoes tracks and launches the player, reporting results as Status
// values. Database work fills a local ID3DB_ITEM for a path and hands it to id3db_synchronize,
// whose second argument selects storing, writing the file's tag or removing; only the low byte of
// an id3db result is tested. Undo takes the same route with copies recorded from before an edit.
// Player work has two halves: PlaySteps and EnqueueSteps merely build a list of steps, and
// RunPlayerSteps carries it out in order, so a command line has to be split into words beforehand.
constexpr size_t kTagLength = ID3DB_TEXT_SIZE - 1;

// A number in the record's 16 bits with sign, wrapping as the record's field does.
int16_t Wrap16(long long value) {
  // Going through unsigned types keeps the low 16 bits, so 40000 becomes 40000 - 65536 = -25536
  // and -1 stays -1.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long long>(value)));
}

void SetText(char (&field)[ID3DB_TEXT_SIZE], const std::string &text) {
  // The cap leaves room for the terminator: of a 35-byte text 30 bytes are copied and the zero
  // goes to index 30, the field's last.
  const size_t n = std::min(text.size(), kTagLength);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
  // A text cut at a zero byte ends there, as the tag would read it back.
}

std::string SystemError(const char *what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

}  // namespace

int16_t TrackNumberOf(const std::string &text) {
  return Wrap16(bytes_parse_integer(text.data(), text.data() + text.size()));
}

Status EditTrack(ID3DB *db, const std::string &path, const TrackEdit &edit, ID3DB_ITEM *out,
                 ID3DB_ITEM *before) {
  ID3DB_ITEM item{};
  const bool fits = id3db_set_file(&item, path.c_str()) & 0xFF;
  const bool loaded = fits && (id3db_find(db, path.c_str(), &item) & 0xFF);
  // Copied before the edits below, so that `before` can hand the caller the values an undo needs.
  const ID3DB_ITEM original = item;
  if (edit.title) SetText(item.title, *edit.title);
  if (edit.artist) SetText(item.artist, *edit.artist);
  if (edit.album) SetText(item.album, *edit.album);
  if (edit.comment) SetText(item.comment, *edit.comment);
  if (edit.track) item.track = Wrap16(*edit.track);
  if (edit.year) item.year = Wrap16(*edit.year);
  item.synchronized = 0;
  // Filled before the failure checks, so the caller gets the edited values even when nothing is
  // stored.
  if (out) *out = item;
  if (!fits) return Status::Fail(StatusCode::kTooLong, "the path is longer than 260 bytes");
  // A track that was not loaded is never stored: it would replace nothing with blanks.
  if (!loaded) return Status::Fail(StatusCode::kNotFound, "not in the database");
  if (!(id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF))
    return Status::Fail(StatusCode::kStoreFailed, "cannot store the edited track in the database");
  // Copied again because the store received the item by address. `before` is set only from here
  // on, so a failed edit gives the caller nothing to record.
  if (out) *out = item;
  if (before) *before = original;
  return Status::Ok();
}

void EditHistory::Record(const ID3DB_ITEM &before) { Record(std::vector<ID3DB_ITEM>{before}); }

void EditHistory::Record(std::vector<ID3DB_ITEM> before) {
  // An empty step would use up one undo without changing a track.
  if (before.empty()) return;
  // At kDepth steps the oldest one is dropped, so the history never grows past that depth.
  if (steps_.size() == kDepth) steps_.erase(steps_.begin());
  steps_.push_back(std::move(before));
}

// Takes back the newest step, which may hold several tracks. A track that fails is skipped and the
// rest are still restored; the first failure is returned, and `out` lists just the tracks that
// were stored.
Status EditHistory::Undo(ID3DB *db, std::vector<ID3DB_ITEM> *out) {
  if (out) out->clear();
  if (steps_.empty()) return Status::Fail(StatusCode::kNotFound, "nothing to undo");
  // The step leaves the history before any store is tried, so a failed undo is not offered again
  // and the next call goes on to the step before it.
  const std::vector<ID3DB_ITEM> step = std::move(steps_.back());
  steps_.pop_back();
  Status result = Status::Ok();
  for (const ID3DB_ITEM &before : step) {
    ID3DB_ITEM item{};
    // The current record is loaded and only the fields copied below are replaced; whatever else it
    // holds stays as it is now, not as it was when recorded.
    if (!(id3db_find(db, before.file, &item) & 0xFF)) {
      if (result.ok()) result = Status::Fail(StatusCode::kNotFound, "not in the database");
      continue;
    }
    std::memcpy(item.title, before.title, sizeof item.title);
    std::memcpy(item.artist, before.artist, sizeof item.artist);
    std::memcpy(item.album, before.album, sizeof item.album);
    std::memcpy(item.comment, before.comment, sizeof item.comment);
    item.year = before.year;
    item.track = before.track;
    item.synchronized = before.synchronized;
    if (!(id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF)) {
      if (result.ok()) result = Status::Fail(StatusCode::kStoreFailed, "cannot store the track in the database");
      continue;
    }
    if (out) out->push_back(item);
  }
  return result;
}

Status WriteTrack(ID3DB *db, const std::string &path, ID3DB_ITEM *out) {
  ID3DB_ITEM item{};
  if (!(id3db_find(db, path.c_str(), &item) & 0xFF))
    return Status::Fail(StatusCode::kNotFound, "not in the database");
  // Cleared so that a value left by an earlier call is not reported as the reason; if it is still
  // 0 after a failure, the message goes without one.
  errno = 0;
  if (!(id3db_synchronize(db, ID3DB_WRITE, &item) & 0xFF)) {
    const int code = errno;
    return Status::Fail(StatusCode::kFileFailed,
                        code ? SystemError("cannot write the tag into the file", code)
                             : "cannot write the tag into the file");
  }
  if (!(id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF))
    return Status::Fail(StatusCode::kStoreFailed,
                        "the tag was written into the file, but the database could not store the track");
  if (out) *out = item;
  return Status::Ok();
}

DeleteOutcome DeleteTrackFile(ID3DB *db, const std::string &path) {
  DeleteOutcome outcome;
  // A file that is already missing fails here too, so its track stays in the database; RemoveTrack
  // drops such a track.
  if (::unlink(path.c_str()) != 0) {
    outcome.file = Status::Fail(StatusCode::kFileFailed, SystemError("cannot remove the file", errno));
    return outcome;
  }
  outcome.record = RemoveTrack(db, path);
  return outcome;
}

Status RemoveTrack(ID3DB *db, const std::string &path) {
  ID3DB_ITEM item{};
  if (!(id3db_set_file(&item, path.c_str()) & 0xFF))
    return Status::Fail(StatusCode::kNotFound, "not in the database");
  if (!(id3db_synchronize(db, ID3DB_REMOVE, &item) & 0xFF))
    return Status::Fail(StatusCode::kStoreFailed, "cannot remove the track from the database");
  // The item began zeroed, so a bid still 0 after a successful call is taken to mean that no track
  // matched the path.
  if (item.bid == 0) return Status::Fail(StatusCode::kNotFound, "not in the database");
  return Status::Ok();
}

Status CommandWords(const std::string &line, std::vector<std::string> *words) {
  std::string error;
  if (!SplitCommandLine(line, *words, error))
    return Status::Fail(StatusCode::kBadCommand, "cannot be used: " + error);
  if (words->empty()) return Status::Fail(StatusCode::kBadCommand, "names no program");
  return Status::Ok();
}

// `words` must not be empty, or the path itself would become argv[0], the program to run;
// CommandWords refuses such lines.
std::vector<std::string> PlayerCall(const std::vector<std::string> &words, const std::string &path) {
  std::vector<std::string> argv = words;
  argv.push_back(path);
  return argv;
}

// For paths a, b, c and a pause of 500 ms the steps are: play a without waiting, then 500 ms of
// pause; enqueue b and wait for that command; enqueue c and wait. Waiting keeps the enqueued files
// in the order of `paths`.
std::vector<PlayerStep> PlaySteps(const std::vector<std::string> &play, const std::vector<std::string> &enqueue,
                                  const std::vector<std::string> &paths, std::chrono::milliseconds pause) {
  std::vector<PlayerStep> steps;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 0)
      steps.push_back({PlayerCall(play, paths[i]), false, pause});
    else
      steps.push_back({PlayerCall(enqueue, paths[i]), true, std::chrono::milliseconds(0)});
  }
  return steps;
}

std::vector<PlayerStep> EnqueueSteps(const std::vector<std::string> &enqueue, const std::vector<std::string> &paths) {
  std::vector<PlayerStep> steps;
  for (const std::string &path : paths) steps.push_back({PlayerCall(enqueue, path), true, std::chrono::milliseconds(0)});
  return steps;
}

namespace {

// An empty function counts as no request to stop, so callers may pass nullptr.
bool Asked(const std::function<bool()> &stop) { return stop && stop(); }

// Sleeps the pause, in short slices so that a stop is heard; false when stopped.
bool Pause(std::chrono::milliseconds pause, const std::function<bool()> &stop) {
  // The steady clock keeps the length of the pause independent of changes to the system time.
  const auto end = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < end) {
    if (Asked(stop)) return false;
    const auto left = end - std::chrono::steady_clock::now();
    // A slice is at most 10 ms, which bounds how late a stop is noticed; 25 ms are slept as
    // roughly 10, 10 and 5. If the end passes after the loop's test, `left` is negative and the
    // sleep returns at once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
  }
  return true;
}

}  // namespace

// Runs the steps in order on the calling thread. A failed step does not end the run; a stop does,
// whether it is heard before a step, during a waited command or in a pause.
PlayerRun RunPlayerSteps(const std::vector<PlayerStep> &steps, const std::function<bool()> &stop,
                         const std::function<void(size_t)> &progress) {
  PlayerRun run;
  for (const PlayerStep &step : steps) {
    if (Asked(stop)) {
      run.stopped = true;
      break;
    }
    std::string error;
    // Stays at its default, which has to read as ok, unless the step fails.
    Status failure;
    if (!step.wait) {
      if (StartCommand(step.argv, &error) <= 0) failure = Status::Fail(StatusCode::kBadCommand, error);
    } else {
      const int code = RunCommandUntil(step.argv, stop, &error);
      if (code == -2) {
        run.stopped = true;
      } else if (code != 0) {
        // Not started (-1) or ended by a signal: the reason is said; else the exit code.
        failure = Status::Fail(StatusCode::kBadCommand, !error.empty() ? error
                                                       : step.argv[0] + " ended with exit code " + std::to_string(code));
      }
    }
    // Counts steps attempted, not steps that succeeded: a failed one and one stopped while its
    // command ran are both included, and progress hears of them before the loop ends.
    ++run.done;
    // Only the first failure is kept; later ones do not overwrite it.
    if (!failure.ok() && run.status.ok()) run.status = failure;
    if (progress) progress(run.done);
    if (run.stopped) break;
    if (step.pause.count() > 0 && !Pause(step.pause, stop)) {
      run.stopped = true;
      break;
    }
  }
  return run;
}

Status PlayFiles(const std::vector<std::string> &play, const std::vector<std::string> &enqueue,
                 const std::vector<std::string> &paths, std::chrono::milliseconds pause) {
  // Blocks the caller through the pause and every enqueue command, and with no stop function it
  // cannot be interrupted.
  return RunPlayerSteps(PlaySteps(play, enqueue, paths, pause), nullptr, nullptr).status;
}

Status EnqueueFiles(const std::vector<std::string> &enqueue, const std::vector<std::string> &paths) {
  return RunPlayerSteps(EnqueueSteps(enqueue, paths), nullptr, nullptr).status;
}
