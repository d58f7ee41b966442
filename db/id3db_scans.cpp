// The start times of the complete scans of each folder, kept in a file beside the store so that
// a rescan reads only the files that changed (see id3db_set_full_scan in id3db.h).
//
// File format (numbers big-endian):
//   offset  size  content
//   0       16    "tuneVox scans 1\n"
//   16      8     device of the store file
//   24      8     inode of the store file
//   32      4     number of entries n
//   36      ...   n entries: start seconds (8, signed), nanoseconds (4), path length (4), path
//   end-8   8     FNV-1a 64 of every byte before it
// A file that does not end where its entries say, whose checksum differs or that names another
// store file is taken as missing; an entry whose time lies after the start of the scan reading
// it is left out.
#include <stdio.h>

#include "file_seam.h"
#include "id3db_scan.h"

namespace id3db {
namespace {

constexpr char kScansMagic[] = "tuneVox scans 1\n";
constexpr size_t kMagicBytes = sizeof kScansMagic - 1;
static_assert(kMagicBytes == 16, "the magic is 16 bytes");

uint64_t fnv1a(const unsigned char *p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

void put64(std::string &out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put32(std::string &out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint64_t get64(const unsigned char *p) { return (uint64_t(bytes_get_be32(p)) << 32) | bytes_get_be32(p + 4); }

// Reads the whole file; false when it cannot be read.
bool slurp(const std::string &path, std::string &out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return got == 0;
}

}  // namespace

std::string scan_times_path(const char *store_path) {
  std::string path(store_path ? store_path : "");
  const std::string suffix = ".lgo";
  if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    path.resize(path.size() - suffix.size());
  return path + ".scans";
}

bool load_scan_times(const std::string &path, uint64_t dev, uint64_t ino, const struct timespec &now,
                     std::vector<ScanTime> &out) {
  out.clear();
  std::string bytes;
  if (!slurp(path, bytes) || bytes.size() < kMagicBytes + 28) return false;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t body = bytes.size() - 8;
  if (memcmp(p, kScansMagic, kMagicBytes) != 0 || get64(p + body) != fnv1a(p, body)) return false;
  if (get64(p + 16) != dev || get64(p + 24) != ino) return false;
  const uint32_t count = bytes_get_be32(p + 32);
  size_t at = 36;
  for (uint32_t i = 0; i < count; ++i) {
    if (body - at < 16) return false;
    ScanTime t;
    t.sec = static_cast<int64_t>(get64(p + at));
    t.nsec = static_cast<int32_t>(bytes_get_be32(p + at + 8));
    const uint32_t length = bytes_get_be32(p + at + 12);
    at += 16;
    if (body - at < length) return false;
    t.root.assign(bytes.data() + at, length);
    at += length;
    const bool future = t.sec > static_cast<int64_t>(now.tv_sec) ||
                        (t.sec == static_cast<int64_t>(now.tv_sec) && t.nsec > static_cast<int32_t>(now.tv_nsec));
    if (!future) out.push_back(std::move(t));
  }
  if (at != body) {
    out.clear();
    return false;
  }
  return true;
}

bool save_scan_times(const std::string &path, uint64_t dev, uint64_t ino, const std::vector<ScanTime> &entries) {
  std::string bytes(kScansMagic, kMagicBytes);
  put64(bytes, dev);
  put64(bytes, ino);
  put32(bytes, static_cast<uint32_t>(entries.size()));
  for (const ScanTime &t : entries) {
    put64(bytes, static_cast<uint64_t>(t.sec));
    put32(bytes, static_cast<uint32_t>(t.nsec));
    put32(bytes, static_cast<uint32_t>(t.root.size()));
    bytes += t.root;
  }
  put64(bytes, fnv1a(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
  // A new file, synced, renamed over the old one: a reader sees the old times or the new ones.
  if (!ReplaceFileWhole(path.c_str(), bytes.data(), bytes.size())) return false;
  return true;
}

}  // namespace id3db
