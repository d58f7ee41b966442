// The bytes of a journal (core/history.h), read and made by hand in the tests: where its header
// ends and its records lie, and records sealed with their checksum after a test changed them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace journaltest {

inline uint64_t Get(const std::string &bytes, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

inline void Put(std::string &bytes, size_t at, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) bytes[at + i] = static_cast<char>(v & 0xFF);
}

inline uint32_t Crc(const std::string &bytes) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The length of the journal's header: the 16 bytes of the magic, and the store's facts after them.
inline size_t HeaderSize(const std::string &journal) {
  if (journal.size() >= 28 && journal.compare(16, 4, "TVHS") == 0) return 28 + Get(journal, 20, 4);
  return 16;
}

// A record of this payload: "TVHR", its length, its checksum, the payload.
inline std::string Record(const std::string &payload) {
  std::string out = "TVHR" + std::string(8, '\0');
  Put(out, 4, payload.size(), 4);
  Put(out, 8, Crc(payload), 4);
  return out + payload;
}

struct Span {
  size_t offset, length;
};

// The records of a sound journal, one after the other from its header's end.
inline std::vector<Span> Records(const std::string &journal) {
  std::vector<Span> out;
  for (size_t at = HeaderSize(journal); at + 12 <= journal.size();) {
    const size_t length = 12 + Get(journal, at + 4, 4);
    out.push_back({at, length});
    at += length;
  }
  return out;
}

// The payload of the record at `span`.
inline std::string PayloadOf(const std::string &journal, const Span &span) {
  return journal.substr(span.offset + 12, span.length - 12);
}

}  // namespace journaltest
