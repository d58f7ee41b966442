// The walk of every frame, on streams the lame encoder makes in the test from a generated
// signal, each damaged in one known way (or two), with the byte ranges the walk must give.
#include "mpeg_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "tag_test_util.h"

namespace {

using tagtest::Bytes;

// 30 s of 44.1 kHz stereo: a chord that changes every second and noise bursts, so that a
// variable rate stream varies.
Bytes wav_signal(unsigned seconds) {
  // One sample frame is two 16-bit channels, four bytes, so 30 s gives 1,323,000 frames and
  // 5,292,000 bytes of sound data.
  const uint32_t rate = 44100, frames = rate * seconds;
  Bytes out;
  // WAV numbers are little-endian, hence the low byte goes first; the MPEG length headers patched
  // further down need big-endian tagtest::be32 instead.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { out.push_back(static_cast<unsigned char>(v)); out.push_back(static_cast<unsigned char>(v >> 8)); };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own eight-byte preamble: 36 bytes of remaining header plus the
  // samples, 5,292,036 for 30 s.
  u32(36 + frames * 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16); u16(1); u16(2); u32(rate); u32(rate * 4); u16(4); u16(16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  u32(frames * 4);
  // A fixed seed keeps the signal the same on every run.
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int second = static_cast<int>(t);
    double v = 0.3 * std::sin(2 * M_PI * (220 + 55 * (second % 5)) * t) + 0.2 * std::sin(2 * M_PI * 330 * t);
    noise = noise * 1103515245u + 12345u;
    // The shifted noise runs from 0 to 65535, which maps to -1 up to just under 1. With both tones
    // the sum stays within 0.9, so the scaled sample stays within 14,400 and fits 16 bits.
    if (second % 3 == 0) v += 0.4 * ((noise >> 16) / 32768.0 - 1.0);
    const auto s = static_cast<int16_t>(v * 16000);
    u16(static_cast<uint16_t>(s));
    u16(static_cast<uint16_t>(s));
  }
  return out;
}

// Encodes the signal once for the whole suite and keeps the results in memory. The streams are
// shared by the tests, so stream() hands out const references and a test that damages one works on
// its own copy. An unknown name makes at() throw.
class Encoded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tagtest::TempDir;
    const std::string wav = dir_->file("signal.wav");
    ASSERT_TRUE(tagtest::write_bytes(wav, wav_signal(30)));
    struct Make { const char *name, *options; } makes[] = {
        {"vbr", "-V 4"},             // "Xing" header
        {"cbr", "-b 128"},           // "Info" header
        {"plain", "-b 128 -t"},      // no header
        {"vbr-plain", "-V 4 -t"},    // a varying rate, no header
        {"crc", "-b 128 -t -p"},     // every frame protected
        {"low", "-b 32 -t --resample 22.05"},  // MPEG-2 at 22 050 Hz
    };
    for (const Make &m : makes) {
      const std::string out = dir_->file(std::string(m.name) + ".mp3");
      // The quotes keep a temporary folder with spaces in its path as one shell argument.
      const std::string command = std::string("lame --quiet ") + m.options + " '" + wav + "' '" + out + "'";
      // A missing lame also ends up here, since the shell then exits with a nonzero status.
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      (*streams_)[m.name] = tagtest::read_bytes(out);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static const Bytes &stream(const std::string &name) { return streams_->at(name); }

  static tagtest::TempDir *dir_;
  static std::map<std::string, Bytes> *streams_;
};
tagtest::TempDir *Encoded::dir_ = nullptr;
std::map<std::string, Bytes> *Encoded::streams_ = new std::map<std::string, Bytes>;

// Leaves the last argument of mpeg_walk_bytes at its default, which records frame_positions;
// frame_at and the damage cases depend on them.
MpegWalk walk_of(const Bytes &bytes) {
  MpegWalk w;
  mpeg_walk_bytes(bytes.data(), bytes.size(), &w);
  return w;
}

// The file position of audio frame `n` (from 0) of a stream.
uint64_t frame_at(const Bytes &bytes, size_t n) { return walk_of(bytes).frame_positions.at(n); }

// Takes 10 + body bytes in all: the header, then zeros as padding. A body of 54 therefore ends at
// byte 64.
Bytes id3v2_tag(uint32_t body) {
  Bytes tag = tagtest::id3v2_header(3, 0, body);
  tag.resize(tag.size() + body, 0);
  return tag;
}

Bytes id3v1_tag() {
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  return tag;
}

// Flattens the problems, in the order the walk lists them, into one string, so a single comparison
// checks kinds, ranges, order and the absence of extras. An end is one past the last byte, and no
// problems give an empty string.
std::string problems_of(const MpegWalk &w) {
  std::string text;
  for (const MpegProblem &p : w.problems)
    text += std::string(mpeg_problem_name(p.kind)) + " " + std::to_string(p.begin) + "-" + std::to_string(p.end) +
            (p.note ? " note" : "") + "; ";
  return text;
}

TEST_F(Encoded, CleanStreamsWalkCleanWithTheEncodersCounts) {
  // 30 s at 44 100 Hz in frames of 1 152 samples: 1 149 frames (lame pads the end).
  for (const char *name : {"vbr", "cbr", "plain", "crc"}) {
    SCOPED_TRACE(name);
    const Bytes &bytes = stream(name);
    const MpegWalk w = walk_of(bytes);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(problems_of(w), "");
    EXPECT_EQ(w.stream_end, bytes.size());
    // A frame lasts about 26 ms, so the tolerance allows for the encoder's padding but not for
    // four frames too many.
    EXPECT_NEAR(w.seconds, 30.0, 0.1);
    EXPECT_EQ(w.frames, w.frame_positions.size());
  }
  EXPECT_TRUE(walk_of(stream("vbr")).variable_rate);
  EXPECT_EQ(walk_of(stream("vbr")).length_header.kind, MpegLengthHeader::kXing);
  EXPECT_EQ(walk_of(stream("vbr")).length_header.frames, walk_of(stream("vbr")).frames);
  EXPECT_EQ(walk_of(stream("cbr")).length_header.kind, MpegLengthHeader::kInfo);
  EXPECT_EQ(walk_of(stream("cbr")).average_kbps, 128u);
  // The "cbr" file has an extra frame that carries its Info header; equal counts show that this
  // frame is not counted as audio.
  EXPECT_EQ(walk_of(stream("plain")).frames, walk_of(stream("cbr")).frames);
}

TEST_F(Encoded, EachDamageIsFoundWithItsRange) {
  struct Case {
    const char *name;
    std::function<Bytes(std::string *want)> make;  // the damaged file, and the problems it holds
  };
  // Must match the format of problems_of. It has no " note" part, so a problem marked as a note
  // cannot satisfy a case here.
  auto text = [](const char *kind, uint64_t b, uint64_t e) {
    return std::string(kind) + " " + std::to_string(b) + "-" + std::to_string(e) + "; ";
  };
  const Case cases[] = {
      {"junk after the ID3v2 tag",
       [&](std::string *want) {
         Bytes f = id3v2_tag(54);
         f.resize(f.size() + 300, 0x55);
         const Bytes &s = stream("plain");
         f.insert(f.end(), s.begin(), s.end());
         *want = text("junk", 64, 364);
         return f;
       }},
      {"junk between frames, and the byte count of the Xing header is then wrong",
       [&](std::string *want) {
         Bytes f = stream("vbr");
         const uint64_t at = frame_at(f, 100);
         f.insert(f.begin() + static_cast<long>(at), 417, 0);
         // The header position comes from the undamaged stream. It holds for the damaged one too,
         // because the insertion lies behind the header; the header problem is also expected
         // first, as in file order.
         const MpegWalk clean = walk_of(stream("vbr"));
         *want = text("vbr-header", clean.length_header.field_pos, clean.length_header.field_pos + 4) +
                 text("junk", at, at + 417);
         return f;
       }},
      {"junk before the ID3v1 tag",
       [&](std::string *want) {
         Bytes f = stream("plain");
         const size_t end = f.size();
         f.resize(end + 200, 0);
         const Bytes tag = id3v1_tag();
         f.insert(f.end(), tag.begin(), tag.end());
         *want = text("junk", end, end + 200);
         return f;
       }},
      {"damaged frame headers mid-stream",
       [&](std::string *want) {
         Bytes f = stream("plain");
         const uint64_t a = frame_at(f, 200), b = frame_at(f, 202);
         // Sync bits remain but no usable header does, and the expected kind is lost-sync rather
         // than junk. Two frames of 417 or 418 bytes span 834 to 836 bytes, never a multiple of
         // four plus one, so the second byte written stays below b and frame 202 is intact.
         for (uint64_t p = a; p < b; p += 4) f[p] = 0xFF, f[p + 1] = 0xEA;  // the reserved version
         *want = text("lost-sync", a, b);
         return f;
       }},
      {"the last frame cut short",
       [&](std::string *want) {
         Bytes f = stream("plain");
         const MpegWalk w = walk_of(f);
         const uint64_t last = w.frame_positions.back();
         // The last frame keeps its header, which still announces the full length, but only 100 of
         // its bytes.
         f.resize(last + 100);
         *want = text("truncated", last, last + 100);
         return f;
       }},
      {"a stream of another sampling rate appended",
       [&](std::string *want) {
         Bytes f = stream("plain");
         const size_t join = f.size();
         const Bytes &low = stream("low");
         f.insert(f.end(), low.begin(), low.end());
         // Only the first foreign frame is reported, not the whole appended stream. Its length is
         // the distance between the first two frames, 104 bytes or 105 with padding at 32 kbps and
         // 22,050 Hz.
         const MpegWalk lw = walk_of(low);
         *want = text("mixed-stream", join, join + (lw.frame_positions[1] - lw.frame_positions[0]));
         return f;
       }},
      {"a protected frame whose side information changed",
       [&](std::string *want) {
         Bytes f = stream("crc");
         const MpegWalk w = walk_of(f);
         const uint64_t at = w.frame_positions[5], next = w.frame_positions[6];
         // Four header bytes and two checksum bytes come first, so offset 8 is in the side
         // information. The frame's length is untouched and the next frame is still found.
         f[at + 8] ^= 0x10;
         *want = text("crc", at, next);
         return f;
       }},
      {"a Xing frame count that disagrees",
       [&](std::string *want) {
         Bytes f = stream("vbr");
         const MpegWalk w = walk_of(f);
         // The frame count follows the four magic bytes and the four flag bytes. The reported
         // range is still the magic alone.
         tagtest::put(f, w.length_header.field_pos + 8, tagtest::be32(w.frames + 7));
         *want = text("vbr-header", w.length_header.field_pos, w.length_header.field_pos + 4);
         return f;
       }},
      {"an Info header on a varying rate",
       [&](std::string *want) {
         Bytes f = stream("vbr");
         const MpegWalk w = walk_of(f);
         tagtest::put(f, w.length_header.field_pos, std::string("Info"));
         *want = text("vbr-header", w.length_header.field_pos, w.length_header.field_pos + 4);
         return f;
       }},
      {"a table of contents that points elsewhere",
       [&](std::string *want) {
         Bytes f = stream("vbr");
         const MpegWalk w = walk_of(f);
         // Magic, flags, frame count and byte count take 16 bytes, then the table starts; this is
         // its entry 50. Entries are 256ths of the stream, so flipping 0x40 moves the point by a
         // quarter of it.
         f[w.length_header.field_pos + 16 + 50] ^= 0x40;
         *want = text("vbr-header", w.length_header.field_pos, w.length_header.field_pos + 4);
         return f;
       }},
      {"a varying rate without a header",
       [&](std::string *want) {
         *want = text("no-vbr-header", 0, 4);
         // Nothing is damaged here: the stream as encoded is the case, reported at the four header
         // bytes of its first frame.
         return stream("vbr-plain");
       }},
      {"an ID3v2 tag after the audio, and two ID3v1 tags",
       [&](std::string *want) {
         Bytes f = stream("plain");
         const size_t end = f.size();
         // Flag 0x10 announces a footer, so the tag is 10 + 20 + 10 = 40 bytes long.
         Bytes tag = tagtest::id3v2_header(4, 0x10, 20);
         tag.resize(tag.size() + 20, 0);
         const Bytes footer_magic = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 20};
         tag.insert(tag.end(), footer_magic.begin(), footer_magic.end());
         f.insert(f.end(), tag.begin(), tag.end());
         const Bytes v1 = id3v1_tag();
         f.insert(f.end(), v1.begin(), v1.end());
         // The final 128 bytes are where an ID3v1 tag belongs, so only the one before them is
         // misplaced, from end + 40 to end + 168.
         f.insert(f.end(), v1.begin(), v1.end());
         *want = text("misplaced-tag", end, end + 40) + text("misplaced-tag", end + 40, end + 168);
         return f;
       }},
      {"an ID3v2 tag among the frames",
       [&](std::string *want) {
         Bytes f = stream("plain");
         const uint64_t at = frame_at(f, 300);
         const Bytes tag = id3v2_tag(40);
         f.insert(f.begin() + static_cast<long>(at), tag.begin(), tag.end());
         *want = text("misplaced-tag", at, at + 50);
         return f;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string want;
    const Bytes f = c.make(&want);
    EXPECT_EQ(problems_of(walk_of(f)), want);
    // Without the frames' positions (as a check walks): the same problems and counts.
    MpegWalk lean;
    mpeg_walk_bytes(f.data(), f.size(), &lean, false);
    EXPECT_EQ(problems_of(lean), want);
    EXPECT_EQ(lean.frames, walk_of(f).frames);
    // An exact comparison, so both ways of walking must arrive at the very same value, not just a
    // close one.
    EXPECT_EQ(lean.seconds, walk_of(f).seconds);
  }
}

TEST_F(Encoded, AnApeTagIsNotedNotAFault) {
  Bytes f = stream("plain");
  const size_t end = f.size();
  Bytes ape(32, 0);
  std::memcpy(ape.data(), "APETAGEX", 8);
  ape[8] = 0xD0, ape[9] = 0x07;  // version 2000
  ape[12] = 32;                  // the tag's size: the footer alone
  f.insert(f.end(), ape.begin(), ape.end());
  const Bytes v1 = id3v1_tag();
  // With the ID3v1 tag last, the APE tag sits between the audio and the end of the file.
  f.insert(f.end(), v1.begin(), v1.end());
  const MpegWalk w = walk_of(f);
  EXPECT_EQ(problems_of(w), "misplaced-tag " + std::to_string(end) + "-" + std::to_string(end + 32) + " note; ");
  // A problem marked as a note stays in the list, yet clean() still holds.
  EXPECT_TRUE(w.clean());
  EXPECT_EQ(w.audio_end, end);
}

TEST(MpegWalk, BytesWithoutFramesAreNotAStream) {
  // No bytes at all, fewer than a header's four, no sync, sync bits with an unusable bitrate and
  // sampling rate, and a tag with no audio behind it.
  const Bytes cases[] = {{}, Bytes(3, 0xFF), Bytes(5000, 0), Bytes(5000, 0xFF), id3v2_tag(100)};
  for (const Bytes &b : cases) {
    const MpegWalk w = walk_of(b);
    EXPECT_FALSE(w.found);
    EXPECT_EQ(w.frames, 0u);
  }
}

TEST(MpegWalk, AFileThatCannotBeReadIsAnError) {
  MpegWalk w;
  EXPECT_EQ(mpeg_walk_file("/nonexistent/x.mp3", &w), -1);
  // Linux lets a folder be opened for reading but fails the read, a different failure from the
  // missing path above.
  EXPECT_EQ(mpeg_walk_file("/", &w), -1);
}

}  // namespace
