// tag-from-name, replace and case: many tracks' tags changed at once, as pending edits (or, with
// --dry-run, only shown).
//
// Standard output: one line per field given a new value, "PATH<tab>FIELD<tab>OLD<tab>NEW" (with
// --json one object a line), then the summary line (with --json on standard error). Standard
// error: the paths the pattern does not match, the fields marked (cut, characters replaced, a
// number out of range) and the tracks that could not be stored.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "fill.h"
#include "retag.h"

namespace cli {

namespace {

// The options every one of the three commands takes.
struct RetagArgs {
  bool all = false, dry_run = false, json = false;
  int fields = 0;                  // ID3DB_FILL_* bits given with --field
  std::vector<std::string> words;  // the arguments that are not options, in order
};

bool field_bit(const std::string &name, int *bit) {
  for (const int field : {ID3DB_FILL_TITLE, ID3DB_FILL_ARTIST, ID3DB_FILL_ALBUM, ID3DB_FILL_COMMENT})
    if (name == id3db_fill_field_name(field)) {
      *bit = field;
      return true;
    }
  return false;
}

// Reads the shared options and those `extra` knows (it returns false for one it does not);
// kOk, or the usage error already said.
template <typename Extra>
int read_args(const char *command, const std::vector<std::string> &args, bool fields, RetagArgs *out, const Extra &extra) {
  bool opts = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const std::string name = std::string(command) + ": ";
    if (opts && a == "--") opts = false;
    else if (opts && a == "--all") out->all = true;
    else if (opts && a == "--dry-run") out->dry_run = true;
    else if (opts && a == "--json") out->json = true;
    else if (opts && fields && a == "--field") {
      int bit = 0;
      if (i + 1 >= args.size()) return usage_error((name + "--field needs title, artist, album or comment").c_str());
      if (!field_bit(args[++i], &bit))
        return usage_error((name + "--field takes title, artist, album or comment, not '%s'").c_str(), args[i]);
      out->fields |= bit;
    } else if (opts && a.size() > 1 && a[0] == '-') {
      if (!extra(a)) return usage_error((name + "unknown option '%s'").c_str(), a);
    } else {
      out->words.push_back(a);
    }
  }
  return kOk;
}

std::string value_text(int field, const std::string &value) {
  return field == ID3DB_FILL_YEAR || field == ID3DB_FILL_TRACK ? value : tag_text(value.c_str());
}

// A JSON string of a tag text or path, through the track's JSON writer (which knows both).
std::string json_text(const std::string &path, int field, const std::string &value) {
  ID3DB_ITEM t{};
  std::snprintf(t.file, sizeof t.file, "%s", path.c_str());
  if (field != ID3DB_FILL_YEAR && field != ID3DB_FILL_TRACK) std::snprintf(t.title, sizeof t.title, "%s", value.c_str());
  const std::string whole = track_json(t);
  // {"file":"...",["file_hex":"...",]"artist":"","title":"..."
  const size_t file_end = whole.find(",\"artist\":");
  const size_t title = whole.find(",\"title\":") + 9;
  const size_t title_end = whole.find(",\"album\":");
  if (field == 0) return whole.substr(1, file_end - 1);
  if (field == ID3DB_FILL_YEAR || field == ID3DB_FILL_TRACK) return value;
  return whole.substr(title, title_end - title);
}

void print_change(const RetagTrack &track, const RetagChange &change, bool json) {
  const char *name = id3db_fill_field_name(change.field);
  if (json) {
    std::string marks;
    for (const auto &m : {std::make_pair(RETAG_CUT, "cut"), std::make_pair(RETAG_CHARSET, "replaced"),
                          std::make_pair(RETAG_RANGE, "out of range")})
      if (change.marks & m.first) marks += std::string(marks.empty() ? "" : ",") + "\"" + m.second + "\"";
    printf("{%s,\"field\":\"%s\",\"old\":%s,\"new\":%s,\"changed\":%s,\"marks\":[%s]}\n",
           json_text(track.path, 0, "").c_str(), name, json_text(track.path, change.field, change.before).c_str(),
           json_text(track.path, change.field, change.after).c_str(), change.changes() ? "true" : "false",
           marks.c_str());
  } else if (change.changes()) {
    printf("%s\t%s\t%s\t%s\n", path_text(track.path).c_str(), name, value_text(change.field, change.before).c_str(),
           value_text(change.field, change.after).c_str());
  }
  if (change.marks & RETAG_RANGE)
    failure(path_text(track.path) + ": " + name + ": '" + change.after + "' is " +
            RetagMarksText(change.field, change.marks) + "; left as it was");
  else if (change.marks)
    failure(path_text(track.path) + ": " + name + ": " + RetagMarksText(change.field, change.marks));
}

// Loads the tracks the command names, shows the preview the rule makes of them and, unless a
// dry run, stores it. `preview` builds it from the loaded tracks (a usage error it says itself
// comes back as kUsageError).
template <typename Preview>
int run_retag(const std::string &db_path, const RetagArgs &args, const std::vector<std::string> &given,
              const Preview &preview_of) {
  Database db;
  if (!db.open(db_path, false, ID3DB_INDEX_FILE, args.dry_run ? Database::kReader : Database::kWriter))
    return kFailure;
  int status = kOk;
  std::vector<std::string> paths;
  size_t missing_paths = 0;
  if (!given_track_paths(db.get(), db_path, given, args.all, &paths, &missing_paths)) return kFailure;
  if (missing_paths) status = kFailure;
  std::vector<ID3DB_ITEM> tracks;
  std::vector<RetagError> missing;
  LoadTracks(db.get(), paths, &tracks, &missing);
  for (const RetagError &m : missing) status = fail_on(m.path, m.status);
  RetagPreview preview;
  const int made = preview_of(tracks, &preview);
  if (made != kOk) return made;
  for (const RetagTrack &track : preview.tracks) {
    if (!track.matched) {
      if (args.json)
        printf("{%s,\"matched\":false}\n", json_text(track.path, 0, "").c_str());
      failure(path_text(track.path) + ": does not match the pattern; left as it is");
    }
    for (const RetagChange &change : track.changes) print_change(track, change, args.json);
  }
  std::string summary = RetagSummaryText(preview);
  if (args.dry_run) {
    summary += "; nothing stored (dry run)";
  } else {
    const RetagApplied applied = ApplyRetag(db.get(), preview, nullptr);
    for (const RetagError &e : applied.errors) status = fail_on(e.path, e.status);
    if (!applied.errors.empty()) summary += ", " + std::to_string(applied.errors.size()) + " failed";
  }
  fprintf(args.json ? stderr : stdout, "%s\n", summary.c_str());
  return status;
}

int need_paths(const char *command, const RetagArgs &args, size_t given) {
  if (args.all == (given > 0)) return usage_error((std::string(command) + ": give PATH... or --all").c_str());
  return kOk;
}

}  // namespace

int command_tag_from_name(const std::string &db_path, const std::vector<std::string> &argv) {
  RetagArgs args;
  if (const int r = read_args("tag-from-name", argv, false, &args, [](const std::string &) { return false; })) return r;
  if (args.words.empty()) return usage_error("tag-from-name: missing PATTERN");
  const std::vector<std::string> given(args.words.begin() + 1, args.words.end());
  if (const int r = need_paths("tag-from-name", args, given.size())) return r;
  NamePattern pattern;
  const Status parsed = ParseNamePattern(args.words[0], true, &pattern);
  // The message holds the user's text: it is the argument, never the format.
  if (!parsed.ok()) return usage_error("%s", "tag-from-name: " + parsed.text + " in '" + args.words[0] + "'");
  return run_retag(db_path, args, given, [&](const std::vector<ID3DB_ITEM> &tracks, RetagPreview *preview) -> int {
    *preview = PreviewTagsFromNames(tracks, pattern, tag_charset());
    return kOk;
  });
}

int command_replace(const std::string &db_path, const std::vector<std::string> &argv) {
  RetagArgs args;
  ReplaceOptions options;
  const int r = read_args("replace", argv, true, &args, [&](const std::string &a) {
    if (a == "--regex") options.regex = true;
    else if (a == "--ignore-case") options.ignoreCase = true;
    else return false;
    return true;
  });
  if (r) return r;
  if (args.words.size() < 2) return usage_error("replace: missing FROM and TO");
  const std::vector<std::string> given(args.words.begin() + 2, args.words.end());
  if (const int n = need_paths("replace", args, given.size())) return n;
  options.from = text_from_terminal(args.words[0]);
  options.to = text_from_terminal(args.words[1]);
  if (args.fields) options.fields = args.fields;
  return run_retag(db_path, args, given, [&](const std::vector<ID3DB_ITEM> &tracks, RetagPreview *preview) -> int {
    const Status made = PreviewReplace(tracks, options, preview, tag_charset());
    if (!made.ok()) return usage_error("%s", "replace: " + made.text + " ('" + args.words[0] + "')");
    return kOk;
  });
}

int command_case(const std::string &db_path, const std::vector<std::string> &argv) {
  RetagArgs args;
  if (const int r = read_args("case", argv, true, &args, [](const std::string &) { return false; })) return r;
  if (args.words.empty()) return usage_error("case: missing title, upper, lower, sentence or spaces");
  CaseMode mode;
  if (!CaseModeOf(args.words[0], &mode))
    return usage_error("case: '%s' is none of title, upper, lower, sentence, spaces", args.words[0]);
  const std::vector<std::string> given(args.words.begin() + 1, args.words.end());
  if (const int r = need_paths("case", args, given.size())) return r;
  const int fields = args.fields ? args.fields : RETAG_TEXT_FIELDS;
  return run_retag(db_path, args, given, [&](const std::vector<ID3DB_ITEM> &tracks, RetagPreview *preview) -> int {
    *preview = PreviewCase(tracks, mode, fields, tag_charset());
    return kOk;
  });
}

}  // namespace cli
