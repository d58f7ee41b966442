// Gives a file of a generated tree an ID3v2.3 tag before its audio, for the benchmarks and the
// crash sweep: TIT2, TPE1, TALB and TRCK in ISO-8859-1 from the file's ID3v1 tag, a private
// frame, a picture frame of `picture` bytes, then `padding` zero bytes. Written by hand, so
// that the tools need nothing the program does not have.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ideal3.h"

namespace bench {

inline void PutFrame(std::vector<unsigned char> &tag, const char *id, const std::string &body) {
  tag.insert(tag.end(), id, id + 4);
  const size_t n = body.size();
  const unsigned char size[6] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                 static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n), 0, 0};
  tag.insert(tag.end(), size, size + 6);
  tag.insert(tag.end(), body.begin(), body.end());
}

// False when the file cannot be read or written.
inline bool AddId3v2(const std::string &file, size_t padding, size_t picture) {
  FILE *f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  IDEAL3_ID3V1 v1{};
  if (bytes.size() < 128 || IDeal3_parse_ID3v1(bytes.data() + bytes.size() - 128, &v1) != 0) return false;
  std::vector<unsigned char> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  const auto text = [](const char *s) { return std::string(1, '\0') + s; };
  PutFrame(tag, "TIT2", text(v1.title));
  PutFrame(tag, "TPE1", text(v1.artist));
  PutFrame(tag, "TALB", text(v1.album));
  PutFrame(tag, "TRCK", text((std::to_string(v1.track) + "/10").c_str()));
  PutFrame(tag, "PRIV", std::string("tunevox.bench") + '\0' + "0123456789");
  std::string image = std::string(1, '\0') + "image/jpeg" + '\0' + '\3' + '\0';
  for (size_t i = 0; i < picture; ++i) image.push_back(static_cast<char>((i * 7919) >> 3));
  if (picture) PutFrame(tag, "APIC", image);
  tag.resize(tag.size() + padding, 0);
  const size_t size = tag.size() - 10;
  for (int i = 0; i < 4; ++i) tag[6 + i] = static_cast<unsigned char>((size >> (7 * (3 - i))) & 0x7F);
  f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(tag.data(), 1, tag.size(), f) == tag.size() &&
                  std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace bench
