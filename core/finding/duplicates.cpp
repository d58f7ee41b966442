// Finding duplicates: same audio (stream facts, then byte count, hash and bytes) or same song
// by tags (folded artist and title, lengths within 3 seconds).
#include "duplicates.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include <xxhash.h>

#include "id3db_charset.h"
#include "ideal3.h"
#include "lego.h"

namespace {

// ---- The tag folding ----

// What each ISO-8859-1 byte becomes when tags are compared: at most two characters, "" dropped.
struct Folded {
  char text[3];
};

// 0xC0 to 0xFF, the letters of ISO-8859-1 (and × ÷ among them), in order.
constexpr const char *kLatin1Letters[] = {
    "a", "a", "a", "a", "a", "a", "ae", "c",  // À Á Â Ã Ä Å Æ Ç
    "e", "e", "e", "e", "i", "i", "i",  "i",  // È É Ê Ë Ì Í Î Ï
    "d", "n", "o", "o", "o", "o", "o",  "",   // Ð Ñ Ò Ó Ô Õ Ö ×
    "o", "u", "u", "u", "u", "y", "th", "ss", // Ø Ù Ú Û Ü Ý Þ ß
    "a", "a", "a", "a", "a", "a", "ae", "c",  // à á â ã ä å æ ç
    "e", "e", "e", "e", "i", "i", "i",  "i",  // è é ê ë ì í î ï
    "d", "n", "o", "o", "o", "o", "o",  "",   // ð ñ ò ó ô õ ö ÷
    "o", "u", "u", "u", "u", "y", "th", "y",  // ø ù ú û ü ý þ ÿ
};
static_assert(sizeof kLatin1Letters / sizeof kLatin1Letters[0] == 0x100 - 0xC0,
              "one entry for each byte from 0xC0 to 0xFF");

constexpr Folded Fold1(const char *s) {
  Folded f{};
  for (int i = 0; i < 2 && s[i]; ++i) f.text[i] = s[i];
  return f;
}

constexpr std::array<Folded, 256> MakeFoldTable() {
  std::array<Folded, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)].text[0] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)].text[0] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)].text[0] = static_cast<char>(c - 'A' + 'a');
  table[0xAA] = Fold1("a");  // ª
  table[0xBA] = Fold1("o");  // º
  table[0xB9] = Fold1("1");  // ¹
  table[0xB2] = Fold1("2");  // ²
  table[0xB3] = Fold1("3");  // ³
  for (size_t c = 0xC0; c <= 0xFF; ++c) table[c] = Fold1(kLatin1Letters[c - 0xC0]);
  return table;
}

constexpr std::array<Folded, 256> kFold = MakeFoldTable();
static_assert(kFold['Q'].text[0] == 'q' && kFold['q'].text[0] == 'q' && kFold['7'].text[0] == '7',
              "ASCII letters fold to lower case, digits stay");
static_assert(kFold[' '].text[0] == 0 && kFold['-'].text[0] == 0 && kFold[0xA0].text[0] == 0,
              "spaces and punctuation are dropped");
static_assert(kFold[0xC9].text[0] == 'e' && kFold[0xE9].text[0] == 'e', "É and é fold to e");
static_assert(kFold[0xDF].text[0] == 's' && kFold[0xDF].text[1] == 's', "ß folds to ss");
static_assert(kFold[0xD7].text[0] == 0 && kFold[0xF7].text[0] == 0, "× and ÷ are no letters");

// The room FoldInto needs for `n` bytes: two a byte in ISO-8859-1, four in any other set (a
// character in UTF-8, or an unreadable byte after U+FFFD).
constexpr size_t FoldRoom(size_t n) { return 4 * n; }

// True for the signs beyond ISO-8859-1 that a fold drops as it drops punctuation: general
// punctuation, the ideographic space and punctuation, the katakana middle dot, the full-width
// signs.
bool FoldDrops(uint32_t c) {
  return (c >= 0x2000 && c <= 0x206F) || c == 0x30FB || (c >= 0x3000 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) ||
         (c >= 0x3014 && c <= 0x301F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
         (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

size_t PutUtf8(uint32_t c, char *out) {
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Folds `n` bytes of `text`, tag bytes of `charset`, into `out` (FoldRoom(n) bytes); returns the
// folded length. In ISO-8859-1 byte by byte through kFold. In any other set character by
// character: ASCII and the characters of ISO-8859-1 through kFold (accents to plain letters),
// every other character as its small letter (id3db_lower: a letter never becomes another one;
// one that is in ISO-8859-1 then through kFold) in UTF-8 but the signs FoldDrops names; a byte
// that is no character keeps its value.
size_t FoldInto(int charset, const char *text, size_t n, char *out) {
  size_t length = 0;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  for (size_t i = 0; i < n;) {
    uint32_t c = s[i];
    size_t bytes = 1;
    if (charset != ID3DB_CHARSET_ISO_8859_1 && c >= 0x80) bytes = id3db_tag_char(charset, s + i, n - i, &c);
    if (c >= 0x100 && c != 0xFFFD) c = id3db_lower(c);  // "Ÿ" is "ÿ", then "y"
    if (c < 0x100) {
      const Folded &f = kFold[c];
      if (f.text[0]) out[length++] = f.text[0];
      if (f.text[1]) out[length++] = f.text[1];
    } else if (c == 0xFFFD) {
      length += PutUtf8(c, out + length);
      out[length++] = static_cast<char>(s[i]);
    } else if (!FoldDrops(c)) {
      length += PutUtf8(c, out + length);
    }
    i += bytes;
  }
  return length;
}

// How many bytes of the title are left once its bracketed suffix is taken off (see
// DuplicateTitleCore); the whole length when it has none. In a multibyte set only a bracket
// that is a character by itself counts (a trail byte of Shift-JIS may be 0x5B or 0x5D).
size_t TitleCoreLength(int charset, const char *title) {
  const size_t whole = strnlen(title, ID3DB_TEXT_SIZE - 1);
  bool single[ID3DB_TEXT_SIZE];
  for (size_t i = 0; i < whole;) {
    uint32_t code = 0;
    const size_t bytes = id3db_charset_multibyte(charset) && static_cast<unsigned char>(title[i]) >= 0x80
                             ? id3db_tag_char(charset, reinterpret_cast<const unsigned char *>(title) + i, whole - i, &code)
                             : 1;
    single[i] = bytes == 1;
    for (size_t k = 1; k < bytes; ++k) single[i + k] = false;
    i += bytes;
  }
  const auto is = [&](size_t i, char c) { return single[i] && title[i] == c; };
  size_t n = whole;
  bool cut = whole == ID3DB_TEXT_SIZE - 1;
  for (;;) {
    while (n > 0 && title[n - 1] == ' ') --n;
    if (n == 0) break;
    const char close = single[n - 1] ? title[n - 1] : '\0';
    if (close == ')' || close == ']') {
      const char open = close == ')' ? '(' : '[';
      // The bracket that opens this group, nested groups of the same kind passed over.
      int depth = 0;
      size_t at = n;
      for (size_t i = n; i-- > 0;) {
        if (is(i, close)) {
          ++depth;
        } else if (is(i, open) && --depth == 0) {
          at = i;
          break;
        }
      }
      if (at == n) break;  // never opened: no suffix
      n = at;
    } else if (cut) {
      // A title cut at the tag's width may end inside its suffix: "Song (Remastered 20".
      size_t i = n;
      while (i > 0 && !is(i - 1, '(') && !is(i - 1, '[') && !is(i - 1, ')') && !is(i - 1, ']')) --i;
      if (i == 0 || is(i - 1, ')') || is(i - 1, ']')) break;
      n = i - 1;
    } else {
      break;
    }
    cut = false;
  }
  return n;
}

// The folded artist and title of a track into `out` as "artist\x01title"; false when either is
// empty (the track cannot be told apart by its tags).
bool SongKey(int charset, const ID3DB_ITEM &track, bool ignore_brackets, std::string *out) {
  char artist[FoldRoom(ID3DB_TEXT_SIZE)], title[FoldRoom(ID3DB_TEXT_SIZE)];
  const size_t a = FoldInto(charset, track.artist, strnlen(track.artist, ID3DB_TEXT_SIZE - 1), artist);
  const size_t whole = strnlen(track.title, ID3DB_TEXT_SIZE - 1);
  size_t t = FoldInto(charset, track.title, ignore_brackets ? TitleCoreLength(charset, track.title) : whole, title);
  if (t == 0 && ignore_brackets) t = FoldInto(charset, track.title, whole, title);
  if (a == 0 || t == 0) return false;
  out->assign(artist, a);
  out->push_back('\x01');
  out->append(title, t);
  return true;
}

// ---- The walk over the store ----

// The tracks of the walk, kept compactly: the texts of all of them one after another in one
// string, the numbers in a small record each. A track is made whole again only for the files
// a group needs, without reading the store again.
class Tracks {
 public:
  // Room for the tracks of a store file of `bytes` bytes: at most one a block, with texts of
  // about 100 bytes.
  void Expect(uint64_t bytes) {
    const size_t records = static_cast<size_t>(bytes / ID3DB_BLOCK_SIZE);
    kept_.reserve(records);
    texts_.reserve(records * 100);
  }
  uint32_t Add(const ID3DB_ITEM &t) {
    Kept k;
    k.at = texts_.size();
    k.year = t.year;
    k.track = t.track;
    k.synchronized = t.synchronized;
    k.vbr = t.vbr;
    k.length = t.length;
    k.bitrate = t.bitrate;
    k.header = t.header;
    k.size = t.size;
    k.bid = t.bid;
    for (const char *text : {t.file, t.title, t.artist, t.album, t.comment}) texts_.append(text).push_back('\0');
    kept_.push_back(k);
    return static_cast<uint32_t>(kept_.size() - 1);
  }
  ID3DB_ITEM Get(uint32_t n) const {
    const Kept &k = kept_[n];
    ID3DB_ITEM t{};
    const char *p = texts_.data() + k.at;
    for (char *field : {t.file, t.title, t.artist, t.album, t.comment}) {
      const size_t length = std::strlen(p);
      std::memcpy(field, p, length);  // each fitted its field when it was added
      p += length + 1;
    }
    t.year = k.year;
    t.track = k.track;
    t.synchronized = k.synchronized;
    t.vbr = k.vbr;
    t.length = k.length;
    t.bitrate = k.bitrate;
    t.header = k.header;
    t.size = k.size;
    t.bid = k.bid;
    return t;
  }

 private:
  struct Kept {
    size_t at;
    int16_t year, track;
    unsigned char synchronized, vbr;
    uint32_t length;
    int32_t bitrate;
    uint32_t header, size;
    int32_t bid;
  };
  std::string texts_;
  std::vector<Kept> kept_;
};

struct Walk {
  const DuplicateOptions *options;
  const DuplicateProgress *progress;
  std::string prefix;  // the folder and a separator; empty: every track
  DuplicateResult *result;
  std::function<void(const ID3DB_ITEM &)> take;
};

int WalkVisit(void *user, const ID3DB_ITEM *track) {
  Walk &w = *static_cast<Walk *>(user);
  if (!w.prefix.empty() && std::strncmp(track->file, w.prefix.c_str(), w.prefix.size()) != 0) return -1;
  if (track->header == 0) return -1;  // no MPEG frame: neither audio nor a length to compare
  ++w.result->stats.tracks;
  w.take(*track);
  // The walk names no file: it reads none.
  if (*w.progress && w.result->stats.tracks % 4096 == 0 && !(*w.progress)(w.result->stats.tracks, std::string())) {
    w.result->stopped = true;
    return 0;
  }
  return -1;
}

// Every stored track with an MPEG frame (under the folder asked) handed to `take`, in one pass.
bool WalkTracks(ID3DB *db, const DuplicateOptions &options, const DuplicateProgress &progress,
                DuplicateResult *result, std::function<void(const ID3DB_ITEM &)> take) {
  Walk w{&options, &progress, std::string(), result, std::move(take)};
  if (!options.under.empty()) {
    w.prefix = options.under;
    while (!w.prefix.empty() && w.prefix.back() == '/') w.prefix.pop_back();
    w.prefix.push_back('/');
  }
  // "^" matches every path, so the search hands over every stored track.
  if (id3db_search(db, "^", ID3DB_FILE, -1, WalkVisit, &w) < 0) {
    result->status = Status::Fail(StatusCode::kStoreFailed, "cannot read the database to its end");
    return false;
  }
  return true;
}

// The length of the store file, 0 when unknown: the most tracks a walk can meet, in blocks.
uint64_t StoreBytes(ID3DB *db) {
  struct stat st;
  const char *path = db->lego ? lego_path(db->lego) : nullptr;
  return path && ::stat(path, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int64_t ModifiedTime(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

// Orders each group by its keep rule and the groups by the path of the file each keeps.
void OrderGroups(DuplicateBy by, std::vector<DuplicateGroup> *groups) {
  for (DuplicateGroup &g : *groups) {
    std::sort(g.files.begin(), g.files.end(), [by](const DuplicateFile &a, const DuplicateFile &b) {
      const size_t la = strnlen(a.track.file, ID3DB_FILE_SIZE), lb = strnlen(b.track.file, ID3DB_FILE_SIZE);
      if (by == DuplicateBy::kAudio) {
        // A file whose time is unknown (0) counts as the newest.
        const int64_t ma = a.modified ? a.modified : INT64_MAX, mb = b.modified ? b.modified : INT64_MAX;
        if (la != lb) return la < lb;
        if (ma != mb) return ma < mb;
      } else {
        if (a.track.bitrate != b.track.bitrate) return a.track.bitrate > b.track.bitrate;
        if (a.track.length != b.track.length) return a.track.length > b.track.length;
        if (la != lb) return la < lb;
      }
      return std::strcmp(a.track.file, b.track.file) < 0;
    });
    g.keep = 0;
  }
  std::sort(groups->begin(), groups->end(), [](const DuplicateGroup &a, const DuplicateGroup &b) {
    return std::strcmp(a.files[0].track.file, b.files[0].track.file) < 0;
  });
}

// ---- Same audio ----

struct AudioEntry {
  uint32_t header;
  uint32_t length;
  int32_t bitrate;
  uint32_t vbr;
  uint32_t kept;  // in the walk's Tracks
  auto facts() const { return std::make_tuple(header, vbr, bitrate, length); }
};

struct CloseAudio {
  void operator()(IDEAL3_AUDIO *audio) const { IDeal3_close_audio(audio); }
};
using AudioPtr = std::unique_ptr<IDEAL3_AUDIO, CloseAudio>;

// Files of a group kept open from their first reading to their hashing, when the group is
// this small; a larger group opens its files again, so that few descriptors are held.
constexpr size_t kKeepOpen = 16;
constexpr size_t kChunk = size_t{1} << 20;

// One file of a group of equal stream facts.
struct Candidate {
  ID3DB_ITEM track{};
  AudioPtr audio;
  uint64_t bytes = 0;  // the audio's byte count
  uint64_t hash = 0;
  std::vector<unsigned char> held;  // its audio, when the group's budget allows
  bool held_whole = false;
};

class AudioSearch {
 public:
  AudioSearch(const DuplicateOptions &options, const DuplicateProgress &progress, DuplicateResult *result)
      : options_(options), progress_(progress), result_(result) {}

  // Step 2 on for one group of equal stream facts. False when asked to stop.
  bool Group(std::vector<Candidate> &group) {
    for (Candidate &c : group) {
      if (!Open(c)) continue;
      ++result_->stats.opened;
      c.bytes = IDeal3_audio_size(c.audio.get());
      if (group.size() > kKeepOpen) c.audio.reset();
      if (!Progress(c.track.file)) return false;
    }
    group.erase(std::remove_if(group.begin(), group.end(), [](const Candidate &c) { return c.bytes == 0; }),
                group.end());
    std::sort(group.begin(), group.end(),
              [](const Candidate &a, const Candidate &b) { return a.bytes < b.bytes; });
    for (size_t i = 0; i < group.size();) {
      size_t j = i + 1;
      while (j < group.size() && group[j].bytes == group[i].bytes) ++j;
      if (j - i >= 2 && !SameCount(group, i, j)) return false;
      for (size_t k = i; k < j; ++k) group[k].audio.reset();
      i = j;
    }
    return true;
  }

 private:
  bool Progress(const char *path) {
    if (!progress_) return true;
    if (progress_(result_->stats.opened + result_->stats.hashed, path)) return true;
    result_->stopped = true;
    return false;
  }

  void Problem(const char *path, const std::string &reason) { result_->problems.push_back({path, reason}); }

  // Opens the file's audio (again); false, said as a problem, when it cannot be.
  bool Open(Candidate &c) {
    if (c.audio) return true;
    IDEAL3_AUDIO *audio = nullptr;
    errno = 0;
    const int r = IDeal3_open_audio(c.track.file, &audio);
    c.audio.reset(audio);
    if (r == 0) {
      if (c.bytes == 0 || IDeal3_audio_size(audio) == c.bytes) return true;
      c.audio.reset();
      Problem(c.track.file, "the file changed while it was read");
    } else if (r == 1) {
      Problem(c.track.file, "the file holds no MPEG audio now; scan it again");
    } else {
      Problem(c.track.file, std::string("cannot open the file: ") + (errno ? std::strerror(errno) : "not a regular file"));
    }
    c.bytes = 0;
    return false;
  }

  // Reads and hashes the audio of one file, keeping its bytes when `hold`.
  bool Hash(Candidate &c, bool hold) {
    if (!Open(c)) return false;
    ++result_->stats.hashed;
    XXH3_state_t *state = XXH3_createState();
    if (!state) {
      Problem(c.track.file, "out of memory");
      c.audio.reset();
      c.bytes = 0;
      return false;
    }
    XXH3_64bits_reset(state);
    if (hold) c.held.resize(static_cast<size_t>(c.bytes));
    std::vector<unsigned char> chunk(hold ? 0 : static_cast<size_t>(std::min<uint64_t>(c.bytes, kChunk)));
    uint64_t pos = 0;
    bool whole = true;
    while (pos < c.bytes) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(c.bytes - pos, hold ? c.bytes : kChunk));
      unsigned char *into = hold ? c.held.data() + pos : chunk.data();
      errno = 0;
      const size_t got = IDeal3_read_audio(c.audio.get(), pos, into, want);
      if (got != want) {
        Problem(c.track.file, std::string("cannot read the file: ") + (errno ? std::strerror(errno) : "it is shorter than before"));
        whole = false;
        break;
      }
      XXH3_64bits_update(state, into, got);
      pos += got;
    }
    c.hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (options_.hashFilter) c.hash = options_.hashFilter(c.hash);
    c.held_whole = hold && whole;
    c.audio.reset();
    if (!whole) {
      c.held.clear();
      c.bytes = 0;
    }
    return whole;
  }

  // Whether the audio of two files of equal byte count is the same, byte for byte.
  bool Same(Candidate &a, Candidate &b) {
    if (a.held_whole && b.held_whole) return a.held == b.held;
    result_->stats.reread += 2;
    const bool opened = Open(a) && Open(b);
    bool same = opened;
    std::vector<unsigned char> x(static_cast<size_t>(std::min<uint64_t>(a.bytes, kChunk))), y(x.size());
    for (uint64_t pos = 0; same && pos < a.bytes;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(a.bytes - pos, kChunk));
      same = IDeal3_read_audio(a.audio.get(), pos, x.data(), want) == want &&
             IDeal3_read_audio(b.audio.get(), pos, y.data(), want) == want &&
             std::memcmp(x.data(), y.data(), want) == 0;
      pos += want;
    }
    a.audio.reset();
    b.audio.reset();
    return same;
  }

  // Steps 3 and 4 for the files [i, j) of a group, which share an audio byte count.
  bool SameCount(std::vector<Candidate> &group, size_t i, size_t j) {
    const bool hold = group[i].bytes <= options_.memoryBudget / (j - i);
    for (size_t k = i; k < j; ++k) {
      Hash(group[k], hold);
      if (!Progress(group[k].track.file)) return false;
    }
    std::vector<Candidate *> read;
    for (size_t k = i; k < j; ++k)
      if (group[k].bytes != 0) read.push_back(&group[k]);
    std::sort(read.begin(), read.end(), [](const Candidate *a, const Candidate *b) { return a->hash < b->hash; });
    for (size_t a = 0; a < read.size();) {
      size_t b = a + 1;
      while (b < read.size() && read[b]->hash == read[a]->hash) ++b;
      // Files of equal hash, split into runs of equal bytes: each joins the first it equals.
      std::vector<std::vector<Candidate *>> alike;
      for (size_t k = a; k < b; ++k) {
        bool placed = false;
        for (auto &run : alike)
          if (Same(*run[0], *read[k])) {
            run.push_back(read[k]);
            placed = true;
            break;
          }
        if (!placed) alike.push_back({read[k]});
      }
      for (const auto &run : alike) {
        if (run.size() < 2) continue;
        DuplicateGroup g;
        for (Candidate *c : run) g.files.push_back({c->track, ModifiedTime(c->track.file)});
        result_->groups.push_back(std::move(g));
      }
      a = b;
    }
    for (size_t k = i; k < j; ++k) {
      group[k].held.clear();
      group[k].held.shrink_to_fit();
    }
    return true;
  }

  const DuplicateOptions &options_;
  const DuplicateProgress &progress_;
  DuplicateResult *result_;
};

void FindSameAudio(ID3DB *db, const DuplicateOptions &options, const DuplicateProgress &progress,
                   DuplicateResult *result) {
  std::vector<AudioEntry> entries;
  Tracks tracks;
  tracks.Expect(StoreBytes(db));
  entries.reserve(static_cast<size_t>(StoreBytes(db) / ID3DB_BLOCK_SIZE));
  if (!WalkTracks(db, options, progress, result, [&entries, &tracks](const ID3DB_ITEM &t) {
        entries.push_back({t.header, t.length, t.bitrate, t.vbr, tracks.Add(t)});
      }) ||
      result->stopped)
    return;
  std::sort(entries.begin(), entries.end(), [](const AudioEntry &a, const AudioEntry &b) {
    return std::make_tuple(a.facts(), a.kept) < std::make_tuple(b.facts(), b.kept);
  });
  AudioSearch search(options, progress, result);
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && entries[j].facts() == entries[i].facts()) ++j;
    if (j - i >= 2) {
      result->stats.candidates += static_cast<long>(j - i);
      std::vector<Candidate> group(j - i);
      for (size_t k = i; k < j; ++k) group[k - i].track = tracks.Get(entries[k].kept);
      if (!search.Group(group)) return;
    }
    i = j;
  }
}

// ---- Same song by tags ----

struct SongEntry {
  uint64_t key;  // hash of the folded artist and title
  uint32_t length;
  uint32_t kept;  // in the walk's Tracks
};

constexpr uint32_t kLengthApart = 3;  // seconds, the 3 included

void FindSameSong(ID3DB *db, const DuplicateOptions &options, const DuplicateProgress &progress,
                  DuplicateResult *result) {
  std::vector<SongEntry> entries;
  Tracks tracks;
  tracks.Expect(StoreBytes(db));
  entries.reserve(static_cast<size_t>(StoreBytes(db) / ID3DB_BLOCK_SIZE));
  std::string key;
  const int charset = id3db_tag_charset(db);
  if (!WalkTracks(db, options, progress, result, [&](const ID3DB_ITEM &t) {
        if (SongKey(charset, t, options.ignoreBrackets, &key))
          entries.push_back({XXH3_64bits(key.data(), key.size()), t.length, tracks.Add(t)});
      }) ||
      result->stopped)
    return;
  std::sort(entries.begin(), entries.end(), [](const SongEntry &a, const SongEntry &b) {
    return std::tie(a.key, a.length, a.kept) < std::tie(b.key, b.length, b.kept);
  });
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && entries[j].key == entries[i].key) ++j;
    if (j - i < 2) {
      i = j;
      continue;
    }
    // The exact folded texts: tracks whose keys only share a hash are told apart here.
    std::vector<std::pair<std::string, ID3DB_ITEM>> songs;
    for (size_t k = i; k < j; ++k) {
      const ID3DB_ITEM t = tracks.Get(entries[k].kept);
      if (SongKey(charset, t, options.ignoreBrackets, &key)) songs.emplace_back(key, t);
    }
    std::stable_sort(songs.begin(), songs.end(), [](const auto &a, const auto &b) {
      return std::tie(a.first, a.second.length) < std::tie(b.first, b.second.length);
    });
    for (size_t a = 0; a < songs.size();) {
      // From the shortest track not yet grouped, every one of the same song no more than 3
      // seconds longer.
      size_t b = a + 1;
      while (b < songs.size() && songs[b].first == songs[a].first &&
             songs[b].second.length - songs[a].second.length <= kLengthApart)
        ++b;
      if (b - a >= 2) {
        DuplicateGroup g;
        for (size_t k = a; k < b; ++k) g.files.push_back({songs[k].second, 0});
        result->groups.push_back(std::move(g));
      }
      a = b;
    }
    i = j;
  }
}

}  // namespace

DuplicateResult FindDuplicates(ID3DB *db, const DuplicateOptions &options, const DuplicateProgress &progress) {
  DuplicateResult result;
  if (!db) {
    result.status = Status::Fail(StatusCode::kStoreFailed, "no database");
    return result;
  }
  if (options.by == DuplicateBy::kAudio)
    FindSameAudio(db, options, progress, &result);
  else
    FindSameSong(db, options, progress, &result);
  OrderGroups(options.by, &result.groups);
  return result;
}

std::string DuplicateFold(const char *text, int charset) {
  if (!text) return std::string();
  const size_t n = std::strlen(text);
  std::string out(FoldRoom(n), '\0');
  out.resize(FoldInto(charset, text, n, &out[0]));
  return out;
}

std::string DuplicateTitleCore(const char *title, int charset) {
  if (!title) return std::string();
  const size_t n = TitleCoreLength(charset, title);
  char folded[FoldRoom(ID3DB_TEXT_SIZE)];
  if (FoldInto(charset, title, n, folded) == 0) return std::string(title, strnlen(title, ID3DB_TEXT_SIZE - 1));
  return std::string(title, n);
}

const char *DuplicateByName(DuplicateBy by) { return by == DuplicateBy::kAudio ? "audio" : "tags"; }
