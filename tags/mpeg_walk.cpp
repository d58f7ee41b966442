/*
 * Reads the bytes of an MPEG audio file into an MpegWalk: it fixes where the audio lies between
 * the tags, finds the first frame backed up by another, steps from frame to frame by computed
 * lengths, and compares the Xing, Info or VBRI header with what was counted. The steps of Walker
 * share the audio bounds, the measured free-format size and the result, so the bounds must be
 * found before the frames are walked, and the length header is judged last. The free functions
 * wrap the walk for a buffer or a path, build a table of contents from the kept positions, and
 * answer questions about a single header word.
 */
#include "mpeg_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "file_seam.h"
#include "ideal3.h"

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kId3v1 = 128;
constexpr size_t kId3v2Header = 10;
constexpr size_t kApeFooter = 32;
// The longest free-format frame looked for: Layer III at 640 kbit/s and 32 000 Hz is 2 880 bytes.
constexpr size_t kMaxFreeFrame = 4096;
// Difference allowed between a stored table entry and the computed one: a stored 50 against a
// computed 52 passes, against 53 it is told.
constexpr unsigned kTocSlack = 2;
// Encoders fill the table from positions sampled every few frames: a shorter stream's table is
// too coarse to judge.
constexpr uint64_t kTocCheckedFrom = 900;

// Indexed by the value of MpegProblemKind, so the order must follow the enum.
const char *const kProblemNames[] = {"junk", "lost-sync", "truncated", "mixed-stream", "crc",
                                     "vbr-header", "no-vbr-header", "misplaced-tag", "decode"};
// Compares the number of names with the last enumerator, so a kind added at the end must also be
// named here; the order of the names is not checked.
static_assert(sizeof kProblemNames / sizeof kProblemNames[0] == static_cast<size_t>(MpegProblemKind::kDecode) + 1,
              "a name for every kind of problem");

// The 32 bits of a frame header, first byte highest. The default 0 lacks the sync bits and so
// fails valid(), which lets header_at return it for "no header here".
struct Header {
  uint32_t bits = 0;
  // The raw code: 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5, and 1 is reserved.
  unsigned version() const { return bits >> 19 & 3; }
  // The raw code counts backwards: 3 is Layer I, 2 is Layer II, 1 is Layer III.
  unsigned layer() const { return bits >> 17 & 3; }
  bool protected_by_crc() const { return (bits >> 16 & 1) == 0; }
  unsigned bitrate_index() const { return bits >> 12 & 15; }
  unsigned rate_index() const { return bits >> 10 & 3; }
  unsigned padding() const { return bits >> 9 & 1; }
  unsigned mode() const { return bits >> 6 & 3; }
  bool mpeg1() const { return version() == 3; }
  bool free_format() const { return bitrate_index() == 0; }

  // Bit rate index 0 passes, as it marks free format. length() divides by the sampling rate of
  // these fields, so callers ask this first.
  bool valid() const {
    return (bits & 0xFFE00000u) == 0xFFE00000u && version() != 1 && layer() != 0 && bitrate_index() != 15 &&
           rate_index() != 3 && (bits & 3) != 2;
  }
  // Bit rate, padding and channel mode may change within a stream. The validity tested is that of
  // the argument, not of this header.
  bool same_stream(Header o) const {
    return o.valid() && o.version() == version() && o.layer() == layer() && o.rate_index() == rate_index();
  }
  // The first index is the low version bit: 1 for MPEG-1 (code 3), 0 for MPEG-2 and MPEG-2.5
  // (codes 2 and 0), which share their rates.
  uint32_t kbps() const { return static_cast<uint32_t>(IDeal3_MPEG_bitrate_array[bits >> 19 & 1][layer()][bitrate_index()]); }
  uint32_t hz() const { return static_cast<uint32_t>(IDeal3_MPEG_frequency_array[version()][rate_index()]); }
  unsigned samples() const {
    if (layer() == 3) return 384;
    if (layer() == 2) return 1152;
    return mpeg1() ? 1152 : 576;
  }
  // These are Layer III sizes, with mode 3 for a single channel. The layer is not looked at here;
  // the walk tests it before it relies on the result.
  size_t side_info() const {
    if (mpeg1()) return mode() == 3 ? 17 : 32;
    return mode() == 3 ? 9 : 17;
  }
  // The frame's length; `free_size` is the length without padding of a free-format frame
  // (0 when unknown, and then 0 is returned).
  size_t length(size_t free_size) const {
    if (free_format()) return free_size ? free_size + padding() * (layer() == 3 ? 4 : 1) : 0;
    const uint32_t rate = kbps() * 1000;
    if (layer() == 3) return (12 * rate / hz() + padding()) * 4;
    // The factor is the samples of a frame divided by 8 bits: 1152 / 8 = 144, 576 / 8 = 72. At 128
    // kbit/s and 44 100 Hz, MPEG-1 Layer III gives 144 * 128000 / 44100 = 417 bytes, 418 with
    // padding.
    const uint32_t factor = layer() == 2 || mpeg1() ? 144 : 72;
    return factor * rate / hz() + padding();
  }
};

const char *version_name(unsigned v) { return v == 3 ? "MPEG-1" : v == 2 ? "MPEG-2" : "MPEG-2.5"; }
const char *layer_name(unsigned l) { return l == 3 ? "Layer I" : l == 2 ? "Layer II" : "Layer III"; }

// Seven bits a byte: 00 00 02 01 gives 2 * 128 + 1 = 257. High bits are not masked off, so
// is_synchsafe has to hold first.
uint32_t synchsafe(const unsigned char *p) {
  return uint32_t{p[0]} << 21 | uint32_t{p[1]} << 14 | uint32_t{p[2]} << 7 | uint32_t{p[3]};
}
bool is_synchsafe(const unsigned char *p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }
uint32_t le32(const unsigned char *p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

// CRC-16 (polynomial 0x8005, MSB first) as MPEG audio protects its frames with.
uint16_t crc16(uint16_t crc, const unsigned char *p, size_t n) {
  // The running value comes in and goes out, so separate ranges are chained by passing one result
  // into the next call, as the frame check does around the stored CRC.
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// Declared apart from the definition because GCC takes the attribute in this place on a
// declaration only. Text beyond 255 characters is cut.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// One walk over a buffer it does not own; buffer and result must outlive it. What it learns about
// frame lengths is not reset by run(), so each walk gets a Walker of its own.
class Walker {
 public:
  Walker(const unsigned char *data, size_t size, MpegWalk &walk, bool positions)
      : d_(data), n_(size), w_(walk), positions_(positions) {}

  void run() {
    w_ = MpegWalk{};
    w_.file_size = n_;
    find_bounds();
    walk_frames();
    if (w_.found) check_length_header();
    // Problems are found out of file order: end tags before the frames, length header last. A
    // stable sort keeps those with the same start in the order they were found.
    std::stable_sort(w_.problems.begin(), w_.problems.end(),
                     [](const MpegProblem &a, const MpegProblem &b) { return a.begin < b.begin; });
  }

 private:
  // Bounded by end_ and not by n_, so the bytes of the end tags are not taken for a header. end_
  // is 0 until find_bounds has run.
  Header header_at(size_t pos) const {
    Header h;
    if (pos + kHeaderBytes <= end_) h.bits = bytes_get_be32(d_ + pos);
    return h;
  }

  void add(MpegProblemKind kind, uint64_t begin, uint64_t end, std::string detail, bool note = false) {
    w_.problems.push_back(MpegProblem{kind, begin, end, std::move(detail), note});
  }

  // The ID3v2 tags at the start, the ID3v1, APE, Lyrics3 v2 (and misplaced ID3v2) tags at the end.
  void find_bounds() {
    size_t begin = 0;
    // Tags may follow one another. A size of 257 moves begin by 10 + 257 = 267 bytes, and by ten
    // more when flag 0x10 announces a footer.
    while (begin + kId3v2Header <= n_ && std::memcmp(d_ + begin, "ID3", 3) == 0 && is_synchsafe(d_ + begin + 6)) {
      const size_t footer = d_[begin + 5] & 0x10 ? kId3v2Header : 0;
      const uint64_t next = uint64_t{begin} + kId3v2Header + synchsafe(d_ + begin + 6) + footer;
      if (next > n_) break;  // a tag that claims more than the file holds: searched as bytes
      begin = static_cast<size_t>(next);
    }
    size_t end = n_;
    bool id3v1 = false;
    // End tags may be stacked in different orders, so the tests repeat until a pass removes
    // nothing. Each match lowers end, and the next test looks at the bytes in front of the tag
    // just removed; the comparisons with begin keep the bounds from crossing.
    for (bool more = true; more;) {
      more = false;
      if (end >= begin + kId3v1 && std::memcmp(d_ + end - kId3v1, "TAG", 3) == 0) {
        if (id3v1) add(MpegProblemKind::kMisplacedTag, end - kId3v1, end, "a second ID3v1 tag in front of the last one");
        id3v1 = true;
        end -= kId3v1;
        more = true;
      }
      if (end >= begin + kApeFooter && std::memcmp(d_ + end - kApeFooter, "APETAGEX", 8) == 0) {
        // The size covers items and footer but not the optional header: 200 with a header makes
        // 232 bytes. Refusing a total below the footer's own 32 bytes makes sure that each match
        // lowers end.
        const uint64_t size = le32(d_ + end - kApeFooter + 12);
        const bool with_header = d_[end - kApeFooter + 23] & 0x80;
        const uint64_t whole = size + (with_header ? kApeFooter : 0);
        if (whole >= kApeFooter && whole <= end - begin) {
          add(MpegProblemKind::kMisplacedTag, end - whole, end, "an APE tag", true);
          end -= static_cast<size_t>(whole);
          more = true;
        }
      }
      // Six decimal digits precede the closing word and count the bytes from LYRICSBEGIN up to
      // them, so the tag takes size + 15 bytes. It is removed only when LYRICSBEGIN stands at the
      // computed start.
      if (end >= begin + 15 + 11 && std::memcmp(d_ + end - 9, "LYRICS200", 9) == 0) {
        uint64_t size = 0;
        bool digits = true;
        for (size_t i = end - 15; i < end - 9; ++i) {
          digits = digits && d_[i] >= '0' && d_[i] <= '9';
          size = size * 10 + (d_[i] - '0');
        }
        if (digits && size + 15 <= end - begin && std::memcmp(d_ + end - 15 - size, "LYRICSBEGIN", 11) == 0) {
          add(MpegProblemKind::kMisplacedTag, end - 15 - size, end, "a Lyrics3 v2 tag", true);
          end -= static_cast<size_t>(size + 15);
          more = true;
        }
      }
      // The footer repeats the header with its letters reversed, so the tag can be measured from
      // its end: the size plus ten bytes each for header and footer.
      if (end >= begin + 2 * kId3v2Header && std::memcmp(d_ + end - kId3v2Header, "3DI", 3) == 0 &&
          is_synchsafe(d_ + end - 4)) {
        const uint64_t whole = uint64_t{synchsafe(d_ + end - 4)} + 2 * kId3v2Header;
        if (whole <= end - begin) {
          add(MpegProblemKind::kMisplacedTag, end - whole, end, "an ID3v2 tag after the audio");
          end -= static_cast<size_t>(whole);
          more = true;
        }
      }
    }
    w_.audio_begin = begin;
    w_.audio_end = end;
    begin_ = begin;
    end_ = end;
  }

  // The free-format frame size (without padding) for a free-format header at `pos`: the
  // distance to the next header of the same stream with the same fields; 0 when none.
  size_t free_size_at(size_t pos, Header h) const {
    const uint32_t mask = 0xFFFF0C00u;  // sync, version, layer, protection, bit rate, sampling rate
    for (size_t at = pos + kHeaderBytes + 1; at + kHeaderBytes <= end_ && at - pos <= kMaxFreeFrame; ++at) {
      if (d_[at] != 0xFF) continue;
      const Header next = header_at(at);
      if ((next.bits & mask) == (h.bits & mask)) {
        // The distance includes this frame's padding. It is taken off here, because length() adds
        // each frame's own back.
        const size_t size = at - pos - h.padding() * (h.layer() == 3 ? 4 : 1);
        return size;
      }
    }
    return 0;
  }

  // The frame length of the header at `pos` (free format measured once per stream).
  size_t frame_length(size_t pos, Header h) {
    if (!h.free_format()) {
      // Most frames repeat the header before them: its length is known.
      const uint32_t key = h.bits & 0xFFFFFE00u;
      // Channel mode and the bits below it do not change the length and are left out of the key.
      // last_bits_ starts at 0, which no valid header gives, so the first call computes.
      if (key != last_bits_) {
        last_bits_ = key;
        last_length_ = h.length(0) - h.padding() * (h.layer() == 3 ? 4 : 1);
      }
      return last_length_ + h.padding() * (h.layer() == 3 ? 4 : 1);
    }
    // 0 means not known, so a measurement that failed is tried again at the next call.
    if (!free_size_) free_size_ = free_size_at(pos, h);
    return h.length(free_size_);
  }

  // Whether a valid header at `pos` starts a frame that is followed by another of its stream
  // or by the end of the audio (within four bytes).
  bool confirmed(size_t pos) {
    const Header h = header_at(pos);
    if (!h.valid()) return false;
    // A free-format candidate is measured afresh, since the size learnt so far may belong to
    // another stream. When the candidate fails the old size comes back; when it holds, the new one
    // stays for the frames that follow.
    const size_t saved_free = free_size_;
    if (h.free_format()) free_size_ = 0;
    const size_t len = frame_length(pos, h);
    // A frame that runs past the end is not confirmed; the walk tells it as truncated only when it
    // continues the current stream.
    const bool ok = len > kHeaderBytes && pos + len <= end_ &&
                    (end_ - (pos + len) < kHeaderBytes || h.same_stream(header_at(pos + len)));
    if (h.free_format() && !ok) free_size_ = saved_free;
    return ok;
  }

  // The two byte tests turn down most positions before the costlier confirmation. SIZE_MAX means
  // none, as 0 is a possible position.
  size_t find_confirmed(size_t from) {
    for (size_t at = from; at + kHeaderBytes <= end_; ++at) {
      if (d_[at] == 0xFF && (d_[at + 1] & 0xE0) == 0xE0 && confirmed(at)) return at;
    }
    return SIZE_MAX;
  }

  void read_length_header(size_t pos, Header h, size_t len) {
    MpegLengthHeader &lh = w_.length_header;
    if (h.layer() != 1) return;  // Layer III only
    // In an unprotected MPEG-1 frame this is 4 + 32 = 36 bytes in for two channels and 4 + 17 = 21
    // for one; a CRC adds 2.
    const size_t xing = pos + kHeaderBytes + (h.protected_by_crc() ? 2 : 0) + h.side_info();
    if (xing + 8 <= pos + len && (std::memcmp(d_ + xing, "Xing", 4) == 0 || std::memcmp(d_ + xing, "Info", 4) == 0)) {
      const uint32_t flags = bytes_get_be32(d_ + xing + 4);
      size_t at = xing + 8;
      // Fields lie without gaps in the order of their flags, so the three calls below must keep
      // that order: with flags 1 and 4 alone, the table starts 4 bytes after the flags. A field
      // that would pass the frame's end counts as absent.
      auto field = [&](bool flagged, size_t bytes) {
        if (!flagged || at + bytes > pos + len) return static_cast<const unsigned char *>(nullptr);
        const unsigned char *p = d_ + at;
        at += bytes;
        return p;
      };
      const unsigned char *frames = field(flags & 1, 4);
      const unsigned char *count = field(flags & 2, 4);
      const unsigned char *toc = field(flags & 4, 100);
      lh.kind = d_[xing] == 'X' ? MpegLengthHeader::kXing : MpegLengthHeader::kInfo;
      lh.field_pos = xing;
      if (frames) lh.has_frames = true, lh.frames = bytes_get_be32(frames);
      if (count) lh.has_bytes = true, lh.bytes = bytes_get_be32(count);
      if (toc) lh.has_toc = true, std::memcpy(lh.toc, toc, 100);
    } else if (pos + 36 + 18 <= pos + len && std::memcmp(d_ + pos + 36, "VBRI", 4) == 0) {
      const unsigned char *v = d_ + pos + 36;
      lh.kind = MpegLengthHeader::kVbri;
      lh.field_pos = pos + 36;
      lh.has_bytes = lh.has_frames = true;
      lh.bytes = bytes_get_be32(v + 10);
      lh.frames = bytes_get_be32(v + 14);
    } else {
      return;
    }
    lh.frame_pos = pos;
    lh.frame_size = static_cast<uint32_t>(len);
  }

  // Tells the bytes [from, to) passed over where a frame was looked for.
  void passed_over(size_t from, size_t to, uint64_t frames_before, bool at_end) {
    if (from >= to) return;
    if (to - from >= 3 && std::memcmp(d_ + from, "ID3", 3) == 0) {
      add(MpegProblemKind::kMisplacedTag, from, to, format("an ID3v2 tag among the audio (%zu bytes)", to - from));
      return;
    }
    const Header h = header_at(from);
    // Sync bits at the start of a gap mean lost sync only between counted frames; before the first
    // or after the last the gap is junk whatever it begins with.
    const bool damaged = to - from >= kHeaderBytes && (h.bits & 0xFFE00000u) == 0xFFE00000u;
    if (damaged && !at_end && frames_before > 0) {
      add(MpegProblemKind::kLostSync, from, to,
          format("%zu bytes of damaged frames after frame %llu", to - from, static_cast<unsigned long long>(frames_before)));
    } else if (frames_before == 0) {
      add(MpegProblemKind::kJunk, from, to, format("%zu bytes before the first frame", to - from));
    } else if (at_end) {
      add(MpegProblemKind::kJunk, from, to, format("%zu bytes after the last frame", to - from));
    } else {
      add(MpegProblemKind::kJunk, from, to,
          format("%zu bytes between frames %llu and %llu", to - from, static_cast<unsigned long long>(frames_before),
                 static_cast<unsigned long long>(frames_before + 1)));
    }
  }

  void walk_frames() {
    const size_t first = find_confirmed(begin_);
    if (first == SIZE_MAX) return;
    w_.found = true;
    passed_over(begin_, first, 0, false);
    // Replaced when the stream changes, while version, layer and sampling rate in the result stay
    // those of the first stream.
    Header stream = header_at(first);
    w_.version = stream.version();
    w_.layer = stream.layer();
    w_.sample_rate = stream.hz();
    w_.samples_per_frame = stream.samples();
    w_.stream_begin = first;
    uint64_t audio_bytes = 0;
    uint64_t counted = 0;  // every frame walked, the length header's included
    uint32_t low = UINT32_MAX, high = 0;
    bool mixed = false;
    size_t pos = first;
    // The run of unprotected frames of the stream's own version, layer and sampling rate, walked
    // with a table of their lengths by bit rate and padding: what every other frame is checked
    // for, and nothing else. Anything else goes the long way below.
    uint32_t fast_key = 0;
    size_t lengths[16][2] = {};
    uint32_t rates = 0;  // bit 1 << bit rate index of each frame of the first stream taken fast
    uint32_t seen = 0;
    const auto make_table = [&](Header h) {
      // Setting the protection bit in the key keeps frames with a CRC out of the fast loop, so
      // they reach the check below.
      fast_key = (h.bits & 0xFFFE0C00u) | 0x00010000u;  // unprotected
      for (unsigned index = 1; index < 15; ++index)
        for (unsigned pad = 0; pad < 2; ++pad) {
          Header x;
          x.bits = (fast_key & ~0xF200u) | (index << 12) | (pad << 9);
          lengths[index][pad] = x.length(0);
        }
    };
    make_table(stream);
    const uint32_t first_key = fast_key;
    // A guess of one frame in 200 bytes to save reallocations; the vector grows when frames are
    // shorter.
    w_.frame_positions.reserve(positions_ ? (end_ - first) / 200 : 0);
    while (pos < end_) {
      // The first frame goes the long way, as it may carry the length header.
      if (counted > 0) {
        // The positions are kept when asked, or when a table of contents is to be judged.
        const bool keep = positions_ || w_.length_header.has_toc;
        const size_t from = pos;
        while (end_ - pos >= kHeaderBytes) {
          const uint32_t bits = bytes_get_be32(d_ + pos);
          const unsigned index = bits >> 12 & 15;
          if ((bits & 0xFFFF0C00u) != fast_key || index == 0 || index == 15 || (bits & 3) == 2) break;
          const size_t len = lengths[index][bits >> 9 & 1];
          // Left to the long way, which tells the truncated frame.
          if (len > end_ - pos) break;
          if (keep) w_.frame_positions.push_back(pos);
          ++w_.frames;
          seen |= 1u << index;
          pos += len;
        }
        if (pos != from) {
          audio_bytes += pos - from;
          w_.stream_end = pos;
          if (!mixed) rates |= seen;
          seen = 0;
          if (pos >= end_) break;
        }
      }
      const Header h = header_at(pos);
      // A header of the current stream is taken on its own. A foreign one needs a following frame
      // to back it, or chance bytes could switch the stream.
      if (end_ - pos < kHeaderBytes || !h.valid() || (!stream.same_stream(h) && !confirmed(pos))) {
        const size_t next = find_confirmed(pos + 1);
        passed_over(pos, next == SIZE_MAX ? end_ : next, w_.frames, next == SIZE_MAX);
        if (next == SIZE_MAX) break;
        pos = next;
        continue;
      }
      if (!stream.same_stream(h)) {
        const size_t len = frame_length(pos, h);
        add(MpegProblemKind::kMixedStream, pos, pos + len,
            format("%s %s at %u Hz from frame %llu, after %s %s at %u Hz", version_name(h.version()),
                   layer_name(h.layer()), h.hz(), static_cast<unsigned long long>(w_.frames + 1),
                   version_name(stream.version()), layer_name(stream.layer()), stream.hz()));
        stream = h;
        // The old stream's size must not serve the new one; the call below measures again.
        free_size_ = 0;
        mixed = true;  // the rate of the first stream alone tells whether it varies
        make_table(h);
      }
      const size_t len = frame_length(pos, h);
      if (len <= kHeaderBytes) {  // a free-format frame whose size cannot be found
        const size_t next = find_confirmed(pos + 1);
        passed_over(pos, next == SIZE_MAX ? end_ : next, w_.frames, next == SIZE_MAX);
        if (next == SIZE_MAX) break;
        pos = next;
        continue;
      }
      // The cut frame is not counted, and stream_end stays at the end of the last whole frame.
      if (pos + len > end_) {
        add(MpegProblemKind::kTruncated, pos, end_,
            format("the last frame is cut short: %zu of its %zu bytes", end_ - pos, len));
        break;
      }
      if (counted == 0) read_length_header(pos, h, len);
      const bool is_length_header = counted == 0 && w_.length_header.kind != MpegLengthHeader::kNone;
      ++counted;
      if (h.protected_by_crc() && h.layer() == 1 && len >= kHeaderBytes + 2 + h.side_info()) {
        // Starts from 0xFFFF and covers header bytes 2 and 3, skips the stored value at 4 and 5,
        // and goes on with the side information from 6.
        uint16_t crc = crc16(0xFFFF, d_ + pos + 2, 2);
        crc = crc16(crc, d_ + pos + 6, h.side_info());
        const uint16_t stored = bytes_get_be16(d_ + pos + 4);
        if (crc != stored)
          add(MpegProblemKind::kCrc, pos, pos + len,
              format("frame %llu: CRC %04X stored, its bytes give %04X",
                     static_cast<unsigned long long>(w_.frames + (is_length_header ? 0 : 1)), stored, crc));
      }
      if (!is_length_header) {
        ++w_.frames;
        if (positions_ || w_.length_header.has_toc) w_.frame_positions.push_back(pos);
        audio_bytes += len;
        if (!h.free_format() && !mixed) {
          low = std::min(low, h.kbps());
          high = std::max(high, h.kbps());
        }
      }
      pos += len;
      w_.stream_end = pos;
    }
    // The rates of the frames taken fast count as the others do.
    for (unsigned index = 1; index < 15; ++index) {
      if (!(rates & (1u << index))) continue;
      Header x;
      // Rebuilt from the first stream's key, because fast_key may belong to a later stream by now.
      x.bits = first_key | (index << 12);
      low = std::min(low, x.kbps());
      high = std::max(high, x.kbps());
    }
    // With no rate gathered, as in a free-format stream, low stays at its maximum and high at 0,
    // which gives false.
    w_.variable_rate = high > low;
    if (w_.frames && w_.sample_rate) {
      // 1000 frames of 1152 samples at 44 100 Hz last 26.12 seconds; 418 000 audio bytes then
      // average 128 kbit/s.
      w_.seconds = static_cast<double>(w_.frames) * w_.samples_per_frame / w_.sample_rate;
      w_.average_kbps = static_cast<uint32_t>(audio_bytes * 8 / w_.seconds / 1000 + 0.5);
    }
    low_ = low;
    high_ = high;
  }

  void check_length_header() {
    const MpegLengthHeader &lh = w_.length_header;
    const char *name = lh.kind == MpegLengthHeader::kXing ? "Xing" : lh.kind == MpegLengthHeader::kInfo ? "Info" : "VBRI";
    if (lh.kind == MpegLengthHeader::kNone) {
      if (w_.variable_rate)
        add(MpegProblemKind::kNoVbrHeader, w_.stream_begin, w_.stream_begin + 4,
            format("the bit rate varies (%u to %u kbit/s) and no Xing or VBRI header gives the length", low_, high_));
      return;
    }
    const uint64_t field_end = lh.field_pos + 4;
    if (lh.kind == MpegLengthHeader::kInfo && w_.variable_rate)
      add(MpegProblemKind::kVbrHeader, lh.field_pos, field_end,
          format("an Info header (constant bit rate) on a stream whose rate varies (%u to %u kbit/s)", low_, high_));
    if (!lh.has_frames) {
      if (w_.variable_rate) add(MpegProblemKind::kVbrHeader, lh.field_pos, field_end, format("%s header without a frame count", name));
    } else if (lh.frames != w_.frames) {
      add(MpegProblemKind::kVbrHeader, lh.field_pos, field_end,
          format("%s header: frame count %u, the stream has %llu", name, lh.frames, static_cast<unsigned long long>(w_.frames)));
    }
    const uint64_t stream_bytes = w_.stream_end - lh.frame_pos;
    if (lh.has_bytes && lh.bytes != stream_bytes)
      add(MpegProblemKind::kVbrHeader, lh.field_pos, field_end,
          format("%s header: byte count %u, the stream has %llu", name, lh.bytes, static_cast<unsigned long long>(stream_bytes)));
    if (lh.has_toc && w_.frames >= kTocCheckedFrom) {
      unsigned char want[100];
      // The positions this needs were kept because has_toc was set while the first frame was read.
      mpeg_walk_toc(w_, want);
      for (int i = 0; i < 100; ++i) {
        if (std::abs(int{lh.toc[i]} - int{want[i]}) > static_cast<int>(kTocSlack)) {
          add(MpegProblemKind::kVbrHeader, lh.field_pos, field_end,
              format("%s header: table of contents entry %d is %u, the stream gives %u", name, i, lh.toc[i], want[i]));
          break;
        }
      }
    }
  }

  const unsigned char *d_;
  size_t n_;
  MpegWalk &w_;
  size_t begin_ = 0, end_ = 0;
  bool positions_;
  size_t free_size_ = 0;
  uint32_t last_bits_ = 0;  // the last header's fields but padding, and its length without it
  size_t last_length_ = 0;
  uint32_t low_ = 0, high_ = 0;
};

}  // namespace

const char *mpeg_problem_name(MpegProblemKind kind) { return kProblemNames[static_cast<size_t>(kind)]; }

bool MpegWalk::clean() const {
  return std::all_of(problems.begin(), problems.end(), [](const MpegProblem &p) { return p.note; });
}

void mpeg_walk_bytes(const unsigned char *data, size_t size, MpegWalk *walk, bool positions) {
  Walker(data, size, *walk, positions).run();
}

void mpeg_walk_toc(const MpegWalk &walk, unsigned char toc[100]) {
  std::memset(toc, 0, 100);
  if (walk.frame_positions.empty()) return;
  const uint64_t base = walk.frame_positions.front();
  const uint64_t audio_bytes = walk.stream_end - base;
  for (int i = 1; i < 100; ++i) {
    // At most 99% of the count, so the index stays below it; the walk must have kept its
    // positions. With 1000 frames, entry 50 is frame 500, and if that starts halfway through the
    // bytes the entry is 128.
    const size_t frame = static_cast<size_t>(walk.frames * i / 100);
    const uint64_t scaled = (walk.frame_positions[frame] - base) * 256 / audio_bytes;
    toc[i] = static_cast<unsigned char>(std::min<uint64_t>(scaled, 255));
  }
}

int mpeg_walk_file(const char *path, MpegWalk *walk) {
  const FileCalls &calls = file_calls();
  const int fd = calls.open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (calls.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // close may change errno, so the cause is put aside first; something that is no regular file
    // gets EINVAL when errno holds nothing.
    const int saved = errno ? errno : EINVAL;
    calls.close(fd);
    errno = saved;
    return -1;
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    // A read may give less than asked, so it goes on from done. An interrupted call is repeated; 0
    // before the end means the file shrank since fstat, and the walk is not started.
    const ssize_t got = calls.pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  const int saved = errno;
  calls.close(fd);
  if (done != bytes.size()) {
    errno = saved ? saved : EIO;
    return -1;
  }
  mpeg_walk_bytes(bytes.data(), bytes.size(), walk);
  return 0;
}

size_t mpeg_frame_length(uint32_t bits) {
  Header h;
  h.bits = bits;
  return h.valid() ? h.length(0) : 0;
}

size_t mpeg_side_info_length(uint32_t bits) {
  Header h;
  h.bits = bits;
  return h.side_info();
}
