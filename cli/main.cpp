// tunevox-cli: everything the window does, without a window, for people, scripts and tests.
//
// Exit status: 0 done; 1 the work could not be done (database missing, foreign or damaged,
// track not found, a file or the store failing, a deletion declined); 2 a usage error
// (unknown command or option, missing argument, invalid pattern or value).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli.h"
#include "file_batch.h"
#include "history.h"
#include "paths.h"
#include "scan_report.h"
#include "tracks.h"
#include "settings.h"
#include "usage.h"
#include "wut.h"

namespace {

using namespace cli;

// ---- scan ----

struct ScanState {
  // One scan's running state. command_scan owns it on its stack and passes its address to
  // id3db_scan_run; on_scan gets it back as `user`, and the totals and the exit status are read
  // from it afterwards.
  bool progress = false;   // standard error is a terminal
  // The second in which the progress line was last drawn; 0 means that no progress line is on the
  // screen.
  time_t last_shown = 0;
  int left_out = 0;
  int dropped = 0;
  // Either of these two flags turns the exit status into 1. Files merely left out do not.
  bool database_failed = false;
  bool folder_failed = false;
  // The scanned folder as it was passed to the scan. on_scan compares event paths with it to tell
  // the top folder from those below.
  std::string folder;
};

// The signal that asked a scan to stop (SIGINT, SIGTERM), 0 while none did.
volatile sig_atomic_t g_stop_signal = 0;
std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int signal) {
  g_stop_signal = signal;
  g_stop_requested.store(true);
}

// Handed to id3db_scan_run as its stop test. The answer stays 1 once a signal has come, since
// nothing sets g_stop_signal back to 0.
int scan_should_stop(void *) { return g_stop_signal != 0; }

}  // namespace

namespace cli {

int stop_signal() { return g_stop_signal; }
const std::atomic<bool> &stop_requested() { return g_stop_requested; }

// Ctrl-C and SIGTERM end a scan (or a check) cleanly at the next file; a second one ends the
// process at once (the store is safe against that too). A SIGINT the tool was started ignoring
// (a background job of a shell) stays ignored.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // SA_RESETHAND restores the default action as the handler is entered, which is what lets a
  // repeated signal end the process. SA_RESTART lets interrupted reads and writes carry on where
  // the system supports it, so they do not fail with EINTR in the middle of a file.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  // The first sigaction call only reads the current setting, so that an inherited SIG_IGN can be
  // respected. SIGTERM below is caught without this test.
  if (sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace cli

namespace {

// Wipes the progress line so that the next message starts on an empty one. Does nothing when
// standard error is no terminal or no line is showing, so it can be called repeatedly.
void clear_progress(ScanState *s) {
  if (s->progress && s->last_shown) {
    // Back to the first column, then the terminal sequence that erases to the end of the line.
    fputs("\r\033[K", stderr);
    s->last_shown = 0;
  }
}

void on_scan(void *user, int event, const char *path, int count) {
  auto *s = static_cast<ScanState *>(user);
  if (event == ID3DB_SCAN_STORED) {
    if (s->progress) {
      const time_t now = time(nullptr);
      if (now != s->last_shown || count % 1000 == 0) {
        fprintf(stderr, "\rscanning... %d stored", count);
        s->last_shown = now;
      }
    }
    return;
  }
  // Counted as the window counts them; told one line each, but for the dropped tracks.
  const ScanNoteKind kind = ScanNoteKindOf(event);
  if (kind == ScanNoteKind::kDropped) {
    ++s->dropped;
    return;
  }
  clear_progress(s);
  if (kind == ScanNoteKind::kDatabase || event == ID3DB_SCAN_STORE_FAILED) s->database_failed = true;
  if (event == ID3DB_SCAN_FOLDER_UNREADABLE && s->folder == path) s->folder_failed = true;
  const char *what = "left out";
  if (event == ID3DB_SCAN_REMOVE_FAILED)
    what = "not removed";
  else if (kind == ScanNoteKind::kDatabase)
    what = "database";
  else if (kind == ScanNoteKind::kNotWalked)
    what = "not walked";
  else
    ++s->left_out;
  fprintf(stderr, "%s: ", what);
  put_field(path, stderr);
  fprintf(stderr, ": %s\n", id3db_scan_event_text(event));
}

int command_scan(const std::string &db_path, const std::vector<std::string> &given) {
  bool full = false, options = true;
  std::vector<std::string> args;
  for (const std::string &a : given) {
    if (options && a == "--") options = false;
    else if (options && a == "--full") full = true;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("scan: unknown option '%s'", a);
    else args.push_back(a);
  }
  if (args.size() != 1) return usage_error(args.empty() ? "scan: missing FOLDER" : "scan: too many arguments");
  std::string folder;
  if (args[0].empty() || !FullPathOf(args[0], &folder))
    return failure("cannot make a full path of '" + path_text(args[0]) + "'");
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failure(path_text(folder) + " is not a folder");
  // From here on a signal stops the scan: before the database is opened, so that a process
  // that holds it open is one that stops cleanly.
  catch_stop_signals();
  Database db;
  if (!db.open(db_path, true, ID3DB_INDEX_FILE, Database::kWriter)) return kFailure;
  // A change to files a crash cut short is completed first, as every command does.
  RepairReport repaired;
  const Status repair = RepairUnfinished(db.get(), &repaired);
  if (!repair.ok()) fprintf(stderr, "tunevox-cli: %s\n", repair.text.c_str());
  if (repaired.files)
    fprintf(stderr, "%zu file%s a change had cut short made whole\n", repaired.files, repaired.files == 1 ? "" : "s");
  id3db_set_full_scan(db.get(), full ? 1 : 0);
  ScanState state;
  state.progress = isatty(STDERR_FILENO);
  state.folder = folder;
  int stopped = 0;
  const int stored = id3db_scan_run(db.get(), folder.c_str(), on_scan, scan_should_stop, &state, &stopped);
  clear_progress(&state);
  // The count is of the tracks whose records reached the file.
  printf("%d file%s stored\n", stored, stored == 1 ? "" : "s");
  if (state.dropped)
    printf("%d track%s dropped (files gone)\n", state.dropped, state.dropped == 1 ? "" : "s");
  if (state.left_out) fprintf(stderr, "%d file%s left out\n", state.left_out, state.left_out == 1 ? "" : "s");
  const size_t middle = FilesInTheMiddle(HistoryPathOf(db.get())).size();
  if (middle)
    fprintf(stderr, "%zu file%s in the middle of a change; run tunevox-cli undo or write to finish it\n", middle,
            middle == 1 ? " is" : "s are");
  if (stopped) {
    fprintf(stderr, "scan interrupted: the tracks stored are kept, nothing was dropped\n");
    return 128 + (g_stop_signal ? int(g_stop_signal) : SIGINT);
  }
  return state.database_failed || state.folder_failed ? kFailure : kOk;
}

// ---- check ----

void on_problem(void *, uint32_t bid, const char *text) {
  // Block number 0 marks a problem of the file as a whole, not of one block.
  if (bid)
    printf("block %" PRIu32 ": %s\n", bid, text);
  else
    printf("file: %s\n", text);
}

int command_check(const std::string &db_path, const std::vector<std::string> &args) {
  if (!args.empty()) return usage_error("check: too many arguments");
  if (!exists(db_path.c_str())) {
    return failure("no database at " + path_text(db_path));
  }
  LEGO_CHECK_REPORT report{};
  const bool sound = id3db_check(db_path.c_str(), on_problem, nullptr, &report) & 0xFF;
  printf("%" PRIu32 " blocks of %" PRIu32 " bytes, %" PRIu32 " tracks, %" PRIu32 " free blocks, %" PRIu32
         " problems\n",
         report.blocks, report.block_size, report.records, report.free_blocks, report.problems);
  printf("%s\n", sound ? "sound" : "damaged");
  // Files a change cut short left neither old nor new (the store itself may be sound).
  for (const std::string &file : FilesInTheMiddle(HistoryPathFor(db_path))) {
    fputs("in the middle of a change: ", stdout);
    put_field(file.c_str(), stdout);
    putchar('\n');
  }
  return sound ? kOk : kFailure;
}

}  // namespace

int main(int argc, char **argv) {
  init_terminal();
  std::string db_path = ID3DB_FILE_NAME;
  bool charset_given = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(usage_text().c_str(), stdout);
      return kOk;
    } else if (a == "--version") {
      printf("tunevox-cli %s\n", TUNEVOX_VERSION);
      return kOk;
    } else if (a == "--db") {
      if (i + 1 >= argc) return usage_error("--db needs a FILE");
      db_path = argv[++i];
    } else if (a.rfind("--db=", 0) == 0) {
      db_path = a.substr(5);
    } else if (a == "--tag-charset" || a.rfind("--tag-charset=", 0) == 0) {
      if (a == "--tag-charset" && i + 1 >= argc) return usage_error("--tag-charset needs a NAME");
      const std::string name = a == "--tag-charset" ? argv[++i] : a.substr(14);
      int charset = 0;
      std::string error;
      if (name.empty() || !TagCharsetOf(name, &charset, &error)) {
        fprintf(stderr, "tunevox-cli: --tag-charset: %s\n", name.empty() ? "needs a NAME" : path_text(error).c_str());
        fprintf(stderr, "Try 'tunevox-cli --help'.\n");
        return kUsageError;
      }
      set_tag_charset(charset);
      charset_given = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option '%s'", a);
    } else {
      break;
    }
  }
  if (i >= argc) return usage_error("missing COMMAND");
  if (db_path.empty()) return usage_error("--db needs a FILE");
  const std::string command = argv[i];
  std::vector<std::string> args(argv + i + 1, argv + argc);
  // COMMAND --help shows that command's part of the usage, whatever else is given.
  for (const std::string &a : args) {
    if (a == "--") break;
    if (a == "--help") {
      std::string text;
      if (!command_usage(command, &text)) return usage_error("unknown command '%s'", command);
      fputs(text.c_str(), stdout);
      return kOk;
    }
  }
  if (command == "help") return command_help(args);
  if (command == "check") return command_check(db_path, args);  // reads no tag text
  if (!charset_given) {
    int charset = 0;
    std::string error;
    if (!TagCharsetSetting(SettingsFile(), &charset, &error)) return failure(path_text(error));
    set_tag_charset(charset);
  }
  if (command == "scan") return command_scan(db_path, args);
  const struct {
    const char *name;
    int (*run)(const std::string &, const std::vector<std::string> &);
  } commands[] = {{"search", command_search}, {"show", command_show},     {"pending", command_pending},
                  {"edit", command_edit},     {"write", command_write},   {"move", command_move},
                  {"delete", command_delete}, {"remove", command_remove},   {"play", command_play},
                  {"enqueue", command_enqueue}, {"fill-v1", command_fill_v1}, {"history", command_history},
                  {"duplicates", command_duplicates},
                  {"undo", command_undo}, {"tag-from-name", command_tag_from_name},
                  {"replace", command_replace}, {"case", command_case},
                  {"number", command_number}, {"export", command_export},
                  {"verify", command_verify}, {"repair", command_repair},
                  {"revert", command_revert}};
  for (const auto &c : commands)
    if (command == c.name) return c.run(db_path, args);
  return usage_error("unknown command '%s'", command);
}
