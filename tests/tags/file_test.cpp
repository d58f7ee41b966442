// Real MP3 files made by an encoder, and the reader that takes tag and stream facts through one
// opening of the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ideal3.h"
#include "tag_test_util.h"

using namespace tagtest;

namespace {

std::string fixture(const char *name) { return std::string(TV_TAGS_FIXTURES) + "/" + name; }

// Counts the frames of a stream by walking from frame header to frame header, padding
// included, up to `end`.
int walk_frames(const Bytes &file, size_t pos, size_t end) {
  int frames = 0;
  while (pos + 4 <= end) {
    const uint32_t h = uint32_t{file[pos]} << 24 | uint32_t{file[pos + 1]} << 16 |
                       uint32_t{file[pos + 2]} << 8 | file[pos + 3];
    if ((h >> 21) != 0x7FF) return -1;  // lost the stream
    const unsigned version = h >> 19 & 3, layer = h >> 17 & 3;
    const int kbps = IDeal3_MPEG_bitrate_array[h >> 19 & 1][layer][h >> 12 & 15];
    const int hz = IDeal3_MPEG_frequency_array[version][h >> 10 & 3];
    const int factor = version == 3 ? 144 : 72;  // Layer III only
    pos += static_cast<size_t>(factor * kbps * 1000 / hz + (h >> 9 & 1));
    ++frames;
  }
  return frames;
}

struct FixtureCase {
  const char *file;
  // What the encoder was asked for.
  float version;
  int layer;
  int kbps;  // constant rate, or 0 for variable
  int hz;
  const char *mode;
  int seconds;
  // What the reader must give.
  uint32_t header, size, frames;
  int bitrate, vbr;
  size_t id3v2;  // bytes of the ID3v2 tag in front
  int tag_result;
};

const FixtureCase kFixtures[] = {
    {"cbr-mpeg1-44k-joint.mp3", 1.0f, 3, 64, 44100, "Joint stereo", 1, 0xFFFB5064, 8359, 39, 64, 0,
     0, 1},
    {"cbr-info-mpeg1-44k-mono.mp3", 1.0f, 3, 64, 44100, "Single channel", 1, 0xFFFB50C4, 8567, 40,
     64, 0, 0, 1},
    {"xing-vbr-id3v1.mp3", 1.0f, 3, 0, 44100, "Joint stereo", 1, 0xFFFB9064, 5462, 40, 41, 255, 0,
     0},
    {"mpeg2-22k-stereo.mp3", 2.0f, 3, 32, 22050, "Stereo", 1, 0xFFF34004, 4284, 40, 32, 0, 0, 1},
    {"mpeg25-8k-mono.mp3", 2.5f, 3, 8, 8000, "Single channel", 2, 0xFFE318C4, 2160, 30, 8, 0, 0, 1},
    {"id3v2-with-picture.mp3", 1.0f, 3, 64, 44100, "Joint stereo", 1, 0xFFFB5064, 28967, 39, 64, 0,
     20480, 0},
};

TEST(Fixtures, StreamFactsMatchWhatTheEncoderWasAskedFor) {
  for (const FixtureCase &c : kFixtures) {
    SCOPED_TRACE(c.file);
    const std::string path = fixture(c.file);
    const Bytes bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), c.size);
    IDEAL3_MPEG_INFO info;
    ASSERT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), 0);
    EXPECT_EQ(info.header, c.header);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.vbr, c.vbr);
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(info.bitrate, c.bitrate);
    EXPECT_EQ(info.length, static_cast<uint32_t>(c.seconds));

    const unsigned v = info.header >> 19 & 3;
    EXPECT_EQ(IDeal3_MPEG_version_array[v], c.version);
    EXPECT_EQ(4 - static_cast<int>(info.header >> 17 & 3), c.layer);
    EXPECT_EQ(IDeal3_MPEG_frequency_array[v][info.header >> 10 & 3], c.hz);
    EXPECT_STREQ(IDeal3_MPEG_mode_array[info.header >> 6 & 3], c.mode);
    if (c.kbps) {
      EXPECT_EQ(info.bitrate, c.kbps);
    }

    // The frame count agrees with the frames really in the file: the first frame of a "Xing"
    // stream holds the "Xing" header and is not counted; a constant rate count is cut down to
    // whole frames of the average length, one short when padding frames round it up.
    const bool id3v1 = std::memcmp(bytes.data() + bytes.size() - 128, "TAG", 3) == 0;
    const int walked = walk_frames(bytes, c.id3v2, bytes.size() - (id3v1 ? 128 : 0));
    ASSERT_GT(walked, 0);
    if (c.vbr) {
      EXPECT_EQ(static_cast<int>(info.frames), walked - 1);
    } else {
      EXPECT_TRUE(static_cast<int>(info.frames) == walked ||
                  static_cast<int>(info.frames) == walked - 1)
          << "walked " << walked;
    }
  }
}

TEST(Fixtures, TagsWrittenByTheEncoder) {
  IDEAL3_ID3V1 t;
  ASSERT_EQ(IDeal3_read_ID3v1(fixture("xing-vbr-id3v1.mp3").c_str(), &t), 0);
  EXPECT_STREQ(t.title, "Sine 440");
  EXPECT_STREQ(t.artist, "tuneVox");
  EXPECT_STREQ(t.album, "Fixtures");
  EXPECT_EQ(t.year, 2024);
  EXPECT_STREQ(t.comment, "made by make_fixtures");
  EXPECT_EQ(t.track, 3);
  EXPECT_EQ(t.genre, 0);
  ASSERT_EQ(IDeal3_read_ID3v1(fixture("id3v2-with-picture.mp3").c_str(), &t), 0);
  EXPECT_STREQ(t.title, "Picture");
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.track, 1);
  EXPECT_STREQ(IDeal3_ID3v1_genre_array[t.genre], "Rock");
  EXPECT_EQ(IDeal3_read_ID3v1(fixture("cbr-mpeg1-44k-joint.mp3").c_str(), &t), 1);
}

TEST(Fixtures, WritingTagsNeverTouchesTheAudio) {
  TempDir dir;
  for (const FixtureCase &c : kFixtures) {
    SCOPED_TRACE(c.file);
    const Bytes original = read_bytes(fixture(c.file));
    const bool had_tag = std::memcmp(original.data() + original.size() - 128, "TAG", 3) == 0;
    const size_t audio_end = original.size() - (had_tag ? 128 : 0);
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(write_bytes(path, original));

    IDEAL3_ID3V1 t = blank_tag();
    std::strcpy(t.title, "A title of exactly thirty char");
    std::strcpy(t.comment, "x");
    t.year = 1999;
    t.track = 12;
    for (int form : {1, 0, 1}) {
      ASSERT_EQ(IDeal3_write_ID3v1(path.c_str(), &t, form), 0);
      const Bytes after = read_bytes(path);
      ASSERT_EQ(after.size(), audio_end + 128);
      EXPECT_TRUE(std::equal(original.begin(), original.begin() + audio_end, after.begin()));
    }
    // The stream facts are those of the untagged stream.
    IDEAL3_MPEG_INFO info;
    ASSERT_EQ(IDeal3_read_MPEG_info(path.c_str(), &info, 0), 0);
    EXPECT_EQ(info.header, c.header);
    EXPECT_EQ(info.size, audio_end + 128);
  }
}

// Every result and byte of IDeal3_read_file against the two readers called one after the other.
void expect_same_as_separate(const std::string &path, long limit) {
  IDEAL3_ID3V1 tag1, tag2;
  IDEAL3_MPEG_INFO info1, info2;
  std::memset(&tag1, 0x11, sizeof tag1);
  std::memset(&tag2, 0x11, sizeof tag2);
  std::memset(&info1, 0x22, sizeof info1);
  std::memset(&info2, 0x22, sizeof info2);
  const int tr1 = IDeal3_read_ID3v1(path.c_str(), &tag1);
  const int ir1 = IDeal3_read_MPEG_info(path.c_str(), &info1, limit);
  int tr2 = 99, ir2 = 99;
  const int r = IDeal3_read_file(path.c_str(), &tag2, &tr2, &info2, &ir2, limit);
  if (tr1 == -1) {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(tr2, 99);
    EXPECT_EQ(ir2, 99);
  } else {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(tr2, tr1);
    EXPECT_EQ(ir2, ir1);
  }
  EXPECT_EQ(0, std::memcmp(&tag1, &tag2, sizeof tag1));
  EXPECT_EQ(0, std::memcmp(&info1, &info2, sizeof info1));
}

TEST(ReadFile, SameResultsAsTheTwoReaders) {
  TempDir dir;
  for (const FixtureCase &c : kFixtures) {
    SCOPED_TRACE(c.file);
    for (long limit : {0L, 1L, 100L, 20481L}) expect_same_as_separate(fixture(c.file), limit);
  }
  struct Case {
    const char *name;
    Bytes content;
  };
  Bytes header_in_tail(200, 0);
  put(header_in_tail, 72, tag_block());
  put(header_in_tail, 80, Bytes{0xFF, 0xFB, 0x90, 0x64});
  Bytes xing_small(300, 0);
  put(xing_small, 0, Bytes{0xFF, 0xFB, 0x90, 0x64});
  put(xing_small, 36, xing(1, 3));
  put(xing_small, 172, tag_block());
  Bytes v2_only(5000, 0);
  put(v2_only, 0, id3v2_header(3, 0, 4000));
  put(v2_only, 50, Bytes{0xFF, 0xFB, 0x90, 0x64});
  put(v2_only, 4872, tag_block());
  const Case cases[] = {
      {"empty", {}},
      {"two bytes", {0xFF, 0xFB}},
      {"100 bytes of 0xFF", Bytes(100, 0xFF)},
      {"header inside the ID3v1 tag", header_in_tail},
      {"small Xing file with a tag", xing_small},
      {"ID3v2 tag then zeros", v2_only},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("f.mp3");
    ASSERT_TRUE(write_bytes(path, c.content));
    for (long limit : {0L, 3L, 100L}) expect_same_as_separate(path, limit);
  }
  ASSERT_EQ(::mkdir(dir.file("folder.mp3").c_str(), 0755), 0);
  expect_same_as_separate(dir.file("folder.mp3"), 0);
  expect_same_as_separate(dir.file("missing.mp3"), 0);
}

TEST(ReadFile, OneOpeningAndNoReadTwice) {
  const struct {
    const char *file;
    int reads;
  } cases[] = {
      {"mpeg25-8k-mono.mp3", 1},       // the whole file is in the first chunk
      {"xing-vbr-id3v1.mp3", 2},       // first chunk (header and "Xing" header), last 128 bytes
      {"cbr-mpeg1-44k-joint.mp3", 2},  // first chunk, last 128 bytes
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    FakeIo io;
    IDEAL3_ID3V1 tag;
    IDEAL3_MPEG_INFO info;
    int tr, ir;
    ASSERT_EQ(IDeal3_read_file(fixture(c.file).c_str(), &tag, &tr, &info, &ir, 0), 0);
    EXPECT_EQ(io.opens, 1);
    EXPECT_EQ(io.preads, c.reads);
  }
}

TEST(ReadFile, NullOutputsAndFailures) {
  const std::string path = fixture("xing-vbr-id3v1.mp3");
  EXPECT_EQ(IDeal3_read_file(path.c_str(), nullptr, nullptr, nullptr, nullptr, 0), 0);
  int tr = 99, ir = 99;
  EXPECT_EQ(IDeal3_read_file(path.c_str(), nullptr, &tr, nullptr, &ir, 0), 0);
  EXPECT_EQ(tr, 0);
  EXPECT_EQ(ir, 0);

  IDEAL3_ID3V1 tag;
  IDEAL3_MPEG_INFO info;
  std::memset(&tag, 0x33, sizeof tag);
  std::memset(&info, 0x44, sizeof info);
  const IDEAL3_ID3V1 tag_before = tag;
  const IDEAL3_MPEG_INFO info_before = info;
  {
    FakeIo io;
    io.fail_open_errno = EACCES;
    tr = ir = 99;
    EXPECT_EQ(IDeal3_read_file(path.c_str(), &tag, &tr, &info, &ir, 0), -1);
  }
  EXPECT_EQ(tr, 99);
  EXPECT_EQ(ir, 99);
  EXPECT_EQ(0, std::memcmp(&tag, &tag_before, sizeof tag));
  EXPECT_EQ(0, std::memcmp(&info, &info_before, sizeof info));
  {
    // The last 128 bytes cannot be read: the tag fails alone, the stream is still read.
    FakeIo io;
    io.fail_pread_at = 5000;
    EXPECT_EQ(IDeal3_read_file(path.c_str(), &tag, &tr, &info, &ir, 0), 0);
    EXPECT_EQ(tr, -3);
    EXPECT_EQ(0, std::memcmp(&tag, &tag_before, sizeof tag));
    EXPECT_EQ(ir, 0);
    EXPECT_EQ(info.header, 0xFFFB9064u);
    EXPECT_EQ(info.frames, 40u);
  }
}

}  // namespace
