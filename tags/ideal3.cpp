// IDeal3: reading and writing the ID3v1 tag, and reading the facts of the MPEG audio stream.
#include "ideal3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "bytes.h"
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

int sys_open(const char *path, int flags) { return ::open(path, flags); }
int sys_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }
ssize_t sys_pread(int fd, void *buf, size_t n, off_t pos) { return ::pread(fd, buf, n, pos); }
ssize_t sys_pwrite(int fd, const void *buf, size_t n, off_t pos) {
  return ::pwrite(fd, buf, n, pos);
}

const IoOps kSystemOps = {sys_open, sys_fstat, sys_pread, sys_pwrite};
IoOps g_ops = kSystemOps;

}  // namespace

const IoOps &io_ops() { return g_ops; }
void set_io_ops(const IoOps *ops) { g_ops = ops ? *ops : kSystemOps; }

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
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens `path` for reading (or reading and writing). Anything but a regular file is
  // refused: a folder named like a track, and a pipe that would block the caller.
  bool open(const char *path, bool writable) {
    if (!path) return false;
    const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    fd_ = io_ops().open(path, flags);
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

  bool truncate(uint64_t length) const { return ::ftruncate(fd_, static_cast<off_t>(length)) == 0; }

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

constexpr size_t kChunk = 4096;
constexpr size_t kHeaderBytes = 4;
constexpr size_t kXingBytes = 12;

uint32_t be32(const unsigned char *p) { return bytes_get_be32(p); }

struct FrameHeader {
  uint32_t bits;
  unsigned version() const { return bits >> 19 & 3; }
  unsigned layer() const { return bits >> 17 & 3; }
  unsigned bitrate_index() const { return bits >> 12 & 15; }
  unsigned rate_index() const { return bits >> 10 & 3; }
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

  int32_t bitrate() const {
    return IDeal3_MPEG_bitrate_array[bits >> 19 & 1][layer()][bitrate_index()];
  }
  int32_t frequency() const { return IDeal3_MPEG_frequency_array[version()][rate_index()]; }

  // Bytes of a frame per unit of bit rate over sampling rate.
  double frame_factor() const {
    if (layer() == 3) return 48;   // Layer I
    if (layer() == 2) return 144;  // Layer II
    return mpeg1() ? 144 : 72;     // Layer III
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

// Where the search starts: after an ID3v2 tag at the very start of the file that the file
// holds whole, else at 0.
uint64_t search_start(const FirstChunk &first, uint64_t file_size) {
  const unsigned char *h = first.data;
  if (first.length < 10 || std::memcmp(h, "ID3", 3) != 0) return 0;
  if (h[3] == 0xFF || h[4] == 0xFF) return 0;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;  // not a synchsafe size
  uint64_t end = 10 + (uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9]);
  if (h[5] & 0x10) end += 10;  // footer
  return end <= file_size ? end : 0;
}

// Searches for the first valid frame header, reading the file in 4096-byte chunks from
// `start` and examining at most `limit` positions (all when limit <= 0). The bytes of the
// chunk the header was found in stay in `window` for the "Xing" probe.
struct Search {
  unsigned char window[kChunk + kHeaderBytes - 1];
  uint64_t window_pos = 0;  // file position of window[0]
  size_t window_len = 0;
  uint64_t header_pos = 0;
  uint32_t header = 0;
};

bool find_header(const File &file, const FirstChunk &first, uint64_t start, long limit, Search &s) {
  const uint64_t size = file.size();
  uint64_t stop = size;  // positions before `stop` may begin a candidate
  if (limit > 0 && static_cast<uint64_t>(limit) < size - start)
    stop = start + static_cast<uint64_t>(limit);

  // Fill the window from the first chunk when the search starts inside it.
  uint64_t next_read = start;  // file position of the next chunk to read
  s.window_pos = start;
  s.window_len = 0;
  if (start < first.length) {
    s.window_len = first.length - static_cast<size_t>(start);
    std::memcpy(s.window, first.data + start, s.window_len);
    next_read = first.length;
    if (first.length < kChunk && first.length < size) next_read = size;  // first read failed short
  }

  bool at_end = next_read >= size;
  for (;;) {
    // Examine every position of the window that has four bytes after it.
    if (s.window_len >= kHeaderBytes) {
      const size_t last = s.window_len - kHeaderBytes;  // last position with 4 bytes
      size_t i = 0;
      while (i <= last && s.window_pos + i < stop) {
        const void *ff = std::memchr(s.window + i, 0xFF, last + 1 - i);
        if (!ff) {
          i = last + 1;
          break;
        }
        i = static_cast<size_t>(static_cast<const unsigned char *>(ff) - s.window);
        if (s.window_pos + i >= stop) break;
        const FrameHeader h{be32(s.window + i)};
        if (h.valid()) {
          s.header_pos = s.window_pos + i;
          s.header = h.bits;
          return true;
        }
        ++i;
      }
      if (s.window_pos + i >= stop) return false;
      // Keep the last three bytes: a header may begin there and end in the next chunk.
      const size_t keep = s.window_len - i;
      std::memmove(s.window, s.window + i, keep);
      s.window_pos += i;
      s.window_len = keep;
    }
    if (at_end) return false;
    const size_t want = kChunk;
    const size_t got = file.read_at(next_read, s.window + s.window_len, want);
    s.window_len += got;
    next_read += got;
    // A read error ends the search as if the file ended there.
    if (got < want || next_read >= size) at_end = true;
  }
}

// Copies `n` bytes at file position `pos` from memory already read, when one of the buffers
// holds them all.
bool from_buffers(uint64_t pos, size_t n, const unsigned char *buf, uint64_t buf_pos,
                  size_t buf_len, unsigned char *out) {
  if (pos < buf_pos || pos - buf_pos > buf_len || buf_len - (pos - buf_pos) < n) return false;
  std::memcpy(out, buf + (pos - buf_pos), n);
  return true;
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

// Whether the file ends with an ID3v1 tag; `tail` is its last 128 bytes when already read.
bool ends_with_tag(const File &file, const unsigned char *tail) {
  if (tail) return is_tag(tail);
  unsigned char magic[3];
  return file.size() >= kTagSize && file.read_at(file.size() - kTagSize, magic, 3) == 3 &&
         is_tag(magic);
}

// What IDeal3_read_MPEG_info returns and puts into `info`, on an open file.
int read_mpeg(const File &file, const FirstChunk &first, const unsigned char *tail,
              IDEAL3_MPEG_INFO *info, long limit) {
  if (info) std::memset(info, 0, sizeof *info);
  Search s;
  if (!find_header(file, first, search_start(first, file.size()), limit, s)) return 1;
  if (!info) return 0;

  const FrameHeader h{s.header};
  const uint64_t size = file.size();
  info->header = h.bits;
  info->vbr = 0;
  info->size = clamp_u32(size);
  info->length = 0;

  const double factor = h.frame_factor();
  const double frequency = h.frequency();
  const uint64_t xing_pos = s.header_pos + kHeaderBytes + h.side_info();
  unsigned char xing[kXingBytes];
  const bool have_xing =
      (from_buffers(xing_pos, kXingBytes, s.window, s.window_pos, s.window_len, xing) ||
       from_buffers(xing_pos, kXingBytes, first.data, 0, first.length, xing) ||
       file.read_at(xing_pos, xing, kXingBytes) == kXingBytes) &&
      std::memcmp(xing, "Xing", 4) == 0;

  uint64_t counted = size;  // the bytes the playing time is computed from
  if (have_xing) {
    info->vbr = 255;
    if (xing[7] & 1) info->frames = be32(xing + 8);
    info->bitrate =
        info->frames == 0
            ? 0
            : clamp_i32(static_cast<double>(size) / info->frames * frequency / (factor * 1000));
  } else {
    info->bitrate = h.bitrate();
    const uint64_t trailer = ends_with_tag(file, tail) ? kTagSize : 0;
    const uint64_t before = s.header_pos;
    counted = size - before >= trailer ? size - before - trailer : 0;
    info->frames =
        clamp_u32(static_cast<double>(counted) / (factor * info->bitrate * 1000 / frequency));
  }
  if (info->bitrate != 0)
    info->length = clamp_u32(counted / 125 / static_cast<uint64_t>(info->bitrate));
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

int IDeal3_write_ID3v1(const char *path, const IDEAL3_ID3V1 *tag, int form) {
  if (!tag) return -4;
  File file;
  if (!file.open(path, true)) return -1;
  TagBlock old;
  const int r = read_tag_block(file, old);
  if (r != 0) return r;
  const bool replace = is_tag(old);
  const uint64_t pos = replace ? file.size() - kTagSize : file.size();
  TagBlock block;
  IDeal3_render_ID3v1(tag, form, block);
  if (file.write_at(pos, block, kTagSize)) return 0;
  // Put the file back as it was: nothing in front of `pos` has been touched.
  if (replace)
    file.write_at(pos, old, kTagSize);
  else
    file.truncate(file.size());
  return -4;
}

int IDeal3_read_MPEG_info(const char *path, IDEAL3_MPEG_INFO *info, long limit) {
  File file;
  if (!file.open(path, false)) return -1;
  FirstChunk first;
  first.length = file.read_at(0, first.data, kChunk);
  return read_mpeg(file, first, nullptr, info, limit);
}

int IDeal3_read_file(const char *path, IDEAL3_ID3V1 *tag, int *tag_result, IDEAL3_MPEG_INFO *info,
                     int *info_result, long limit) {
  File file;
  if (!file.open(path, false)) return -1;
  FirstChunk first;
  first.length = file.read_at(0, first.data, kChunk);
  TagBlock block;
  int block_result;
  if (file.size() < kTagSize) {
    block_result = -2;
  } else if (file.size() <= first.length) {
    // The whole file is in the first chunk already.
    std::memcpy(block, first.data + (file.size() - kTagSize), kTagSize);
    block_result = 0;
  } else {
    block_result = read_tag_block(file, block);
  }
  const int tr = finish_tag(block_result, block, tag);
  const int ir = read_mpeg(file, first, block_result == 0 ? block : nullptr, info, limit);
  if (tag_result) *tag_result = tr;
  if (info_result) *info_result = ir;
  return 0;
}
