// Real MP3 files made by an encoder, and the reader that takes tag and stream facts through one
// opening of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ideal3.h"
#include "tag_test_util.h"

using namespace tagtest;

namespace {

std::string fixture(const char *name) { return std::string(TV_TAGS_FIXTURES) + "/" + name; }

// What a frame-by-frame walk finds from `pos` (a frame header) up to `end`: following each
// header's frame length, padding included, until the bytes there are no header of the stream.
struct Walk {
  int frames = 0;            // headers found
  double present = 0;        // frames present, a last frame cut by `end` counted in part
  size_t bytes = 0;          // bytes of those frames present
  size_t first_length = 0;   // length of the first frame
  unsigned samples = 0;
  int hz = 0;
};

Walk walk_frames(const Bytes &file, size_t pos, size_t end) {
  Walk w;
  while (pos + 4 <= end) {
    const Frame f = frame_of(word(file.data() + pos));
    if (f.length == 0 || (w.frames > 0 && (f.hz != w.hz || f.samples != w.samples))) break;
    if (w.frames == 0) {
      w.first_length = f.length;
      w.samples = f.samples;
      w.hz = f.hz;
    }
    const size_t here = std::min(f.length, end - pos);
    w.present += static_cast<double>(here) / f.length;
    w.bytes += here;
    pos += f.length;
    ++w.frames;
  }
  return w;
}

struct FixtureCase {
  const char *file;
  // What the encoder was asked for; for a cut file, the length of the whole input.
  float version;
  int layer;
  int kbps;  // constant rate, or 0 for variable
  int hz;
  const char *mode;
  double seconds;
  // Where the stream begins, and whether its first frame carries a "Xing", "Info" or "VBRI"
  // header instead of audio.
  size_t stream_start;
  bool header_frame;
  // For a cut file: the frames and bytes of the whole stream, as its encoder counted them.
  uint32_t whole_frames, whole_bytes;
  // What the reader must give.
  uint32_t header, size, frames;
  int bitrate, vbr;
  uint32_t length;
};

const FixtureCase kFixtures[] = {
    {"cbr-mpeg1-44k-joint.mp3", 1.0f, 3, 64, 44100, "Joint stereo", 1, 0, false, 0, 0, 0xFFFB5064,
     8359, 39, 64, 0, 1},
    {"cbr-info-mpeg1-44k-mono.mp3", 1.0f, 3, 64, 44100, "Single channel", 1, 0, true, 0, 0,
     0xFFFB50C4, 8567, 40, 64, 0, 1},
    {"xing-vbr-id3v1.mp3", 1.0f, 3, 0, 44100, "Joint stereo", 1, 0, true, 0, 0, 0xFFFB9064, 5462,
     40, 38, 255, 1},
    {"mpeg2-22k-stereo.mp3", 2.0f, 3, 32, 22050, "Stereo", 1, 0, false, 0, 0, 0xFFF34004, 4284, 40,
     32, 0, 1},
    {"mpeg25-8k-mono.mp3", 2.5f, 3, 8, 8000, "Single channel", 2, 0, false, 0, 0, 0xFFE318C4, 2160,
     30, 8, 0, 2},
    {"id3v2-with-picture.mp3", 1.0f, 3, 64, 44100, "Joint stereo", 1, 20480, false, 0, 0,
     0xFFFB5064, 28967, 39, 64, 0, 1},
    {"xing-vbr-id3v2-picture.mp3", 1.0f, 3, 0, 44100, "Joint stereo", 1, 30720, true, 0, 0,
     0xFFFB9064, 36054, 40, 38, 255, 1},
    {"xing-vbr-8k-mono-long.mp3", 2.5f, 3, 0, 8000, "Single channel", 70, 0, true, 0, 0,
     0xFFE348C4, 76536, 975, 9, 255, 70},
    {"xing-vbr-cut-at-40-percent.mp3", 2.0f, 3, 0, 22050, "Single channel", 6, 0, true, 232, 20515,
     0xFFF380C4, 8206, 89, 27, 255, 2},
    {"xing-vbr-cut-after-700-bytes.mp3", 2.0f, 3, 0, 22050, "Single channel", 6, 0, true, 232,
     20515, 0xFFF380C4, 700, 1, 27, 255, 0},
    {"junk-with-false-sync-then-xing-vbr.mp3", 1.0f, 3, 0, 44100, "Joint stereo", 1, 1200, true, 0,
     0, 0xFFFB9064, 6534, 40, 38, 255, 1},
    {"id3v2-stacked-with-frame-run.mp3", 1.0f, 3, 0, 44100, "Joint stereo", 1, 2304, true, 0, 0,
     0xFFFB9064, 7638, 40, 38, 255, 1},
    {"vbri-vbr.mp3", 1.0f, 3, 0, 44100, "Joint stereo", 1, 0, true, 0, 0, 0xFFFB9064, 5334, 40, 38,
     255, 1},
    // No frame count in its "Xing" header: the 116 frames lame counted, found one by one, and
    // their average rate (23899 bytes in 3.03 s).
    {"xing-without-frame-count-vbr-mono.mp3", 1.0f, 3, 0, 44100, "Single channel", 3, 0, true, 0, 0,
     0xFFFB90C4, 24316, 116, 63, 255, 3},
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
    EXPECT_EQ(info.length, c.length);

    const unsigned v = info.header >> 19 & 3;
    EXPECT_EQ(IDeal3_MPEG_version_array[v], c.version);
    EXPECT_EQ(4 - static_cast<int>(info.header >> 17 & 3), c.layer);
    EXPECT_EQ(IDeal3_MPEG_frequency_array[v][info.header >> 10 & 3], c.hz);
    EXPECT_STREQ(IDeal3_MPEG_mode_array[info.header >> 6 & 3], c.mode);
    if (c.kbps) {
      EXPECT_EQ(info.bitrate, c.kbps);
    }

    // Against the frames really in the file: the header is the stream's first, the time is
    // that of the audio frames present (the first frame left out when it carries a header),
    // the bit rate their average (for a cut file, the whole stream's).
    const bool id3v1 = std::memcmp(bytes.data() + bytes.size() - 128, "TAG", 3) == 0;
    const size_t end = bytes.size() - (id3v1 ? 128 : 0);
    ASSERT_EQ(word(bytes.data() + c.stream_start), c.header);
    const Walk w = walk_frames(bytes, c.stream_start, end);
    ASSERT_GT(w.frames, 1);
    const bool cut = c.whole_frames != 0;
    const double audio_frames = w.present - (c.header_frame ? 1 : 0);
    const double seconds = audio_frames * w.samples / w.hz;
    const double average =
        cut ? (c.whole_bytes - w.first_length) * 8.0 /
                  (static_cast<double>(c.whole_frames) * w.samples / w.hz) / 1000
            : (w.bytes - (c.header_frame ? w.first_length : 0)) * 8.0 / seconds / 1000;
    EXPECT_NEAR(info.length, seconds, cut ? 1.0 : 0.5);
    EXPECT_NEAR(info.bitrate, average, 0.5);
    if (!cut) {
      EXPECT_NEAR(info.length, c.seconds, 1.0);
      EXPECT_EQ(w.bytes, end - c.stream_start) << "the walk reaches the end of the audio";
    }
    if (cut) {
      // The whole frames present: a last frame cut short holds no whole audio.
      EXPECT_EQ(info.frames, static_cast<uint32_t>(audio_frames));
      EXPECT_LT(info.length, c.seconds);
    } else if (c.header_frame) {
      EXPECT_EQ(static_cast<int>(info.frames), w.frames - 1);
    } else {
      // A constant rate count is cut down to whole frames of the average length: one short
      // when padding frames round it up.
      EXPECT_TRUE(static_cast<int>(info.frames) == w.frames ||
                  static_cast<int>(info.frames) == w.frames - 1)
          << "walked " << w.frames;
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
      {"mpeg25-8k-mono.mp3", 1},  // the whole file is in the first chunk
      // First chunk (header, next frame and "Xing" or "VBRI" header), end of the file.
      {"xing-vbr-id3v1.mp3", 2},
      {"cbr-mpeg1-44k-joint.mp3", 2},
      {"vbri-vbr.mp3", 2},
      {"junk-with-false-sync-then-xing-vbr.mp3", 2},
      {"id3v2-stacked-with-frame-run.mp3", 2},
      {"xing-vbr-8k-mono-long.mp3", 2},
      // First chunk (the ID3v2 header), end of the file, the chunk after the tag.
      {"id3v2-with-picture.mp3", 3},
      {"xing-vbr-id3v2-picture.mp3", 3},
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
