// tunevox-cli revert: pending tracks put back to what their files hold.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "revert.h"

namespace cli {

// Gathers the tracks to revert, either the pending ones listed by the store or those looked up
// from the arguments, hands them to RevertTracks in one call and counts the outcomes.
int command_revert(const std::string &db_path, const std::vector<std::string> &args) {
  bool all = false, options = true;
  std::vector<std::string> given;
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a == "--all") all = true;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("revert: unknown option '%s'", a);
    else given.push_back(a);
  }
  // The two sides are equal both when --all comes with paths and when neither is given, so exactly
  // one must be present.
  if (all == !given.empty()) return usage_error("revert: give PATH... or --all");
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kWriter)) return kFailure;
  int status = kOk;
  std::vector<std::string> paths;
  if (all) {
    const Status listed = PendingPaths(db.get(), &paths);
    if (!listed.ok()) return failure("cannot read the database " + path_text(db_path));
  } else {
    for (const std::string &p : given) {
      ID3DB_ITEM t{};
      // A failed lookup only marks the exit status; the remaining paths are still reverted.
      if (stored_track(db.get(), p, &t))
        paths.push_back(t.file);
      else
        status = kFailure;
    }
  }
  long reverted = 0, current = 0;
  for (const RevertOutcome &o : RevertTracks(db.get(), paths)) {
    // Failures enter neither count: one reverted, one not pending and one failed give counts of 1
    // and 1, with the failure kept in status.
    if (!o.status.ok())
      status = fail_on(o.path, o.status);
    else if (o.reverted)
      ++reverted;
    else
      ++current;
  }
  printf("%s reverted", plural(reverted, "track", "tracks").c_str());
  if (current) printf(", %ld not pending", current);
  putchar('\n');
  return status;
}

}  // namespace cli
