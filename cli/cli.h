// Pieces shared by the commands of tunevox-cli.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "tracks.h"
#include "status.h"
#include "tag_text.h"

namespace cli {

enum { kOk = 0, kFailure = 1, kUsageError = 2 };

// Prints "tunevox-cli: " and the message (with `arg`, escaped, in place of its %s) and the hint
// to --help on standard error; returns kUsageError.
int usage_error(const char *fmt, const std::string &arg = "");

// Prints "tunevox-cli: " and the message on standard error (texts from file names and tags
// must already be escaped); returns kFailure.
int failure(const std::string &message);

// Prints "tunevox-cli: PATH: reason" (escaped) on standard error; returns kFailure.
int fail_on(const std::string &path, const Status &status);

bool exists(const char *path);

// "1 file", "2 files".
std::string plural(long n, const char *one, const char *many);
// A whole decimal number from `low` to `high`.
bool whole_number(const std::string &text, long low, long high, long *value);

// Owns an open database for the length of a command. Every command opens it through `open`,
// saying whether it only reads the database or writes it.
class Database {
 public:
  enum Access { kReader, kWriter };

  Database() = default;
  ~Database() { id3db_close(db_); }
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  // Opens the database; a missing file is created only when `create` is set. Readers (search,
  // show, pending, move --dry-run) never change the file, take no lock and never wait; writers
  // (scan, edit, write, move, delete, remove) take the store's lock, and a database another
  // process writes is refused ("... is in use by another process"). Prints the reason and
  // returns false when it cannot be opened; says on standard error what damage it found.
  bool open(const std::string &path, bool create, int flags, Access access);
  // Says on standard error what damage the opening, or a search since, met in the store.
  void say_damage() const;
  ID3DB *get() const { return db_; }

 private:
  ID3DB *db_ = nullptr;
};

// The stored track that a PATH argument names (made absolute as the scan makes folders);
// prints why and returns false when there is none.
bool stored_track(ID3DB *db, const std::string &given, ID3DB_ITEM *track);

// The paths of the stored tracks a command's PATH arguments name (`all`: of every stored track,
// in path order). A PATH that names none is said (stored_track) and counted in *missing. False
// when the database cannot be read to its end (said on standard error).
bool given_track_paths(ID3DB *db, const std::string &db_path, const std::vector<std::string> &given, bool all,
                       std::vector<std::string> *paths, size_t *missing);


// ---- Text for the terminal ----
//
// Nothing that comes from a file name, a tag or an argument reaches the terminal raw: a
// backslash is written "\\", tab, newline and carriage return "\t", "\n" and "\r", and every
// other control byte (and any byte the terminal's character set cannot show) "\xHH", so that
// the exact bytes can be read back.

// Called once at start: the terminal's character set from the locale (LC_CTYPE).
void init_terminal();
// The terminal's character set, as nl_langinfo(CODESET) names it.
const std::string &terminal_charset();

// A path (file-system bytes) for the terminal: valid UTF-8 passes on a UTF-8 terminal, other
// bytes above 127 are escaped.
std::string path_text(const std::string &path);
// The tags' character set of this run (an ID3DB_CHARSET_ value): --tag-charset, or TagCharset
// in ~/.tunevox, or ISO-8859-1. Every database the tool opens reads its tags in it.
int tag_charset();
void set_tag_charset(int charset);

// A tag text (bytes of the tags' set) in the terminal's character set; a character it cannot
// show, and a byte that is no character of the tags' set, is escaped as the tag's bytes.
std::string tag_text(const char *tag);
// Writes a path or a tag as above.
void put_field(const char *text, FILE *out);  // a path
void put_tag(const char *text, FILE *out);

// An argument given in the terminal's character set as tag bytes of the tags' set, at most
// `width` bytes (TagTextFromUtf8: white space at both ends dropped, a character the set lacks
// replaced by a close form or '?', as in the window; a byte that is not valid in the terminal's
// character set becomes '?').
TagTextBytes tag_from_terminal(const std::string &text, size_t width);

// One track as a JSON object on one line (UTF-8; see the manual page for the fields).
std::string track_json(const ID3DB_ITEM &track);
// A UTF-8 text as a JSON string, quotes included.
std::string json_quoted(const std::string &utf8);
// A path (file-system bytes) as a JSON string: valid UTF-8 as it is, every other byte as the
// character of its number.
std::string json_path(const std::string &path);

// An argument given in the terminal's character set as UTF-8 text (a search pattern). Bytes
// the set cannot convert are kept as they are.
std::string text_from_terminal(const std::string &text);

// The Length and Info texts of the window's grid (both empty for a file with no MPEG frame).
std::string length_text(const ID3DB_ITEM &track);
std::string info_text(const ID3DB_ITEM &track);

// Ctrl-C and SIGTERM ask a long command (scan, verify) to stop at its next file (a second one
// ends the process); the signal that asked (0 while none did), and the same as a flag.
void catch_stop_signals();
int stop_signal();
const std::atomic<bool> &stop_requested();

// ---- Commands ----

int command_search(const std::string &db_path, const std::vector<std::string> &args);
int command_show(const std::string &db_path, const std::vector<std::string> &args);
int command_pending(const std::string &db_path, const std::vector<std::string> &args);
int command_edit(const std::string &db_path, const std::vector<std::string> &args);
int command_write(const std::string &db_path, const std::vector<std::string> &args);
int command_move(const std::string &db_path, const std::vector<std::string> &args);
int command_delete(const std::string &db_path, const std::vector<std::string> &args);
int command_remove(const std::string &db_path, const std::vector<std::string> &args);
int command_play(const std::string &db_path, const std::vector<std::string> &args);
int command_enqueue(const std::string &db_path, const std::vector<std::string> &args);
int command_fill_v1(const std::string &db_path, const std::vector<std::string> &args);
int command_history(const std::string &db_path, const std::vector<std::string> &args);
int command_undo(const std::string &db_path, const std::vector<std::string> &args);
int command_duplicates(const std::string &db_path, const std::vector<std::string> &args);
int command_tag_from_name(const std::string &db_path, const std::vector<std::string> &args);
int command_replace(const std::string &db_path, const std::vector<std::string> &args);
int command_case(const std::string &db_path, const std::vector<std::string> &args);
int command_verify(const std::string &db_path, const std::vector<std::string> &args);
int command_repair(const std::string &db_path, const std::vector<std::string> &args);
int command_number(const std::string &db_path, const std::vector<std::string> &args);
int command_export(const std::string &db_path, const std::vector<std::string> &args);
int command_revert(const std::string &db_path, const std::vector<std::string> &args);

}  // namespace cli
