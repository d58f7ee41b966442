// The name pattern: reading it, matching it against paths, making names with it.
#include "name_pattern.h"

#include <cstdio>
#include <iterator>

#include "bytes.h"
#include "id3db_fill.h"
#include "rename_names.h"

namespace {

// Parses patterns into pieces and runs them in either direction. Matching cuts as many parts off
// the end of a path as the pattern has, solves each with a PartMatcher and copies what the
// placeholders took into the fields. Naming joins text and tag values part by part and cleans the
// results. Both expect pieces that ParseNamePattern accepted, since they rely on its folder count
// and on its refusal of empty parts. The placeholder table ties the typed letter, the code in the
// pieces and the field bit together.
struct Placeholder {
  char letter;
  PatternCode code;
  int field;  // the ID3DB_FILL_* bit it reads; 0 for %*
};

constexpr Placeholder kPlaceholders[] = {
    {'a', PatternCode::kArtist, ID3DB_FILL_ARTIST}, {'t', PatternCode::kTitle, ID3DB_FILL_TITLE},
    {'l', PatternCode::kAlbum, ID3DB_FILL_ALBUM},   {'c', PatternCode::kComment, ID3DB_FILL_COMMENT},
    {'y', PatternCode::kYear, ID3DB_FILL_YEAR},     {'n', PatternCode::kTrack, ID3DB_FILL_TRACK},
    {'N', PatternCode::kTrack2, ID3DB_FILL_TRACK},  {'*', PatternCode::kSkip, 0},
};
// kText is 0, so the codes from kArtist on start at 1 and the value of kSkip equals the number of
// rows, 8. A new code placed before kSkip without a row of its own stops the build here.
static_assert(std::size(kPlaceholders) == static_cast<size_t>(PatternCode::kSkip),
              "one placeholder for each code from kArtist to kSkip");

const Placeholder *PlaceholderOf(PatternCode code) {
  for (const Placeholder &p : kPlaceholders)
    if (p.code == code) return &p;
  return nullptr;
}

bool Digits(PatternCode code) {
  return code == PatternCode::kYear || code == PatternCode::kTrack || code == PatternCode::kTrack2;
}

Status Bad(const std::string &why) { return Status::Fail(StatusCode::kBadPattern, why); }

// Characters gather in the text piece at the end of the pattern, so "50%% off" becomes the single
// piece "50% off". After a placeholder or a slash a new piece begins.
void AddText(NamePattern *pattern, char c) {
  if (pattern->pieces.empty() || pattern->pieces.back().code != PatternCode::kText)
    pattern->pieces.push_back({PatternCode::kText, ""});
  pattern->pieces.back().text.push_back(c);
}

// One part of a path against the pieces [first, last) of a pattern. Failures are remembered
// for each (piece, position), so a part is matched in at most pieces x length^2 steps whatever
// the pattern.
class PartMatcher {
 public:
  PartMatcher(const std::vector<PatternPiece> &pieces, size_t first, size_t last, const std::string &part)
      : pieces_(pieces), first_(first), last_(last), part_(part),
        failed_((last - first + 1) * (part.size() + 1), false), taken_(last - first) {}

  // Taken has answers once this has returned true: the spans are filled in while the successful
  // calls return, so a failed match leaves them at (0, 0).
  bool Match() { return At(first_, 0); }
  // What the placeholder at piece `i` took: (start, length).
  std::pair<size_t, size_t> Taken(size_t i) const { return taken_[i - first_]; }

 private:
  // True when the pieces from `i` on use up the part from `pos` to its end. The answer depends on
  // these two numbers alone, which is why a failure can be remembered; a success ends the whole
  // search and needs no slot.
  bool At(size_t i, size_t pos) {
    if (i == last_) return pos == part_.size();
    const size_t slot = (i - first_) * (part_.size() + 1) + pos;
    if (failed_[slot]) return false;
    const PatternPiece &piece = pieces_[i];
    if (piece.code == PatternCode::kText) {
      if (part_.compare(pos, piece.text.size(), piece.text) == 0 && At(i + 1, pos + piece.text.size())) return true;
    } else {
      const bool digits = Digits(piece.code);
      // Ends are tried from the shortest up, starting at one byte. With "%a - %t" on "A - B - C",
      // the artist takes (0, 1), the text fits at 1, and the title grows from 4 until it reaches
      // the end, giving (4, 5).
      for (size_t end = pos + 1; end <= part_.size(); ++end) {
        const unsigned char c = static_cast<unsigned char>(part_[end - 1]);
        if (digits && (c < '0' || c > '9')) break;
        if (At(i + 1, end)) {
          taken_[i - first_] = {pos, end - pos};
          return true;
        }
      }
    }
    failed_[slot] = true;
    return false;
  }

  const std::vector<PatternPiece> &pieces_;
  size_t first_, last_;
  const std::string &part_;
  std::vector<bool> failed_;
  std::vector<std::pair<size_t, size_t>> taken_;
};

std::string Trimmed(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && bytes_is_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && bytes_is_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string *FieldOf(NameFields *fields, PatternCode code) {
  switch (code) {
    case PatternCode::kArtist: return &fields->artist;
    case PatternCode::kTitle: return &fields->title;
    case PatternCode::kAlbum: return &fields->album;
    case PatternCode::kComment: return &fields->comment;
    case PatternCode::kYear: return &fields->year;
    case PatternCode::kTrack:
    case PatternCode::kTrack2: return &fields->track;
    default: return nullptr;
  }
}

std::string ValueOf(const NameValues &values, PatternCode code) {
  const bool numbered = values.track >= 1 && values.track <= 254;
  char number[16];
  switch (code) {
    case PatternCode::kArtist: return values.artist;
    case PatternCode::kTitle: return values.title;
    case PatternCode::kAlbum: return values.album;
    case PatternCode::kComment: return values.comment;
    case PatternCode::kYear: return values.year > 0 ? std::to_string(values.year) : std::string();
    case PatternCode::kTrack: return numbered ? std::to_string(values.track) : std::string();
    case PatternCode::kTrack2:
      if (!numbered) return std::string();
      // Two digits are the minimum: 3 gives "03", 12 gives "12" and 120 gives "120".
      std::snprintf(number, sizeof number, "%02d", values.track);
      return number;
    default: return std::string();
  }
}

bool EndsWithMp3(const std::string &path) {
  if (path.size() < 4) return false;
  const char *end = path.c_str() + path.size() - 4;
  return bytes_ascii_casecmp(end, 4, ".mp3", 4) == 0;
}

}  // namespace

// `*out` is assigned after the last check, so a failure leaves the caller's pattern as it was.
Status ParseNamePattern(const std::string &text, bool reading, NamePattern *out) {
  NamePattern pattern;
  bool partEmpty = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/') {
      if (partEmpty) return Bad("a part of the pattern between slashes is empty");
      pattern.pieces.push_back({PatternCode::kFolder, ""});
      ++pattern.folders;
      partEmpty = true;
      continue;
    }
    partEmpty = false;
    if (c != '%') {
      AddText(&pattern, c);
      continue;
    }
    if (i + 1 == text.size()) return Bad("the pattern ends with '%' (write %% for a percent sign)");
    const char letter = text[++i];
    if (letter == '%') {
      AddText(&pattern, '%');
      continue;
    }
    const Placeholder *found = nullptr;
    for (const Placeholder &p : kPlaceholders)
      if (p.letter == letter) found = &p;
    if (!found) return Bad(std::string("unknown placeholder %") + letter);
    if (found->code == PatternCode::kSkip && !reading) return Bad("%* only skips a part of a name that is read");
    pattern.pieces.push_back({found->code, ""});
  }
  if (partEmpty) return Bad(text.empty() ? "the pattern is empty" : "the pattern ends with a slash");
  *out = std::move(pattern);
  return Status::Ok();
}

bool MatchNamePattern(const NamePattern &pattern, const std::string &path, NameFields *fields) {
  *fields = NameFields{};
  std::string rest = EndsWithMp3(path) ? path.substr(0, path.size() - 4) : path;
  // The path's last parts, as many as the pattern has, the outermost first.
  const size_t count = static_cast<size_t>(pattern.folders) + 1;
  std::vector<std::string> parts(count);
  // Parts are cut off from the right. With "%a/%l/%n - %t", the path "/music/ABBA/Gold/03 -
  // SOS.mp3" gives "03 - SOS", "Gold" and "ABBA", and "/music" is left over unread.
  for (size_t k = count; k-- > 0;) {
    const size_t slash = rest.rfind('/');
    if (slash == std::string::npos) {
      // Running out of slashes is fine at the outermost part, as in a relative path; any sooner,
      // the path has too few folders for the pattern.
      if (k != 0) return false;
      parts[k] = rest;
      rest.clear();
    } else {
      parts[k] = rest.substr(slash + 1);
      rest.erase(slash);
    }
  }
  size_t first = 0;
  for (size_t k = 0; k < count; ++k) {
    size_t last = first;
    while (last < pattern.pieces.size() && pattern.pieces[last].code != PatternCode::kFolder) ++last;
    PartMatcher matcher(pattern.pieces, first, last, parts[k]);
    if (!matcher.Match()) {
      *fields = NameFields{};
      return false;
    }
    for (size_t i = first; i < last; ++i) {
      const PatternCode code = pattern.pieces[i].code;
      std::string *field = FieldOf(fields, code);
      const Placeholder *p = PlaceholderOf(code);
      // Passes over text and %*, which have no field, and a field that an earlier placeholder has
      // read. %n and %N share one bit, so the first of them wins.
      if (!field || !p || (fields->has & p->field)) continue;
      const auto taken = matcher.Taken(i);
      *field = Trimmed(parts[k].substr(taken.first, taken.second));
      // The bit is set even when trimming left nothing, so a caller can tell a field read as blank
      // from one the pattern does not name.
      fields->has |= p->field;
    }
    first = last + 1;
  }
  return true;
}

MadeName MakeName(const NamePattern &pattern, const NameValues &values) {
  MadeName made;
  std::string part;
  bool placeholders = false, filled = false;  // in the piece of the name being made
  // Closes the part gathered so far. An empty folder level is dropped and the name goes on without
  // it, while an empty file name is reported as such. The flags start afresh each time, so values
  // in a folder do not make up for a file name without any.
  const auto endPart = [&](bool file) {
    if (file) {
      const std::string stem = CleanName(part);
      made.file = stem.empty() || (placeholders && !filled) ? std::string() : CleanName(part + ".mp3");
    } else {
      const std::string level = FolderLevel(part);
      if (!level.empty()) made.folders.push_back(level);
    }
    part.clear();
    placeholders = filled = false;
  };
  for (const PatternPiece &piece : pattern.pieces) {
    if (piece.code == PatternCode::kFolder)
      endPart(false);
    else if (piece.code == PatternCode::kText)
      part += piece.text;
    else {
      const std::string value = ValueOf(values, piece.code);
      placeholders = true;
      filled = filled || !value.empty();
      part += value;
    }
  }
  endPart(true);
  return made;
}
