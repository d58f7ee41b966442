// duplicates: the groups of files with the same audio, or of tracks of the same song by their
// tags, each with the file it keeps marked. Nothing is changed: removing the others is the
// user's own `delete`.
//
// Standard output: one line per file, "keep" (or nothing) for the file the group keeps, then the
// bit rate, "VBR" or "CBR", the length, the size in bytes and the path, separated by tabs; a
// blank line between groups. With --json, one object per group and line:
// {"by":"audio","files":[{"keep":true,"file":...}, ...]}, each file as `search --json` prints a
// track, with "keep" in front. Standard error: the files that could not be read, left out.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "paths.h"
#include "duplicates.h"

namespace cli {

namespace {

void print_group(const DuplicateGroup &group, DuplicateBy by, bool json, bool first) {
  if (json) {
    std::string line = std::string("{\"by\":\"") + DuplicateByName(by) + "\",\"files\":[";
    for (size_t i = 0; i < group.files.size(); ++i) {
      const std::string track = track_json(group.files[i].track);
      if (i) line.push_back(',');
      line += std::string("{\"keep\":") + (i == group.keep ? "true," : "false,") + track.substr(1);
    }
    line += "]}";
    printf("%s\n", line.c_str());
    return;
  }
  if (!first) putchar('\n');
  for (size_t i = 0; i < group.files.size(); ++i) {
    const ID3DB_ITEM &t = group.files[i].track;
    printf("%s\t%d kbps\t%s\t%s\t%u\t", i == group.keep ? "keep" : "", static_cast<int>(t.bitrate),
           t.vbr ? "VBR" : "CBR", length_text(t).c_str(), static_cast<unsigned>(t.size));
    put_field(t.file, stdout);
    putchar('\n');
  }
}

}  // namespace

int command_duplicates(const std::string &db_path, const std::vector<std::string> &args) {
  DuplicateOptions options;
  bool json = false, opts = true;
  std::string under;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (opts && a == "--") {
      opts = false;
    } else if (opts && a == "--by") {
      if (i + 1 >= args.size()) return usage_error("duplicates: --by needs audio or tags");
      const std::string &way = args[++i];
      if (way == "audio") options.by = DuplicateBy::kAudio;
      else if (way == "tags") options.by = DuplicateBy::kTags;
      else return usage_error("duplicates: --by needs audio or tags, not '%s'", way);
    } else if (opts && a == "--ignore-brackets") {
      options.ignoreBrackets = true;
    } else if (opts && a == "--json") {
      json = true;
    } else if (opts && a == "--under") {
      if (i + 1 >= args.size()) return usage_error("duplicates: --under needs a FOLDER");
      under = args[++i];
      if (under.empty() || !FullPathOf(under, &options.under))
        return usage_error("duplicates: --under needs a FOLDER, not '%s'", under);
    } else if (opts && a.size() > 1 && a[0] == '-') {
      return usage_error("duplicates: unknown option '%s'", a);
    } else {
      return usage_error("duplicates: unexpected argument '%s'", a);
    }
  }
  if (options.ignoreBrackets && options.by != DuplicateBy::kTags)
    return usage_error("duplicates: --ignore-brackets goes with --by tags");

  Database db;
  if (!db.open(db_path, false, 0, Database::kReader)) return kFailure;  // one pass: no index needed
  const DuplicateResult result = FindDuplicates(db.get(), options, nullptr);
  if (!result.status.ok()) return failure("cannot read the database " + path_text(db_path));
  for (size_t i = 0; i < result.groups.size(); ++i) print_group(result.groups[i], options.by, json, i == 0);
  for (const DuplicateProblem &p : result.problems) failure(path_text(p.path) + ": " + p.reason + "; left out");
  db.say_damage();
  return result.problems.empty() ? kOk : kFailure;
}

}  // namespace cli
