// repair: the narrow repairs of the audio (length headers from the walk, a Xing header for a
// varying rate, junk and a cut last frame cut away), as one batch of the history that `undo`
// takes back.
//
// Standard output: one line per repair, "PATH<tab>FIX", and one per problem no repair takes on,
// "PATH<tab>left<tab>PROBLEM"; then (not on a dry run) "N files repaired (batch B)". Files are
// checked first as `verify` checks them (its kept results are used): only those with something
// to repair are read again. Exit status 0 when every repair was made (or, on a dry run, can
// be), 1 when one failed or a file could not be read, 2 for a usage error.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_check.h"
#include "audio_repair.h"
#include "cli.h"
#include "fill.h"
#include "history.h"

namespace cli {

int command_repair(const std::string &db_path, const std::vector<std::string> &args) {
  bool dry_run = false, all = false, options = true;
  std::vector<std::string> given;
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a == "--dry-run") dry_run = true;
    else if (options && a == "--all") all = true;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("repair: unknown option '%s'", a);
    else given.push_back(a);
  }
  if (all == !given.empty()) return usage_error("repair: give PATH... or --all");

  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, dry_run ? Database::kReader : Database::kWriter)) return kFailure;
  bool failed = false;
  std::vector<std::string> paths;
  size_t missing_paths = 0;
  if (!given_track_paths(db.get(), db_path, given, all, &paths, &missing_paths)) return kFailure;
  if (missing_paths) failed = true;
  // The check says which files have anything to repair; only those are planned.
  AudioCheckOptions check;
  const std::vector<AudioCheck> checked =
      CheckAudio(paths, check, AudioCheckPathFor(HistoryPathOf(db.get()).store));
  std::vector<AudioRepairPlan> plans;
  for (const AudioCheck &c : checked) {
    if (!c.status.ok()) {
      failed = true;
      fail_on(c.path, c.status);
      continue;
    }
    if (!HasRepairableProblem(c)) {
      for (const MpegProblem &p : c.problems)
        if (!p.note) printf("%s\tleft\t%s: %s\n", path_text(c.path).c_str(), mpeg_problem_name(p.kind), path_text(p.detail).c_str());
      continue;
    }
    AudioRepairPlan plan = PlanAudioRepair(c.path);
    if (!plan.status.ok()) {
      failed = true;
      fail_on(plan.path, plan.status);
      continue;
    }
    for (const std::string &fix : plan.fixes) printf("%s\t%s\n", path_text(plan.path).c_str(), path_text(fix).c_str());
    for (const std::string &left : plan.left) printf("%s\tleft\t%s\n", path_text(plan.path).c_str(), path_text(left).c_str());
    if (plan.needed()) plans.push_back(std::move(plan));
  }
  if (dry_run) return failed ? kFailure : kOk;
  const AudioRepairReport report = RepairAudio(db.get(), plans);
  if (!report.status.ok()) return failure(path_text(report.status.text));
  for (const auto &f : report.failed) {
    failed = true;
    if (f.first.empty())
      failure(path_text(f.second.text));
    else
      fail_on(f.first, f.second);
  }
  if (report.batch)
    printf("%s repaired (batch %" PRIu64 ")\n", plural(static_cast<long>(report.repaired), "file", "files").c_str(), report.batch);
  else
    printf("nothing to repair\n");
  return failed ? kFailure : kOk;
}

}  // namespace cli
