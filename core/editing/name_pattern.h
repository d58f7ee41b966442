// The pattern language that links file names and tags, in both directions: tags read from the
// end of a path ("%a/%l/%n - %t"), and names made from tags ("%a/%l/%N - %t").
//
//   %a artist   %t title   %l album   %c comment   %y year
//   %n track number      %N track number with two digits ("03")
//   %* (reading names only) a part of the name that gives no field
//   %% a percent sign    /  separates folders; the last part is the file name
//
// A pattern never holds the ".mp3" ending: reading takes it off the path first, naming adds
// it. Everything else in a pattern is text that must be in the name as it is.
#pragma once

#include <string>
#include <vector>

#include "status.h"

enum class PatternCode {
  kText,     // `text` as it is
  kArtist,
  kTitle,
  kAlbum,
  kComment,
  kYear,
  kTrack,    // %n
  kTrack2,   // %N
  kSkip,     // %*
  kFolder,   // the slash between two parts
};

struct PatternPiece {
  PatternCode code = PatternCode::kText;
  std::string text;  // kText only
};

struct NamePattern {
  std::vector<PatternPiece> pieces;  // no two kText pieces side by side
  int folders = 0;                   // the number of kFolder pieces
};

// Reads a pattern. kBadPattern with the reason: an empty pattern or part ("a//b", a leading or
// trailing slash), a '%' at the end, an unknown placeholder, and, unless `reading`, %*.
Status ParseNamePattern(const std::string &text, bool reading, NamePattern *out);

// The fields a pattern read out of a path, as the name spells them (file-system bytes, white
// space at their ends removed). A field the pattern does not name stays unset (`has` false).
struct NameFields {
  std::string artist, title, album, comment, year, track;
  int has = 0;  // ID3DB_FILL_* bits of the fields read
};

// Matches the pattern against the end of `path`: its last parts (as many as the pattern has)
// with the ".mp3" ending (in any letter case) taken off. Each placeholder takes at least one
// byte and no slash, %n, %N and %y only digits; where a name can be read in several ways, each
// placeholder takes as little as it can, the first one first ("%a - %t" reads "A - B - C" as
// artist "A", title "B - C"). A placeholder named twice keeps what it read first. False when the
// path does not match.
bool MatchNamePattern(const NamePattern &pattern, const std::string &path, NameFields *fields);

// The values a name is made of: UTF-8 texts (the caller converts the tags), numbers as stored.
struct NameValues {
  std::string artist, title, album, comment;
  int year = 0;   // 0: no year (%y gives nothing)
  int track = 0;  // outside 1 to 254: no track number (%n and %N give nothing)
};

// The parts of the name the pattern makes: the folder levels outermost first (each made a
// clean folder name; a level that comes out empty, ".", or ".." is left out), then the file
// name, cleaned, with ".mp3". A file name that comes out empty, or whose placeholders all gave
// nothing (". " of "%N. %t" without track and title), gives an empty `file`.
struct MadeName {
  std::vector<std::string> folders;
  std::string file;
};
MadeName MakeName(const NamePattern &pattern, const NameValues &values);
