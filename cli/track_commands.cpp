// The commands on tracks and files: search, show, pending, edit, write, move, delete, remove.
// Each turns its arguments into calls of the core and the database, and their results into
// lines on standard output, reasons on standard error and an exit status.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "cli.h"
#include "fill.h"
#include "id3v2_sync.h"
#include "paths.h"
#include "move.h"
#include "name_pattern.h"
#include "rename_names.h"
#include "search.h"
#include "settings.h"
#include "tag_text.h"
#include "tracks.h"
#include "whole_texts.h"

namespace cli {

// Joins a count and its noun for the summary lines: 1 gives "1 tag", while 0 and 2 give "0 tags"
// and "2 tags". The caller passes both forms, so no plural is ever derived from the singular.
std::string plural(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A whole decimal number from `low` to `high`.
bool whole_number(const std::string &text, long low, long high, long *value) {
  // An empty text has to be refused before strtol sees it: strtol would find no digits, return 0
  // and leave `end` at the terminating zero, so '' would pass as the number 0 wherever the range
  // allows 0.
  if (text.empty()) return false;
  char *end = nullptr;
  // strtol reports overflow through errno and never clears it, so a value left by an earlier call
  // would make a good number fail the test below.
  errno = 0;
  const long v = strtol(text.c_str(), &end, 10);
  // A non-zero `*end` means characters were left over: "12x" stops at the x and is refused. Both
  // bounds are inclusive. On refusal `*value` is not touched, so a caller's preset such as -1 or 0
  // stays in place.
  if (errno || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

namespace {

// One track as a line of tab-separated fields (path, artist, title, album, track, length,
// info), or as a JSON object.
void print_track(const ID3DB_ITEM &t, bool json) {
  if (json) {
    // track_json ends with its closing brace and brings no newline. The newline added here is what
    // keeps the output at one object per line.
    fputs(track_json(t).c_str(), stdout);
    putchar('\n');
    return;
  }
  // The raw tabs written here separate the fields. A tab or newline inside a value is shown as \t
  // or \n, as the usage text promises, so a script can split each line on tabs. A track number of
  // 0 is printed as 0, not left blank.
  put_field(t.file, stdout);
  for (const char *text : {t.artist, t.title, t.album}) {
    putchar('\t');
    put_tag(text, stdout);
  }
  printf("\t%d\t%s\t%s\n", t.track, length_text(t).c_str(), info_text(t).c_str());
}

// Arguments split into options (before "--") and operands.
struct Arguments {
  std::vector<std::string> operands;
  bool ok = true;
};

}  // namespace

// Prints the reason with its path in front and hands back the exit status that failure returns.
// Callers in a loop store it with `status = fail_on(...)` and go on to the next track, so one bad
// file decides the exit status without stopping the run.
int fail_on(const std::string &path, const Status &status) {
  return failure(path_text(path) + ": " + path_text(status.text));
}

// Looks a given path up by its full form and fills `track`; on false the reason has already been
// printed, so callers add no message of their own. Most callers then use `track->file`, the path
// as the database spells it, in place of what the user typed.
bool stored_track(ID3DB *db, const std::string &given, ID3DB_ITEM *track) {
  std::string file;
  // The order of the tests matters: the lookup runs only once `file` holds a full path. Only the
  // low byte of id3db_find's result is tested. If no full path could be made, `file` is still
  // empty and the message falls back to the argument as typed.
  if (given.empty() || !FullPathOf(given, &file) || !(id3db_find(db, file.c_str(), track) & 0xFF)) {
    failure("not in the database: " + path_text(file.empty() ? given : file));
    return false;
  }
  return true;
}

// Collects the paths a command works on, either from the arguments or, with `all`, from the whole
// database. False means the database could not be read. A given path that is not stored does not
// make it false: it is reported by stored_track and counted in `missing`, so the caller must look
// at that count too. Found paths are appended in the order given, and `paths` is not cleared
// first.
bool given_track_paths(ID3DB *db, const std::string &db_path, const std::vector<std::string> &given, bool all,
                       std::vector<std::string> *paths, size_t *missing) {
  *missing = 0;
  if (all) {
    if (!AllTrackPaths(db, paths).ok()) {
      failure("cannot read the database " + path_text(db_path));
      return false;
    }
    std::sort(paths->begin(), paths->end());  // in path order, as search lists them
    return true;
  }
  for (const std::string &g : given) {
    ID3DB_ITEM t{};
    if (stored_track(db, g, &t))
      paths->push_back(t.file);
    else
      ++*missing;
  }
  return true;
}

// ---- search ----

int command_search(const std::string &db_path, const std::vector<std::string> &args) {
  int fields = ID3DB_SEARCH_FIELDS;
  // Stays -1 when no --limit is given, a value the option itself cannot produce because its range
  // starts at 0.
  long limit = -1;
  bool json = false;
  // Points into `args`, which outlives the search. Null means no PATTERN has been seen, so an
  // empty string given as PATTERN still counts as one and a second operand is refused.
  const std::string *pattern = nullptr;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--comment") {
      fields |= ID3DB_COMMENT;
    } else if (options && a == "--json") {
      json = true;
    } else if (options && a == "--limit") {
      if (i + 1 >= args.size()) return usage_error("search: --limit needs a number");
      // The index moves onto the number here, so the error message below names the refused text
      // and the loop does not take the number for the PATTERN. The upper bound, 1L << 30, is
      // 1073741824.
      if (!whole_number(args[++i], 0, 1L << 30, &limit))
        return usage_error("search: --limit needs a number, not '%s'", args[i]);
    } else if (options && a.size() > 1 && a[0] == '-') {
      // The size test lets a lone "-" through as a PATTERN. Longer patterns that begin with '-'
      // have to follow "--".
      return usage_error("search: unknown option '%s'", a);
    } else if (!pattern) {
      pattern = &a;
    } else {
      return usage_error("search: too many arguments");
    }
  }
  if (!pattern) return usage_error("search: missing PATTERN");
  // The pattern is text: tags and paths are found however they spell it (see id3db.h).
  const std::string text = text_from_terminal(*pattern);
  fields |= ID3DB_UTF8_PATTERN;
  // Checked before the database is opened, so a malformed expression ends as a usage error and not
  // as a failed search. The check gets the same converted text and the same field flags as the
  // search below.
  if (!(id3db_pattern_error(text.c_str(), fields, nullptr, 0) & 0xFF)) return usage_error("invalid pattern '%s'", *pattern);
  Database db;
  if (!db.open(db_path, false, 0, Database::kReader)) return kFailure;  // a search needs no index

  // The first `limit` tracks by path, as a folder's rows come.
  SearchResult found;
  const Status searched = SearchTracks(db.get(), text, fields, limit, &found);
  // Printed before the status is looked at: when reading breaks off part way, the tracks found so
  // far still reach standard output, and the failure then sets the exit status.
  for (const ID3DB_ITEM &t : found.tracks) print_track(t, json);
  if (!searched.ok()) return failure("cannot read the database " + path_text(db_path));
  if (found.more) fprintf(stderr, "more than %ld tracks match\n", limit);
  db.say_damage();  // damage met on the way is said, never hidden
  return kOk;
}

// ---- show ----

int command_show(const std::string &db_path, const std::vector<std::string> &args) {
  bool json = false, options = true;
  std::vector<std::string> paths;
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a == "--json") json = true;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("show: unknown option '%s'", a);
    else paths.push_back(a);
  }
  if (paths.size() != 1) return usage_error(paths.empty() ? "show: missing PATH" : "show: too many arguments");
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kReader)) return kFailure;
  ID3DB_ITEM t{};
  if (!stored_track(db.get(), paths[0], &t)) return kFailure;
  // The file's ID3v2 tag beside the stored ID3v1 fields, and where the two differ.
  IDEAL3_ID3V2_TEXT v2;
  // 0 means the tag was read, 1 that the file has none, and any other value that it could not be
  // read. `v2` is filled only for 0, so each later use of its texts depends on this result.
  const int v2_read = IDeal3_read_ID3v2_text(t.file, &v2);
  const unsigned differs = v2_read == 0 ? Id3v2DifferingFields(t, v2, id3db_tag_charset(db.get())) : 0;
  const WholeFields pending = PendingWholeTexts(db.get(), t);
  // Compares the stored fields with the ID3v2 tag, where one was read, and with the texts still
  // pending beside the store. A null pointer stands for a tag that is missing or unreadable.
  const WholeTexts whole = WholeTextsOf(t, v2_read == 0 ? &v2 : nullptr, id3db_tag_charset(db.get()), &pending);
  const struct {
    const char *name;
    // A reference into `whole`, so this table must not outlive it. Both the JSON and the plain
    // output walk the same table and therefore name the texts alike.
    const WholeText &text;
  } wholes[] = {{"title", whole.title}, {"artist", whole.artist}, {"album", whole.album}, {"comment", whole.comment}};
  // The genre byte of the file's ID3v1 tag (the write keeps it); none without a tag.
  IDEAL3_ID3V1 v1{};
  const int genre = IDeal3_read_ID3v1(t.file, &v1) == 0 ? int(v1.genre) : int(kGenreNone);
  const struct {
    const char *name;
    const char *value;
  } v2_texts[] = {{"title", v2.title}, {"artist", v2.artist}, {"album", v2.album},
                  {"year", v2.year},   {"track", v2.track},   {"comment", v2.comment}};
  if (json) {
    std::string line = track_json(t);
    // Taking off the last character reopens the object so that more members can be added behind
    // the stored ones. This relies on track_json ending exactly with its brace, with no newline
    // after it.
    line.pop_back();  // the closing brace
    line += ",\"id3v2\":";
    if (v2_read != 0) {
      line += v2_read == 1 ? "null" : "\"unreadable\"";
    } else {
      line += "{\"version\":" + std::to_string(v2.version);
      for (const auto &f : v2_texts) line += std::string(",\"") + f.name + "\":" + json_quoted(f.value);
      line += ",\"differs\":[";
      std::string names = Id3v2FieldNames(differs);
      // Splits the joined names into JSON strings. With "title, artist" (13 characters) the first
      // part ends at 5 and the next starts at 7; the second finds no separator, ends at 13 and
      // sets `at` to 15, which ends the loop. An empty list never enters the loop and gives [].
      for (size_t at = 0, n = 0; at < names.size(); ++n) {
        const size_t end = std::min(names.find(", ", at), names.size());
        line += (n ? "," : "") + json_quoted(names.substr(at, end - at));
        at = end + 2;
      }
      line += "]}";
    }
    line += ",\"genre\":" + std::to_string(genre) + ",\"genre_name\":" + json_quoted(GenreName(genre));
    // The texts ID3v1 holds less of, whole.
    line += ",\"whole\":{";
    bool first = true;
    for (const auto &w : wholes) {
      // Only texts that ID3v1 holds less of are added, so "whole" may come out as an empty object.
      if (!w.text.v1_holds_less) continue;
      // The comma depends on `first` and not on the position in the table, since skipped entries
      // would otherwise leave a comma at the start of the object.
      line += std::string(first ? "" : ",") + "\"" + w.name + "\":" + json_quoted(w.text.text);
      first = false;
    }
    // Of the two braces, the first closes "whole" and the second closes the track object that was
    // reopened by dropping its brace above.
    printf("%s}}\n", line.c_str());
    return kOk;
  }
  printf("file\t");
  put_field(t.file, stdout);
  putchar('\n');
  const struct {
    const char *name;
    const char *value;
  } texts[] = {{"title", t.title}, {"artist", t.artist}, {"album", t.album}, {"comment", t.comment}};
  for (const auto &f : texts) {
    printf("%s\t", f.name);
    put_tag(f.value, stdout);
    putchar('\n');
  }
  printf("year\t%d\n", t.year);
  printf("track\t%d\n", t.track);
  printf("genre\t%s\n", GenreText(genre).c_str());
  printf("synchronized\t%s\n", t.synchronized ? "yes" : "no");
  printf("bid\t%" PRId32 "\n", t.bid);
  printf("vbr\t%s\n", t.vbr ? "yes" : "no");
  const std::string length = length_text(t);
  printf("length\t%" PRIu32 "%s\n", t.length, length.empty() ? "" : (" (" + length + ")").c_str());
  printf("bitrate\t%" PRId32 "\n", t.bitrate);
  printf("header\t0x%08" PRIX32 "\n", t.header);
  printf("size\t%" PRIu32 "\n", t.size);
  printf("info\t%s\n", info_text(t).c_str());
  // `version` is the part after "2.", so 3 is shown as 2.3 here, while the JSON form gives the
  // bare number 3.
  printf("id3v2\t%s\n", v2_read == 0 ? ("2." + std::to_string(v2.version)).c_str() : v2_read == 1 ? "none" : "unreadable");
  if (v2_read == 0) {
    for (const auto &f : v2_texts) printf("id3v2 %s\t%s\n", f.name, path_text(f.value).c_str());
    printf("id3v2 differs\t%s\n", Id3v2FieldNames(differs).c_str());
  }
  // A text ID3v1 holds less of: the whole one, as the ID3v2 tag holds it.
  for (const auto &w : wholes)
    if (w.text.v1_holds_less) printf("whole %s\t%s\n", w.name, path_text(w.text.text).c_str());
  return kOk;
}

// ---- pending ----

int command_pending(const std::string &db_path, const std::vector<std::string> &args) {
  bool json = false;
  for (const std::string &a : args) {
    if (a == "--json") json = true;
    else if (a.size() > 1 && a[0] == '-') return usage_error("pending: unknown option '%s'", a);
    else return usage_error("pending: too many arguments");
  }
  Database db;
  if (!db.open(db_path, false, 0, Database::kReader)) return kFailure;
  // The callback captures nothing and gets the `json` flag through the `user` pointer. Tracks are
  // printed while the database is being walked, so lines may already be out when a negative result
  // reports that reading failed.
  const long found = id3db_pending(
      db.get(),
      [](void *user, const ID3DB_ITEM *t) -> int {
        print_track(*t, *static_cast<bool *>(user));
        return -1;
      },
      &json);
  if (found < 0) return failure("cannot read the database " + path_text(db_path));
  db.say_damage();
  return kOk;
}

// ---- edit ----

int command_edit(const std::string &db_path, const std::vector<std::string> &args) {
  // One row per text option: the option's spelling, the member of TrackEdit it sets, and the bit
  // under which the uncut text is kept in `edit.whole`. The pointer to member lets one loop serve
  // all four texts.
  struct Text {
    const char *option;
    std::optional<std::string> TrackEdit::*field;
    unsigned bit;
  };
  const Text texts[] = {{"--title", &TrackEdit::title, IDEAL3_ID3V2_TITLE},
                        {"--artist", &TrackEdit::artist, IDEAL3_ID3V2_ARTIST},
                        {"--album", &TrackEdit::album, IDEAL3_ID3V2_ALBUM},
                        {"--comment", &TrackEdit::comment, IDEAL3_ID3V2_COMMENT}};
  TrackEdit edit;
  std::vector<std::string> paths;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (options && a == "--") {
      options = false;
      continue;
    }
    // An empty argument and a lone "-" count as paths. Everything else that starts with '-' before
    // "--" is an option with a value.
    if (!options || a.empty() || a[0] != '-' || a == "-") {
      paths.push_back(a);
      continue;
    }
    // The next argument is taken as the value whatever it looks like, so `--title --` sets the
    // title to "--" and does not end the options.
    if (i + 1 >= args.size()) return usage_error("edit: %s needs a value", a);
    const std::string &value = args[++i];
    bool known = false;
    for (const Text &t : texts) {
      if (a != t.option) continue;
      known = true;
      // Taken as the window takes a typed cell: white space at both ends does not count.
      const size_t width = TagTextWidth(tag_charset(), t.field == &TrackEdit::comment);
      const TagTextBytes typed = tag_from_terminal(value, width);
      const std::string &bytes = typed.bytes;
      if (typed.replaced)
        fprintf(stderr, "tunevox-cli: edit: %s: characters outside %s were replaced: %s\n", t.option,
                id3db_charset_name(tag_charset()), tag_text(bytes.c_str()).c_str());
      if (typed.cut)
        fprintf(stderr, "tunevox-cli: edit: %s: cut to %zu bytes: %s\n", t.option, width, tag_text(bytes.c_str()).c_str());
      // The optional is set even when the text is empty, so `--title ''` counts as a change that
      // clears the title, unlike leaving the option out.
      edit.*(t.field) = bytes;
      // The text itself goes whole into the ID3v2 tag (kept pending beside the store).
      if (typed.replaced || typed.cut) {
        // Works from the typed value again, because `bytes` has already lost characters. White
        // space is trimmed at both ends as for the stored field, and a value of nothing but blanks
        // becomes empty, as substr must not be called with npos as its start. A result that is not
        // valid UTF-8 is not kept.
        std::string text = text_from_terminal(value);
        const size_t begin = text.find_first_not_of(" \t\r\n");
        text = begin == std::string::npos ? "" : text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
        if (bytes_is_utf8(text.c_str())) edit.whole[t.bit] = text;
      }
    }
    if (a == "--track" || a == "--year") {
      known = true;
      long number = 0;
      const bool track = a == "--track";
      // An empty value (or blanks) clears the field, as an emptied cell does in the window.
      const bool blank = value.find_first_not_of(" \t") == std::string::npos;
      // A blank value skips the parser, which would refuse it, and leaves `number` at 0. So
      // `--year ''` and `--year 0` store the same thing.
      if (!blank && !whole_number(value, 0, track ? 255 : 9999, &number))
        return usage_error(track ? "edit: --track needs a number from 0 to 255 (or '' for none), not '%s'"
                                 : "edit: --year needs a number from 0 to 9999 (or '' for none), not '%s'",
                           value);
      (track ? edit.track : edit.year) = number;
    }
    if (!known) return usage_error("edit: unknown option '%s'", a);
  }
  if (paths.empty()) return usage_error("edit: missing PATH");
  if (paths.size() > 1) return usage_error("edit: too many arguments");
  // For the texts this asks whether an option was given, not whether its value is empty. It runs
  // before the database is opened, so a call with nothing to do never asks for write access.
  if (!edit.title && !edit.artist && !edit.album && !edit.comment && !edit.track && !edit.year)
    return usage_error("edit: nothing to change (--title, --artist, --album, --track, --year, --comment)");

  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kWriter)) return kFailure;
  ID3DB_ITEM stored{};
  if (!stored_track(db.get(), paths[0], &stored)) return kFailure;
  // A value equal to the stored one changes nothing (EditTrack): the track keeps its state.
  const Status status = EditTrack(db.get(), stored.file, edit, nullptr);
  if (!status.ok()) return fail_on(stored.file, status);
  return kOk;
}

// ---- write ----

int command_write(const std::string &db_path, const std::vector<std::string> &args) {
  bool all = false, options = true;
  std::vector<std::string> paths;
  // The setting is the starting value, and --id3v2 overrides it for this run only.
  Id3v2Mode mode = Id3v2ModeSetting();
  const std::string v2_option = "--id3v2=";
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a == "--all") all = true;
    else if (options && a.compare(0, v2_option.size(), v2_option) == 0) {
      // The prefix is 8 characters long, so "--id3v2=never" hands "never" to the parser. A bare
      // "--id3v2=" hands it an empty text.
      if (!ParseId3v2Mode(a.substr(v2_option.size()), &mode))
        return usage_error("write: --id3v2 takes present, always or never, not '%s'", a.substr(v2_option.size()));
    }
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("write: unknown option '%s'", a);
    else paths.push_back(a);
  }
  // True when both or neither were given: with --all and a path it compares true with true, with
  // no arguments false with false. Exactly one of the two forms passes.
  if (all == !paths.empty()) return usage_error("write: give PATH... or --all");
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kWriter)) return kFailure;
  std::vector<ID3DB_ITEM> tracks;
  int status = kOk;
  if (all) {
    // Copies the pending tracks into `tracks` first, so the walk over the database is finished
    // before anything is written.
    if (id3db_pending(
            db.get(),
            [](void *user, const ID3DB_ITEM *t) -> int {
              static_cast<std::vector<ID3DB_ITEM> *>(user)->push_back(*t);
              return -1;
            },
            &tracks) < 0)
      return failure("cannot read the database " + path_text(db_path));
  } else {
    // A path that is not stored sets the exit status but does not hold back the others: they are
    // still written.
    for (const std::string &p : paths) {
      ID3DB_ITEM t{};
      if (stored_track(db.get(), p, &t))
        tracks.push_back(t);
      else
        status = kFailure;
    }
  }
  long written = 0, current = 0;
  // One batch of the pending ones: every file written and synced, then every track recorded.
  for (const TrackOutcome &o : WritePendingTags(db.get(), tracks, mode, &current)) {
    if (!o.status.ok()) {
      status = fail_on(o.path, o.status);
      continue;
    }
    if (!o.id3v2.ok())  // the ID3v1 tag was written: said, not failed
      fprintf(stderr, "tunevox-cli: %s: %s\n", path_text(o.path).c_str(), o.id3v2.text.c_str());
    // A tag counts as written only when the database recorded it too. If recording failed, the
    // file is changed all the same, and the path is named as a failure.
    if (o.record.ok())
      ++written;
    else
      status = fail_on(o.path, o.record);
  }
  printf("%s written", plural(written, "tag", "tags").c_str());
  if (current) printf(", %ld already in the file%s", current, current == 1 ? "" : "s");
  putchar('\n');
  return status;
}

// ---- move ----

int command_move(const std::string &db_path, const std::vector<std::string> &args) {
  MoveOptions options;
  bool dry_run = false, opts = true;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (opts && a == "--") opts = false;
    else if (opts && a == "--dry-run") dry_run = true;
    else if (opts && a == "--rename") options.rename = true;
    else if (opts && a == "--no-artist-folder") options.artistFolder = false;
    else if (opts && a == "--no-album-folder") options.albumFolder = false;
    else if (opts && a == "--reencode") options.reEncode = true;
    else if (opts && a == "--pattern") {
      // An empty pattern is refused here because further down `options.pattern.empty()` stands for
      // "no pattern given".
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage_error("move: --pattern needs a PATTERN");
      options.pattern = args[++i];
      options.rename = true;
    } else if (opts && a == "--to") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage_error("move: --to needs a BASE folder");
      // The base is made a full path at once. The operand is consumed by the same step, so it is
      // not taken for a file to move.
      if (!FullPathOf(args[++i], &options.base)) return failure("cannot make a full path of " + path_text(args[i]));
      options.move = true;
    } else if (opts && a.size() > 1 && a[0] == '-') {
      return usage_error("move: unknown option '%s'", a);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) return usage_error("move: missing PATH");
  NamePattern pattern;
  // Parsed here only to refuse a bad pattern before any file is touched. The result is not used
  // again; the plan gets the text through `options`.
  const Status parsed = options.pattern.empty() ? Status::Ok() : ParseNamePattern(options.pattern, false, &pattern);
  // The message holds the user's text: it is the argument, never the format.
  if (!parsed.ok()) return usage_error("%s", "move: " + parsed.text + " in '" + options.pattern + "'");
  if (!options.rename && !options.move && !options.reEncode)
    return usage_error("move: nothing to do (--rename, --to BASE, --reencode)");

  Database db;
  // A dry run opens the database as a reader, so it can run while another process holds it for
  // writing.
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, dry_run ? Database::kReader : Database::kWriter)) return kFailure;
  int status = kOk;
  if (options.reEncode) {
    // Said, then the run goes on without re-encoding.
    const Status words = ConfiguredCommand("LameCmd", &options.encoder);
    if (words.code == StatusCode::kNotFound) {
      failure(words.text + " in " + path_text(SettingsFile()) + "; not re-encoding");
      status = kFailure;
    } else if (!words.ok()) {
      failure("the LameCmd entry " + path_text(words.text) + "; not re-encoding");
      status = kFailure;
    }
  }
  std::vector<MoveSource> sources;
  std::vector<ID3DB_ITEM> tracks;
  for (const std::string &p : paths) {
    ID3DB_ITEM t{};
    // A path that is not stored is dropped from both lists, which thus keep the same tracks in the
    // same order. The rest are still moved, and the exit status remembers the miss.
    if (!stored_track(db.get(), p, &t)) {
      status = kFailure;
      continue;
    }
    sources.push_back(MoveSourceOf(t));
    tracks.push_back(t);
  }
  // Pending tags go into the files first (their tags are the stored ones, which the plan is
  // made from in any case).
  if (!dry_run)
    for (const TrackOutcome &o : WritePendingTags(db.get(), tracks, Id3v2ModeSetting())) {
      // A tag that could not be written or recorded is reported and sets the exit status, but the
      // move goes on.
      if (!o.status.ok()) status = fail_on(o.path, o.status);
      else if (!o.record.ok()) status = fail_on(o.path, o.record);
    }
  std::vector<PlannedMove> plan;
  const Status planned = PlanMoves(db.get(), sources, options, &plan);
  if (!planned.ok()) return failure(planned.text);
  for (const PlannedMove &move : plan)
    for (const Status &note : move.notes) failure(path_text(note.text));
  const auto print_line = [](const std::string &from, const std::string &to) {
    fputs(path_text(from).c_str(), stdout);
    putchar('\t');
    fputs(path_text(to).c_str(), stdout);
    putchar('\n');
  };
  if (dry_run) {
    for (const PlannedMove &move : plan) {
      if (move.status.ok())
        print_line(move.from, move.to);
      else
        status = fail_on(move.from, move.status);
    }
    return status;
  }
  const Status stored =
      RunMoves(db.get(), plan, options, nullptr, [&](size_t, const PlannedMove &move, const MoveOutcome &outcome) {
        // Prints `outcome.to`, the place the file really went, not the planned `move.to`. The
        // tests are independent: a file can be moved, and so listed, and still have a failure or
        // further problems reported.
        if (outcome.moved) print_line(move.from, outcome.to);
        if (!outcome.status.ok()) status = fail_on(move.from, outcome.status);
        for (const Status &problem : outcome.problems) status = fail_on(outcome.to, problem);
        // Standard output is fully buffered when it goes to a pipe or a file. Flushing after each
        // file lets a reader follow a long run, and the lines stay in step with the messages on
        // standard error.
        fflush(stdout);
      });
  if (!stored.ok()) status = failure(path_text(stored.text));
  return status;
}

// ---- delete and remove ----

int command_delete(const std::string &db_path, const std::vector<std::string> &args) {
  bool yes = false, permanent = false, options = true;
  std::vector<std::string> paths;
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a == "--yes") yes = true;
    else if (options && a == "--permanent") permanent = true;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("delete: unknown option '%s'", a);
    else paths.push_back(a);
  }
  if (paths.empty()) return usage_error("delete: missing PATH");
  // Settled before the question is asked, so the prompt names what will really happen even when
  // the setting and not the option asks for permanent deletion.
  permanent = permanent || DeletePermanentlySetting();
  if (!yes) {
    // Without a terminal nobody can be asked, and a line of piped input must not be mistaken for
    // consent.
    if (!isatty(STDIN_FILENO))
      return usage_error("delete: not asking without a terminal; give --yes to delete");
    fputs(permanent ? "Definitively delete these files ? [y/N] " : "Move these files to the Trash ? [y/N] ", stderr);
    std::string answer;
    // Only the exact answers y, Y and yes go on. End of input, an empty line, "Yes" or "y " with a
    // blank all leave the files alone.
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
      fputs("nothing deleted\n", stderr);
      return kFailure;
    }
  }
  // Opened after the answer, so the database is not held for writing while the prompt waits.
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kWriter)) return kFailure;
  int status = kOk;
  std::vector<std::string> files;
  for (const std::string &p : paths) {
    ID3DB_ITEM t{};  // only a file the database knows as a track is deleted
    if (!stored_track(db.get(), p, &t)) {
      status = kFailure;
      continue;
    }
    files.push_back(t.file);
  }
  long deleted = 0;
  for (const TrackOutcome &o : DeleteTrackFiles(db.get(), files, permanent)) {
    if (o.status.code == StatusCode::kNoTrash) {
      // Only the message is extended, to name the way out. The file is not deleted for good on its
      // own account, and the loop goes on with the others.
      status = fail_on(o.path, Status::Fail(o.status.code, o.status.text + "; give --permanent to delete it for good"));
      continue;
    }
    if (!o.status.ok()) {
      status = fail_on(o.path, o.status);
      continue;
    }
    // Counted before the record is checked: the file is already gone from its place, even when its
    // track could not be dropped. That case shows up as a reported failure and in the exit status.
    ++deleted;
    if (!o.record.ok()) status = fail_on(o.path, o.record);
  }
  printf(permanent ? "%s deleted\n" : "%s moved to the Trash\n", plural(deleted, "file", "files").c_str());
  return status;
}

// Works track by track: a path that is not stored, or a track that cannot be dropped, is reported
// and the loop goes on. The summary counts the successes, so it may say "0 tracks removed"
// together with a failing exit status.
int command_remove(const std::string &db_path, const std::vector<std::string> &args) {
  bool options = true;
  std::vector<std::string> paths;
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("remove: unknown option '%s'", a);
    else paths.push_back(a);
  }
  if (paths.empty()) return usage_error("remove: missing PATH");
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kWriter)) return kFailure;
  int status = kOk;
  long removed = 0;
  for (const std::string &p : paths) {
    ID3DB_ITEM t{};
    if (!stored_track(db.get(), p, &t)) {
      status = kFailure;
      continue;
    }
    const Status s = RemoveTrack(db.get(), t.file);
    if (s.ok())
      ++removed;
    else
      status = fail_on(t.file, s);
  }
  printf("%s removed\n", plural(removed, "track", "tracks").c_str());
  return status;
}

}  // namespace cli

// ---- play and enqueue ----

namespace cli {

namespace {

// The words of a player entry of the window's settings; prints why and returns false when
// the entry is missing or cannot be used.
bool player_words(const char *key, std::vector<std::string> *words) {
  // A missing entry and an unusable one need different messages: the first says which settings
  // file lacks it, the second names the entry and what is wrong with it.
  const Status status = ConfiguredCommand(key, words);
  if (status.code == StatusCode::kNotFound)
    failure(status.text + " in " + path_text(SettingsFile()));
  else if (!status.ok())
    failure(std::string("the ") + key + " entry " + path_text(status.text));
  return status.ok();
}

// The PATH arguments of `command`, or a usage error's status.
int path_arguments(const std::string &command, const std::vector<std::string> &args, std::vector<std::string> *given) {
  // Shared by play and enqueue, whose name goes in front of the messages. As `command` becomes
  // part of a format string it must hold no percent sign; the user's own text is passed as an
  // argument instead.
  bool options = true;
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error((command + ": unknown option '%s'").c_str(), a);
    else given->push_back(a);
  }
  if (given->empty()) return usage_error((command + ": missing PATH").c_str());
  return kOk;
}

// The stored paths of the given PATHs; false when one is not a stored track.
bool stored_paths(const std::string &db_path, const std::vector<std::string> &given, std::vector<std::string> *paths) {
  // The Database object lives only as long as this function, so it is gone before the callers
  // start a player or wait between two commands.
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, Database::kReader)) return false;
  // The loop goes on after a miss, so one run names every path that is not stored. The callers
  // then refuse the whole request, unlike delete or move, which carry on with the tracks they
  // found.
  bool all = true;
  for (const std::string &g : given) {
    ID3DB_ITEM t{};
    if (stored_track(db.get(), g, &t))
      paths->push_back(t.file);
    else
      all = false;
  }
  return all;
}

}  // namespace

int command_play(const std::string &db_path, const std::vector<std::string> &args) {
  std::vector<std::string> given, paths, play, enqueue;
  // Relies on kOk being 0: a usage error is non-zero and is returned at once as the exit status.
  if (const int usage = path_arguments("play", args, &given)) return usage;
  if (!stored_paths(db_path, given, &paths)) return kFailure;
  // As in the window, both entries are needed even for a single file.
  if (!player_words("PlayCmd", &play) || !player_words("EnqueueCmd", &enqueue)) return kFailure;
  // The last argument is the one-second wait between starting the first file and enqueueing the
  // others.
  const Status status = PlayFiles(play, enqueue, paths, std::chrono::seconds(1));
  return status.ok() ? kOk : failure(path_text(status.text));
}

int command_enqueue(const std::string &db_path, const std::vector<std::string> &args) {
  std::vector<std::string> given, paths, enqueue;
  if (const int usage = path_arguments("enqueue", args, &given)) return usage;
  if (!stored_paths(db_path, given, &paths)) return kFailure;
  // Only EnqueueCmd is needed here, so enqueue works with settings that have no PlayCmd.
  if (!player_words("EnqueueCmd", &enqueue)) return kFailure;
  const Status status = EnqueueFiles(enqueue, paths);
  return status.ok() ? kOk : failure(path_text(status.text));
}

}  // namespace cli
