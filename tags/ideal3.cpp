// IDeal3: reading and writing the ID3v1 tag, and reading the facts of the MPEG audio stream.
#include "ideal3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#include "bytes.h"
#include "file_seam.h"
#include "ideal3_io.h"

// ---------------------------------------------------------------------------------------------
// Published tables, indexed exactly as the header bits are.

// clang-format off

const char IDeal3_ID3v1_genre_array[IDEAL3_GENRE_COUNT][32] = {
    // The ID3v1 list, 0 to 79.
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical",
    "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance",
    "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap",
    "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock",
    // The common extensions, 80 to 147.
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhytmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror",
    "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock",
    "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop",
};

const float IDeal3_MPEG_version_array[4] = {2.5f, 0.0f, 2.0f, 1.0f};

const int32_t IDeal3_MPEG_bitrate_array[2][4][16] = {
    {
        // MPEG-2 and MPEG-2.5 (lower sampling frequencies)
        {0},                                                                      // reserved
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},        // Layer III
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},        // Layer II
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},   // Layer I
    },
    {
        // MPEG-1
        {0},                                                                      // reserved
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},    // Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},   // Layer II
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}, // Layer I
    },
};

// MPEG-2.5 runs at half the MPEG-2 rates: 11025, 12000 and 8000 Hz.
const int32_t IDeal3_MPEG_frequency_array[4][3] = {
    {11025, 12000, 8000},  // MPEG-2.5
    {0, 0, 0},             // reserved
    {22050, 24000, 16000}, // MPEG-2
    {44100, 48000, 32000}, // MPEG-1
};

const char IDeal3_MPEG_mode_array[4][16] = {"Stereo", "Joint stereo", "Dual channel",
                                            "Single channel"};
// clang-format on

// ---------------------------------------------------------------------------------------------
// File calls, replaceable by tests.

namespace ideal3 {
namespace {

// The system's calls come through the program's one table (file_seam.h).
int sys_open(int folder, const char *path, int flags) { return file_calls().openat(folder, path, flags, 0); }
int sys_fstat(int fd, struct stat *st) { return file_calls().fstat(fd, st); }
ssize_t sys_pread(int fd, void *buf, size_t n, off_t pos) { return file_calls().pread(fd, buf, n, pos); }
ssize_t sys_pwrite(int fd, const void *buf, size_t n, off_t pos) { return file_calls().pwrite(fd, buf, n, pos); }
int sys_fdatasync(int fd) { return file_calls().sync(fd); }
int sys_ftruncate(int fd, off_t length) { return file_calls().truncate(fd, length); }

const IoOps kSystemOps = {sys_open, sys_fstat, sys_pread, sys_pwrite, sys_fdatasync, sys_ftruncate};
IoOps g_ops = kSystemOps;

}  // namespace

const IoOps &io_ops() { return g_ops; }
void set_io_ops(const IoOps *ops) {
  g_ops = ops ? *ops : kSystemOps;
  if (!g_ops.open) g_ops.open = kSystemOps.open;
  if (!g_ops.fstat) g_ops.fstat = kSystemOps.fstat;
  if (!g_ops.pread) g_ops.pread = kSystemOps.pread;
  if (!g_ops.pwrite) g_ops.pwrite = kSystemOps.pwrite;
  if (!g_ops.fdatasync) g_ops.fdatasync = kSystemOps.fdatasync;
  if (!g_ops.ftruncate) g_ops.ftruncate = kSystemOps.ftruncate;
}

}  // namespace ideal3

namespace {

using ideal3::io_ops;

// ---------------------------------------------------------------------------------------------
// An open regular file: the descriptor and the file's length, closed on every path.

class File {
 public:
  File() = default;
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() {
    if (fd_ >= 0) file_calls().close(fd_);
  }

  // Opens `path` for reading (or reading and writing). Anything but a regular file is
  // refused: a folder named like a track, and a pipe that would block the caller.
  bool open(const char *path, bool writable, int folder = AT_FDCWD) {
    if (!path) return false;
    const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    fd_ = io_ops().open(folder, path, flags);
    if (fd_ < 0) return false;
    struct stat st;
    if (io_ops().fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
  }

  uint64_t size() const { return size_; }

  // Reads up to `n` bytes at `pos`; returns how many were read before the end of the file or
  // the first error.
  size_t read_at(uint64_t pos, void *buf, size_t n) const {
    if (pos >= size_) return 0;
    if (n > size_ - pos) n = static_cast<size_t>(size_ - pos);
    size_t done = 0;
    while (done < n) {
      const ssize_t r = io_ops().pread(fd_, static_cast<unsigned char *>(buf) + done, n - done,
                                       static_cast<off_t>(pos + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }

  bool write_at(uint64_t pos, const void *buf, size_t n) const {
    size_t done = 0;
    while (done < n) {
      const ssize_t r = io_ops().pwrite(fd_, static_cast<const unsigned char *>(buf) + done,
                                        n - done, static_cast<off_t>(pos + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }

  bool truncate(uint64_t length) const {
    for (;;) {
      if (io_ops().ftruncate(fd_, static_cast<off_t>(length)) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
  bool sync() const { return io_ops().fdatasync(fd_) == 0; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The ID3v1 tag, field by field.

constexpr size_t kTagSize = 128;

struct TagField {
  size_t offset;
  size_t width;
};
constexpr TagField kMagic{0, 3};
constexpr TagField kTitle{3, 30};
constexpr TagField kArtist{33, 30};
constexpr TagField kAlbum{63, 30};
constexpr TagField kYear{93, 4};
constexpr TagField kComment{97, 30};
constexpr size_t kCommentWidthWithTrack = 28;
constexpr size_t kTrackMarker = 125;  // 0 when byte 126 is a track number
constexpr size_t kTrackByte = 126;
constexpr size_t kGenreByte = 127;
static_assert(kTitle.offset == kMagic.offset + kMagic.width, "fields follow each other");
static_assert(kArtist.offset == kTitle.offset + kTitle.width, "fields follow each other");
static_assert(kAlbum.offset == kArtist.offset + kArtist.width, "fields follow each other");
static_assert(kYear.offset == kAlbum.offset + kAlbum.width, "fields follow each other");
static_assert(kComment.offset == kYear.offset + kYear.width, "fields follow each other");
static_assert(kGenreByte == kComment.offset + kComment.width, "fields follow each other");
static_assert(kTrackMarker == kComment.offset + kCommentWidthWithTrack, "track after comment");
static_assert(kGenreByte + 1 == kTagSize, "the tag is 128 bytes");

using TagBlock = unsigned char[kTagSize];

bool is_tag(const unsigned char *block) { return std::memcmp(block, "TAG", 3) == 0; }

// Copies the text of a field up to its first zero byte or its end, and terminates it.
template <size_t N>
void get_text(const TagBlock &block, TagField field, char (&dst)[N]) {
  static_assert(N > 30, "room for the widest field and its terminator");
  const char *src = reinterpret_cast<const char *>(block + field.offset);
  const size_t n = strnlen(src, field.width);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Puts at most `width` characters of `src` (which may lack a terminator within 31 bytes) into
// a zero-filled field.
template <size_t N>
void put_text(TagBlock &block, size_t offset, size_t width, const char (&src)[N]) {
  const size_t n = strnlen(src, width < N ? width : N);
  std::memcpy(block + offset, src, n);
}

// The year bytes read as atoi reads a number: leading white space, an optional sign, digits
// up to the first other character; 0 with no digit.
int16_t parse_year(const TagBlock &block) {
  const char *p = reinterpret_cast<const char *>(block + kYear.offset);
  return static_cast<int16_t>(bytes_parse_integer(p, p + kYear.width));
}

// Fills `tag` from a block that begins with "TAG".
void parse_tag(const TagBlock &block, IDEAL3_ID3V1 &tag) {
  std::memset(&tag, 0, sizeof tag);
  get_text(block, kTitle, tag.title);
  get_text(block, kArtist, tag.artist);
  get_text(block, kAlbum, tag.album);
  // The comment is kept as its 30 bytes; its text ends at the first zero byte.
  std::memcpy(tag.comment, block + kComment.offset, kComment.width);
  tag.comment[kComment.width] = '\0';
  tag.year = parse_year(block);
  tag.track = block[kTrackMarker] == 0 ? static_cast<int16_t>(block[kTrackByte]) : int16_t{-1};
  tag.genre = block[kGenreByte];
}

// Result of reading the last 128 bytes: 0 read, -2 the file is shorter, -3 unreadable.
int read_tag_block(const File &file, TagBlock &block) {
  if (file.size() < kTagSize) return -2;
  if (file.read_at(file.size() - kTagSize, block, kTagSize) != kTagSize) return -3;
  return 0;
}

// What IDeal3_read_ID3v1 returns and does to `tag`, given the outcome of the block read.
int finish_tag(int block_result, const TagBlock &block, IDEAL3_ID3V1 *tag) {
  if (block_result != 0) return block_result;
  if (!is_tag(block)) {
    if (tag) std::memset(tag, 0, sizeof *tag);
    return 1;
  }
  if (tag) parse_tag(block, *tag);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The MPEG stream.
//
// Where the stream lies in the file:
//
//   [ID3v2 tag]...  junk  frame frame frame ...  [APE tag] [Lyrics3 v2 tag] [ID3v1 tag]
//   ^ skipped, each      ^ first accepted header ^ audio end: the tags at the end are left out
//
// A candidate header is accepted only when the frame it starts is followed, at the offset its
// length gives, by a header of the same version, layer and sampling rate, or when the audio
// ends within four bytes after that frame (a stream of one frame, or a file cut inside its
// first frame). Bytes of a picture or of junk that look like a header are passed over that way.
//
// The first frame of an encoder's stream may carry a "Xing" or "Info" header (after the side
// information) or a "VBRI" header (32 bytes after the frame header) instead of audio:
//
//   "Xing"/"Info": offset  bytes  content
//                       0      4  "Xing" (variable bit rate) or "Info" (constant bit rate)
//                       4      4  flags, big-endian: bit 0 frame count, bit 1 byte count
//                       8      4  frame count, when flagged
//                   8 or 12    4  byte count, when flagged
//   "VBRI":             0      4  "VBRI"
//                       4      6  version, delay, quality (16 bits each)
//                      10      4  byte count
//                      14      4  frame count
//
// The byte count covers the whole stream, the frame that carries the header included; the
// frame count leaves that frame out. That frame holds no audio: it counts neither in the
// frames nor in the audio bytes, so the average bit rate is that of the audio frames.

constexpr size_t kChunk = 4096;
constexpr size_t kHeaderBytes = 4;
// The longest frame the tables allow: Layer II at 160 kbit/s and 8000 Hz, with padding.
constexpr size_t kMaxFrame = 2881;
// The end of the file kept in memory: the ID3v1 tag and the APE tag footer in front of it.
constexpr size_t kApeFooter = 32;
constexpr size_t kTailBytes = kTagSize + kApeFooter;
constexpr size_t kId3v2Header = 10;

uint32_t be32(const unsigned char *p) { return bytes_get_be32(p); }

uint32_t le32(const unsigned char *p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

struct FrameHeader {
  uint32_t bits;
  unsigned version() const { return bits >> 19 & 3; }
  unsigned layer() const { return bits >> 17 & 3; }
  unsigned bitrate_index() const { return bits >> 12 & 15; }
  unsigned rate_index() const { return bits >> 10 & 3; }
  unsigned padding() const { return bits >> 9 & 1; }
  unsigned mode() const { return bits >> 6 & 3; }
  unsigned emphasis() const { return bits & 3; }
  bool mpeg1() const { return version() == 3; }
  bool mono() const { return mode() == 3; }

  bool valid() const {
    if ((bits & 0xFFE00000u) != 0xFFE00000u) return false;
    if (version() == 1) return false;
    if (layer() == 0) return false;
    if (bitrate_index() == 0 || bitrate_index() == 15) return false;
    if (rate_index() == 3) return false;
    if (emphasis() == 2) return false;
    return true;
  }

  // Whether `other` can be the next frame of the stream this header begins.
  bool same_stream(FrameHeader other) const {
    return other.valid() && other.version() == version() && other.layer() == layer() &&
           other.rate_index() == rate_index();
  }

  const int32_t *bitrates() const { return IDeal3_MPEG_bitrate_array[bits >> 19 & 1][layer()]; }
  int32_t bitrate() const { return bitrates()[bitrate_index()]; }
  int32_t frequency() const { return IDeal3_MPEG_frequency_array[version()][rate_index()]; }

  // Bytes of a frame per unit of bit rate over sampling rate.
  double frame_factor() const {
    if (layer() == 3) return 48;   // Layer I
    if (layer() == 2) return 144;  // Layer II
    return mpeg1() ? 144 : 72;     // Layer III
  }

  // Bytes of this frame, padding included (Layer I pads by a slot of four bytes).
  size_t length() const {
    const uint32_t rate = static_cast<uint32_t>(bitrate()) * 1000;
    const uint32_t hz = static_cast<uint32_t>(frequency());
    if (layer() == 3) return (12 * rate / hz + padding()) * 4;
    return static_cast<size_t>(frame_factor()) * rate / hz + padding();
  }

  // Audio samples a frame carries, per channel.
  unsigned samples() const {
    if (layer() == 3) return 384;
    if (layer() == 2) return 1152;
    return mpeg1() ? 1152 : 576;
  }

  // Length of the Layer III side information after the four header bytes.
  size_t side_info() const {
    if (mpeg1()) return mono() ? 17 : 32;
    return mono() ? 9 : 17;
  }
};

// The first 4096 bytes of the file (fewer for a shorter file or a failed read).
struct FirstChunk {
  unsigned char data[kChunk];
  size_t length = 0;
};

// The last bytes of the file: min(file length, kTailBytes) of them, or none when they could
// not be read.
struct Tail {
  unsigned char data[kTailBytes];
  size_t length = 0;
  uint64_t pos = 0;  // file position of data[0]
};

Tail load_tail(const File &file, const FirstChunk &first) {
  Tail tail;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(file.size(), kTailBytes));
  tail.pos = file.size() - n;
  if (file.size() <= first.length) {
    std::memcpy(tail.data, first.data + tail.pos, n);
    tail.length = n;
  } else if (file.read_at(tail.pos, tail.data, n) == n) {
    tail.length = n;
  }
  return tail;
}

// Bytes of the file already in memory.
struct Span {
  const unsigned char *data;
  uint64_t pos;  // file position of data[0]
  size_t length;
};

// Copies `n` bytes at file position `pos` from the first span that holds them all, else reads
// them from the file; false when they cannot all be had.
bool fetch(const File &file, std::initializer_list<Span> spans, uint64_t pos, void *out, size_t n) {
  for (const Span &s : spans) {
    if (pos >= s.pos && pos - s.pos <= s.length && s.length - (pos - s.pos) >= n) {
      std::memcpy(out, s.data + (pos - s.pos), n);
      return true;
    }
  }
  return file.read_at(pos, out, n) == n;
}

// The end of an ID3v2 tag whose 10-byte header is at `pos`, when it is one and the file holds
// it whole: "ID3", version and revision (not 0xFF), flags, synchsafe body size; a footer
// (flag bit 4) adds 10 bytes.
bool id3v2_end(const unsigned char *h, uint64_t pos, uint64_t file_size, uint64_t &end) {
  if (std::memcmp(h, "ID3", 3) != 0) return false;
  if (h[3] == 0xFF || h[4] == 0xFF) return false;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;  // not a synchsafe size
  end = pos + kId3v2Header +
        (uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9]);
  if (h[5] & 0x10) end += kId3v2Header;  // footer
  return end <= file_size;
}

// Where the audio ends: the end of the file less an ID3v1 tag there, and less the APE and
// Lyrics3 v2 tags in front of it (in either order). A tag that claims more bytes than lie in
// front of it is not one.
uint64_t audio_end(const File &file, const FirstChunk &first, const Tail &tail) {
  uint64_t end = file.size();
  if (tail.length >= kTagSize && is_tag(tail.data + tail.length - kTagSize)) end -= kTagSize;
  const std::initializer_list<Span> spans = {{tail.data, tail.pos, tail.length},
                                             {first.data, 0, first.length}};
  for (int round = 0; round < 4; ++round) {  // a few tags at most, however they chain
    // APE tag: a 32-byte footer "APETAGEX", version, size (footer and items, little-endian),
    // item count, flags (bit 31: a 32-byte header precedes the items), 8 reserved bytes.
    unsigned char ape[kApeFooter];
    if (end >= kApeFooter && fetch(file, spans, end - kApeFooter, ape, kApeFooter) &&
        std::memcmp(ape, "APETAGEX", 8) == 0) {
      const uint64_t bytes = uint64_t{le32(ape + 12)} + (le32(ape + 20) & 0x80000000u ? 32 : 0);
      if (le32(ape + 12) >= kApeFooter && bytes <= end) {
        end -= bytes;
        continue;
      }
    }
    // Lyrics3 v2 tag: "LYRICSBEGIN", fields, six decimal digits giving the size of what comes
    // before them, "LYRICS200".
    unsigned char lyrics[15];
    if (end >= sizeof lyrics && fetch(file, spans, end - sizeof lyrics, lyrics, sizeof lyrics) &&
        std::memcmp(lyrics + 6, "LYRICS200", 9) == 0) {
      uint64_t bytes = 0;
      bool digits = true;
      for (int i = 0; i < 6; ++i) {
        digits = digits && lyrics[i] >= '0' && lyrics[i] <= '9';
        bytes = bytes * 10 + static_cast<unsigned>(lyrics[i] - '0');
      }
      unsigned char begin[11];
      if (digits && bytes >= sizeof begin && bytes + sizeof lyrics <= end &&
          fetch(file, spans, end - sizeof lyrics - bytes, begin, sizeof begin) &&
          std::memcmp(begin, "LYRICSBEGIN", sizeof begin) == 0) {
        end -= bytes + sizeof lyrics;
        continue;
      }
    }
    break;
  }
  return end;
}

// The bytes the search walks through: a window over the file, filled from the first chunk
// where it can be and else read in 4096-byte chunks one after the other, each byte once. It
// keeps room for one whole frame beyond the last position examined, so that the header that
// follows a candidate can be looked at.
class Window {
 public:
  Window(const File &file, const FirstChunk &first) : file_(file), first_(first) {}
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  uint64_t pos() const { return pos_; }
  size_t length() const { return length_; }
  const unsigned char *data() const { return data_; }
  uint64_t end() const { return pos_ + length_; }
  // No more bytes come: the end of the file, or a read error, which ends the bytes as if the
  // file ended there.
  bool at_end() const { return at_end_; }
  Span span() const { return {data_, pos_, length_}; }

  // Makes the window begin at `pos`.
  void load(uint64_t pos) {
    pos_ = pos;
    if (pos < first_.length) {
      length_ = first_.length - static_cast<size_t>(pos);
      std::memcpy(data_, first_.data + pos, length_);
      // A short first read ends the bytes there, like any failed read.
      at_end_ = first_.length < kChunk || first_.length >= file_.size();
    } else {
      length_ = file_.read_at(pos, data_, kChunk);
      at_end_ = length_ < kChunk || end() >= file_.size();
    }
  }

  // Drops the bytes in front of data()[keep_from] and reads the next chunk after them.
  void advance(size_t keep_from) {
    std::memmove(data_, data_ + keep_from, length_ - keep_from);
    pos_ += keep_from;
    length_ -= keep_from;
    if (at_end_) return;
    const size_t want = std::min(kChunk, sizeof data_ - length_);
    const size_t got = file_.read_at(end(), data_ + length_, want);
    length_ += got;
    if (got < want || end() >= file_.size()) at_end_ = true;
  }

 private:
  const File &file_;
  const FirstChunk &first_;
  unsigned char data_[kChunk + kMaxFrame + kHeaderBytes];
  uint64_t pos_ = 0;
  size_t length_ = 0;
  bool at_end_ = true;
};

// Loads the window at the start of the file and passes over the ID3v2 tags there, one after
// the other; returns where the search starts, the window holding it when the file does.
uint64_t skip_id3v2(const File &file, Window &w) {
  uint64_t pos = 0;
  w.load(0);
  for (;;) {
    if (pos >= w.end()) w.load(pos);
    if (w.end() < pos + kId3v2Header && !w.at_end()) w.advance(static_cast<size_t>(pos - w.pos()));
    if (w.end() < pos + kId3v2Header) break;
    uint64_t end;
    if (!id3v2_end(w.data() + (pos - w.pos()), pos, file.size(), end)) break;
    pos = end;
  }
  if (pos >= w.end()) w.load(pos);
  return pos;
}

enum class Verdict { kAccept, kReject, kNeedMore };

// Whether the candidate `h` at data()[i] starts the stream: see the top of this section.
Verdict judge(const Window &w, size_t i, FrameHeader h, uint64_t audio_end) {
  const size_t length = h.length();
  if (length > kMaxFrame) return Verdict::kReject;  // not within the tables
  const uint64_t next = w.pos() + i + length;
  if (next + kHeaderBytes > audio_end) return Verdict::kAccept;
  if (next + kHeaderBytes <= w.end())
    return h.same_stream(FrameHeader{be32(w.data() + (next - w.pos()))}) ? Verdict::kAccept
                                                                          : Verdict::kReject;
  // Bytes that cannot be read end the file as far as the search is concerned.
  return w.at_end() ? Verdict::kAccept : Verdict::kNeedMore;
}

// Examines the positions from `start` to before `stop`, in order, and stops at the first
// accepted header; the window then holds it (and the frame after it when the file does).
bool find_header(Window &w, uint64_t start, uint64_t stop, uint64_t audio_end, uint64_t &at,
                 FrameHeader &header) {
  if (start >= stop) return false;
  if (start < w.pos() || start > w.end()) w.load(start);
  size_t i = static_cast<size_t>(start - w.pos());
  for (;;) {
    bool need_more = false;
    while (w.pos() + i < stop && i + kHeaderBytes <= w.length()) {
      const void *ff = std::memchr(w.data() + i, 0xFF, w.length() - kHeaderBytes + 1 - i);
      if (!ff) {
        i = w.length() - kHeaderBytes + 1;
        break;
      }
      i = static_cast<size_t>(static_cast<const unsigned char *>(ff) - w.data());
      if (w.pos() + i >= stop) break;
      const FrameHeader h{be32(w.data() + i)};
      if (h.valid()) {
        const Verdict v = judge(w, i, h, audio_end);
        if (v == Verdict::kAccept) {
          at = w.pos() + i;
          header = h;
          return true;
        }
        if (v == Verdict::kNeedMore) {
          need_more = true;
          break;
        }
      }
      ++i;
    }
    if (w.pos() + i >= stop) return false;
    if (w.at_end() && !need_more) return false;
    w.advance(i);
    i = 0;
  }
}

// A "Xing", "Info" or "VBRI" header in the first frame.
struct StreamHeader {
  enum Kind { kNone, kXing, kInfo, kVbri } kind = kNone;
  uint32_t frames = 0;  // 0 when not given
  uint32_t bytes = 0;   // 0 when not given
};

StreamHeader probe_stream_header(const File &file, std::initializer_list<Span> spans,
                                 uint64_t header_pos, FrameHeader h) {
  StreamHeader sh;
  // "Xing"/"Info" after the side information; recognised only with all the fields its flags
  // announce.
  unsigned char x[16];
  const uint64_t xing_pos = header_pos + kHeaderBytes + h.side_info();
  if (fetch(file, spans, xing_pos, x, 8) &&
      (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0)) {
    const uint32_t flags = be32(x + 4);
    const size_t need = 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0);
    if (fetch(file, spans, xing_pos, x, need)) {
      sh.kind = x[0] == 'X' ? StreamHeader::kXing : StreamHeader::kInfo;
      size_t field = 8;
      if (flags & 1) {
        sh.frames = be32(x + field);
        field += 4;
      }
      if (flags & 2) sh.bytes = be32(x + field);
      return sh;
    }
  }
  unsigned char v[18];
  if (fetch(file, spans, header_pos + kHeaderBytes + 32, v, sizeof v) &&
      std::memcmp(v, "VBRI", 4) == 0) {
    sh.kind = StreamHeader::kVbri;
    sh.bytes = be32(v + 10);
    sh.frames = be32(v + 14);
  }
  return sh;
}

// The frames of the stream from `pos` on, counted one by one up to the end of the audio: whole
// frames of the same version, layer and sampling rate, each following the one before. Reads
// the rest of the file; used only where the stream's own counts cannot tell its length.
struct Walked {
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t stop = 0;  // where the walk ended
  bool lost = false;  // ended on bytes that are no frame of the stream (not by the audio's end)
};

Walked walk_frames(Window &w, uint64_t pos, FrameHeader first, uint64_t audio_end) {
  Walked walked;
  while (pos + kHeaderBytes <= audio_end) {
    if (pos < w.pos()) break;  // not reached: the window only moves forward
    if (pos + kHeaderBytes > w.end()) {
      if (w.at_end()) break;  // a read error ends the audio there
      w.advance(static_cast<size_t>(std::min<uint64_t>(pos - w.pos(), w.length())));
      continue;
    }
    const FrameHeader f{be32(w.data() + (pos - w.pos()))};
    if (!first.same_stream(f)) {
      walked.lost = true;
      break;
    }
    if (pos + f.length() > audio_end) break;  // a last frame cut short holds no whole audio
    walked.bytes += f.length();
    pos += f.length();
    ++walked.frames;
  }
  walked.stop = pos;
  return walked;
}

uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

int32_t clamp_i32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

uint32_t clamp_u32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Whole seconds, to the nearest.
uint32_t seconds(double s) { return clamp_u32(std::floor(s + 0.5)); }

// Whether `frames` frames holding `bytes` audio bytes make a stream this header's tables allow:
// an average between the lowest and the highest bit rate of its version and layer, give or
// take the rounding of frame lengths to whole bytes.
bool credible(FrameHeader h, uint32_t frames, uint64_t bytes) {
  if (frames == 0 || bytes == 0) return false;
  const double kbps = static_cast<double>(bytes) * 8 * h.frequency() /
                      (static_cast<double>(frames) * h.samples() * 1000);
  return kbps >= h.bitrates()[1] * 0.95 && kbps <= h.bitrates()[14] * 1.05;
}

// The facts of a stream whose first frame, at `header_pos`, carries a "Xing", "Info" or "VBRI"
// header; the audio ends at `audio_end`.
void derive_from_stream_header(IDEAL3_MPEG_INFO &info, const StreamHeader &sh, FrameHeader h,
                               Window &w, uint64_t header_pos, uint64_t audio_end) {
  info.vbr = sh.kind == StreamHeader::kInfo ? 0 : 255;
  const double hz = h.frequency();
  const double samples = h.samples();
  const uint64_t first = h.length();
  const uint64_t audio_start = header_pos + first;
  // Audio bytes in the file, and in the whole stream as its header counts them.
  const uint64_t here = audio_end > audio_start ? audio_end - audio_start : 0;
  const uint64_t counted = sh.bytes > first ? sh.bytes - first : 0;
  uint64_t audio = 0;
  if (credible(h, sh.frames, counted))
    audio = counted;
  else if (credible(h, sh.frames, here))
    audio = here;
  if (audio != 0 && here >= audio) {
    const double duration = sh.frames * samples / hz;
    info.frames = sh.frames;
    info.length = seconds(duration);
    info.bitrate = clamp_i32(std::floor(audio * 8 / duration / 1000 + 0.5));
  } else if (audio != 0) {
    // Fewer audio bytes than counted, a file cut short: the frames it holds, counted; should
    // they end in bytes that are no frame, the rest at the stream's average frame length. The
    // stream's average rate; but when every counted frame is there after all, the byte count
    // took in more than the stream, and the rate is that of the frames.
    const double duration = sh.frames * samples / hz;
    const Walked walked = walk_frames(w, audio_start, h, audio_end);
    double frames = static_cast<double>(walked.frames);
    if (walked.lost) frames += static_cast<double>(audio_end - walked.stop) * sh.frames / audio;
    info.frames = clamp_u32(std::floor(frames));
    info.length = seconds(frames * samples / hz);
    const bool whole = !walked.lost && walked.frames >= sh.frames;
    info.bitrate = clamp_i32(std::floor(
        (whole ? walked.bytes * 8 / (frames * samples / hz) : audio * 8 / duration) / 1000 + 0.5));
  } else {
    // No frame count to go by: the frames counted, up to the header's byte count when it is
    // below the file's; should they end in bytes that are no frame, the rest at their average
    // length. Their average rate; the header's when no frame follows the first.
    const uint64_t end = counted != 0 && counted < here ? audio_start + counted : audio_end;
    const Walked walked = walk_frames(w, audio_start, h, end);
    const double length = walked.frames != 0
                              ? static_cast<double>(walked.bytes) / walked.frames
                              : h.frame_factor() * h.bitrate() * 1000 / hz;
    double frames = static_cast<double>(walked.frames);
    if (walked.lost) frames += (end - walked.stop) / length;
    info.frames = clamp_u32(std::floor(frames));
    info.length = seconds(frames * samples / hz);
    info.bitrate = clamp_i32(std::floor(length * 8 * hz / samples / 1000 + 0.5));
  }
  // "Info" marks a constant bit rate: the header's.
  if (sh.kind == StreamHeader::kInfo) info.bitrate = h.bitrate();
}

// What IDeal3_read_MPEG_info returns and puts into `info`, on an open file.
int read_mpeg(const File &file, const FirstChunk &first, const Tail &tail, IDEAL3_MPEG_INFO *info,
              long limit) {
  if (info) std::memset(info, 0, sizeof *info);
  const uint64_t end = audio_end(file, first, tail);
  Window w(file, first);
  const uint64_t start = skip_id3v2(file, w);
  // Positions before `stop` have four bytes of audio from there.
  uint64_t stop = end >= kHeaderBytes ? end - kHeaderBytes + 1 : 0;
  if (limit > 0 && start < stop && static_cast<uint64_t>(limit) < stop - start)
    stop = start + static_cast<uint64_t>(limit);
  uint64_t header_pos;
  FrameHeader h{0};
  if (!find_header(w, start, stop, end, header_pos, h)) return 1;
  if (!info) return 0;

  info->header = h.bits;
  info->size = clamp_u32(file.size());
  const StreamHeader sh = probe_stream_header(
      file, {w.span(), {first.data, 0, first.length}, {tail.data, tail.pos, tail.length}},
      header_pos, h);
  if (sh.kind != StreamHeader::kNone) {
    derive_from_stream_header(*info, sh, h, w, header_pos, end);
    return 0;
  }
  const uint64_t present = end - header_pos;  // bytes of the stream in the file
  // Constant bit rate: every audio byte at the header's rate.
  info->vbr = 0;
  info->bitrate = h.bitrate();
  info->frames = clamp_u32(static_cast<double>(present) /
                           (h.frame_factor() * info->bitrate * 1000 / h.frequency()));
  const uint64_t rate = static_cast<uint64_t>(info->bitrate) * 1000;
  info->length = clamp_u32((present * 8 + rate / 2) / rate);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int IDeal3_read_ID3v1(const char *path, IDEAL3_ID3V1 *tag) {
  File file;
  if (!file.open(path, false)) return -1;
  TagBlock block;
  return finish_tag(read_tag_block(file, block), block, tag);
}

void IDeal3_render_ID3v1(const IDEAL3_ID3V1 *tag, int form, unsigned char out[128]) {
  TagBlock &block = *reinterpret_cast<TagBlock *>(out);
  std::memset(block, 0, kTagSize);
  std::memcpy(block + kMagic.offset, "TAG", kMagic.width);
  if (!tag) return;
  put_text(block, kTitle.offset, kTitle.width, tag->title);
  put_text(block, kArtist.offset, kArtist.width, tag->artist);
  put_text(block, kAlbum.offset, kAlbum.width, tag->album);
  if (tag->year >= 1 && tag->year <= 9999) {
    char digits[8];
    const int n = std::snprintf(digits, sizeof digits, "%d", tag->year);
    std::memcpy(block + kYear.offset, digits, static_cast<size_t>(n));
  }
  if (form == 1) {
    put_text(block, kComment.offset, kCommentWidthWithTrack, tag->comment);
    block[kTrackMarker] = 0;
    block[kTrackByte] = static_cast<unsigned char>(tag->track & 0xFF);
  } else {
    put_text(block, kComment.offset, kComment.width, tag->comment);
  }
  block[kGenreByte] = static_cast<unsigned char>(tag->genre & 0xFF);
}

namespace {

// Puts `block` (null: no tag) at the end of the open file, in place of the tag `old` when
// `had_tag`, and syncs the file's data. On a failure the file gets its old length and old bytes
// back (synced too), so a full disk or an I/O error never leaves a partial tag or bytes after
// the audio that are not a tag.
bool put_block(const File &file, const TagBlock old, bool had_tag, const unsigned char *block, bool sync) {
  const uint64_t size = file.size();
  const uint64_t pos = had_tag ? size - kTagSize : size;
  bool done;
  if (block)
    done = file.write_at(pos, block, kTagSize) && (!sync || file.sync());
  else
    done = !had_tag || (file.truncate(pos) && (!sync || file.sync()));
  if (done) return true;
  const int code = errno;
  if (had_tag) {
    if (size > pos + kTagSize || !block) file.truncate(size);
    file.write_at(pos, old, kTagSize);
  } else {
    file.truncate(size);
  }
  file.sync();
  errno = code;
  return false;
}

}  // namespace

int IDeal3_write_ID3v1(const char *path, const IDEAL3_ID3V1 *tag, int form) {
  if (!tag) return -4;
  TagBlock block;
  IDeal3_render_ID3v1(tag, form, block);
  return IDeal3_put_tag_block(path, block);
}

int IDeal3_read_tag_block(const char *path, unsigned char out[128], uint64_t *size) {
  File file;
  if (!file.open(path, false)) return -1;
  TagBlock block;
  const int r = read_tag_block(file, block);
  if (size) *size = file.size();
  if (r != 0) return r;
  std::memcpy(out, block, kTagSize);
  return is_tag(block) ? 0 : 1;
}

int IDeal3_put_tag_block(const char *path, const unsigned char block[128], int flags) {
  File file;
  if (!file.open(path, true)) return -1;
  TagBlock old;
  const int r = read_tag_block(file, old);
  if (r != 0) return r;
  return put_block(file, old, is_tag(old), block, !(flags & IDEAL3_NO_SYNC)) ? 0 : -4;
}

int IDeal3_parse_ID3v1(const unsigned char block[128], IDEAL3_ID3V1 *tag) {
  TagBlock copy;
  std::memcpy(copy, block, kTagSize);
  return finish_tag(0, copy, tag);
}

int IDeal3_read_MPEG_info(const char *path, IDEAL3_MPEG_INFO *info, long limit) {
  File file;
  if (!file.open(path, false)) return -1;
  FirstChunk first;
  first.length = file.read_at(0, first.data, kChunk);
  const Tail tail = load_tail(file, first);
  return read_mpeg(file, first, tail, info, limit);
}

int IDeal3_read_file(const char *path, IDEAL3_ID3V1 *tag, int *tag_result, IDEAL3_MPEG_INFO *info,
                     int *info_result, long limit) {
  return IDeal3_read_file_at(AT_FDCWD, path, tag, tag_result, info, info_result, limit);
}

int IDeal3_read_file_at(int folder, const char *path, IDEAL3_ID3V1 *tag, int *tag_result, IDEAL3_MPEG_INFO *info,
                        int *info_result, long limit) {
  File file;
  if (!file.open(path, false, folder)) return -1;
  FirstChunk first;
  first.length = file.read_at(0, first.data, kChunk);
  const Tail tail = load_tail(file, first);
  TagBlock block;
  int block_result;
  if (file.size() < kTagSize) {
    block_result = -2;
  } else if (tail.length >= kTagSize) {
    std::memcpy(block, tail.data + tail.length - kTagSize, kTagSize);
    block_result = 0;
  } else {
    // The end of the file could not be read in one go: the tag is read as on its own.
    block_result = read_tag_block(file, block);
  }
  const int tr = finish_tag(block_result, block, tag);
  const int ir = read_mpeg(file, first, tail, info, limit);
  if (tag_result) *tag_result = tr;
  if (info_result) *info_result = ir;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The audio bytes alone.

struct IDEAL3_AUDIO {
  File file;
  uint64_t start = 0;  // the first accepted frame header
  uint64_t end = 0;    // the end of the audio
};

int IDeal3_open_audio(const char *path, IDEAL3_AUDIO **audio) {
  if (!audio) return -1;
  *audio = nullptr;
  std::unique_ptr<IDEAL3_AUDIO> a(new (std::nothrow) IDEAL3_AUDIO);
  if (!a || !a->file.open(path, false)) return -1;
  // The search read_mpeg makes, so that the bytes are those its facts come from.
  FirstChunk first;
  first.length = a->file.read_at(0, first.data, kChunk);
  const Tail tail = load_tail(a->file, first);
  const uint64_t end = audio_end(a->file, first, tail);
  Window w(a->file, first);
  const uint64_t start = skip_id3v2(a->file, w);
  const uint64_t stop = end >= kHeaderBytes ? end - kHeaderBytes + 1 : 0;
  uint64_t header_pos;
  FrameHeader h{0};
  if (!find_header(w, start, stop, end, header_pos, h)) return 1;
  a->start = header_pos;
  a->end = end;
  *audio = a.release();
  return 0;
}

uint64_t IDeal3_audio_size(const IDEAL3_AUDIO *audio) { return audio ? audio->end - audio->start : 0; }

size_t IDeal3_read_audio(const IDEAL3_AUDIO *audio, uint64_t pos, void *out, size_t n) {
  if (!audio || pos >= audio->end - audio->start) return 0;
  if (n > audio->end - audio->start - pos) n = static_cast<size_t>(audio->end - audio->start - pos);
  return audio->file.read_at(audio->start + pos, out, n);
}

void IDeal3_close_audio(IDEAL3_AUDIO *audio) { delete audio; }
