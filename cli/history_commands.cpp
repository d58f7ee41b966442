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
  std::set<std::string> files;
  for (const FileChange &c : batch.changes)
    if (c.kind != ChangeKind::kReplace) files.insert(c.path);
  return files.size();
}

// Seconds since 1970 as UTC text: 0 gives "1970-01-01T00:00:00Z", which is 20 characters and fits
// the buffer with its end. A time that gmtime_r cannot convert gives an empty text.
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
  // Returns before the search below, so *undone_by stays 0 for such a batch and the JSON entry
  // gets no "undone_by".
  if (batch.newer) return "made by a newer tuneVox";
  // An undo counts only if it is readable, finished, changed something and has a higher number
  // than the batch it names. With batch 5 and a later batch 7 that undoes 5, *undone_by becomes 7.
  // There is no break, so among several such undos the last one in the list is taken.
  for (const HistoryBatch &b : all)
    if (!b.newer && !b.damaged && b.op == HistoryOp::kUndo && b.undoes == batch.id && b.undoes < b.id &&
        b.finished && !b.changed_nothing)
      *undone_by = b.id;
  // The order decides the word: a batch that changed nothing is called that even if it is also
  // marked undoable. *undone_by is already set by now and reaches the JSON whichever word is
  // returned.
  if (batch.changed_nothing) return "changed nothing";
  if (batch.undoable) return "can be undone";
  if (batch.undone) return "undone by " + std::to_string(*undone_by);
  return "cannot be undone";
}

// The changes of a batch as a JSON array: kind, path, and the second path where there is one.
std::string FilesJson(const HistoryBatch &batch) {
  std::string out = "[";
  for (const FileChange &c : batch.changes) {
    // The opening bracket alone has size 1, so the comma comes only from the second change on. A
    // batch without changes gives "[]".
    if (out.size() > 1) out += ",";
    out += std::string("{\"kind\":\"") + ChangeKindName(c.kind) + "\",\"path\":" + json_path(c.path);
    if (!c.to.empty()) out += ",\"to\":" + json_path(c.to);
    out += "}";
  }
  return out + "]";
}

void PrintEntry(const HistoryBatch &b, const std::vector<HistoryBatch> &all, bool json, bool files) {
  // A damaged record is told by its offset alone and left at once, before its number, time or
  // changes are used.
  if (b.damaged) {
    if (json) printf("{\"damaged\":true,\"offset\":%" PRIu64 "}\n", b.offset);
    else printf("damaged record at offset %" PRIu64 "\n", b.offset);
    return;
  }
  uint64_t by = 0;
  const std::string state = StateText(b, all, &by);
  if (json) {
    std::string count = b.newer ? "null" : std::to_string(FileCount(b));
    printf("{\"batch\":%" PRIu64 ",\"time\":\"%s\",\"operation\":\"%s\"", b.id, TimeText(b.time).c_str(),
           HistoryOpName(b.op));
    // The type of "files" depends on the call: with --files it is the array of changes and the
    // number moves to "file_count", otherwise it is the number itself. For a newer batch both are
    // null.
    if (files) printf(",\"files\":%s,\"file_count\":%s", b.newer ? "null" : FilesJson(b).c_str(), count.c_str());
    else printf(",\"files\":%s", count.c_str());
    printf(",\"undoable\":%s", b.undoable ? "true" : "false");
    if (b.op == HistoryOp::kUndo) printf(",\"undoes\":%" PRIu64, b.undoes);
    if (by) printf(",\"undone_by\":%" PRIu64, by);
    if (b.changed_nothing) printf(",\"changed_nothing\":true");
    if (b.newer) printf(",\"newer\":true");
    puts("}");
    return;
  }
  std::string what = HistoryOpName(b.op);
  if (b.op == HistoryOp::kUndo) what += " of " + std::to_string(b.undoes);
  const std::string count = b.newer ? "? files" : plural(static_cast<long>(FileCount(b)), "file", "files");
  printf("%" PRIu64 "\t%s\t%s\t%s\t%s\n", b.id, TimeText(b.time).c_str(), what.c_str(), count.c_str(), state.c_str());
}

}  // namespace

// Lists the history, or clears or repairs it, or shows one batch. Clearing and repairing return
// early, so List runs only for the two ways of showing. A single batch is still looked up in the
// full list, because its JSON entry needs the other batches to find the one that undid it.
int command_history(const std::string &db_path, const std::vector<std::string> &args) {
  bool json = false, clear = false, repair = false, files = false, options = true;
  long limit = 0, batch = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (options && a == "--") options = false;
    else if (options && a == "--json") json = true;
    else if (options && a == "--clear") clear = true;
    else if (options && a == "--repair") repair = true;
    else if (options && a == "--files") {
      files = true;
      // BATCH is optional, so the next argument is taken only when it is a whole number from 1. In
      // "--files 12" it becomes batch 12; in "--files --json" it is left for the next turn of the
      // loop. Since 0 is never accepted, batch == 0 means that none was given.
      if (i + 1 < args.size() && whole_number(args[i + 1], 1, 0x7FFFFFFFFFFFFFFFL, &batch)) ++i;
    } else if (options && a == "--limit") {
      if (i + 1 >= args.size() || !whole_number(args[i + 1], 1, 1000000000L, &limit))
        return usage_error("history: --limit needs a number from 1");
      ++i;
    } else {
      return usage_error("history: unexpected argument '%s'", a);
    }
  }
  if (clear && repair) return usage_error("history: --clear and --repair do not go together");
  if (files && !batch && !json) return usage_error("history: --files needs BATCH, or --json");
  Database db;
  // Only clearing and repairing change the history, so a plain listing opens as a reader and does
  // not wait for the lock.
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, clear || repair ? Database::kWriter : Database::kReader))
    return kFailure;
  if (clear) {
    const Status cleared = ClearHistory(db.get());
    if (!cleared.ok()) return failure(cleared.text);
    puts("history cleared");
    return kOk;
  }
  History history(HistoryPathOf(db.get()));
  if (repair) {
    HistoryRepair report;
    const Status repaired = history.Repair(&report);
    if (!repaired.ok()) return failure(repaired.text);
    printf("history repaired: %s kept, %s left out\n",
           plural(static_cast<long>(report.records), "record", "records").c_str(),
           plural(static_cast<long>(report.damaged), "damaged part", "damaged parts").c_str());
    return kOk;
  }
  std::vector<HistoryBatch> all;
  const Status status = history.List(&all);
  if (!status.ok()) return failure(status.text);
  if (batch) {
    const HistoryBatch *found = nullptr;
    // Damaged records are passed over, as their number is not to be relied on. found points into
    // all, which must not change while it is in use.
    for (const HistoryBatch &b : all)
      if (!b.damaged && b.id == static_cast<uint64_t>(batch)) found = &b;
    if (!found) return failure("no batch " + std::to_string(batch) + " in the history");
    if (found->newer)
      return failure("batch " + std::to_string(batch) + " was made by a newer tuneVox: its changes cannot be read here");
    if (json) {
      PrintEntry(*found, all, true, true);
      return kOk;
    }
    for (const FileChange &c : found->changes) {
      std::string line = std::string(ChangeKindName(c.kind)) + "\t" + path_text(c.path);
      if (!c.to.empty()) line += "\t" + path_text(c.to);
      puts(line.c_str());
    }
    return kOk;
  }
  size_t shown = 0;
  // Walks the list from its end, so the last record comes out first. With five records and --limit
  // 2 the fifth and the fourth are printed; a limit of 0 means no limit. Damaged records count
  // towards the limit too.
  for (auto it = all.rbegin(); it != all.rend() && (!limit || shown < static_cast<size_t>(limit)); ++it, ++shown)
    PrintEntry(*it, all, json, files);
  return kOk;
}

// Takes at most one BATCH and leaves the work to UndoBatch. Without a BATCH, id stays 0, a number
// the parser never accepts from the user, and the messages therefore name report.batch rather than
// id.
int command_undo(const std::string &db_path, const std::vector<std::string> &args) {
  long id = 0;
  bool options = true, given = false;
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("undo: unknown option '%s'", a);
    else if (!given && whole_number(a, 1, 0x7FFFFFFFFFFFFFFFL, &id)) given = true;
    else return usage_error("undo: BATCH is a batch number from history, not '%s'", a);
  }
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kWriter)) return kFailure;
  const UndoReport report = UndoBatch(db.get(), static_cast<uint64_t>(id));
  if (!report.status.ok()) return failure(report.status.text);
  int status = kOk;
  // fail_on returns kFailure, so a single skipped file makes the exit status 1 even when the
  // others were put back.
  for (const auto &skip : report.skipped) status = fail_on(skip.first, skip.second);
  if (report.done == 0) {
    printf("batch %" PRIu64 ": nothing undone\n", report.batch);
    return kFailure;
  }
  printf("batch %" PRIu64 " undone: %s put back", report.batch,
         plural(static_cast<long>(report.done), "file", "files").c_str());
  if (!report.skipped.empty()) printf(", %zu left as %s", report.skipped.size(), report.skipped.size() == 1 ? "it is" : "they are");
  if (report.undo_batch) printf(" (undo it with: undo %" PRIu64 ")", report.undo_batch);
  putchar('\n');
  return status;
}

}  // namespace cli
