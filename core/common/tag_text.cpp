// Tag texts for the front ends, and the setting of their character set.
#include "tag_text.h"

#include <cstdio>
#include <vector>

#include "bytes.h"
#include "settings.h"

// Converts tag texts between a character set and UTF-8, finds the set a name or the settings file
// asks for, and maps genre bytes to names and back. The id3db functions do the conversions;
// trimming, cutting and the messages are added here. TagCharsetSetting gets its name through
// ReadSetting and leaves the decision to TagCharsetOf. The genre functions share kGenres, where
// the index is the genre number, and both GenreOf and TconNamesGenre parse through GenreNumber and
// GenreNamed.
std::string TagTextToUtf8(int charset, const char *bytes) {
  char text[ID3DB_TAG_UTF8_SIZE];
  id3db_tag_to_utf8(charset, bytes ? bytes : "", text, sizeof text);
  return text;
}

size_t TagTextWidth(int charset, bool comment) { return comment && id3db_charset_multibyte(charset) ? 28 : 30; }

TagTextBytes TagTextFromUtf8(int charset, const std::string &utf8, size_t width) {
  // Room for the whole text: a character takes at most three bytes in any form it becomes
  // ("…" "..."), and a byte that is no UTF-8 one "?".
  std::vector<char> out(3 * utf8.size() + 1);
  // The vector starts zero-filled and the call is told one byte less than it holds, so the last
  // byte stays zero and the read below ends inside the buffer, also for an empty text.
  const int flags = id3db_tag_from_utf8(charset, utf8.c_str(), out.data(), out.size() - 1);
  std::string bytes = out.data();
  size_t begin = 0, end = bytes.size();
  while (begin < end && bytes_is_space(static_cast<unsigned char>(bytes[begin]))) ++begin;
  while (end > begin && bytes_is_space(static_cast<unsigned char>(bytes[end - 1]))) --end;
  TagTextBytes result;
  // Blanks at the ends go before the width is tested, so they do not count: 30 letters and two
  // blanks are 32 bytes, yet pass a width of 30 with `cut` still false.
  result.bytes = bytes.substr(begin, end - begin);
  result.replaced = flags & ID3DB_TEXT_REPLACED;
  if (result.bytes.size() > width) {
    result.cut = true;
    // The length kept can be below `width`, when a multibyte character would otherwise be split
    // there.
    result.bytes.resize(id3db_tag_cut(charset, result.bytes.data(), result.bytes.size(), width));
  }
  return result;
}

// *charset is left alone on failure, so a value the caller put there survives. `error` is written
// without a null test and must point to a string.
bool TagCharsetOf(const std::string &name, int *charset, std::string *error) {
  if (name.empty()) {
    *charset = ID3DB_CHARSET_ISO_8859_1;
    return true;
  }
  const int found = id3db_charset_find(name.c_str());
  if (found < 0) {
    *error = "unknown character set \"" + name + "\" (known: " + id3db_charset_names() + ")";
    return false;
  }
  *charset = found;
  return true;
}

bool TagCharsetSetting(const std::string &file, int *charset, std::string *error) {
  std::string name;
  // A missing entry and an empty one both become the empty name, which TagCharsetOf reads as
  // ISO-8859-1.
  if (!ReadSetting(file, "TagCharset", &name)) name.clear();
  if (TagCharsetOf(name, charset, error)) return true;
  *error = "TagCharset in " + file + ": " + *error;
  return false;
}

namespace {

// The names of the genre bytes 0 to 191, as the players spell them.
const char *const kGenres[kGenreNamed] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alternative Rock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer",
    "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
    "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening",
    "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore Techno", "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract",
    "Art Rock", "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub",
    "EBM", "Eclectic", "Electro", "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM",
    "Illbient", "Industro-Goth", "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock",
    "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock",
    "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre", "Neue Deutsche Welle",
    "Podcast", "Indie Rock", "G-Funk", "Dubstep", "Garage Rock", "Psybient",
};

// Older spellings other tools still write (and TCON frames hold), each read as its genre.
const struct {
  const char *name;
  // The place of the genre in kGenres: "AlternRock" has 40, where the table says "Alternative
  // Rock".
  int number;
} kGenreAliases[] = {{"AlternRock", 40},    {"Psychadelic", 67}, {"Bebob", 85},
                     {"Rhytmic Soul", 118}, {"A capella", 123},  {"Hardcore", 129}};

std::string Trimmed(const std::string &text) {
  const size_t begin = text.find_first_not_of(" \t");
  // A text of nothing but blanks and tabs has to leave here, since substr throws for a start of
  // npos.
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool SameLetters(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (bytes_ascii_lower(static_cast<unsigned char>(a[i])) != bytes_ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  // Both texts must end together: "Rock" against "Rock & Roll" stops at 4 with a blank left in
  // `b`, so they differ.
  return i == a.size() && !b[i];
}

// A whole decimal number from 0 to 255, nothing else.
bool GenreNumber(const std::string &text, int *number);

// The genre a name stands for, -1 when none.
int GenreNamed(const std::string &name) {
  // The index found is the genre number itself, so the order of kGenres must not change: an entry
  // put in the middle would renumber all those after it.
  for (int i = 0; i < kGenreNamed; ++i)
    if (SameLetters(name, kGenres[i])) return i;
  for (const auto &a : kGenreAliases)
    if (SameLetters(name, a.name)) return a.number;
  return -1;
}

bool GenreNumber(const std::string &text, int *number) {
  // At most three digits keep n at 999 or below, so it cannot overflow. Leading zeros pass: "017"
  // gives 17. *number is written only on success.
  if (text.empty() || text.size() > 3) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 255) return false;
  *number = n;
  return true;
}

}  // namespace

const char *GenreName(int number) { return number >= 0 && number < kGenreNamed ? kGenres[number] : ""; }

std::string GenreText(int number) {
  if (number == kGenreNone) return "none";
  char text[64];
  if (number >= 0 && number < kGenreNamed)
    std::snprintf(text, sizeof text, "%s (%d)", kGenres[number], number);
  else
    std::snprintf(text, sizeof text, "(%d)", number);
  return text;
}

const std::vector<GenreEntry> &GenreList() {
  // Built at the first call and kept, so the reference stays valid afterwards. It has 193 entries:
  // 0 to 191, then 255 with an empty name.
  static const std::vector<GenreEntry> list = [] {
    std::vector<GenreEntry> l;
    for (int i = 0; i < kGenreNamed; ++i) l.push_back({i, kGenres[i]});
    l.push_back({kGenreNone, ""});
    return l;
  }();
  return list;
}

bool GenreOf(const std::string &text, int *number, std::string *error) {
  const std::string t = Trimmed(text);
  if (t.empty() || SameLetters(t, "none")) {
    *number = kGenreNone;
    return true;
  }
  // Numbers come before names: "200" is accepted although it has no name, while "256" goes on to
  // the name search and fails there.
  if (GenreNumber(t, number)) return true;
  const int named = GenreNamed(t);
  if (named >= 0) {
    *number = named;
    return true;
  }
  // Here `error` may be null, and *number keeps its earlier value.
  if (error) *error = "unknown genre \"" + t + "\" (a name or a number from 0 to 255; see the list of genres)";
  return false;
}

bool TconNamesGenre(const std::string &tcon, int number) {
  // This also keeps out -1, the value GenreNamed gives for an unknown name; without the test a
  // text that names nothing would match it.
  if (number < 0 || number > 255) return false;
  std::string t = Trimmed(tcon);
  // "(17)" alone or before a name: the number in brackets counts ("((" starts a name).
  if (t.size() > 2 && t[0] == '(' && t[1] != '(') {
    const size_t close = t.find(')');
    int n = -1;
    // In "(17)Rock" `close` is 3, so the two characters "17" are read. Without a closing bracket,
    // or with no number inside, the whole text is tried below as a plain number or name.
    if (close != std::string::npos && GenreNumber(t.substr(1, close - 1), &n)) {
      if (n != number) return false;
      const std::string rest = Trimmed(t.substr(close + 1));
      // A name after the brackets must agree with the number: "(17)Jazz" is false for 17, because
      // Jazz is 8, and was already false for 8 at the number.
      return rest.empty() || GenreNamed(rest) == number;
    }
  }
  int n = -1;
  if (GenreNumber(t, &n)) return n == number;
  return GenreNamed(t) == number;
}
