// The table of track fields, and each field's text and sort key.
#include "track_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "bytes.h"
#include "file_calls.h"
#include "id3v2_edit.h"
#include "ideal3.h"
#include "tag_text.h"

namespace {

using F = TrackField;

// Holds one row per track field and turns a stored record into the text a cell shows and the key
// it sorts by. TrackFieldOf indexes this table by the enum value, which the compile-time checks
// below make sure of. TrackFieldText and TrackFieldSortKey each choose by a switch over the field,
// and TrackSortLess asks the row's `number` flag which half of the key to compare. The ID3v2
// version is read from the file at each call; the other values come from the record.
constexpr TrackFieldRow kFields[] = {
    {F::kFile, "file", "File", false, false},
    {F::kArtist, "artist", "Artist", false, false},
    {F::kTitle, "title", "Title", false, false},
    {F::kAlbum, "album", "Album", false, false},
    {F::kTrack, "track", "Track", true, false},
    {F::kLength, "length", "Length", true, false},
    {F::kInfo, "info", "Info", false, false},
    {F::kYear, "year", "Year", true, false},
    // The genre's row goes here.
    {F::kComment, "comment", "Comment", false, false},
    {F::kBitrate, "bitrate", "Bit rate", true, false},
    {F::kSampleRate, "samplerate", "Sample rate", true, false},
    {F::kChannelMode, "channels", "Channel mode", false, false},
    {F::kVbr, "vbr", "VBR", false, false},
    {F::kSize, "size", "Size", true, false},
    {F::kFolder, "folder", "Folder", false, false},
    {F::kFileName, "filename", "File name", false, false},
    {F::kId3v2Version, "id3v2", "ID3v2 version", true, true},
};
static_assert(std::size(kFields) == kTrackFieldCount, "one row per track field");

// The count alone would let two swapped rows through, and TrackFieldOf would then return the wrong
// row.
constexpr bool RowsInEnumOrder() {
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (static_cast<size_t>(kFields[i].field) != i) return false;
  return true;
}
static_assert(RowsInEnumOrder(), "each row stands at the place of its field");

template <size_t N>
std::string Field(const char (&field)[N]) {
  // The length is bounded by N, so a text that fills the array without a closing zero ends at the
  // array's edge.
  return std::string(field, strnlen(field, N));
}

// The sampling rate the frame header gives, 0 for none (no frame, the reserved index).
int SampleRateOf(uint32_t header) {
  // Bits 10 and 11 pick the column and bits 19 and 20 the row of the table: the header 0xFFFB9064
  // gives column 0 of row 3. Index 3 returns before the table is read.
  const unsigned index = (header >> 10) & 3;
  if (header == 0 || index == 3) return 0;
  return IDeal3_MPEG_frequency_array[(header >> 19) & 3][index];
}

// The file's name without its folder.
std::string NameOfPath(const std::string &path) {
  const size_t slash = path.rfind('/');
  // A path without a slash is its own name; one that ends in a slash gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Decimal(long long n) { return std::to_string(n); }

}  // namespace

const TrackFieldRow &TrackFieldOf(TrackField field) {
  const size_t i = static_cast<size_t>(field);
  // A value outside the table, such as kCount, gets the first row, so the reference is valid for
  // whatever is passed.
  return kFields[i < std::size(kFields) ? i : 0];
}

const std::vector<TrackFieldRow> &TrackFieldTable() {
  static const std::vector<TrackFieldRow> table(std::begin(kFields), std::end(kFields));
  return table;
}

bool TrackFieldByKey(const std::string &key, TrackField *field) {
  for (const TrackFieldRow &row : kFields)
    if (bytes_ascii_casecmp(key.data(), key.size(), row.key, strlen(row.key)) == 0) {
      *field = row.field;
      return true;
    }
  return false;
}

bool TrackFieldsByKeys(const std::string &keys, std::vector<TrackField> *fields, std::string *bad) {
  // Fields found before an unknown key stay in *fields, so its contents count only when the result
  // is true. A key given twice gives its field twice.
  fields->clear();
  size_t at = 0;
  while (true) {
    const size_t comma = keys.find(',', at);
    // For "title,artist" the first round takes 5 characters from 0 and the second starts at 6.
    // Blanks are not stripped: "title, artist" is refused with " artist" in *bad.
    const std::string key = keys.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    TrackField field{};
    if (!TrackFieldByKey(key, &field)) {
      *bad = key;
      return false;
    }
    fields->push_back(field);
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

std::vector<TrackField> DefaultTrackFields() {
  return {F::kFile, F::kArtist, F::kTitle, F::kAlbum, F::kTrack, F::kLength, F::kInfo};
}

std::string TrackFieldKeys() {
  std::string text;
  for (const TrackFieldRow &row : kFields) text += std::string(text.empty() ? "" : ", ") + row.key;
  return text;
}

std::string PathTextUtf8(const std::string &path, bool *exact) {
  std::string out;
  out.reserve(path.size());
  if (exact) *exact = true;
  const auto *s = reinterpret_cast<const unsigned char *>(path.data());
  size_t left = path.size();
  while (left > 0) {
    uint32_t code = 0;
    const size_t n = bytes_utf8_sequence(s, left, &code);
    // A byte that begins no valid sequence is taken as a character code: 0xE9 becomes U+00E9, the
    // two bytes C3 A9. Only that byte is consumed, so decoding goes on right after it.
    if (n == 0) {
      unsigned char bytes[4];
      out.append(reinterpret_cast<const char *>(bytes), bytes_put_utf8(*s, bytes));
      if (exact) *exact = false;
      ++s, --left;
    } else {
      out.append(reinterpret_cast<const char *>(s), n);
      s += n, left -= n;
    }
  }
  return out;
}

int Id3v2VersionOfFile(const char *path) {
  const CoreFileCalls &calls = core_file_calls();
  const int fd = calls.open(path, O_RDONLY, 0);
  if (fd < 0) return -1;
  unsigned char header[IDEAL3_ID3V2_HEADER];
  const ssize_t got = calls.pread(fd, header, sizeof header, 0);
  calls.close(fd);
  if (got < 0) return -1;
  uint64_t total = 0;
  int version = 0;
  // A file shorter than the header counts as one without a tag, not as unreadable. The length is
  // tested first so that a partly filled header is never parsed.
  if (got < static_cast<ssize_t>(sizeof header) || IDeal3_ID3v2_header(header, &total, &version) != 0) return 0;
  return version;
}

std::string TrackFieldText(TrackField field, const ID3DB_ITEM &track, int charset) {
  char text[160];
  switch (field) {
    case F::kFile: return PathTextUtf8(Field(track.file));
    case F::kArtist: return TagTextToUtf8(charset, track.artist);
    case F::kTitle: return TagTextToUtf8(charset, track.title);
    case F::kAlbum: return TagTextToUtf8(charset, track.album);
    case F::kComment: return TagTextToUtf8(charset, track.comment);
    case F::kTrack: return Decimal(track.track);
    case F::kYear: return track.year == 0 ? std::string() : Decimal(track.year);
    case F::kLength:
      id3db_length_text(&track, text, sizeof text);
      return text;
    case F::kInfo:
      id3db_info_text(&track, text, sizeof text);
      return text;
    // A zero header means that no MPEG frame is known, so this and the other stream fields stay
    // empty instead of showing a value that means nothing.
    case F::kBitrate: return track.header == 0 ? std::string() : Decimal(track.bitrate) + " kbps";
    case F::kSampleRate: {
      const int rate = SampleRateOf(track.header);
      return rate ? Decimal(rate) + " Hz" : std::string();
    }
    // Bits 6 and 7 index the mode names: a header ending in 0x64 gives entry 1.
    case F::kChannelMode: return track.header == 0 ? std::string() : IDeal3_MPEG_mode_array[(track.header >> 6) & 3];
    case F::kVbr: return track.header == 0 ? std::string() : track.vbr ? "VBR" : "CBR";
    case F::kSize: return Decimal(track.size);
    case F::kFolder: return PathTextUtf8(FolderOfPath(Field(track.file)));
    case F::kFileName: return PathTextUtf8(NameOfPath(Field(track.file)));
    case F::kId3v2Version: {
      const int version = Id3v2VersionOfFile(track.file);
      // No tag (0) and an unreadable file (-1) both leave the cell empty.
      return version > 0 ? "2." + Decimal(version) : std::string();
    }
    // Listed in place of a default, so that a compiler that warns about unhandled enum values
    // points at a field added later.
    case F::kCount: break;
  }
  return std::string();
}

TrackSortKey TrackFieldSortKey(TrackField field, const ID3DB_ITEM &track, int charset) {
  TrackSortKey key;
  switch (field) {
    case F::kTrack: key.number = track.track; break;
    case F::kYear: key.number = track.year == 0 ? -1 : track.year; break;
    // The stored length is compared, not its text, by which "10:00" would come before "9:59".
    case F::kLength: key.number = track.header == 0 ? -1 : static_cast<long long>(track.length); break;
    case F::kBitrate: key.number = track.header == 0 ? -1 : track.bitrate; break;
    case F::kSampleRate: {
      const int rate = SampleRateOf(track.header);
      key.number = rate ? rate : -1;
      break;
    }
    case F::kSize: key.number = track.size; break;
    case F::kId3v2Version: {
      const int version = Id3v2VersionOfFile(track.file);
      key.number = version > 0 ? version : -1;
      break;
    }
    // Paths sort by their own bytes, as the grid sorts them, whatever their text shows.
    case F::kFile: key.text = Field(track.file); break;
    case F::kFolder: key.text = FolderOfPath(Field(track.file)); break;
    case F::kFileName: key.text = NameOfPath(Field(track.file)); break;
    // These fields sort by the text they show. A new number field needs its own case above: this
    // branch fills only `text`, and TrackSortLess would compare numbers that are all 0.
    default: key.text = TrackFieldText(field, track, charset); break;
  }
  return key;
}

bool TrackSortLess(TrackField field, const TrackSortKey &a, const TrackSortKey &b) {
  // The row's flag must agree with the half of the key that TrackFieldSortKey filled. Equal values
  // give false both ways round, as std::sort requires of its comparison.
  if (TrackFieldOf(field).number) return a.number < b.number;
  return bytes_ascii_casecmp(a.text.data(), a.text.size(), b.text.data(), b.text.size()) < 0;
}
