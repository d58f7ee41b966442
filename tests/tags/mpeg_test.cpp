// MPEG stream facts: the header search, the "Xing" probe, the derived figures, and the files
// that must not fool or break the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ideal3.h"
#include "tag_test_util.h"

using namespace tagtest;

namespace {

bool same(const IDEAL3_MPEG_INFO &a, const IDEAL3_MPEG_INFO &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

IDEAL3_MPEG_INFO dirty_info() {
  IDEAL3_MPEG_INFO i;
  std::memset(&i, 0x5A, sizeof i);
  return i;
}

IDEAL3_MPEG_INFO zero_info() {
  IDEAL3_MPEG_INFO i;
  std::memset(&i, 0, sizeof i);
  return i;
}

// The pieces of a synthetic file: bytes at positions, and its length (holes are zeros).
struct Piece {
  uint64_t pos;
  Bytes bytes;
};

bool make_file(const std::string &path, uint64_t length, const std::vector<Piece> &pieces) {
  if (!write_bytes(path, {}) || !set_length(path, length)) return false;
  for (const Piece &p : pieces)
    if (!poke(path, p.pos, p.bytes)) return false;
  return true;
}

struct Facts {
  int result;
  uint32_t header, size, frames, length;
  int bitrate;
  int vbr;
};

void expect_facts(const std::string &path, const Facts &want, long limit = 0) {
  IDEAL3_MPEG_INFO info = dirty_info();
  ASSERT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, limit), want.result);
  if (want.result == 1) {
    EXPECT_TRUE(same(info, zero_info()));
    return;
  }
  EXPECT_EQ(info.header, want.header);
  EXPECT_EQ(info.size, want.size);
  EXPECT_EQ(info.frames, want.frames);
  EXPECT_EQ(info.bitrate, want.bitrate);
  EXPECT_EQ(info.length, want.length);
  EXPECT_EQ(info.vbr, want.vbr);
}

const Bytes kMpeg1L3_128{0xFF, 0xFB, 0x90, 0x64};  // 128 kbit/s, 44100 Hz, joint stereo: 417 bytes
const Bytes kMpeg1L3_64{0xFF, 0xFB, 0x50, 0x64};   // 64 kbit/s, 44100 Hz, joint stereo: 208 bytes
const Bytes kMpeg2L3_64{0xFF, 0xF3, 0x80, 0x44};   // 64 kbit/s, 22050 Hz, joint stereo: 208 bytes

// Frames of `header` laid end to end from `pos` for `length` bytes.
Piece stream_at(uint64_t pos, const Bytes &header, size_t length) {
  return {pos, stream_of(header, length)};
}

TEST(MpegInfo, FactsFromTheHeaderAndTheXingHeader) {
  struct Case {
    const char *name;
    uint64_t length;  // a stream of `header` frames fills the file
    Bytes header;
    std::vector<Piece> pieces;  // laid over the stream
    Facts want;
  };
  // The times of the "Xing" streams are frames x samples per frame / sampling rate; their bit
  // rates the audio bytes (the first frame, which carries the "Xing" header, left out) over
  // that time. 10000 frames of 1152 samples at 44100 Hz, or of 576 at 22050 Hz: 261.22 s.
  const Case cases[] = {
      {"MPEG-1 Layer III 128 kbit/s, no Xing",
       4000000,
       kMpeg1L3_128,
       {},
       {0, 0xFFFB9064, 4000000, 9570, 250, 128, 0}},
      // (5000000 - 417) bytes in 261.22 s: 153.11 kbit/s.
      {"MPEG-1 Xing, 10000 frames",
       5000000,
       kMpeg1L3_128,
       {{36, xing(1, 10000)}},
       {0, 0xFFFB9064, 5000000, 10000, 261, 153, 255}},
      // (2500000 - 208) bytes in 261.22 s: 76.56 kbit/s.
      {"MPEG-2 22050 Hz Xing",
       2500000,
       kMpeg2L3_64,
       {{21, xing(15, 10000)}},
       {0, 0xFFF38044, 2500000, 10000, 261, 77, 255}},
      {"MPEG-1 mono: Xing after 17 bytes",
       5000000,
       {0xFF, 0xFB, 0x90, 0xC4},
       {{21, xing(1, 10000)}},
       {0, 0xFFFB90C4, 5000000, 10000, 261, 153, 255}},
      {"MPEG-2 mono: Xing after 9 bytes",
       2500000,
       {0xFF, 0xF3, 0x80, 0xC4},
       {{13, xing(1, 10000)}},
       {0, 0xFFF380C4, 2500000, 10000, 261, 77, 255}},
      // 10000 frames of 576 samples at 11025 Hz: 522.45 s; (1000000 - 417) bytes: 15.31 kbit/s.
      {"MPEG-2.5 11025 Hz Xing",
       1000000,
       {0xFF, 0xE3, 0x80, 0x44},
       {{21, xing(1, 10000)}},
       {0, 0xFFE38044, 1000000, 10000, 522, 15, 255}},
      {"MPEG-2.5 11025 Hz 64 kbit/s",
       1000000,
       {0xFF, 0xE3, 0x80, 0x44},
       {},
       {0, 0xFFE38044, 1000000, 2392, 125, 64, 0}},
      // The byte count, not the file's length: 3000000 audio bytes in 261.22 s.
      {"Xing with frame and byte counts",
       5000000,
       kMpeg1L3_128,
       {{36, xing_counts("Xing", 3, 10000, 3000417)}},
       {0, 0xFFFB9064, 5000000, 10000, 261, 92, 255}},
      // A third of the stream's bytes present: the frames they hold, counted (1000000 bytes of
      // 417-byte frames: 2398 whole frames, 62.6 s), and the stream's average.
      {"Xing of a cut file",
       1000417,
       kMpeg1L3_128,
       {{36, xing_counts("Xing", 3, 10000, 3000417)}},
       {0, 0xFFFB9064, 1000417, 2398, 63, 92, 255}},
      // 1200 frames, then 499600 bytes of something else: counted at the stream's average
      // frame length (300 bytes), 1665.3 frames more; 2865.3 frames, 74.8 s.
      {"Xing of a cut file whose frames end in other bytes",
       1000417,
       kMpeg1L3_128,
       {{500417, Bytes(500000, 0)}, {36, xing_counts("Xing", 3, 10000, 3000417)}},
       {0, 0xFFFB9064, 1000417, 2865, 75, 92, 255}},
      {"Xing byte count smaller than its own frame: the file's bytes",
       5000000,
       kMpeg1L3_128,
       {{36, xing_counts("Xing", 3, 10000, 100)}},
       {0, 0xFFFB9064, 5000000, 10000, 261, 153, 255}},
      {"Xing byte count beyond any bit rate: the file's bytes",
       5000000,
       kMpeg1L3_128,
       {{36, xing_counts("Xing", 3, 10000, 4000000000u)}},
       {0, 0xFFFB9064, 5000000, 10000, 261, 153, 255}},
      // No frame count to go by: the frames counted. 4999583 bytes of 417-byte frames (127.7
      // kbit/s): 11989 whole frames, 313.2 s.
      {"Xing without a frame count",
       5000000,
       kMpeg1L3_128,
       {{36, xing_counts("Xing", 0, 0, 0)}},
       {0, 0xFFFB9064, 5000000, 11989, 313, 128, 255}},
      {"Xing with 0 frames",
       5000000,
       kMpeg1L3_128,
       {{36, xing(1, 0)}},
       {0, 0xFFFB9064, 5000000, 11989, 313, 128, 255}},
      {"Xing with more frames than the bytes can hold",
       5000000,
       kMpeg1L3_128,
       {{36, xing(1, 4000000000u)}},
       {0, 0xFFFB9064, 5000000, 11989, 313, 128, 255}},
      // 1000 frames at 64 kbit/s, then 1000 at 128: all counted, 52.2 s, 95.7 kbit/s.
      {"Xing without a frame count, a variable rate",
       625417,
       kMpeg1L3_128,
       {{417, stream_of(kMpeg1L3_64, 208000)},
        {208417, stream_of(kMpeg1L3_128, 417000)},
        {36, xing_counts("Xing", 0, 0, 0)}},
       {0, 0xFFFB9064, 625417, 2000, 52, 96, 255}},
      // Only the byte count: the frames in its 3000000 audio bytes, counted.
      {"Xing with only a byte count",
       5000000,
       kMpeg1L3_128,
       {{36, xing_counts("Xing", 2, 0, 3000417)}},
       {0, 0xFFFB9064, 5000000, 7194, 188, 128, 255}},
      // "Info" marks a constant bit rate: the header's rate, the time from the frame count.
      {"Info with its counts",
       4000000,
       kMpeg1L3_128,
       {{36, xing_counts("Info", 3, 9568, 4000000)}},
       {0, 0xFFFB9064, 4000000, 9568, 250, 128, 0}},
      {"Info with a frame count the bytes cannot hold",
       4000000,
       kMpeg1L3_128,
       {{36, xing_counts("Info", 1, 9, 0)}},
       {0, 0xFFFB9064, 4000000, 9591, 251, 128, 0}},
      // "VBRI" sits 32 bytes after the frame header, whatever the version and channel mode.
      {"VBRI",
       5000000,
       kMpeg1L3_128,
       {{36, vbri(3000417, 10000)}},
       {0, 0xFFFB9064, 5000000, 10000, 261, 92, 255}},
      // 1000000 audio bytes in 261.22 s: 30.62 kbit/s.
      {"VBRI in an MPEG-2 stream",
       2500000,
       kMpeg2L3_64,
       {{36, vbri(1000208, 10000)}},
       {0, 0xFFF38044, 2500000, 10000, 261, 31, 255}},
      // Every counted frame is in the file, 20000 bytes fewer than counted: the byte count took
      // in more than the stream. 1000 frames of 417 bytes: 26.1 s, 127.7 kbit/s.
      {"Xing byte count beyond a whole stream",
       417417,
       kMpeg1L3_128,
       {{36, xing_counts("Xing", 3, 1000, 437417)}},
       {0, 0xFFFB9064, 417417, 1000, 26, 128, 255}},
      {"VBRI of a cut file",
       1000417,
       kMpeg1L3_128,
       {{36, vbri(3000417, 10000)}},
       {0, 0xFFFB9064, 1000417, 2398, 63, 92, 255}},
      {"Xing at the stereo offset of a mono stream",
       4000000,
       {0xFF, 0xFB, 0x90, 0xC4},
       {{36, xing(1, 10000)}},
       {0, 0xFFFB90C4, 4000000, 9570, 250, 128, 0}},
      {"Xing cut off by the end of the file",
       44,
       kMpeg1L3_128,
       {{36, {'X', 'i', 'n', 'g', 0, 0, 0, 1}}},
       {0, 0xFFFB9064, 44, 0, 0, 128, 0}},
      {"MPEG-1 Layer II 160 kbit/s",
       1000000,
       {0xFF, 0xFD, 0x90, 0x04},
       {},
       {0, 0xFFFD9004, 1000000, 1914, 50, 160, 0}},
      // 27.78 s.
      {"MPEG-1 Layer I 288 kbit/s",
       1000000,
       {0xFF, 0xFF, 0x90, 0x04},
       {},
       {0, 0xFFFF9004, 1000000, 3190, 28, 288, 0}},
      {"MPEG-2 Layer II 80 kbit/s",
       1000000,
       {0xFF, 0xF5, 0x90, 0x04},
       {},
       {0, 0xFFF59004, 1000000, 1914, 100, 80, 0}},
      // 62.5 s.
      {"MPEG-1 48000 Hz",
       1000000,
       {0xFF, 0xFB, 0x94, 0x64},
       {},
       {0, 0xFFFB9464, 1000000, 2604, 63, 128, 0}},
      {"a header and nothing else", 4, kMpeg1L3_128, {}, {0, 0xFFFB9064, 4, 0, 0, 128, 0}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("s.mp3");
    Bytes content = stream_of(c.header, c.length);
    for (const Piece &p : c.pieces) put(content, p.pos, p.bytes);
    ASSERT_TRUE(write_bytes(path, content));
    expect_facts(path, c.want);
    // Without a record the call only tells whether there is a header.
    EXPECT_EQ(IDeal3_read_MPEG_info(path.c_str(), nullptr, 0), c.want.result);
  }
}

TEST(MpegInfo, AHeaderCountsOnlyWhenTheNextFrameFollowsIt) {
  struct Case {
    const char *name;
    uint64_t length;
    std::vector<Piece> pieces;
    int result;
    uint32_t header;
    uint32_t frames;  // of the accepted header's rate, from its position to the audio's end
  };
  Bytes junk(1200, 0x5A);
  put(junk, 100, kMpeg1L3_128);  // its frame would end at 517
  put(junk, 600, kMpeg2L3_64);   // its frame would end at 808
  // Free format (bit rate index 0) frames of 500 bytes; one holds a header-shaped run.
  Bytes free_format(5000, 0);
  for (size_t pos = 0; pos < 5000; pos += 500) put(free_format, pos, Bytes{0xFF, 0xFB, 0x00, 0x64});
  put(free_format, 1250, kMpeg1L3_128);
  const Case cases[] = {
      {"false headers in junk in front of the stream",
       6000,
       {{0, junk}, stream_at(1200, kMpeg1L3_64, 4800)},
       0,
       0xFFFB5064,
       22},
      // The header at 0 (128 kbit/s at 44100 Hz, 417 bytes) is followed by another stream.
      {"the next frame has another sampling rate",
       6000,
       {stream_at(417, {0xFF, 0xFB, 0x94, 0x64}, 5583), {0, kMpeg1L3_128}},
       0,
       0xFFFB9464,
       14},
      {"the next frame has another layer",
       6000,
       {stream_at(417, {0xFF, 0xFD, 0x90, 0x64}, 5583), {0, kMpeg1L3_128}},
       0,
       0xFFFD9064,
       10},
      {"the next frame has another version",
       6000,
       {stream_at(417, {0xFF, 0xF3, 0x90, 0x64}, 5583), {0, kMpeg1L3_128}},
       0,
       0xFFF39064,
       21},
      {"the next frame has another bit rate and channel mode",
       6000,
       {stream_at(417, {0xFF, 0xFB, 0x50, 0xC4}, 5583), {0, kMpeg1L3_128}},
       0,
       0xFFFB9064,
       14},
      {"the false header's next frame lies in the next chunk",
       9000,
       {{4000, kMpeg1L3_128}, stream_at(4300, kMpeg1L3_64, 4700)},
       0,
       0xFFFB5064,
       22},
      {"a single frame filling the file", 417, {{0, kMpeg1L3_128}}, 0, 0xFFFB9064, 0},
      {"a single frame and an ID3v1 tag",
       545,
       {{0, kMpeg1L3_128}, {417, tag_block()}},
       0,
       0xFFFB9064,
       0},
      {"a single frame and three more bytes", 420, {{0, kMpeg1L3_128}}, 0, 0xFFFB9064, 1},
      {"a file cut inside its first frame", 300, {{0, kMpeg1L3_128}}, 0, 0xFFFB9064, 0},
      {"a frame followed by zeros", 500, {{0, kMpeg1L3_128}}, 1, 0, 0},
      {"a header-shaped run in free format audio", 5000, {{0, free_format}}, 1, 0, 0},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("n.mp3");
    ASSERT_TRUE(make_file(path, c.length, c.pieces));
    IDEAL3_MPEG_INFO info = dirty_info();
    ASSERT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), c.result);
    EXPECT_EQ(info.header, c.header);
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(IDeal3_read_MPEG_info(path.c_str(), nullptr, 0), c.result);
  }
}

TEST(MpegInfo, InvalidCandidatesArePassedOver) {
  const struct {
    const char *name;
    Bytes candidate;
  } cases[] = {
      {"free format", {0xFF, 0xFB, 0x00, 0x64}},
      {"bit rate index 15", {0xFF, 0xFB, 0xF0, 0x64}},
      {"sampling rate 3", {0xFF, 0xFB, 0x9C, 0x64}},
      {"version bits 1", {0xFF, 0xEB, 0x90, 0x64}},
      {"layer bits 0", {0xFF, 0xF9, 0x90, 0x64}},
      {"emphasis 2", {0xFF, 0xFB, 0x90, 0x66}},
      {"ten sync bits", {0xFF, 0xDB, 0x90, 0x64}},
      {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("i.mp3");
    ASSERT_TRUE(make_file(path, 1000,
                          {{0, c.candidate}, {7, c.candidate}, stream_at(16, kMpeg1L3_64, 984)}));
    IDEAL3_MPEG_INFO info = dirty_info();
    ASSERT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), 0);
    EXPECT_EQ(info.header, 0xFFFB5064u);
    EXPECT_EQ(info.bitrate, 64);
    // Alone in a file, the candidate is no header at all.
    ASSERT_TRUE(make_file(path, 1000, {{500, c.candidate}}));
    expect_facts(path, {1, 0, 0, 0, 0, 0, 0});
  }
}

TEST(MpegInfo, HeadersAtEveryPlaceAroundTheChunkBoundaries) {
  TempDir dir;
  const std::string path = dir.file("b.mp3");
  // Positions 4093 to 4096 put the header's bytes on both sides of the first chunk's end.
  for (uint64_t pos :
       {0ull, 4092ull, 4093ull, 4094ull, 4095ull, 4096ull, 8189ull, 8191ull, 12284ull}) {
    SCOPED_TRACE(pos);
    ASSERT_TRUE(make_file(path, 12288, {stream_at(pos, kMpeg1L3_128, 12288 - pos)}));
    IDEAL3_MPEG_INFO info = dirty_info();
    ASSERT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), 0);
    EXPECT_EQ(info.header, 0xFFFB9064u);
    EXPECT_EQ(info.size, 12288u);
    // The bytes before the header are not audio.
    EXPECT_EQ(info.frames, static_cast<uint32_t>((12288 - pos) / (144.0 * 128000 / 44100)));
  }
  // A header whose last byte would lie past the end is not taken.
  ASSERT_TRUE(make_file(path, 12288, {{12285, {0xFF, 0xFB, 0x90}}}));
  expect_facts(path, {1, 0, 0, 0, 0, 0, 0});
}

TEST(MpegInfo, XingProbeOnEitherSideOfTheChunkEnd) {
  TempDir dir;
  const std::string path = dir.file("x.mp3");
  // Header in the first chunk with its "Xing" header straddling or after the chunk's end, and
  // header and "Xing" header both in the second chunk.
  for (uint64_t pos : {4050ull, 4060ull, 4070ull, 4092ull, 5000ull, 8170ull}) {
    SCOPED_TRACE(pos);
    ASSERT_TRUE(make_file(
        path, 5000000, {stream_at(pos, kMpeg1L3_128, 5000000 - pos), {pos + 36, xing(1, 10000)}}));
    IDEAL3_MPEG_INFO info = dirty_info();
    ASSERT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), 0);
    EXPECT_EQ(info.vbr, 255);
    EXPECT_EQ(info.frames, 10000u);
    EXPECT_EQ(info.bitrate, 153);
  }
}

TEST(MpegInfo, ShortAndEmptyFiles) {
  TempDir dir;
  const struct {
    const char *name;
    Bytes content;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"three bytes of a header", {0xFF, 0xFB, 0x90}},
      {"127 bytes of zeros", Bytes(127, 0)},
      {"10000 bytes of 0xFF", Bytes(10000, 0xFF)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("e.mp3");
    ASSERT_TRUE(write_bytes(path, c.content));
    expect_facts(path, {1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(IDeal3_read_MPEG_info(path.c_str(), nullptr, 0), 1);
  }
}

TEST(MpegInfo, SearchLimit) {
  TempDir dir;
  const std::string path = dir.file("l.mp3");
  const struct {
    uint64_t header_pos;
    long limit;
    int want;
  } cases[] = {
      {100, 100, 1}, {100, 101, 0},   {100, 1, 1},     {100, 0, 0},       {100, -1, 0},
      {0, 1, 0},     {4200, 4200, 1}, {4200, 4201, 0}, {4200, 100000, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "header at " << c.header_pos << ", limit " << c.limit);
    ASSERT_TRUE(make_file(path, 10000, {stream_at(c.header_pos, kMpeg1L3_128, 10000 - c.header_pos)}));
    IDEAL3_MPEG_INFO info = dirty_info();
    EXPECT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, c.limit), c.want);
    EXPECT_EQ(info.header, c.want == 0 ? 0xFFFB9064u : 0u);
  }
}

TEST(MpegInfo, ID3v2TagsAtTheStartAreSkipped) {
  struct Case {
    const char *name;
    uint64_t length;
    std::vector<Piece> pieces;
    Facts want;
    long limit;
  };
  Bytes trailing = tag_block();
  const Case cases[] = {
      // A false header inside the tag's picture; the stream after it ends with an ID3v1 tag.
      {"false header in the tag",
       10010 + 4000000 + 128,
       {{0, id3v2_header(3, 0, 10000)},
        {500, kMpeg1L3_64},
        stream_at(10010, kMpeg1L3_128, 4000000),
        {4010010, trailing}},
       {0, 0xFFFB9064, 4010138, 9570, 250, 128, 0},
       0},
      {"footer counted",
       1020 + 4000000,
       {{0, id3v2_header(4, 0x10, 1000)}, {1010, kMpeg1L3_64}, stream_at(1020, kMpeg1L3_128, 4000000)},
       {0, 0xFFFB9064, 4001020, 9570, 250, 128, 0},
       0},
      {"Xing header after the tag",
       2010 + 5000000,
       {{0, id3v2_header(3, 0, 2000)},
        {700, kMpeg1L3_64},
        stream_at(2010, kMpeg1L3_128, 5000000),
        {2046, xing(1, 10000)}},
       {0, 0xFFFB9064, 5002010, 10000, 261, 153, 255},
       0},
      // A run of frames that a reader would follow, inside the second tag.
      {"two tags in a row, a frame run in the second",
       2120 + 4000000,
       {{0, id3v2_header(3, 0, 100)},
        {110, id3v2_header(4, 0, 2000)},
        stream_at(400, kMpeg1L3_64, 1000),
        stream_at(2120, kMpeg1L3_128, 4000000)},
       {0, 0xFFFB9064, 4002120, 9570, 250, 128, 0},
       0},
      {"three tags, the last with a footer and past the first chunk",
       8140 + 4000000,
       {{0, id3v2_header(3, 0, 5000)},
        {5010, id3v2_header(3, 0, 3000)},
        stream_at(6000, kMpeg1L3_64, 1000),
        {8020, id3v2_header(4, 0x10, 100)},
        stream_at(8140, kMpeg1L3_128, 4000000)},
       {0, 0xFFFB9064, 4008140, 9570, 250, 128, 0},
       0},
      {"the second tag's header across the first chunk's end",
       5100 + 4000000,
       {{0, id3v2_header(3, 0, 4080)},
        {4090, id3v2_header(3, 0, 1000)},
        stream_at(4200, kMpeg1L3_64, 800),
        stream_at(5100, kMpeg1L3_128, 4000000)},
       {0, 0xFFFB9064, 4005100, 9570, 250, 128, 0},
       0},
      // 4900 bytes at 64 kbit/s: 0.6 s.
      {"tag claims more than the file",
       5000,
       {{0, id3v2_header(3, 0, 1000000)}, stream_at(100, kMpeg1L3_64, 4900)},
       {0, 0xFFFB5064, 5000, 23, 1, 64, 0},
       0},
      {"a second tag that claims more than the file is searched",
       5000,
       {{0, id3v2_header(3, 0, 100)},
        {110, id3v2_header(3, 0, 1000000)},
        stream_at(300, kMpeg1L3_64, 4700)},
       {0, 0xFFFB5064, 5000, 22, 1, 64, 0},
       0},
      {"size not synchsafe",
       5000,
       {{0, {'I', 'D', '3', 3, 0, 0, 0, 0, 0x10, 0x80}}, stream_at(100, kMpeg1L3_64, 4900)},
       {0, 0xFFFB5064, 5000, 23, 1, 64, 0},
       0},
      {"version byte 0xFF",
       5000,
       {{0, {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0x10, 0}}, stream_at(100, kMpeg1L3_64, 4900)},
       {0, 0xFFFB5064, 5000, 23, 1, 64, 0},
       0},
      {"tag is the whole file",
       5010,
       {{0, id3v2_header(3, 0, 5000)}, stream_at(100, kMpeg1L3_64, 1000)},
       {1, 0, 0, 0, 0, 0, 0},
       0},
      {"limit counts from the tag's end: 50 positions",
       5000,
       {{0, id3v2_header(3, 0, 990)}, {20, kMpeg1L3_64}, stream_at(1050, kMpeg1L3_128, 3950)},
       {1, 0, 0, 0, 0, 0, 0},
       50},
      {"limit counts from the tag's end: 51 positions",
       5000,
       {{0, id3v2_header(3, 0, 990)}, {20, kMpeg1L3_64}, stream_at(1050, kMpeg1L3_128, 3950)},
       {0, 0xFFFB9064, 5000, 9, 0, 128, 0},
       51},
      {"limit counts from the last tag's end: 50 positions",
       5000,
       {{0, id3v2_header(3, 0, 100)},
        {110, id3v2_header(3, 0, 890)},
        stream_at(1060, kMpeg1L3_128, 3940)},
       {1, 0, 0, 0, 0, 0, 0},
       50},
      {"limit counts from the last tag's end: 51 positions",
       5000,
       {{0, id3v2_header(3, 0, 100)},
        {110, id3v2_header(3, 0, 890)},
        stream_at(1060, kMpeg1L3_128, 3940)},
       {0, 0xFFFB9064, 5000, 9, 0, 128, 0},
       51},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("v2.mp3");
    ASSERT_TRUE(make_file(path, c.length, c.pieces));
    expect_facts(path, c.want, c.limit);
  }
}

// An APE tag of `bytes` bytes: a 32-byte header (when `with_header`), items, a 32-byte footer.
Bytes ape_tag(uint32_t bytes, bool with_header) {
  Bytes b(bytes, 'i');
  const uint32_t counted = with_header ? bytes - 32 : bytes;  // footer and items
  const uint32_t flags = with_header ? 0x80000000u : 0;
  auto le = [](uint32_t v) {
    return Bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                 static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  };
  Bytes footer(32, 0);
  put(footer, 0, std::string("APETAGEX"));
  put(footer, 8, le(with_header ? 2000 : 1000));
  put(footer, 12, le(counted));
  put(footer, 16, le(1));
  put(footer, 20, le(flags));
  if (with_header) put(b, 0, footer);
  put(b, bytes - 32, footer);
  return b;
}

TEST(MpegInfo, AudioBytesLeaveOutWhatComesBeforeTheHeaderAndTheTagsAtTheEnd) {
  // 100000 bytes of something else, 2999990 bytes of stream (187.4994 s at 128 kbit/s, 7177.7
  // frames of 417.96 bytes on average), then the tags: counted as audio, 28 bytes or more
  // would make it 188 s.
  Bytes lyrics = Bytes{};
  put(lyrics, 0, std::string("LYRICSBEGINEAL00005Title000024LYRICS200"));
  Bytes false_ape(32, 0);
  put(false_ape, 0, std::string("APETAGEX"));
  put(false_ape, 12, Bytes{0xFF, 0xFF, 0xFF, 0x7F});
  const struct {
    const char *name;
    std::vector<Bytes> tags;  // after the stream, in order
    uint32_t frames, length;
  } cases[] = {
      {"ID3v1", {tag_block()}, 7177, 187},
      {"none: the last bytes are audio", {Bytes(128, 0)}, 7178, 188},
      {"APE with a header, ID3v1", {ape_tag(1000, true), tag_block()}, 7177, 187},
      {"APE version 1 at the very end", {ape_tag(500, false)}, 7177, 187},
      {"Lyrics3 v2, ID3v1", {lyrics, tag_block()}, 7177, 187},
      {"APE, Lyrics3 v2, ID3v1", {ape_tag(300, true), lyrics, tag_block()}, 7177, 187},
      {"Lyrics3 v2, APE, ID3v1", {lyrics, ape_tag(300, true), tag_block()}, 7177, 187},
      {"an APE footer that claims more than the file", {false_ape}, 7177, 188},
      {"Lyrics3 v2 without its beginning",
       {Bytes(lyrics.begin() + 11, lyrics.end()), tag_block()},
       7177,
       188},
  };
  TempDir dir;
  const std::string path = dir.file("a.mp3");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes content(100000, 0);
    const Bytes stream = stream_of(kMpeg1L3_128, 2999990);
    content.insert(content.end(), stream.begin(), stream.end());
    for (const Bytes &t : c.tags) content.insert(content.end(), t.begin(), t.end());
    ASSERT_TRUE(write_bytes(path, content));
    IDEAL3_MPEG_INFO info = dirty_info();
    ASSERT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), 0);
    EXPECT_EQ(info.header, 0xFFFB9064u);
    EXPECT_EQ(info.size, content.size());
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(info.length, c.length);
  }
  // A header inside the ID3v1 tag is no stream: the tag is not searched.
  Bytes tag = tag_block();
  put(tag, 3, kMpeg1L3_128);
  ASSERT_TRUE(make_file(path, 1000, {{872, tag}}));
  expect_facts(path, {1, 0, 0, 0, 0, 0, 0});
}

TEST(MpegInfo, FilesOfFourGibibytesAndMore) {
  TempDir dir;
  const std::string path = dir.file("big.mp3");
  const uint64_t five_gib = 5ull << 30;
  // Two frames, then zeros.
  if (!make_file(path, five_gib + 1000, {stream_at(0, kMpeg1L3_128, 834)}))
    GTEST_SKIP() << "the file system refuses a sparse file of 5 GiB";
  // `size` saturates; frames and length come from the true length.
  expect_facts(path, {0, 0xFFFB9064, 0xFFFFFFFF, 12845058, 335544, 128, 0});
  // A "Xing" frame count for that many bytes.
  ASSERT_TRUE(make_file(path, five_gib, {stream_at(0, kMpeg1L3_128, 834), {36, xing(1, 12845000)}}));
  expect_facts(path, {0, 0xFFFB9064, 0xFFFFFFFF, 12845000, 335543, 128, 255});
  // One frame for 5 GiB is not to be believed: the bytes over the length of the next frame.
  ASSERT_TRUE(make_file(path, five_gib, {stream_at(0, kMpeg1L3_128, 834), {36, xing(1, 1)}}));
  expect_facts(path, {0, 0xFFFB9064, 0xFFFFFFFF, 12874601, 336316, 128, 255});
}

TEST(MpegInfo, FilesThatCannotBeRead) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("folder.mp3").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.file("pipe.mp3").c_str(), 0644), 0);
  for (const std::string &path :
       {dir.file("missing.mp3"), dir.file("folder.mp3"), dir.file("pipe.mp3")}) {
    SCOPED_TRACE(path);
    IDEAL3_MPEG_INFO info = dirty_info();
    EXPECT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), -1);
    EXPECT_TRUE(same(info, dirty_info()));
  }
  const std::string path = dir.file("f.mp3");
  ASSERT_TRUE(make_file(path, 10000, {stream_at(5000, kMpeg1L3_128, 5000)}));
  {
    FakeIo io;
    io.fail_open_errno = EACCES;
    IDEAL3_MPEG_INFO info = dirty_info();
    EXPECT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), -1);
    EXPECT_TRUE(same(info, dirty_info()));
  }
  {
    // A read error ends the search as if the file ended there.
    FakeIo io;
    io.fail_pread_at = 4096;
    expect_facts(path, {1, 0, 0, 0, 0, 0, 0});
  }
}

TEST(MpegTables, IndexedAsTheHeaderBits) {
  EXPECT_EQ(IDeal3_MPEG_version_array[0], 2.5f);
  EXPECT_EQ(IDeal3_MPEG_version_array[1], 0.0f);
  EXPECT_EQ(IDeal3_MPEG_version_array[2], 2.0f);
  EXPECT_EQ(IDeal3_MPEG_version_array[3], 1.0f);
  EXPECT_STREQ(IDeal3_MPEG_mode_array[0], "Stereo");
  EXPECT_STREQ(IDeal3_MPEG_mode_array[1], "Joint stereo");
  EXPECT_STREQ(IDeal3_MPEG_mode_array[2], "Dual channel");
  EXPECT_STREQ(IDeal3_MPEG_mode_array[3], "Single channel");

  const int32_t rates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  for (int v = 0; v < 4; ++v)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(IDeal3_MPEG_frequency_array[v][r], rates[v][r]) << v << r;

  const int32_t layer3_mpeg1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                    112, 128, 160, 192, 224, 256, 320, 0};
  const int32_t layer2_mpeg1[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                    128, 160, 192, 224, 256, 320, 384, 0};
  const int32_t layer1_mpeg1[16] = {0,   32,  64,  96,  128, 160, 192, 224,
                                    256, 288, 320, 352, 384, 416, 448, 0};
  const int32_t layer23_mpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                     64, 80, 96, 112, 128, 144, 160, 0};
  const int32_t layer1_mpeg2[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                    128, 144, 160, 176, 192, 224, 256, 0};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(IDeal3_MPEG_bitrate_array[1][0][i], 0);
    EXPECT_EQ(IDeal3_MPEG_bitrate_array[1][1][i], layer3_mpeg1[i]) << i;
    EXPECT_EQ(IDeal3_MPEG_bitrate_array[1][2][i], layer2_mpeg1[i]) << i;
    EXPECT_EQ(IDeal3_MPEG_bitrate_array[1][3][i], layer1_mpeg1[i]) << i;
    EXPECT_EQ(IDeal3_MPEG_bitrate_array[0][0][i], 0);
    EXPECT_EQ(IDeal3_MPEG_bitrate_array[0][1][i], layer23_mpeg2[i]) << i;
    EXPECT_EQ(IDeal3_MPEG_bitrate_array[0][2][i], layer23_mpeg2[i]) << i;
    EXPECT_EQ(IDeal3_MPEG_bitrate_array[0][3][i], layer1_mpeg2[i]) << i;
  }
}

}  // namespace
