// The playlist, the table and the JSON lines.
#include "export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bytes.h"
#include "file_calls.h"
#include "tag_text.h"
#include "track_json.h"

namespace {

// A char array field of a track as a string. strnlen stops at the first zero byte or at the end of
// the array, so a field filled to its last byte, with no terminator, is not read past its end.
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The components of a full path, empty ones ("//", a trailing "/") left out.
std::vector<std::string> Components(const std::string &path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    // With no slash left, the end of the path closes the last component; `at` then becomes size +
    // 1 and the loop ends. "/a//b/" gives "a" and "b".
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// The path of `file` from the folder whose components are `from`.
std::string RelativeTo(const std::string &file, const std::vector<std::string> &from) {
  const std::vector<std::string> to = Components(file);
  // Leading folders that both share drop out; `common + 1 < to.size()` keeps the file's own name
  // from counting as one. For "/m/a/b.mp3" from the folders m, x: common is 1, one "../" climbs
  // out of x, and the result is "../a/b.mp3".
  size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
  std::string path;
  for (size_t i = common; i < from.size(); ++i) path += "../";
  for (size_t i = common; i < to.size(); ++i) path += to[i] + (i + 1 < to.size() ? "/" : "");
  return path;
}

// A tag text for the #EXTINF line: a control byte (a line end above all) would break the
// line, and becomes a space.
std::string LineText(const std::string &utf8) {
  std::string text = utf8;
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

// The tag texts and the fallback name both pass through LineText, so the only line end is the one
// appended last, and Emit can put the path right behind it.
std::string ExtInf(const ID3DB_ITEM &t, int charset) {
  const std::string artist = LineText(TagTextToUtf8(charset, t.artist)), title = LineText(TagTextToUtf8(charset, t.title));
  std::string name;
  if (!artist.empty() && !title.empty())
    name = artist + " - " + title;
  else if (!artist.empty() || !title.empty())
    name = artist + title;
  else {
    const std::string path = Field(t.file);
    name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // Case is ignored, so "Song.MP3" becomes "Song"; a file named just ".mp3" keeps its name,
    // since cutting it would leave nothing.
    if (name.size() > 4 && bytes_ascii_casecmp(name.data() + name.size() - 4, 4, ".mp3", 4) == 0)
      name.resize(name.size() - 4);
    name = LineText(PathTextUtf8(name));
  }
  return "#EXTINF:" + (t.header == 0 ? std::string("-1") : std::to_string(t.length)) + "," + name + "\n";
}

// Appends one field without a separator; the caller puts the commas between fields. A text holding
// 5" disc is written as "5"" disc", while a text without a comma, quote or line end goes out
// unchanged.
void CsvField(const std::string &text, std::string *out) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out->append(text);
    return;
  }
  out->push_back('"');
  for (char c : text) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// Writes every line through `put(text)`, which returns false once writing failed.
template <typename Put>
bool Emit(const std::vector<ID3DB_ITEM> &tracks, const ExportOptions &o, ExportReport *report, const Put &put) {
  std::string line;
  // The playlist's heading and the table's header row go through `put` too, but are not counted in
  // `written`. They are written even when there are no tracks.
  if (o.format == ExportFormat::kM3u8 && !put(std::string("#EXTM3U\n"))) return false;
  if (o.format == ExportFormat::kCsv) {
    for (size_t i = 0; i < o.columns.size(); ++i) {
      if (i) line.push_back(',');
      CsvField(TrackFieldOf(o.columns[i]).label, &line);
    }
    line += "\r\n";
    if (!put(line)) return false;
  }
  const std::vector<std::string> folder = Components(o.relativeTo);  // once for every track
  for (const ID3DB_ITEM &t : tracks) {
    line.clear();
    switch (o.format) {
      case ExportFormat::kM3u8: {
        const std::string path = Field(t.file);
        if (path.find_first_of("\r\n") != std::string::npos) {
          report->leftOut.push_back(path);
          // Goes on with the next track, past both `put` and the count, so a path is either
          // counted as written or listed in leftOut.
          continue;
        }
        line = ExtInf(t, o.charset) + (o.relativeTo.empty() ? path : RelativeTo(path, folder)) + "\n";
        break;
      }
      case ExportFormat::kCsv:
        for (size_t i = 0; i < o.columns.size(); ++i) {
          if (i) line.push_back(',');
          CsvField(TrackFieldText(o.columns[i], t, o.charset), &line);
        }
        line += "\r\n";
        break;
      case ExportFormat::kJson: line = TrackJson(t, o.charset) + "\n"; break;
    }
    if (!put(line)) return false;
    ++report->written;
  }
  return true;
}

// Reads errno, so it has to be called before another call can change it.
Status Failed(const char *what) {
  return Status::Fail(StatusCode::kFileFailed, std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

bool ExportFormatByName(const std::string &name, ExportFormat *format) {
  const struct {
    const char *name;
    ExportFormat format;
  } names[] = {{"m3u8", ExportFormat::kM3u8}, {"csv", ExportFormat::kCsv}, {"json", ExportFormat::kJson}};
  for (const auto &n : names)
    if (bytes_ascii_casecmp(name.data(), name.size(), n.name, strlen(n.name)) == 0) {
      *format = n.format;
      return true;
    }
  return false;
}

std::string RelativePath(const std::string &file, const std::string &folder) {
  return RelativeTo(file, Components(folder));
}

Status ExportTracks(const std::vector<ID3DB_ITEM> &tracks, const ExportOptions &options, std::ostream &out,
                    ExportReport *report) {
  ExportReport local;
  // Emit writes to the report without a null check, so a local one stands in when the caller wants
  // none. Clearing it keeps counts of an earlier export out.
  ExportReport *r = report ? report : &local;
  *r = ExportReport{};
  const bool done = Emit(tracks, options, r, [&out](const std::string &text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
  });
  // A buffered stream may report a full disk only when it is flushed, so success is told after the
  // flush and not after the last write.
  if (!done || !out.flush()) return Status::Fail(StatusCode::kFileFailed, "the output could not be written");
  return Status::Ok();
}

Status ExportTracksToFile(const std::vector<ID3DB_ITEM> &tracks, const ExportOptions &options,
                          const std::string &path, bool replace, ExportReport *report) {
  ExportReport local;
  ExportReport *r = report ? report : &local;
  *r = ExportReport{};
  const CoreFileCalls &calls = core_file_calls();
  // An early answer, before any file is made. A file that appears after this check is caught by
  // the rename below, which is given `replace` as well.
  if (!replace && access(path.c_str(), F_OK) == 0) return Status::Fail(StatusCode::kFileFailed, "a file of this name exists");
  // The new file beside the old one, under a name of its own that no other file has.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    // O_EXCL makes the open fail with EEXIST when the name is taken, so another file is never
    // truncated. Only that error leads to the next number; any other ends the search at once.
    fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno != EEXIST) return Failed("cannot create the file");
  }
  if (fd < 0) return Failed("cannot create the file");
  std::string buffer;
  off_t offset = 0;
  // Appends the buffer at `offset` and moves the offset on. The buffer is emptied only after a
  // full write, so no text is written twice.
  const auto flush = [&]() {
    if (!WriteAllAt(fd, buffer.data(), buffer.size(), offset)) return false;
    offset += static_cast<off_t>(buffer.size());
    buffer.clear();
    return true;
  };
  bool ok = Emit(tracks, options, r, [&](const std::string &text) {
    buffer += text;
    // Lines gather until the buffer reaches 65536 bytes, so a long list does not cost one write
    // per track.
    return buffer.size() < (1u << 16) || flush();
  });
  Status status;
  // The last, partly filled buffer is still in memory when Emit returns, so it is flushed before
  // the sync. The sync comes before the rename, so that the final name never points to data not
  // yet on the disk.
  if (!ok || !flush()) status = Failed("cannot write the file");
  else if (calls.sync(fd) != 0) status = Failed("cannot put the file on the disk");
  // The descriptor is closed on every path from here, and a close error is reported only when no
  // earlier failure is held.
  if (calls.close(fd) != 0 && status.ok()) status = Failed("cannot write the file");
  if (status.ok() && calls.rename(temporary.c_str(), path.c_str(), replace) != 0)
    status = errno == EEXIST ? Status::Fail(StatusCode::kFileFailed, "a file of this name exists")
                             : Failed("cannot put the file in place");
  if (!status.ok()) {
    calls.unlink(temporary.c_str());
    return status;
  }
  // The rename is done by now; syncing the folder makes the new entry itself last through a crash.
  if (calls.sync_folder(FolderOfPath(path).c_str()) != 0) return Failed("cannot put the folder's entries on the disk");
  return Status::Ok();
}
