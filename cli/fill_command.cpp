// fill-v1: the ID3v1 fields of stored tracks filled from their files' ID3v2 tags, as pending
// edits (or, with --dry-run, only shown).
//
// Standard output: one line per field given a new value, "PATH<tab>FIELD<tab>OLD<tab>NEW", then
// (not on a dry run) the summary line. Standard error: the tracks left alone and why, and the
// fields cut, with characters replaced, or whose ID3v2 text is no number.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "fill.h"

namespace cli {

namespace {

// A field's value for the terminal: a tag text escaped, a number as it is.
std::string value_text(int field, const std::string &value) {
  return field == ID3DB_FILL_YEAR || field == ID3DB_FILL_TRACK ? value : tag_text(value.c_str());
}

void print_fill(const TrackFill &fill) {
  const std::string path = path_text(fill.path);
  if (!fill.status.ok()) {
    fail_on(fill.path, fill.status);
    return;
  }
  if (!fill.hasID3v2) {
    failure(path + ": no ID3v2 tag");
    return;
  }
  for (const FieldChange &change : fill.changes) {
    const char *name = id3db_fill_field_name(change.field);
    printf("%s\t%s\t%s\t%s\n", path.c_str(), name, value_text(change.field, change.before).c_str(),
           value_text(change.field, change.after).c_str());
    if (change.cut)
      failure(path + ": " + name + ": cut to " + (change.field == ID3DB_FILL_COMMENT ? "28" : "30") +
              " bytes");
    if (change.replaced)
      failure(path + ": " + name + ": characters outside " + id3db_charset_name(tag_charset()) + " replaced");
  }
  for (const UnusableText &text : fill.unusable)
    failure(path + ": " + id3db_fill_field_name(text.field) + ": the ID3v2 text '" +
            path_text(text.text) + "' is no " +
            (text.field == ID3DB_FILL_YEAR ? "year" : "track number") + "; left as it was");
}

}  // namespace

int command_fill_v1(const std::string &db_path, const std::vector<std::string> &args) {
  FillOptions options;
  bool all = false, opts = true;
  std::vector<std::string> given;
  for (const std::string &a : args) {
    if (opts && a == "--") opts = false;
    else if (opts && a == "--all") all = true;
    else if (opts && a == "--replace") options.replace = true;
    else if (opts && a == "--dry-run") options.dryRun = true;
    else if (opts && a.size() > 1 && a[0] == '-') return usage_error("fill-v1: unknown option '%s'", a);
    else given.push_back(a);
  }
  if (all == !given.empty()) return usage_error("fill-v1: give PATH... or --all");

  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, options.dryRun ? Database::kReader : Database::kWriter))
    return kFailure;
  std::vector<std::string> paths;
  std::vector<FillError> missing;
  if (all) {
    const Status listed = AllTrackPaths(db.get(), &paths);
    if (!listed.ok()) return failure("cannot read the database " + path_text(db_path));
  } else {
    for (const std::string &g : given) {
      ID3DB_ITEM t{};
      if (stored_track(db.get(), g, &t))
        paths.push_back(t.file);
      else
        missing.push_back({g, Status::Fail(StatusCode::kNotFound, "not in the database")});
    }
  }
  FillSummary summary =
      FillTracks(db.get(), paths, options, [](size_t, const TrackFill &fill) { print_fill(fill); });
  // A PATH that names no stored track is one more failure (said above).
  summary.tracks += static_cast<int>(missing.size());
  summary.errors.insert(summary.errors.end(), missing.begin(), missing.end());
  if (!options.dryRun) printf("%s\n", FillSummaryText(summary).c_str());
  return summary.errors.empty() ? kOk : kFailure;
}

}  // namespace cli
