// tunevox-cli history and undo: the batches of changes made to files, and taking one back.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <set>

#include "cli.h"
#include "undo.h"

namespace cli {

namespace {

// The files a batch changed: each path once (an original replaced by its re-encoding is the
// moved file itself).
size_t FileCount(const HistoryBatch &batch) {
  // The set folds repeated paths: changes to a.mp3, a.mp3 and b.mp3 count as 2 files.
  std::set<std::string> files;
  for (const FileChange &c : batch.changes)
    if (c.kind != ChangeKind::kReplace) files.insert(c.path);
  return files.size();
}

// Formats in UTC whatever the local time zone is; 0 gives "1970-01-01T00:00:00Z". When gmtime_r
// cannot convert the value, the text stays empty.
std::string TimeText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc;
  char text[32] = "";
  if (gmtime_r(&t, &utc)) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Whether the batch can still be undone, as a word and as the batch that undid it.
std::string StateText(const HistoryBatch &batch, const std::vector<HistoryBatch> &all, uint64_t *undone_by) {
  *undone_by = 0;
  // An undo batch names its target in `undoes`. One that did not finish is passed over, so it is
  // not reported as having undone anything.
  for (const HistoryBatch &b : all)
    if (b.op == HistoryOp::kUndo && b.undoes == batch.id && b.finished) *undone_by = b.id;
  if (batch.undoable) return "can be undone";
  if (batch.undone) return "undone by " + std::to_string(*undone_by);
  return "cannot be undone";
}

}  // namespace

int command_history(const std::string &db_path, const std::vector<std::string> &args) {
  bool json = false, clear = false, options = true;
  // 0 stands for no limit. --limit accepts only numbers from 1, so a user cannot ask for 0
  // explicitly.
  long limit = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (options && a == "--") options = false;
    else if (options && a == "--json") json = true;
    else if (options && a == "--clear") clear = true;
    else if (options && a == "--limit") {
      if (i + 1 >= args.size() || !whole_number(args[i + 1], 1, 1000000000L, &limit))
        return usage_error("history: --limit needs a number from 1");
      // Steps over the number, which would otherwise be taken as an unexpected argument on the
      // next turn.
      ++i;
    } else {
      return usage_error("history: unexpected argument '%s'", a);
    }
  }
  Database db;
  // Only --clear changes the store, so a plain listing opens as a reader and works while another
  // process holds the lock.
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, clear ? Database::kWriter : Database::kReader)) return kFailure;
  // --clear takes precedence: with --json or --limit beside it, nothing is listed.
  if (clear) {
    const Status cleared = ClearHistory(db.get());
    if (!cleared.ok()) return failure(cleared.text);
    puts("history cleared");
    return kOk;
  }
  // `all` is for StateText to search for undoing batches, `shown` is what gets printed. Without
  // --limit both calls pass 0 and ask for the same list.
  std::vector<HistoryBatch> all, shown;
  Status status = ListHistory(db.get(), 0, &all);
  if (status.ok()) status = ListHistory(db.get(), static_cast<size_t>(limit), &shown);
  if (!status.ok()) return failure(status.text);
  for (const HistoryBatch &b : shown) {
    uint64_t by = 0;
    const std::string state = StateText(b, all, &by);
    if (json) {
      printf("{\"batch\":%" PRIu64 ",\"time\":\"%s\",\"operation\":\"%s\",\"files\":%zu,\"undoable\":%s", b.id,
             TimeText(b.time).c_str(), HistoryOpName(b.op), FileCount(b), b.undoable ? "true" : "false");
      if (b.op == HistoryOp::kUndo) printf(",\"undoes\":%" PRIu64, b.undoes);
      // `by` is 0 when no finished undo of this batch was found, and the field is then left out.
      if (by) printf(",\"undone_by\":%" PRIu64, by);
      puts("}");
    } else {
      std::string what = HistoryOpName(b.op);
      if (b.op == HistoryOp::kUndo) what += " of " + std::to_string(b.undoes);
      printf("%" PRIu64 "\t%s\t%s\t%s\t%s\n", b.id, TimeText(b.time).c_str(), what.c_str(),
             plural(static_cast<long>(FileCount(b)), "file", "files").c_str(), state.c_str());
    }
  }
  return kOk;
}

int command_undo(const std::string &db_path, const std::vector<std::string> &args) {
  // Batch numbers start at 1, so an `id` still 0 at the call of UndoBatch means that no batch was
  // named.
  long id = 0;
  bool options = true, given = false;
  // `given` is tested before whole_number, so a second number cannot overwrite `id` and ends in
  // the usage error.
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("undo: unknown option '%s'", a);
    else if (!given && whole_number(a, 1, 0x7FFFFFFFFFFFFFFFL, &id)) given = true;
    else return usage_error("undo: BATCH is a batch number from history, not '%s'", a);
  }
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kWriter)) return kFailure;
  const UndoReport report = UndoBatch(db.get(), static_cast<uint64_t>(id));
  // This is a failure of the undo as a whole. Single files that could not be put back come in
  // `skipped` and do not end the command.
  if (!report.status.ok()) return failure(report.status.text);
  int status = kOk;
  // fail_on returns kFailure, so one skipped file is enough for exit status 1, even though the
  // others were put back and the summary below is still printed.
  for (const auto &skip : report.skipped) status = fail_on(skip.first, skip.second);
  if (report.done == 0) {
    printf("batch %" PRIu64 ": nothing undone\n", report.batch);
    return kFailure;
  }
  printf("batch %" PRIu64 " undone: %s put back", report.batch,
         plural(static_cast<long>(report.done), "file", "files").c_str());
  // The summary is built up on one line: 3 files done and 1 skipped give "3 files put back, 1 left
  // as it is".
  if (!report.skipped.empty()) printf(", %zu left as %s", report.skipped.size(), report.skipped.size() == 1 ? "it is" : "they are");
  if (report.undo_batch) printf(" (undo it with: undo %" PRIu64 ")", report.undo_batch);
  putchar('\n');
  return status;
}

}  // namespace cli
