// export: the tracks a pattern finds (or every track), in path order, as an M3U8 playlist, a
// CSV table or JSON lines on standard output, in UTF-8 whatever the terminal's set (export.h).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "export.h"
#include "paths.h"
#include "search.h"

namespace cli {

// Settles the usage questions from the arguments first, so a wrong call returns before the
// database is opened. The tracks are then read whole into memory and handed to ExportTracks, which
// gets std::cout, while failure() puts its messages on standard error and so keeps them out of the
// exported data.
int command_export(const std::string &db_path, const std::vector<std::string> &args) {
  ExportOptions options;
  bool format_given = false, columns_given = false, relative_given = false, all = false, opts = true;
  const std::string *pattern = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (opts && a == "--") {
      opts = false;
    } else if (opts && a == "--all") {
      all = true;
    } else if (opts && a == "--format") {
      if (i + 1 >= args.size()) return usage_error("export: --format needs m3u8, csv or json");
      if (!ExportFormatByName(args[++i], &options.format))
        return usage_error("export: --format takes m3u8, csv or json, not '%s'", args[i]);
      format_given = true;
    } else if (opts && a == "--columns") {
      std::string bad;
      if (i + 1 >= args.size()) return usage_error("export: --columns needs KEY,KEY...");
      if (!TrackFieldsByKeys(args[++i], &options.columns, &bad))
        return usage_error(("export: --columns: no field '%s' (known: " + TrackFieldKeys() + ")").c_str(), bad);
      columns_given = true;
    } else if (opts && a == "--relative-to") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage_error("export: --relative-to needs a FOLDER");
      if (!FullPathOf(args[++i], &options.relativeTo)) return failure("cannot make a full path of " + path_text(args[i]));
      relative_given = true;
    } else if (opts && a.size() > 1 && a[0] == '-') {
      return usage_error("export: unknown option '%s'", a);
    } else if (!pattern) {
      // Points into args, which the caller keeps for the whole call, so the pointer stays valid
      // after the loop. An empty argument or a lone "-" also lands here, since the option test
      // needs more than one character.
      pattern = &a;
    } else {
      return usage_error("export: too many arguments");
    }
  }
  if (!format_given) return usage_error("export: missing --format m3u8|csv|json");
  // Exactly one of the two must be given. With --all and a pattern this compares true with true,
  // with neither it compares false with false, and both are refused.
  if (all == (pattern != nullptr)) return usage_error("export: give PATTERN or --all");
  // Checked after the loop because --columns may come before --format on the command line.
  if (columns_given && options.format != ExportFormat::kCsv) return usage_error("export: --columns is for --format csv");
  if (relative_given && options.format != ExportFormat::kM3u8)
    return usage_error("export: --relative-to is for --format m3u8");
  const int fields = ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN;
  const std::string text = pattern ? text_from_terminal(*pattern) : std::string();
  if (pattern && !(id3db_pattern_error(text.c_str(), fields, nullptr, 0) & 0xFF))
    return usage_error("invalid pattern '%s'", *pattern);
  Database db;
  if (!db.open(db_path, false, 0, Database::kReader)) return kFailure;
  std::vector<ID3DB_ITEM> tracks;
  SearchResult found;
  // Either way the result ends in tracks: AllTracks fills it directly, a search fills found and
  // the next line moves the list over.
  const Status read = pattern ? SearchTracks(db.get(), text, fields, -1, &found) : AllTracks(db.get(), &tracks);
  if (pattern) tracks = std::move(found.tracks);
  if (!read.ok()) return failure("cannot read the database " + path_text(db_path));
  options.charset = tag_charset();
  ExportReport report;
  const Status written = ExportTracks(tracks, options, std::cout, &report);
  // Told before the write status is tested, so the paths left out are named even when the output
  // failed. One of them is enough for kFailure at the end, even after a successful write.
  for (const std::string &left : report.leftOut)
    failure(path_text(left) + ": a path holding a line end cannot be listed in a playlist; left out");
  if (!written.ok()) return failure("cannot write the export: " + written.text);
  db.say_damage();
  return report.leftOut.empty() ? kOk : kFailure;
}

}  // namespace cli
