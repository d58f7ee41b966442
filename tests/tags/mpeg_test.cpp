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

const Bytes kMpeg1L3_128{0xFF, 0xFB, 0x90, 0x64};  // 128 kbit/s, 44100 Hz, joint stereo
const Bytes kMpeg1L3_64{0xFF, 0xFB, 0x50, 0x64};   // 64 kbit/s, 44100 Hz, joint stereo

TEST(MpegInfo, FactsFromTheHeaderAndTheXingHeader) {
  struct Case {
    const char *name;
    uint64_t length;
    std::vector<Piece> pieces;
    Facts want;
  };
  const Case cases[] = {
      {"MPEG-1 Layer III 128 kbit/s, no Xing",
       4000000,
       {{0, kMpeg1L3_128}},
       {0, 0xFFFB9064, 4000000, 9570, 250, 128, 0}},
      {"MPEG-1 Xing, 10000 frames",
       5000000,
       {{0, kMpeg1L3_128}, {36, xing(1, 10000)}},
       {0, 0xFFFB9064, 5000000, 10000, 261, 153, 255}},
      {"MPEG-2 22050 Hz Xing",
       2500000,
       {{0, {0xFF, 0xF3, 0x80, 0x44}}, {21, xing(15, 10000)}},
       {0, 0xFFF38044, 2500000, 10000, 263, 76, 255}},
      {"MPEG-1 mono: Xing after 17 bytes",
       5000000,
       {{0, {0xFF, 0xFB, 0x90, 0xC4}}, {21, xing(1, 10000)}},
       {0, 0xFFFB90C4, 5000000, 10000, 261, 153, 255}},
      {"MPEG-2 mono: Xing after 9 bytes",
       2500000,
       {{0, {0xFF, 0xF3, 0x80, 0xC4}}, {13, xing(1, 10000)}},
       {0, 0xFFF380C4, 2500000, 10000, 263, 76, 255}},
      {"MPEG-2.5 11025 Hz Xing",
       1000000,
       {{0, {0xFF, 0xE3, 0x80, 0x44}}, {21, xing(1, 10000)}},
       {0, 0xFFE38044, 1000000, 10000, 533, 15, 255}},
      {"MPEG-2.5 11025 Hz 64 kbit/s",
       1000000,
       {{0, {0xFF, 0xE3, 0x80, 0x44}}},
       {0, 0xFFE38044, 1000000, 2392, 125, 64, 0}},
      {"Xing without a frame count",
       5000000,
       {{0, kMpeg1L3_128}, {36, xing(0x0E, 10000)}},
       {0, 0xFFFB9064, 5000000, 0, 0, 0, 255}},
      {"Xing with 0 frames",
       5000000,
       {{0, kMpeg1L3_128}, {36, xing(1, 0)}},
       {0, 0xFFFB9064, 5000000, 0, 0, 0, 255}},
      {"Info is not Xing",
       4000000,
       {{0, kMpeg1L3_128}, {36, {'I', 'n', 'f', 'o', 0, 0, 0, 1, 0, 0, 0, 9}}},
       {0, 0xFFFB9064, 4000000, 9570, 250, 128, 0}},
      {"Xing at the stereo offset of a mono stream",
       4000000,
       {{0, {0xFF, 0xFB, 0x90, 0xC4}}, {36, xing(1, 10000)}},
       {0, 0xFFFB90C4, 4000000, 9570, 250, 128, 0}},
      {"Xing cut off by the end of the file",
       44,
       {{0, kMpeg1L3_128}, {36, {'X', 'i', 'n', 'g', 0, 0, 0, 1}}},
       {0, 0xFFFB9064, 44, 0, 0, 128, 0}},
      {"MPEG-1 Layer II 160 kbit/s",
       1000000,
       {{0, {0xFF, 0xFD, 0x90, 0x04}}},
       {0, 0xFFFD9004, 1000000, 1914, 50, 160, 0}},
      {"MPEG-1 Layer I 288 kbit/s",
       1000000,
       {{0, {0xFF, 0xFF, 0x90, 0x04}}},
       {0, 0xFFFF9004, 1000000, 3190, 27, 288, 0}},
      {"MPEG-2 Layer II 80 kbit/s",
       1000000,
       {{0, {0xFF, 0xF5, 0x90, 0x04}}},
       {0, 0xFFF59004, 1000000, 1914, 100, 80, 0}},
      {"MPEG-1 48000 Hz",
       1000000,
       {{0, {0xFF, 0xFB, 0x94, 0x64}}},
       {0, 0xFFFB9464, 1000000, 2604, 62, 128, 0}},
      {"a header and nothing else", 4, {{0, kMpeg1L3_128}}, {0, 0xFFFB9064, 4, 0, 0, 128, 0}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("s.mp3");
    ASSERT_TRUE(make_file(path, c.length, c.pieces));
    expect_facts(path, c.want);
    // Without a record the call only tells whether there is a header.
    EXPECT_EQ(IDeal3_read_MPEG_info(path.c_str(), nullptr, 0), c.want.result);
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
    ASSERT_TRUE(make_file(path, 1000, {{0, c.candidate}, {7, c.candidate}, {16, kMpeg1L3_64}}));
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
    ASSERT_TRUE(make_file(path, 12288, {{pos, kMpeg1L3_128}}));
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
    ASSERT_TRUE(make_file(path, 5000000, {{pos, kMpeg1L3_128}, {pos + 36, xing(1, 10000)}}));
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
    ASSERT_TRUE(make_file(path, 10000, {{c.header_pos, kMpeg1L3_128}}));
    IDEAL3_MPEG_INFO info = dirty_info();
    EXPECT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, c.limit), c.want);
    EXPECT_EQ(info.header, c.want == 0 ? 0xFFFB9064u : 0u);
  }
}

TEST(MpegInfo, AnID3v2TagAtTheStartIsSkipped) {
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
        {10010, kMpeg1L3_128},
        {4010010, trailing}},
       {0, 0xFFFB9064, 4010138, 9570, 250, 128, 0},
       0},
      {"footer counted",
       1020 + 4000000,
       {{0, id3v2_header(4, 0x10, 1000)}, {1010, kMpeg1L3_64}, {1020, kMpeg1L3_128}},
       {0, 0xFFFB9064, 4001020, 9570, 250, 128, 0},
       0},
      {"Xing header after the tag",
       2010 + 5000000,
       {{0, id3v2_header(3, 0, 2000)},
        {700, kMpeg1L3_64},
        {2010, kMpeg1L3_128},
        {2046, xing(1, 10000)}},
       {0, 0xFFFB9064, 5002010, 10000, 261, 153, 255},
       0},
      {"tag claims more than the file",
       5000,
       {{0, id3v2_header(3, 0, 1000000)}, {100, kMpeg1L3_64}, {3000, kMpeg1L3_128}},
       {0, 0xFFFB5064, 5000, 23, 0, 64, 0},
       0},
      {"size not synchsafe",
       5000,
       {{0, {'I', 'D', '3', 3, 0, 0, 0, 0, 0x10, 0x80}}, {100, kMpeg1L3_64}, {3000, kMpeg1L3_128}},
       {0, 0xFFFB5064, 5000, 23, 0, 64, 0},
       0},
      {"version byte 0xFF",
       5000,
       {{0, {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0x10, 0}}, {100, kMpeg1L3_64}, {3000, kMpeg1L3_128}},
       {0, 0xFFFB5064, 5000, 23, 0, 64, 0},
       0},
      {"tag is the whole file",
       5010,
       {{0, id3v2_header(3, 0, 5000)}, {100, kMpeg1L3_64}},
       {1, 0, 0, 0, 0, 0, 0},
       0},
      {"limit counts from the tag's end: 50 positions",
       5000,
       {{0, id3v2_header(3, 0, 990)}, {20, kMpeg1L3_64}, {1050, kMpeg1L3_128}},
       {1, 0, 0, 0, 0, 0, 0},
       50},
      {"limit counts from the tag's end: 51 positions",
       5000,
       {{0, id3v2_header(3, 0, 990)}, {20, kMpeg1L3_64}, {1050, kMpeg1L3_128}},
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

TEST(MpegInfo, AudioBytesLeaveOutWhatComesBeforeTheHeaderAndTheID3v1Tag) {
  TempDir dir;
  const std::string path = dir.file("a.mp3");
  Bytes trailing = tag_block();
  // 100000 bytes of something else, then 3007950 bytes of stream, then an ID3v1 tag: 128
  // bytes more would give 7197 frames and 188 seconds.
  ASSERT_TRUE(make_file(path, 3108078, {{100000, kMpeg1L3_128}, {3107950, trailing}}));
  expect_facts(path, {0, 0xFFFB9064, 3108078, 7196, 187, 128, 0});
  // The same without the tag: its last 128 bytes count as audio.
  ASSERT_TRUE(make_file(path, 3108078, {{100000, kMpeg1L3_128}}));
  expect_facts(path, {0, 0xFFFB9064, 3108078, 7197, 188, 128, 0});
  // A header inside the ID3v1 tag leaves no audio bytes.
  Bytes tag = tag_block();
  put(tag, 3, kMpeg1L3_128);
  ASSERT_TRUE(make_file(path, 1000, {{872, tag}}));
  expect_facts(path, {0, 0xFFFB9064, 1000, 0, 0, 128, 0});
}

TEST(MpegInfo, FilesOfFourGibibytesAndMore) {
  TempDir dir;
  const std::string path = dir.file("big.mp3");
  const uint64_t five_gib = 5ull << 30;
  if (!make_file(path, five_gib + 1000, {{0, kMpeg1L3_128}}))
    GTEST_SKIP() << "the file system refuses a sparse file of 5 GiB";
  // `size` saturates; frames and length come from the true length.
  expect_facts(path, {0, 0xFFFB9064, 0xFFFFFFFF, 12845058, 335544, 128, 0});
  // A "Xing" average that would not fit in 32 bits is held at the largest value.
  ASSERT_TRUE(make_file(path, five_gib, {{0, {0xFF, 0xFF, 0x94, 0x04}}, {36, xing(1, 1)}}));
  expect_facts(path, {0, 0xFFFF9404, 0xFFFFFFFF, 1, 0, 2147483647, 255});
  ASSERT_TRUE(make_file(path, five_gib, {{0, kMpeg1L3_128}, {36, xing(1, 1)}}));
  expect_facts(path, {0, 0xFFFB9064, 0xFFFFFFFF, 1, 0, 1644167168, 255});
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
  ASSERT_TRUE(make_file(path, 10000, {{5000, kMpeg1L3_128}}));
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
