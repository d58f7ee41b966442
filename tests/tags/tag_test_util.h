// Helpers of the tag tests: a temporary folder, whole-file reads and writes, frame headers,
// tag blocks, and a replaceable file-call table that fails on demand.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ideal3.h"
#include "ideal3_io.h"

namespace tagtest {

using Bytes = std::vector<unsigned char>;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tv_tags_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) path_ = buf.data();
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    ::nftw(
        path_.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline bool write_bytes(const std::string &path, const Bytes &data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return ::close(fd) == 0 && done == data.size();
}

inline Bytes read_bytes(const std::string &path) {
  Bytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  unsigned char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  ::close(fd);
  return out;
}

// Sets the length of an existing file (holes read as zero bytes).
inline bool set_length(const std::string &path, uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  return ::close(fd) == 0 && ok;
}

// Writes `data` at `pos` of an existing file.
inline bool poke(const std::string &path, uint64_t pos, const Bytes &data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(pos)) ==
                  static_cast<ssize_t>(data.size());
  return ::close(fd) == 0 && ok;
}

inline Bytes be32(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

inline void put(Bytes &dst, size_t pos, const Bytes &src) {
  if (src.empty()) return;
  if (dst.size() < pos + src.size()) dst.resize(pos + src.size());
  std::memcpy(dst.data() + pos, src.data(), src.size());
}

inline void put(Bytes &dst, size_t pos, const std::string &src) {
  put(dst, pos, Bytes(src.begin(), src.end()));
}

// A "Xing" header: flags, then the frame count when flag bit 0 is set.
inline Bytes xing(uint32_t flags, uint32_t frames) {
  Bytes b{'X', 'i', 'n', 'g'};
  put(b, 4, be32(flags));
  put(b, 8, be32(frames));
  return b;
}

// A "Xing" (or "Info") header with the fields its flags announce: frame count (bit 0), then
// byte count (bit 1).
inline Bytes xing_counts(const char *magic, uint32_t flags, uint32_t frames, uint32_t bytes) {
  Bytes b(magic, magic + 4);
  put(b, 4, be32(flags));
  size_t field = 8;
  if (flags & 1) {
    put(b, field, be32(frames));
    field += 4;
  }
  if (flags & 2) put(b, field, be32(bytes));
  return b;
}

// A "VBRI" header: version 1, delay, quality, byte count, frame count, an empty seek table.
inline Bytes vbri(uint32_t bytes, uint32_t frames) {
  Bytes b{'V', 'B', 'R', 'I', 0, 1, 0x04, 0x51, 0, 75};
  put(b, 10, be32(bytes));
  put(b, 14, be32(frames));
  put(b, 18, Bytes{0, 0, 0, 1, 0, 2, 0, 1});
  return b;
}

inline uint32_t word(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// What a frame header tells about its frame, by the rules of ISO/IEC 11172-3 and 13818-3 and
// the module's own tables; `length` is 0 when the four bytes are no usable header.
struct Frame {
  size_t length = 0;  // bytes, padding included
  unsigned samples = 0;
  int hz = 0;
  int kbps = 0;
};

inline Frame frame_of(uint32_t h) {
  Frame f;
  const unsigned version = h >> 19 & 3, layer = h >> 17 & 3, index = h >> 12 & 15;
  if ((h >> 21) != 0x7FF || version == 1 || layer == 0 || index == 0 || index == 15 ||
      (h >> 10 & 3) == 3 || (h & 3) == 2)
    return f;
  f.kbps = IDeal3_MPEG_bitrate_array[h >> 19 & 1][layer][index];
  f.hz = IDeal3_MPEG_frequency_array[version][h >> 10 & 3];
  const unsigned padding = h >> 9 & 1;
  if (layer == 3) {  // Layer I: slots of four bytes
    f.samples = 384;
    f.length = (12 * f.kbps * 1000 / f.hz + padding) * 4;
  } else {
    f.samples = layer == 2 || version == 3 ? 1152 : 576;
    f.length = f.samples / 8 * f.kbps * 1000 / f.hz + padding;
  }
  return f;
}

// `length` bytes of frames with the four header bytes `header`, laid end to end from 0 (the
// last one cut by the end), zeros between the headers.
inline Bytes stream_of(const Bytes &header, size_t length) {
  Bytes b(length, 0);
  const size_t step = frame_of(word(header.data())).length;
  for (size_t pos = 0; step && pos < length; pos += step)
    std::memcpy(b.data() + pos, header.data(), std::min<size_t>(4, length - pos));
  return b;
}

// An ID3v2 header: "ID3", version, flags, the synchsafe body size.
inline Bytes id3v2_header(unsigned char major, unsigned char flags, uint32_t body) {
  return {'I',
          'D',
          '3',
          major,
          0,
          flags,
          static_cast<unsigned char>(body >> 21 & 127),
          static_cast<unsigned char>(body >> 14 & 127),
          static_cast<unsigned char>(body >> 7 & 127),
          static_cast<unsigned char>(body & 127)};
}

// The 128 bytes of a tag, zero-filled, "TAG" first.
inline Bytes tag_block() {
  Bytes b(128, 0);
  put(b, 0, std::string("TAG"));
  return b;
}

inline IDEAL3_ID3V1 blank_tag() {
  IDEAL3_ID3V1 t;
  std::memset(&t, 0, sizeof t);
  return t;
}

// Replaces the tag module's file calls for the lifetime of the object. The counters and
// failure switches are public: set them before the call under test.
struct FakeIo {
  static FakeIo *current;
  int opens = 0;
  int preads = 0;
  int pwrites = 0;
  int fail_open_errno = 0;       // open fails with this errno
  long fail_pread_at = -1;       // a read at or beyond this file position fails
  int short_pwrite_calls = 0;    // this many writes first write only half their bytes...
  int failing_pwrite_calls = 0;  // ...then this many fail with EIO

  FakeIo() {
    current = this;
    static const ideal3::IoOps ops = {
        [](int folder, const char *path, int flags) {
          ++current->opens;
          if (current->fail_open_errno) {
            errno = current->fail_open_errno;
            return -1;
          }
          return ::openat(folder, path, flags);
        },
        [](int fd, struct stat *st) { return ::fstat(fd, st); },
        [](int fd, void *buf, size_t n, off_t pos) -> ssize_t {
          ++current->preads;
          if (current->fail_pread_at >= 0 && pos >= current->fail_pread_at) {
            errno = EIO;
            return -1;
          }
          return ::pread(fd, buf, n, pos);
        },
        [](int fd, const void *buf, size_t n, off_t pos) -> ssize_t {
          ++current->pwrites;
          if (current->short_pwrite_calls > 0) {
            --current->short_pwrite_calls;
            return ::pwrite(fd, buf, n / 2, pos);
          }
          if (current->failing_pwrite_calls > 0) {
            --current->failing_pwrite_calls;
            errno = EIO;
            return -1;
          }
          return ::pwrite(fd, buf, n, pos);
        },
        nullptr,  // fdatasync: the system's
        nullptr,  // ftruncate: the system's
    };
    ideal3::set_io_ops(&ops);
  }
  FakeIo(const FakeIo &) = delete;
  FakeIo &operator=(const FakeIo &) = delete;
  ~FakeIo() {
    ideal3::set_io_ops(nullptr);
    current = nullptr;
  }
};

inline FakeIo *FakeIo::current = nullptr;

}  // namespace tagtest
