// tunevox-cli: everything the window does, without a window, for people, scripts and tests.
//
// Exit status: 0 done; 1 the work could not be done (database missing, foreign or damaged,
// track not found, a file or the store failing, a deletion declined); 2 a usage error
// (unknown command or option, missing argument, invalid pattern or value).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "wut.h"

namespace {

const char kUsage[] =
    "usage: tunevox-cli [--db FILE] [--tag-charset NAME] COMMAND [ARGUMENTS]\n"
    "       tunevox-cli --help | --version\n"
    "\n"
    "Keeps MP3 files in order by their ID3v1 tags, in the track database FILE\n"
    "(default: " ID3DB_FILE_NAME " in the current folder), as the tuneVox window does.\n"
    "\n"
    "commands:\n"
    "  scan [--full] FOLDER bring the database in step with FOLDER and everything below it:\n"
    "                       read and store every .mp3 file (edits not yet written are kept;\n"
    "                       a file unchanged since the last complete scan is not read again,\n"
    "                       unless --full), then drop the tracks whose files are gone from\n"
    "                       folders it could list; files left out are listed on standard\n"
    "                       error with the reason;\n"
    "                       Ctrl-C stops it, keeping what was stored (exit status 130, 143\n"
    "                       for SIGTERM)\n"
    "  search [--json] [--comment] [--limit N] PATTERN\n"
    "                       list the tracks whose title, artist, album or path (and comment,\n"
    "                       with --comment) match PATTERN, a POSIX basic regular expression,\n"
    "                       case ignored; one line per track, fields separated by tabs:\n"
    "                       path, artist, title, album, track, length, info\n"
    "  show [--json] PATH   print the whole stored record of one track, one field a line:\n"
    "                       its name, a tab, its value; then the file's ID3v2 tag and the\n"
    "                       fields in which it differs\n"
    "  pending [--json]     list the tracks edited but not yet written into their files,\n"
    "                       as search lists them\n"
    "  edit PATH [--title T] [--artist A] [--album B] [--track N] [--year Y] [--comment C]\n"
    "                       change the stored track (texts cut to 30 characters, white space\n"
    "                       at their ends dropped); it is pending until written\n"
    "  write [--id3v2=present|always|never] PATH... | write [--id3v2=...] --all\n"
    "                       write the pending tags of these tracks (or of every pending\n"
    "                       track) into their files; the fields changed go into an ID3v2\n"
    "                       tag the file has (present, the default: setting ID3v2), also\n"
    "                       into a new ID3v2.3 tag (always), or only ID3v1 is written (never)\n"
    "  fill-v1 [--replace] [--dry-run] PATH...\n"
    "  fill-v1 [--replace] [--dry-run] --all\n"
    "                       fill the ID3v1 fields of these tracks (or of every track) from\n"
    "                       their files' ID3v2 tags: only the empty fields, or every field the\n"
    "                       ID3v2 tag has with --replace; stored as edits, pending until\n"
    "                       written; characters outside the tags' set get close plain\n"
    "                       letters or '?',\n"
    "                       cut to 30 characters (28 for the comment); prints one line per\n"
    "                       field changed: path, field, old value, new value (tabs between),\n"
    "                       then a summary; --dry-run prints only those lines, changes nothing\n"
    "  move [--dry-run] [--rename] [--pattern P] [--to BASE] [--no-artist-folder]\n"
    "       [--no-album-folder] [--reencode] PATH...\n"
    "                       rename the files after their tags (\"artist - title.mp3\"), move\n"
    "                       them under BASE into artist and album folders (\"artist [NN]\n"
    "                       title.mp3\" there), re-encode them with LameCmd from ~/.tunevox;\n"
    "                       a taken name gets the next free \" (N)\"; pending tags are written\n"
    "                       first; prints one line per file: old path, a tab, new path;\n"
    "                       --dry-run prints exactly that and changes nothing;\n"
    "                       --pattern P (implies --rename): the file name and its folders\n"
    "                       from the pattern P (see PATTERNS), e.g. '%a/%l/%N - %t'\n"
    "  tag-from-name PATTERN [--dry-run] [--json] PATH... | --all\n"
    "                       read tags out of the end of each path (see PATTERNS): every\n"
    "                       field the pattern names becomes an edit; a path it does not\n"
    "                       match is named on standard error and changes nothing\n"
    "  replace [--field F]... [--regex] [--ignore-case] FROM TO [--dry-run] [--json]\n"
    "          PATH... | --all\n"
    "                       find FROM and put TO in its place in the fields F (title,\n"
    "                       artist, album, comment; all four by default); --regex: FROM is\n"
    "                       a POSIX extended regular expression, \\1..\\9 in TO its groups\n"
    "  case title|upper|lower|sentence|spaces [--field F]... [--dry-run] [--json]\n"
    "       PATH... | --all\n"
    "                       Title Case, UPPER, lower or Sentence case of the fields F, or\n"
    "                       (spaces) blanks at their ends removed and runs of them made one;\n"
    "                       these three print one line per field changed (path, field, old,\n"
    "                       new; tabs between), then a summary; the changes are stored as\n"
    "                       edits, pending until written; --dry-run changes nothing\n"
    "  delete [--yes] [--permanent] PATH...\n"
    "                       move the files of these tracks to the Trash and drop their\n"
    "                       tracks (--permanent, or DeletePermanently=1 in ~/.tunevox:\n"
    "                       delete them for good; a file whose mount has no Trash is only\n"
    "                       deleted so); asks first on a terminal, refuses without --yes\n"
    "                       elsewhere\n"
    "  remove PATH...       drop these tracks from the database; the files stay\n"
    "  revert PATH... | revert --all\n"
    "                       drop the edits not yet written of these tracks (or of every\n"
    "                       pending track): each gets what its file holds, read again\n"
    "  play PATH...         play the first file with PlayCmd from ~/.tunevox and, a second\n"
    "                       later, enqueue the others with EnqueueCmd\n"
    "  enqueue PATH...      enqueue the files with EnqueueCmd from ~/.tunevox\n"
    "  history [--json] [--limit N] | history --clear | history --repair\n"
    "  history [--json] --files [BATCH]\n"
    "                       list the batches of changes made to files (write, move,\n"
    "                       delete, undo), newest first: number, time (UTC), operation,\n"
    "                       files, whether it can still be undone; --files BATCH lists the\n"
    "                       changes of one batch (--json --files: of each); --clear forgets\n"
    "                       them; --repair writes a damaged history anew with every record\n"
    "                       that reads\n"
    "  undo [BATCH]         undo the newest batch not yet undone (an undo itself only when\n"
    "                       named), or batch BATCH: old tags come back byte for byte, files\n"
    "                       move back, deleted and re-encoded originals come back from the\n"
    "                       Trash; a file changed since is left as it is and named; the\n"
    "                       undo is a batch too, so 'undo N' of it redoes\n"
    "  duplicates [--by audio|tags] [--ignore-brackets] [--json] [--under FOLDER]\n"
    "                       list groups of duplicates (under FOLDER): files with the same\n"
    "                       audio whatever their tags (the default), or tracks whose artist\n"
    "                       and title agree once case, accents, punctuation and spaces are\n"
    "                       left out and whose lengths are at most 3 s apart (a suffix in\n"
    "                       brackets counts unless --ignore-brackets); one line per file:\n"
    "                       keep mark, bit rate, VBR or CBR, length, size, path (tabs\n"
    "                       between), a blank line between groups; changes nothing\n"
    "  check                read the database file and report damage; never writes;\n"
    "                       exit status 0 when sound, 1 when damaged\n"
    "\n"
    "PATTERNS: %a artist, %t title, %l album, %n track, %N track with two digits,\n"
    "  %y year, %c comment, %% a percent sign, %* (tag-from-name) a part that gives no\n"
    "  field; '/' separates folders; the .mp3 ending is not part of a pattern.\n"
    "\n"
    "options:\n"
    "  --db FILE            the database file to use\n"
    "  --tag-charset NAME   the character set of the ID3v1 tags (default: TagCharset in\n"
    "                       ~/.tunevox, else ISO-8859-1): ISO-8859-1, Windows-1250,\n"
    "                       Windows-1251, Windows-1252, KOI8-R, ISO-8859-2, ISO-8859-7,\n"
    "                       Shift-JIS, GBK or Big5 (cp1251, sjis... also do)\n"
    "  --json               one JSON object per track and line (UTF-8)\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "  --                   end of options (for a pattern or path starting with '-')\n"
    "\n"
    "Tags are shown in the terminal's character set and taken from it; in text output a\n"
    "backslash is written \\\\, tab, newline and carriage return \\t, \\n and \\r, and any other\n"
    "control byte or byte the terminal cannot show \\xHH.\n"
    "scan creates a missing database; no other command creates one. Only one process at a\n"
    "time may write a database: a command that writes refuses one that another process\n"
    "(the window, a scan) holds; search, show, pending, check and the dry runs never wait\n"
    "for it.\n"
    "exit status: 0 done, 1 failed, 2 usage error, 130/143 scan interrupted (SIGINT/SIGTERM).\n";

using namespace cli;

// ---- scan ----

struct ScanState {
  bool progress = false;   // standard error is a terminal
  time_t last_shown = 0;
  int left_out = 0;
  int dropped = 0;
  bool database_failed = false;
  bool folder_failed = false;
  std::string folder;
};

// The signal that asked a scan to stop (SIGINT, SIGTERM), 0 while none did.
volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) { g_stop_signal = signal; }

int scan_should_stop(void *) { return g_stop_signal != 0; }

// Ctrl-C and SIGTERM end a scan cleanly at the next file; a second one ends the process at
// once (the store is safe against that too). A SIGINT the tool was started ignoring (a
// background job of a shell) stays ignored.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  if (sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void clear_progress(ScanState *s) {
  if (s->progress && s->last_shown) {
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
      fputs(kUsage, stdout);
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
  for (const std::string &a : args) {
    if (a == "--") break;
    if (a == "--help") {
      fputs(kUsage, stdout);
      return kOk;
    }
  }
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
                  {"revert", command_revert}};
  for (const auto &c : commands)
    if (command == c.name) return c.run(db_path, args);
  return usage_error("unknown command '%s'", command);
}
