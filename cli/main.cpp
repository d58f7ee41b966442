// tunevox-cli: the track database without a window, for scripts, tests and benchmarks.
//
// Exit status: 0 success; 1 the work could not be done (database missing, foreign or
// damaged, track not found, store failures); 2 a usage error (unknown command or option,
// missing argument, invalid pattern).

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

#include "id3db.h"
#include "wut.h"

namespace {

const char kUsage[] =
    "usage: tunevox-cli [--db FILE] COMMAND [ARGUMENTS]\n"
    "\n"
    "Keeps MP3 files in order by their ID3v1 tags, in the track database FILE\n"
    "(default: " ID3DB_FILE_NAME " in the current folder).\n"
    "\n"
    "commands:\n"
    "  scan FOLDER          bring the database in step with FOLDER and everything below it:\n"
    "                       drop its stored tracks, then read and store every .mp3 file;\n"
    "                       files left out are listed on standard error with the reason\n"
    "  search [--comment] [--limit N] PATTERN\n"
    "                       list the tracks whose title, artist, album or path (and comment,\n"
    "                       with --comment) match PATTERN, a POSIX basic regular expression,\n"
    "                       case ignored; one line per track, fields separated by tabs:\n"
    "                       path, artist, title, album, track, length, info\n"
    "                       (tab, newline, carriage return and backslash in a field are\n"
    "                       written as \\t, \\n, \\r and \\\\)\n"
    "  show PATH            print the whole stored record of one track, one field a line:\n"
    "                       its name, a tab, its value\n"
    "  check                read the database file and report damage; never writes;\n"
    "                       exit status 0 when sound, 1 when damaged\n"
    "\n"
    "options:\n"
    "  --db FILE            the database file to use\n"
    "  --help               show this text\n"
    "  --                   end of options (for a pattern or path starting with '-')\n"
    "\n"
    "scan creates a missing database; search, show and check never create one.\n"
    "exit status: 0 success, 1 failure, 2 usage error.\n";

enum { kOk = 0, kFailure = 1, kUsageError = 2 };

int usage_error(const char *fmt, const char *arg = "") {
  fprintf(stderr, "tunevox-cli: ");
  fprintf(stderr, fmt, arg);
  fprintf(stderr, "\nTry 'tunevox-cli --help'.\n");
  return kUsageError;
}

bool exists(const char *path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

// Owns an open database for the length of a command.
class Database {
 public:
  Database() = default;
  ~Database() { id3db_close(db_); }
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  // Opens the database; a missing file is created only when `create` is set. Prints the
  // reason and returns false when it cannot be opened.
  bool open(const std::string &path, bool create, int flags) {
    const bool there = exists(path.c_str());
    if (!there && !create) {
      fprintf(stderr, "tunevox-cli: no database at %s\n", path.c_str());
      return false;
    }
    db_ = id3db_open(path.c_str(), flags);
    if (db_) return true;
    if (there)
      fprintf(stderr, "tunevox-cli: %s is not a tuneVox track database (left untouched)\n",
              path.c_str());
    else
      fprintf(stderr, "tunevox-cli: cannot create the database %s: %s\n", path.c_str(),
              strerror(errno));
    return false;
  }
  ID3DB *get() const { return db_; }

 private:
  ID3DB *db_ = nullptr;
};

// A path made absolute and canonical as the window makes it. An absolute path too long for
// the path helper is taken as given (trailing separators dropped), since stored paths may be
// up to 260 characters. False when the path cannot be used.
bool full_path(const std::string &given, std::string *out) {
  std::vector<char> buffer(given.size() + 4096 + 2, 0);
  memcpy(buffer.data(), given.c_str(), given.size() + 1);
  if (wut_full_path(buffer.data()) & 0xFF) {
    *out = buffer.data();
    return true;
  }
  if (given.empty() || given[0] != WUT_SEPARATOR) return false;
  *out = given;
  while (out->size() > 1 && out->back() == WUT_SEPARATOR) out->pop_back();
  return true;
}

// Writes a field so that one track stays one line: tab, newline, carriage return and
// backslash are escaped; every other byte passes through unchanged.
void put_field(const char *text, FILE *out) {
  for (const char *p = text; *p; ++p) {
    switch (*p) {
      case '\t': fputs("\\t", out); break;
      case '\n': fputs("\\n", out); break;
      case '\r': fputs("\\r", out); break;
      case '\\': fputs("\\\\", out); break;
      default: fputc(*p, out);
    }
  }
}

std::string length_text(uint32_t seconds) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  return buffer;
}

// The stream summary as the window's grid shows it.
std::string info_text(const ID3DB_ITEM &t) {
  char buffer[160];
  id3db_info_text(&t, buffer, sizeof buffer);
  return buffer;
}

// ---- scan ----

struct ScanState {
  bool progress = false;   // standard error is a terminal
  time_t last_shown = 0;
  int left_out = 0;
  bool database_failed = false;
  bool folder_failed = false;
  std::string folder;
};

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
  clear_progress(s);
  if (event == ID3DB_SCAN_STORE_FAILED || event == ID3DB_SCAN_REMOVE_FAILED ||
      event == ID3DB_SCAN_STORE_UNFINISHED)
    s->database_failed = true;
  if (event == ID3DB_SCAN_FOLDER_UNREADABLE && s->folder == path) s->folder_failed = true;
  const bool about_a_file = event != ID3DB_SCAN_REMOVE_FAILED && event != ID3DB_SCAN_STORE_UNFINISHED;
  if (about_a_file) ++s->left_out;
  fprintf(stderr, "%s: ", about_a_file                          ? "left out"
                          : event == ID3DB_SCAN_REMOVE_FAILED ? "not removed"
                                                              : "database");
  put_field(path, stderr);
  fprintf(stderr, ": %s\n", id3db_scan_event_text(event));
}

int command_scan(const std::string &db_path, const std::vector<std::string> &args) {
  if (args.size() != 1) return usage_error(args.empty() ? "scan: missing FOLDER" : "scan: too many arguments");
  std::string folder;
  if (args[0].empty() || !full_path(args[0], &folder)) {
    fprintf(stderr, "tunevox-cli: cannot make a full path of '%s'\n", args[0].c_str());
    return kFailure;
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "tunevox-cli: %s is not a folder\n", folder.c_str());
    return kFailure;
  }
  Database db;
  if (!db.open(db_path, true, ID3DB_INDEX_FILE)) return kFailure;
  if (!db.get()->index) {
    fprintf(stderr, "tunevox-cli: cannot read the database %s\n", db_path.c_str());
    return kFailure;
  }
  ScanState state;
  state.progress = isatty(STDERR_FILENO);
  state.folder = folder;
  const int stored = id3db_scan_report(db.get(), folder.c_str(), on_scan, &state);
  clear_progress(&state);
  printf("%d file%s stored\n", stored, stored == 1 ? "" : "s");
  if (state.left_out) fprintf(stderr, "%d file%s left out\n", state.left_out, state.left_out == 1 ? "" : "s");
  return state.database_failed || state.folder_failed ? kFailure : kOk;
}

// ---- search ----

int command_search(const std::string &db_path, const std::vector<std::string> &args) {
  int fields = ID3DB_TITLE | ID3DB_ARTIST | ID3DB_ALBUM | ID3DB_FILE;
  long limit = -1;
  const std::string *pattern = nullptr;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--comment") {
      fields |= ID3DB_COMMENT;
    } else if (options && a == "--limit") {
      if (i + 1 >= args.size()) return usage_error("search: --limit needs a number");
      char *end = nullptr;
      errno = 0;
      limit = strtol(args[++i].c_str(), &end, 10);
      if (errno || !*args[i].c_str() || *end || limit < 0)
        return usage_error("search: --limit needs a number, not '%s'", args[i].c_str());
    } else if (options && a.size() > 1 && a[0] == '-') {
      return usage_error("search: unknown option '%s'", a.c_str());
    } else if (!pattern) {
      pattern = &a;
    } else {
      return usage_error("search: too many arguments");
    }
  }
  if (!pattern) return usage_error("search: missing PATTERN");
  if (!(id3db_check_pattern(pattern->c_str()) & 0xFF))
    return usage_error("invalid pattern '%s'", pattern->c_str());
  Database db;
  if (!db.open(db_path, false, 0)) return kFailure;  // a search needs no index
  // One pass over the store; one track past the limit tells that there were more.
  auto print = [](void *, const ID3DB_ITEM *found) -> int {
    const ID3DB_ITEM &t = *found;
    put_field(t.file, stdout);
    for (const char *text : {t.artist, t.title, t.album}) {
      putchar('\t');
      put_field(text, stdout);
    }
    printf("\t%d\t%s\t%s\n", t.track, length_text(t.length).c_str(), info_text(t).c_str());
    return -1;
  };
  struct Limited {
    long limit, shown = 0;
    int (*show)(void *, const ID3DB_ITEM *);
  } state{limit, 0, +print};
  const long found = id3db_search(db.get(), pattern->c_str(), fields, limit < 0 ? -1 : limit + 1,
                                  [](void *user, const ID3DB_ITEM *t) -> int {
                                    auto *s = static_cast<Limited *>(user);
                                    if (s->limit >= 0 && s->shown == s->limit) return 0;
                                    ++s->shown;
                                    return s->show(nullptr, t);
                                  },
                                  &state);
  if (limit >= 0 && found > limit) fprintf(stderr, "more than %ld tracks match\n", limit);
  if (found < 0) {
    fprintf(stderr, "tunevox-cli: cannot read the database %s\n", db_path.c_str());
    return kFailure;
  }
  return kOk;
}

// ---- show ----

int command_show(const std::string &db_path, const std::vector<std::string> &args) {
  if (args.size() != 1) return usage_error(args.empty() ? "show: missing PATH" : "show: too many arguments");
  std::string file;
  if (args[0].empty() || !full_path(args[0], &file) || file.size() >= sizeof(ID3DB_ITEM::file)) {
    fprintf(stderr, "tunevox-cli: not in the database: %s\n", args[0].c_str());
    return kFailure;
  }
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE)) return kFailure;
  ID3DB_ITEM t{};
  memcpy(t.file, file.c_str(), file.size() + 1);
  if (!(id3db_synchronize(db.get(), ID3DB_LOAD, &t) & 0xFF)) {
    fprintf(stderr, "tunevox-cli: not in the database: %s\n", file.c_str());
    return kFailure;
  }
  const struct {
    const char *name;
    const char *value;
  } texts[] = {{"file", t.file}, {"title", t.title}, {"artist", t.artist}, {"album", t.album}, {"comment", t.comment}};
  for (const auto &f : texts) {
    printf("%s\t", f.name);
    put_field(f.value, stdout);
    putchar('\n');
  }
  printf("year\t%d\n", t.year);
  printf("track\t%d\n", t.track);
  printf("synchronized\t%s\n", t.synchronized ? "yes" : "no");
  printf("bid\t%" PRId32 "\n", t.bid);
  printf("vbr\t%s\n", t.vbr ? "yes" : "no");
  printf("length\t%" PRIu32 " (%s)\n", t.length, length_text(t.length).c_str());
  printf("bitrate\t%" PRId32 "\n", t.bitrate);
  printf("header\t0x%08" PRIX32 "\n", t.header);
  printf("size\t%" PRIu32 "\n", t.size);
  printf("info\t%s\n", info_text(t).c_str());
  return kOk;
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
    fprintf(stderr, "tunevox-cli: no database at %s\n", db_path.c_str());
    return kFailure;
  }
  LEGO_CHECK_REPORT report{};
  const bool sound = id3db_check(db_path.c_str(), on_problem, nullptr, &report) & 0xFF;
  printf("%" PRIu32 " blocks of %" PRIu32 " bytes, %" PRIu32 " tracks, %" PRIu32 " free blocks, %" PRIu32
         " problems\n",
         report.blocks, report.block_size, report.records, report.free_blocks, report.problems);
  printf("%s\n", sound ? "sound" : "damaged");
  return sound ? kOk : kFailure;
}

}  // namespace

int main(int argc, char **argv) {
  std::string db_path = ID3DB_FILE_NAME;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return kOk;
    } else if (a == "--db") {
      if (i + 1 >= argc) return usage_error("--db needs a FILE");
      db_path = argv[++i];
    } else if (a.rfind("--db=", 0) == 0) {
      db_path = a.substr(5);
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option '%s'", a.c_str());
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
  // scan and show take one path: "--" before it allows a name starting with '-'.
  if ((command == "scan" || command == "show") && !args.empty() && args[0] == "--") args.erase(args.begin());
  if (command == "scan") return command_scan(db_path, args);
  if (command == "search") return command_search(db_path, args);
  if (command == "show") return command_show(db_path, args);
  if (command == "check") return command_check(db_path, args);
  return usage_error("unknown command '%s'", command.c_str());
}
