// tv_gen_tree OUTDIR COUNT [SEED]
//
// Makes COUNT small MP3 files in an Artist/Album folder tree under OUTDIR, ten tracks an album
// and ten albums an artist:
//
//   OUTDIR/Artist 0042/Album 07/03 Title 0042-07-03.mp3
//
// File i (from 0) belongs to artist i / 100, album (i / 10) % 10 and has track i % 10 + 1.
// Each file is a copy of one of the small real MP3 fixtures of the tag tests (without its
// own ID3v1 tag) followed by an ID3v1.1 tag of its own: artist "Artist 0042", album
// "Album 07", title "Title 0042-07-03", the track number, and a year, a genre and a comment
// drawn from SEED (default 1). Same arguments, same bytes. Existing files are overwritten.
//
// tv_gen_tree OUTDIR COUNT SEED DUPLICATES: the same tree, but each file's audio is a stream of
// its own (MPEG-2 or 2.5 layer III at 8 to 24 kbit/s, frame header flags, 1 to 10 seconds and a
// frame count drawn from SEED; frames of made-up bytes), and DUPLICATES files in 100 are copies
// of the audio of an earlier file under their own name: half of them with their own tags, half
// with the artist and title of the file copied spelled otherwise (upper case, a "!"), and half
// of each with an ID3v2 tag in front.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ideal3.h"

#ifndef TV_GEN_FIXTURES
#error "TV_GEN_FIXTURES must name the folder of the MP3 fixtures"
#endif

namespace {

// The fixtures the tree is made of: small, and each a different kind of stream.
const char *const kFixtures[] = {
    "cbr-mpeg1-44k-joint.mp3", "xing-vbr-id3v1.mp3",          "mpeg2-22k-stereo.mp3",
    "mpeg25-8k-mono.mp3",      "cbr-info-mpeg1-44k-mono.mp3",
};
constexpr size_t kFixtureCount = sizeof kFixtures / sizeof kFixtures[0];

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting whether the close succeeded.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool read_whole(const std::string &path, std::vector<unsigned char> &out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  out.clear();
  unsigned char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

bool write_whole(const std::string &path, const unsigned char *a, size_t na, const unsigned char *b,
                 size_t nb) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  const struct {
    const unsigned char *p;
    size_t n;
  } parts[] = {{a, na}, {b, nb}};
  for (const auto &part : parts) {
    size_t done = 0;
    while (done < part.n) {
      const ssize_t w = ::write(fd.get(), part.p + done, part.n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
  }
  return fd.close();
}

bool make_dir(const std::string &path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st;
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and its missing parents.
bool make_dirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (path[i - 1] == '/') continue;
      if (!make_dir(path.substr(0, i))) return false;
    }
  }
  return true;
}

// splitmix64: a fixed, portable sequence, so that the tree is the same on every machine.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

template <size_t N>
void set_text(char (&field)[N], const std::string &text) {
  std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace

// Makes the tree; returns 0, or 1 with a message on stderr.
int tv_gen_tree(const char *outdir, long count, uint64_t seed) {
  std::vector<unsigned char> fixtures[kFixtureCount];
  for (size_t i = 0; i < kFixtureCount; ++i) {
    const std::string path = std::string(TV_GEN_FIXTURES) + "/" + kFixtures[i];
    if (!read_whole(path, fixtures[i]) || fixtures[i].size() < 128) {
      std::fprintf(stderr, "tv_gen_tree: cannot read fixture %s\n", path.c_str());
      return 1;
    }
    // Drop the fixture's own ID3v1 tag: every file gets its own.
    if (std::memcmp(fixtures[i].data() + fixtures[i].size() - 128, "TAG", 3) == 0)
      fixtures[i].resize(fixtures[i].size() - 128);
  }
  std::string root(outdir ? outdir : "");
  if (root.empty()) {
    std::fprintf(stderr, "tv_gen_tree: OUTDIR must not be empty\n");
    return 1;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!make_dirs(root)) {
    std::fprintf(stderr, "tv_gen_tree: cannot create %s: %s\n", root.c_str(), std::strerror(errno));
    return 1;
  }
  char buf[512];
  for (long i = 0; i < count; ++i) {
    const long artist = i / 100, album = i / 10 % 10, track = i % 10 + 1;
    if (track == 1 || i == 0) {
      std::snprintf(buf, sizeof buf, "%s/Artist %04ld/Album %02ld", root.c_str(), artist, album);
      if (!make_dirs(buf)) {
        std::fprintf(stderr, "tv_gen_tree: cannot create %s: %s\n", buf, std::strerror(errno));
        return 1;
      }
    }
    const uint64_t r = mix(seed * 0x100000001B3ull ^ static_cast<uint64_t>(i));
    IDEAL3_ID3V1 tag;
    std::memset(&tag, 0, sizeof tag);
    std::snprintf(buf, sizeof buf, "Artist %04ld", artist);
    set_text(tag.artist, buf);
    std::snprintf(buf, sizeof buf, "Album %02ld", album);
    set_text(tag.album, buf);
    std::snprintf(buf, sizeof buf, "Title %04ld-%02ld-%02ld", artist, album, track);
    set_text(tag.title, buf);
    std::snprintf(buf, sizeof buf, "seed %llu take %llu", static_cast<unsigned long long>(seed),
                  static_cast<unsigned long long>(r >> 40 & 0xFFFF));
    set_text(tag.comment, buf);
    tag.track = static_cast<int16_t>(track);
    tag.year = static_cast<int16_t>(1960 + (r >> 8) % 60);
    tag.genre = static_cast<uint16_t>((r >> 16) % IDEAL3_GENRE_COUNT);
    unsigned char block[128];
    IDeal3_render_ID3v1(&tag, 1, block);

    const std::vector<unsigned char> &audio = fixtures[r % kFixtureCount];
    std::snprintf(buf, sizeof buf, "%s/Artist %04ld/Album %02ld/%02ld Title %04ld-%02ld-%02ld.mp3",
                  root.c_str(), artist, album, track, artist, album, track);
    if (!write_whole(buf, audio.data(), audio.size(), block, sizeof block)) {
      std::fprintf(stderr, "tv_gen_tree: cannot write %s: %s\n", buf, std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

namespace {

// Whether file `i` of a tree with duplicates is a copy, and of which earlier file.
bool copy_of(uint64_t seed, long i, long percent, long *source) {
  if (i == 0) return false;
  const uint64_t r = mix(seed * 0x100000001B3ull ^ static_cast<uint64_t>(i) ^ 0xD0D0ull << 48);
  if (static_cast<long>(r % 100) >= percent) return false;
  *source = static_cast<long>((r >> 8) % static_cast<uint64_t>(i));
  return true;
}

// The audio of file `i`: CBR layer III frames behind one header, each of made-up bytes.
std::vector<unsigned char> own_audio(uint64_t seed, long i) {
  const uint64_t r = mix(seed * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(i));
  const uint32_t version = r & 1 ? 2 : 0;  // MPEG-2 or MPEG-2.5
  const uint32_t rate_index = static_cast<uint32_t>(r >> 1) % 3;
  const uint32_t bitrate_index = 1 + static_cast<uint32_t>(r >> 3) % 3;  // 8, 16, 24 kbit/s
  const uint32_t emphasis[] = {0, 1, 3};
  const uint32_t header = 0xFFE00000u | version << 19 | 1u << 17 | 1u << 16 | bitrate_index << 12 |
                          rate_index << 10 | static_cast<uint32_t>(r >> 9 & 1) << 8 |
                          static_cast<uint32_t>(r >> 5 & 3) << 6 | static_cast<uint32_t>(r >> 7 & 3) << 4 |
                          static_cast<uint32_t>(r >> 10 & 1) << 3 | static_cast<uint32_t>(r >> 11 & 1) << 2 |
                          emphasis[(r >> 12) % 3];
  const uint32_t hz = static_cast<uint32_t>(IDeal3_MPEG_frequency_array[version][rate_index]);
  const uint32_t kbps = static_cast<uint32_t>(IDeal3_MPEG_bitrate_array[0][1][bitrate_index]);
  const size_t frame = 72 * kbps * 1000 / hz;
  const size_t frames = (1 + (r >> 16) % 10) * hz / 576 + (r >> 24) % 50;
  std::vector<unsigned char> audio(frame * frames);
  uint64_t x = r;
  for (size_t f = 0; f < frames; ++f) {
    unsigned char *p = audio.data() + f * frame;
    p[0] = static_cast<unsigned char>(header >> 24);
    p[1] = static_cast<unsigned char>(header >> 16);
    p[2] = static_cast<unsigned char>(header >> 8);
    p[3] = static_cast<unsigned char>(header);
    for (size_t b = 4; b < frame; b += 8) {
      x = mix(x);
      for (size_t k = 0; k < 8 && b + k < frame; ++k) p[b + k] = static_cast<unsigned char>(x >> (8 * k));
    }
  }
  return audio;
}

}  // namespace

// Makes the tree with duplicates; returns 0, or 1 with a message on stderr.
int tv_gen_tree_duplicates(const char *outdir, long count, uint64_t seed, long percent) {
  std::string root(outdir ? outdir : "");
  if (root.empty()) {
    std::fprintf(stderr, "tv_gen_tree: OUTDIR must not be empty\n");
    return 1;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  char buf[512];
  for (long i = 0; i < count; ++i) {
    const long artist = i / 100, album = i / 10 % 10, track = i % 10 + 1;
    if (track == 1 || i == 0) {
      std::snprintf(buf, sizeof buf, "%s/Artist %04ld/Album %02ld", root.c_str(), artist, album);
      if (!make_dirs(buf)) {
        std::fprintf(stderr, "tv_gen_tree: cannot create %s: %s\n", buf, std::strerror(errno));
        return 1;
      }
    }
    long source = i;
    bool copy = false;
    for (long j; copy_of(seed, source, percent, &j);) {
      source = j;
      copy = true;
    }
    const uint64_t r = mix(seed * 0x100000001B3ull ^ static_cast<uint64_t>(i));
    const bool same_tags = copy && (r >> 48 & 1);
    const long named = same_tags ? source : i;
    IDEAL3_ID3V1 tag;
    std::memset(&tag, 0, sizeof tag);
    std::snprintf(buf, sizeof buf, same_tags ? "ARTIST %04ld" : "Artist %04ld", named / 100);
    set_text(tag.artist, buf);
    std::snprintf(buf, sizeof buf, "Album %02ld", album);
    set_text(tag.album, buf);
    std::snprintf(buf, sizeof buf, same_tags ? "TITLE %04ld-%02ld-%02ld!" : "Title %04ld-%02ld-%02ld", named / 100,
                  named / 10 % 10, named % 10 + 1);
    set_text(tag.title, buf);
    tag.track = static_cast<int16_t>(track);
    tag.year = static_cast<int16_t>(1960 + (r >> 8) % 60);
    tag.genre = static_cast<uint16_t>((r >> 16) % IDEAL3_GENRE_COUNT);
    unsigned char block[128];
    IDeal3_render_ID3v1(&tag, 1, block);

    std::vector<unsigned char> bytes;
    if (copy && (r >> 49 & 1)) {
      // An ID3v2.3 tag of padding alone, of 512 to 1535 bytes.
      const size_t body = 512 + (r >> 50) % 1024;
      bytes = {'I', 'D', '3', 3, 0, 0, static_cast<unsigned char>(body >> 21 & 0x7F),
               static_cast<unsigned char>(body >> 14 & 0x7F), static_cast<unsigned char>(body >> 7 & 0x7F),
               static_cast<unsigned char>(body & 0x7F)};
      bytes.resize(bytes.size() + body, 0);
    }
    const std::vector<unsigned char> audio = own_audio(seed, source);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    std::snprintf(buf, sizeof buf, "%s/Artist %04ld/Album %02ld/%02ld Title %04ld-%02ld-%02ld.mp3",
                  root.c_str(), artist, album, track, artist, album, track);
    if (!write_whole(buf, bytes.data(), bytes.size(), block, sizeof block)) {
      std::fprintf(stderr, "tv_gen_tree: cannot write %s: %s\n", buf, std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

#ifndef TV_GEN_TREE_NO_MAIN
int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: tv_gen_tree OUTDIR COUNT [SEED [DUPLICATES]]\n");
    return 2;
  }
  char *end = nullptr;
  errno = 0;
  const long count = std::strtol(argv[2], &end, 10);
  if (errno != 0 || *end != '\0' || count < 0) {
    std::fprintf(stderr, "tv_gen_tree: COUNT must be a number of files, not %s\n", argv[2]);
    return 2;
  }
  uint64_t seed = 1;
  if (argc >= 4) {
    errno = 0;
    seed = std::strtoull(argv[3], &end, 10);
    if (errno != 0 || *end != '\0') {
      std::fprintf(stderr, "tv_gen_tree: SEED must be a number, not %s\n", argv[3]);
      return 2;
    }
  }
  if (argc == 5) {
    errno = 0;
    const long percent = std::strtol(argv[4], &end, 10);
    if (errno != 0 || *end != '\0' || percent < 0 || percent > 100) {
      std::fprintf(stderr, "tv_gen_tree: DUPLICATES must be a number of files in 100, not %s\n", argv[4]);
      return 2;
    }
    if (!make_dirs(argv[1])) {
      std::fprintf(stderr, "tv_gen_tree: cannot create %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    return tv_gen_tree_duplicates(argv[1], count, seed, percent);
  }
  return tv_gen_tree(argv[1], count, seed);
}
#endif
