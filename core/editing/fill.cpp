// Filling stored tracks' ID3v1 fields from their files' ID3v2 tags: read, work out, store pending.
#include "fill.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "id3v2.h"

namespace {

// Fills the ID3v1 fields of stored tracks from the ID3v2 tags of their files and reports what
// changed. FillTrack loads the record, reads the file's texts, lets id3db_fill_from_id3v2 work out
// the new values, and stores the record unless nothing changed or a dry run was asked. FillTracks
// does this for a list of paths and adds up the reports, which FillSummaryText puts into words.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The ID3v2 texts of the track's file into `texts`; *has is false when the file has none.
Status ReadTexts(const std::string &path, IDEAL3_ID3V2_TEXT *texts, bool *has) {
  // Cleared before the call and copied right after it, so that an old error is not taken for this
  // one: a -1 that leaves errno at 0 is reported as "not a regular file".
  errno = 0;
  const int result = IDeal3_read_ID3v2_text(path.c_str(), texts);
  const int code = errno;
  *has = result == 0;
  // A result of 1 is a file without a tag, which is no failure: the status is Ok and only *has
  // tells the two apart.
  if (result == 0 || result == 1) return Status::Ok();
  if (result == -1)
    return Status::Fail(StatusCode::kFileFailed,
                        std::string("cannot open the file for reading: ") +
                            (code ? std::strerror(code) : "not a regular file"));
  return Status::Fail(StatusCode::kFileFailed, "cannot read the file's ID3v2 tag");
}

}  // namespace

// `field` is a single bit, not a mask: several bits together match no case and give an empty text.
std::string FieldValue(const ID3DB_ITEM &item, int field) {
  switch (field) {
    case ID3DB_FILL_TITLE: return FieldText(item.title);
    case ID3DB_FILL_ARTIST: return FieldText(item.artist);
    case ID3DB_FILL_ALBUM: return FieldText(item.album);
    case ID3DB_FILL_COMMENT: return FieldText(item.comment);
    case ID3DB_FILL_YEAR: return std::to_string(item.year);
    case ID3DB_FILL_TRACK: return std::to_string(item.track);
    default: return std::string();
  }
}

TrackFill FillTrack(ID3DB *db, const std::string &path, const FillOptions &options) {
  TrackFill fill;
  fill.path = path;
  // This comes before the search, so a path that no record can hold is reported as too long and
  // not as missing.
  if (!(id3db_set_file(&fill.track, path.c_str()) & 0xFF)) {
    fill.status = Status::Fail(StatusCode::kTooLong, "the path is longer than 260 bytes");
    return fill;
  }
  if (!(id3db_find(db, path.c_str(), &fill.track) & 0xFF)) {
    fill.status = Status::Fail(StatusCode::kNotFound, "not in the database");
    return fill;
  }
  IDEAL3_ID3V2_TEXT texts;
  std::memset(&texts, 0, sizeof texts);
  fill.status = ReadTexts(path, &texts, &fill.hasID3v2);
  if (!fill.status.ok() || !fill.hasID3v2) return fill;

  // The fill writes into fill.track, so the old values are copied first; the list of changes below
  // needs both.
  const ID3DB_ITEM before = fill.track;
  // With a known mode and every argument given, the fill cannot refuse.
  id3db_fill_from_id3v2(&before, &texts, options.replace ? ID3DB_FILL_REPLACE : ID3DB_FILL_EMPTY,
                        &fill.track, &fill.report, id3db_tag_charset(db));
  // Each pass takes one field, and its bit means the same field in every mask of the report: with
  // `changed` at 5, the passes for 1 and 4 each add a change.
  for (int bit = 1; bit <= ID3DB_FILL_ALL; bit <<= 1) {
    if (fill.report.changed & bit) {
      FieldChange change;
      change.field = bit;
      change.before = FieldValue(before, bit);
      change.after = FieldValue(fill.track, bit);
      change.cut = (fill.report.cut & bit) != 0;
      change.replaced = (fill.report.replaced & bit) != 0;
      fill.changes.push_back(std::move(change));
    }
    // Tested apart from `changed`, so a text that could not be used is listed even when its field
    // stayed as it was.
    if (fill.report.unusable & bit)
      fill.unusable.push_back({bit, bit == ID3DB_FILL_YEAR ? texts.year : texts.track});
  }
  // After a dry run fill.track and the changes show the new values, while the database still has
  // the old ones.
  if (!fill.report.changed || options.dryRun) return fill;
  // Stored as an edit typed into the grid would be: the record as loaded with the new values,
  // pending (id3db_fill_from_id3v2 cleared `synchronized`).
  ID3DB_ITEM stored = fill.track;
  if (!(id3db_synchronize(db, ID3DB_STORE, &stored) & 0xFF)) {
    fill.status =
        Status::Fail(StatusCode::kStoreFailed, "cannot store the filled track in the database");
    return fill;
  }
  // The call got a pointer to the record, so its copy is taken back. After a failure fill.track
  // holds values that were not stored, so look at the status first.
  fill.track = stored;
  return fill;
}

FillSummary FillTracks(ID3DB *db, const std::vector<std::string> &paths, const FillOptions &options,
                       const std::function<void(size_t, const TrackFill &)> &done) {
  FillSummary summary;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < paths.size(); ++i) {
    // A path given twice is handled once, and `done` gets the index in `paths`: for a, a, b it is
    // called with 0 and 2.
    if (!seen.insert(paths[i]).second) continue;
    const TrackFill fill = FillTrack(db, paths[i], options);
    // Failed tracks and those without a tag count here too.
    ++summary.tracks;
    if (!fill.status.ok()) {
      summary.errors.push_back({fill.path, fill.status});
    } else if (!fill.hasID3v2) {
      ++summary.noID3v2;
    } else {
      if (fill.changed()) ++summary.changed;
      summary.fields += id3db_fill_count(fill.report.changed);
      summary.cut += id3db_fill_count(fill.report.cut);
      summary.replaced += id3db_fill_count(fill.report.replaced);
      summary.unusable += id3db_fill_count(fill.report.unusable);
    }
    if (done) done(i, fill);
  }
  return summary;
}

namespace {

std::string Count(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string FillSummaryText(const FillSummary &s) {
  std::string text = Count(s.changed, "track", "tracks") + " changed, " + std::to_string(s.noID3v2) +
                     " without an ID3v2 tag, " + Count(s.cut, "field", "fields") + " cut";
  // The first three counts are always named, even at 0; the ones from here on appear only when
  // there is something to tell.
  if (s.replaced) text += ", " + Count(s.replaced, "field", "fields") + " with characters replaced";
  if (s.unusable)
    text += ", " + Count(s.unusable, "unusable track or year text", "unusable track or year texts");
  if (!s.errors.empty()) text += ", " + std::to_string(s.errors.size()) + " failed";
  return text;
}

// Appends to *paths without clearing it. Paths handed over before a failure stay there, so the
// list is complete only when the status is Ok.
Status AllTrackPaths(ID3DB *db, std::vector<std::string> *paths) {
  // "^" matches every path, so the search hands over every stored track.
  const long found = id3db_search(
      db, "^", ID3DB_FILE, -1,
      [](void *user, const ID3DB_ITEM *track) -> int {
        // The lambda captures nothing, so it can turn into a plain function pointer; the vector
        // reaches it through `user`.
        static_cast<std::vector<std::string> *>(user)->push_back(FieldText(track->file));
        return -1;
      },
      paths);
  if (found < 0) return Status::Fail(StatusCode::kStoreFailed, "cannot read the database to its end");
  return Status::Ok();
}
