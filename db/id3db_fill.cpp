// Filling a track's ID3v1 fields from the texts of its file's ID3v2 tag: the track and year
// numbers and the fill rules (the texts are converted by id3db_charset).
#include "id3db_fill.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "bytes.h"

namespace {

// An empty field counts as blank too: the scan stops at the first zero byte or after `n` bytes, so
// a field without a terminator is not overrun.
bool is_blank_text(const char *s, size_t n) {
  for (size_t i = 0; i < n && s[i]; ++i)
    if (s[i] != ' ') return false;
  return true;
}

// The decimal number at `p`, up to the first non-digit; `p` is moved past the digits. Values
// above `limit` give limit + 1. -1 when there is no digit.
long read_number(const char *&p, long limit) {
  if (*p < '0' || *p > '9') return -1;
  long value = 0;
  // Digits are still passed over once the value exceeds `limit`, but no longer added, so a long
  // run cannot overflow. With limit 255, "2560" stops growing at 256 and gives 256.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value <= limit) value = value * 10 + (*p - '0');
  return value > limit ? limit + 1 : value;
}

const char *skip_blanks(const char *p) {
  while (*p == ' ') ++p;
  return p;
}

// ---------------------------------------------------------------------------------------------
// The fill rules, field by field.

template <size_t N>
std::string field_text(const char (&field)[N]) {
  // `strnlen` bounds the read when a text fills its whole array without a zero.
  return std::string(field, strnlen(field, N));
}

// Applies the texts to one item for a single run. It holds references to the item, the texts and
// the report, so all three must outlive it.
class Fill {
 public:
  Fill(ID3DB_ITEM &item, const IDEAL3_ID3V2_TEXT &texts, int mode, int charset, ID3DB_FILL_REPORT &report)
      : item_(item), texts_(texts), replace_(mode == ID3DB_FILL_REPLACE), charset_(charset), report_(report) {}

  template <size_t N, size_t M>
  void text(char (&field)[N], const char (&source)[M], size_t width, int bit) {
    static_assert(N > 30, "room for the widest text");
    // Zeroed in full because all N bytes are copied into the field below, which clears leftovers
    // of a longer old text.
    char value[N] = {};
    int flags = id3db_fill_text(charset_, field_text(source).c_str(), value, width);
    // The reader may have shortened the text before it got here, which the conversion cannot
    // notice; `texts_.cut` uses the same bits as the report.
    if (texts_.cut & static_cast<unsigned>(bit)) flags |= ID3DB_TEXT_CUT;
    if (!value[0]) return;  // nothing to take: an empty text never empties a field
    const bool empty = is_blank_text(field, N);
    const bool same = std::strncmp(field, value, N) == 0;
    if (!replace_ && !empty) {
      if (!same) report_.kept |= bit;
      return;
    }
    // Leaving here keeps the cut and replaced bits for fields that were really rewritten.
    if (same) return;
    std::memcpy(field, value, N);
    report_.changed |= bit;
    if (flags & ID3DB_TEXT_CUT) report_.cut |= bit;
    if (flags & ID3DB_TEXT_REPLACED) report_.replaced |= bit;
  }

  // `value` is what id3db_track_number or id3db_year_number gave.
  void number(int16_t &field, int value, bool empty, int bit) {
    // Zero means there was no text, a negative value a text that is no usable number. The latter
    // is reported only where the field would have been written.
    if (value == 0) return;
    if (!replace_ && !empty) {
      if (value > 0 && value != field) report_.kept |= bit;
      return;
    }
    if (value < 0) {
      report_.unusable |= bit;
      return;
    }
    if (value == field) return;
    field = static_cast<int16_t>(value);
    report_.changed |= bit;
  }

  void run() {
    text(item_.title, texts_.title, 30, ID3DB_FILL_TITLE);
    text(item_.artist, texts_.artist, 30, ID3DB_FILL_ARTIST);
    text(item_.album, texts_.album, 30, ID3DB_FILL_ALBUM);
    text(item_.comment, texts_.comment, 28, ID3DB_FILL_COMMENT);
    // A year outside 1..9999 counts as missing, so it may be filled even in the mode that keeps
    // existing values.
    const bool no_year = item_.year < 1 || item_.year > 9999;
    number(item_.year, cut_number(texts_.year, ID3DB_FILL_YEAR, id3db_year_number), no_year,
           ID3DB_FILL_YEAR);
    const bool no_track = item_.track <= 0 || item_.track >= 255;
    number(item_.track, cut_number(texts_.track, ID3DB_FILL_TRACK, id3db_track_number), no_track,
           ID3DB_FILL_TRACK);
    if (report_.changed) item_.synchronized = 0;
  }

 private:
  // A number text the reader had to cut is no number.
  template <size_t M>
  int cut_number(const char (&source)[M], int bit, int (*parse)(const char *)) {
    if (texts_.cut & static_cast<unsigned>(bit)) return -1;
    return parse(field_text(source).c_str());
  }

  ID3DB_ITEM &item_;
  const IDEAL3_ID3V2_TEXT &texts_;
  bool replace_;
  int charset_;
  ID3DB_FILL_REPORT &report_;
};

}  // namespace

int id3db_latin1_text(const char *utf8, char *out, size_t width) {
  return id3db_fill_text(ID3DB_CHARSET_ISO_8859_1, utf8, out, width);
}

// Gives 0 for no text and -1 for an unusable one. "7/12" gives 7, and what follows the slash is
// not examined; "0" and "A1" give -1.
int id3db_track_number(const char *text) {
  if (!text) return 0;
  const char *p = skip_blanks(text);
  if (!*p) return 0;
  const long value = read_number(p, 255);
  p = skip_blanks(p);
  if (value < 1 || value > 255 || (*p && *p != '/')) return -1;
  return static_cast<int>(value);
}

int id3db_year_number(const char *text) {
  if (!text) return 0;
  const char *p = skip_blanks(text);
  if (!*p) return 0;
  const char *digits = p;
  const long value = read_number(p, 9999);
  // The digits are counted, not just the value: "20040501" is refused, while "2004-05-01" gives
  // 2004 through the '-' accepted next.
  if (p - digits != 4 || value < 1) return -1;
  if (*p == '-' || *p == 'T') return static_cast<int>(value);
  return *skip_blanks(p) ? -1 : static_cast<int>(value);
}

int id3db_fill_from_id3v2(const ID3DB_ITEM *item, const IDEAL3_ID3V2_TEXT *texts, int mode,
                          ID3DB_ITEM *out, ID3DB_FILL_REPORT *report, int charset) {
  if (!item || !texts || !out) return 0;
  if (mode != ID3DB_FILL_EMPTY && mode != ID3DB_FILL_REPLACE) return 0;
  // Working on a copy lets `out` be the same object as `item`; refused arguments leave `out` and
  // `report` untouched.
  ID3DB_ITEM result = *item;
  ID3DB_FILL_REPORT what{};
  Fill(result, *texts, mode, charset, what).run();
  *out = result;
  if (report) *report = what;
  return -1;
}

int id3db_fill_count(int fields) {
  int n = 0;
  // Bits above the highest one in `ID3DB_FILL_ALL` are not counted.
  for (int bit = 1; bit <= ID3DB_FILL_ALL; bit <<= 1)
    if (fields & bit) ++n;
  return n;
}

// Expects a single bit; a combination of bits gives "".
const char *id3db_fill_field_name(int field) {
  switch (field) {
    case ID3DB_FILL_TITLE: return "title";
    case ID3DB_FILL_ARTIST: return "artist";
    case ID3DB_FILL_ALBUM: return "album";
    case ID3DB_FILL_YEAR: return "year";
    case ID3DB_FILL_TRACK: return "track";
    case ID3DB_FILL_COMMENT: return "comment";
    default: return "";
  }
}
