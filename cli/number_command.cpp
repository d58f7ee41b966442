// number: track numbers one after another, as pending edits (or, with --dry-run, only shown).
//
// Standard output: one line per track given a new number, "PATH<tab>track<tab>OLD<tab>NEW",
// then the summary line. Standard error: the tracks whose number would pass 255 (left as they
// were) and the tracks that could not be stored.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "fill.h"
#include "numbering.h"

namespace cli {

int command_number(const std::string &db_path, const std::vector<std::string> &args) {
  NumberingOptions options;
  bool all = false, dry_run = false, opts = true;
  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (opts && a == "--") opts = false;
    else if (opts && a == "--all") all = true;
    else if (opts && a == "--dry-run") dry_run = true;
    else if (opts && a == "--per-folder") options.perFolder = true;
    else if (opts && a == "--by-path") options.byPath = true;
    else if (opts && a == "--start") {
      if (i + 1 >= args.size()) return usage_error("number: --start needs a number from 1 to 255");
      if (!whole_number(args[++i], 1, 255, &options.start))
        return usage_error("number: --start needs a number from 1 to 255, not '%s'", args[i]);
    } else if (opts && a.size() > 1 && a[0] == '-') {
      return usage_error("number: unknown option '%s'", a);
    } else {
      given.push_back(a);
    }
  }
  if (all == !given.empty()) return usage_error("number: give PATH... or --all");
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, dry_run ? Database::kReader : Database::kWriter)) return kFailure;
  int status = kOk;
  std::vector<std::string> paths;
  if (all) options.byPath = true;  // the store's order means nothing to a user
  size_t missing_paths = 0;
  if (!given_track_paths(db.get(), db_path, given, all, &paths, &missing_paths)) return kFailure;
  if (missing_paths) status = kFailure;
  std::vector<ID3DB_ITEM> tracks;
  std::vector<RetagError> missing;
  LoadTracks(db.get(), paths, &tracks, &missing);
  for (const RetagError &m : missing) status = fail_on(m.path, m.status);
  const RetagPreview preview = PreviewNumbering(tracks, options);
  for (const RetagTrack &track : preview.tracks)
    for (const RetagChange &c : track.changes) {
      if (c.changes())
        printf("%s\ttrack\t%s\t%s\n", path_text(track.path).c_str(), c.before.c_str(), c.after.c_str());
      if (c.marks & RETAG_RANGE)
        failure(path_text(track.path) + ": track: '" + c.after + "' is " + RetagMarksText(c.field, c.marks) +
                "; left as it was");
    }
  std::string summary = RetagSummaryText(preview);
  if (dry_run) {
    summary += "; nothing stored (dry run)";
  } else {
    const RetagApplied applied = ApplyNumbering(db.get(), preview, nullptr);
    for (const RetagError &e : applied.errors)
      status = e.path.empty() ? failure(path_text(e.status.text)) : fail_on(e.path, e.status);
    if (!applied.errors.empty()) summary += ", " + std::to_string(applied.errors.size()) + " failed";
  }
  printf("%s\n", summary.c_str());
  return status;
}

}  // namespace cli
