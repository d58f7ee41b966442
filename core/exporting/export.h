// Tracks handed to other programs: an M3U8 playlist, a CSV table or JSON lines, all UTF-8,
// written to a stream or to a file.
//
//   M3U8  "#EXTM3U", then per track "#EXTINF:<seconds>,<artist> - <title>" (-1 seconds without
//         an MPEG frame; only the one of artist and title the tag has, or the file name without
//         ".mp3" when it has neither) and the path on a line of its own: absolute, or relative
//         to a folder (the playlist's), with "../" for each folder to climb. The path is the
//         file system's bytes, so that a player opens the very file; a path holding a line end
//         cannot be listed and is left out. Lines end with "\n".
//   CSV   RFC 4180: a header row of the fields' labels, then one row per track of the chosen
//         fields' texts (track_fields.h); a field holding a comma, a quote or a line end is
//         quoted, its quotes doubled; lines end with "\r\n".
//   JSON  one object per track and line, as the tool prints them (track_json.h).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "id3db.h"
#include "status.h"
#include "track_fields.h"

enum class ExportFormat { kM3u8, kCsv, kJson };

// "m3u8", "csv", "json" (case ignored); false for any other name.
bool ExportFormatByName(const std::string &name, ExportFormat *format);

struct ExportOptions {
  ExportFormat format = ExportFormat::kM3u8;
  std::vector<TrackField> columns = DefaultTrackFields();  // CSV: the fields, in order
  std::string relativeTo;  // M3U8: the full path of the folder paths are relative to; empty: absolute
  int charset = ID3DB_CHARSET_ISO_8859_1;  // the tags' character set
};

// What an export wrote.
struct ExportReport {
  long written = 0;                  // tracks written
  std::vector<std::string> leftOut;  // M3U8: paths that hold a line end
};

// The path of `file` relative to the folder `folder` (both full paths): "a/b.mp3" below it,
// "../x/b.mp3" beside it, "../../b.mp3" further up.
std::string RelativePath(const std::string &file, const std::string &folder);

// Writes the tracks, in their order, to `out`. kFileFailed when the stream fails.
Status ExportTracks(const std::vector<ID3DB_ITEM> &tracks, const ExportOptions &options, std::ostream &out,
                    ExportReport *report = nullptr);

// Writes the tracks into the file at `path`: into a new file beside it first, synced, then
// renamed over `path` (unless `replace` is false and `path` exists: kFileFailed, "a file of
// this name exists") and the folder synced, so that `path` holds the old file or the whole new
// one, never a part. On failure the new file is removed and `path` is as it was.
Status ExportTracksToFile(const std::vector<ID3DB_ITEM> &tracks, const ExportOptions &options,
                          const std::string &path, bool replace, ExportReport *report = nullptr);
