// Arbitrary bytes as tracks (any path and tag bytes, any frame header, any tags' set), exported
// in each format. What must hold whatever the bytes:
//   - CSV reads back by RFC 4180 to a header of the labels and, per track, the fields' texts,
//     and the whole table is valid UTF-8;
//   - M3U8 is "#EXTM3U" and two lines per track listed, the second the path (or, relative, a
//     path that leads from the folder back to the file); a path holding a line end is left
//     out and counted;
//   - JSON is one line per track, valid UTF-8 without a control byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "export.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
  uint8_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  // At most `most` bytes, no zero byte (a record's texts end at their zero).
  std::string Text(size_t most) {
    const size_t n = std::min<size_t>(Byte() % (most + 1), size);
    std::string text(reinterpret_cast<const char *>(data), n);
    data += n, size -= n;
    for (char &c : text)
      if (!c) c = '/';
    return text;
  }
};

void Check(bool holds) {
  if (!holds) std::abort();
}

// Valid UTF-8 throughout, and (when `controls` is false) no control byte.
bool Utf8(const std::string &text, bool controls) {
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t left = text.size();
  while (left) {
    uint32_t code = 0;
    const size_t n = bytes_utf8_sequence(s, left, &code);
    if (n == 0 || (!controls && (code < 0x20 || code == 0x7F))) return false;
    s += n, left -= n;
  }
  return true;
}

// The records of an RFC 4180 table, each a list of fields; false when it does not read.
bool ReadCsv(const std::string &text, std::vector<std::vector<std::string>> *records) {
  std::vector<std::string> record(1);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"' && record.back().empty()) {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            record.back().push_back('"');
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          record.back().push_back(text[i]);
        }
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\r') return false;
    } else if (text[i] == ',') {
      record.emplace_back();
      ++i;
    } else if (text[i] == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') return false;
      records->push_back(record);
      record.assign(1, std::string());
      i += 2;
    } else {
      if (text[i] == '"' || text[i] == '\n') return false;
      record.back().push_back(text[i++]);
    }
  }
  return record.size() == 1 && record[0].empty();
}

std::vector<std::string> Parts(const std::string &path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path + "/") {
    if (c != '/') {
      part.push_back(c);
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const uint8_t flags = in.Byte();
  const int charsets[] = {ID3DB_CHARSET_ISO_8859_1, ID3DB_CHARSET_WINDOWS_1251, ID3DB_CHARSET_SHIFT_JIS};
  ExportOptions options;
  options.charset = charsets[(flags & 3) % 3];
  const std::string folder = "/" + in.Text(40);
  std::vector<ID3DB_ITEM> tracks;
  while (in.size && tracks.size() < 8) {
    ID3DB_ITEM t{};
    const std::string file = "/" + in.Text(200);
    std::memcpy(t.file, file.data(), file.size());
    char *texts[] = {t.artist, t.title, t.album, t.comment};
    for (char *text : texts) {
      const std::string bytes = in.Text(30);
      std::memcpy(text, bytes.data(), bytes.size());
    }
    for (int i = 0; i < 4; ++i) t.header = t.header << 8 | in.Byte();
    t.length = in.Byte() * 7u;
    t.bitrate = in.Byte();
    t.size = in.Byte() * 1000u;
    t.track = static_cast<int16_t>(in.Byte());
    t.year = static_cast<int16_t>(in.Byte() * 9);
    t.vbr = in.Byte() & 1 ? 255 : 0;
    tracks.push_back(t);
  }

  // CSV of every field but the one read from the file.
  options.format = ExportFormat::kCsv;
  options.columns.clear();
  for (const TrackFieldRow &row : TrackFieldTable())
    if (!row.readsFile) options.columns.push_back(row.field);
  std::ostringstream csv;
  Check(ExportTracks(tracks, options, csv).ok());
  Check(Utf8(csv.str(), true));
  std::vector<std::vector<std::string>> records;
  Check(ReadCsv(csv.str(), &records));
  Check(records.size() == tracks.size() + 1);
  for (size_t c = 0; c < options.columns.size(); ++c) {
    Check(records[0].size() == options.columns.size() && records[0][c] == TrackFieldOf(options.columns[c]).label);
    for (size_t r = 0; r < tracks.size(); ++r)
      Check(records[r + 1].size() == options.columns.size() &&
            records[r + 1][c] == TrackFieldText(options.columns[c], tracks[r], options.charset));
  }

  // M3U8, absolute and relative.
  options.format = ExportFormat::kM3u8;
  for (const bool relative : {false, true}) {
    options.relativeTo = relative ? folder : "";
    std::ostringstream m3u;
    ExportReport report;
    Check(ExportTracks(tracks, options, m3u, &report).ok());
    Check(report.written + static_cast<long>(report.leftOut.size()) == static_cast<long>(tracks.size()));
    std::vector<std::string> lines;
    const std::string text = m3u.str();
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      Check(end != std::string::npos);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    Check(lines.size() == 1 + 2 * static_cast<size_t>(report.written) && lines[0] == "#EXTM3U");
    size_t line = 1;
    for (const ID3DB_ITEM &t : tracks) {
      const std::string file = t.file;
      if (file.find_first_of("\r\n") != std::string::npos) continue;
      Check(lines[line].rfind("#EXTINF:", 0) == 0 && lines[line].find('\r') == std::string::npos);
      const std::string &listed = lines[line + 1];
      line += 2;
      if (!relative) {
        Check(listed == file);
        continue;
      }
      // Climbing and descending by names leads back to the file (unless "." or ".." names
      // make the literal names ambiguous).
      std::vector<std::string> at = Parts(folder);
      bool plain = true;
      for (const std::string &p : Parts(file) ) plain = plain && p != "." && p != "..";
      for (const std::string &p : at) plain = plain && p != "." && p != "..";
      if (!plain) continue;
      for (const std::string &p : Parts(listed)) {
        if (p == "..") {
          Check(!at.empty());
          at.pop_back();
        } else {
          at.push_back(p);
        }
      }
      Check(at == Parts(file));
    }
  }

  // JSON lines.
  options.format = ExportFormat::kJson;
  std::ostringstream json;
  Check(ExportTracks(tracks, options, json).ok());
  const std::string lines = json.str();
  size_t count = 0;
  for (size_t at = 0; at < lines.size(); ++count) {
    const size_t end = lines.find('\n', at);
    Check(end != std::string::npos);
    const std::string one = lines.substr(at, end - at);
    Check(one.rfind("{\"file\":\"", 0) == 0 && one.back() == '}' && Utf8(one, false));
    at = end + 1;
  }
  Check(count == tracks.size());
  return 0;
}
