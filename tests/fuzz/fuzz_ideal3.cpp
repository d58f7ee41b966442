// Arbitrary file bytes through the tag module: both readers, the one-opening reader (which
// must agree with them), and a tag write (which must leave every byte in front of the tag
// alone and read back as written).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ideal3.h"
#include "mem_file.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_ideal3: %s\n", what);
    std::abort();
  }
}

void readers_agree(const char *path, size_t size, long limit) {
  IDEAL3_ID3V1 tag1, tag2;
  IDEAL3_MPEG_INFO info1, info2;
  std::memset(&tag1, 0x11, sizeof tag1);
  std::memset(&tag2, 0x11, sizeof tag2);
  std::memset(&info1, 0x22, sizeof info1);
  std::memset(&info2, 0x22, sizeof info2);
  const int tr1 = IDeal3_read_ID3v1(path, &tag1);
  const int ir1 = IDeal3_read_MPEG_info(path, &info1, limit);
  int tr2 = 99, ir2 = 99;
  check(IDeal3_read_file(path, &tag2, &tr2, &info2, &ir2, limit) == 0, "read_file failed");
  check(tr1 == tr2 && ir1 == ir2, "results differ");
  check(std::memcmp(&tag1, &tag2, sizeof tag1) == 0, "tags differ");
  check(std::memcmp(&info1, &info2, sizeof info1) == 0, "stream facts differ");
  check(tr1 == 0 || tr1 == 1 || tr1 == -2, "unexpected tag result");
  check(ir1 == 0 || ir1 == 1, "unexpected stream result");
  if (tr1 == 0) {
    check(
        tag1.title[30] == 0 && tag1.artist[30] == 0 && tag1.album[30] == 0 && tag1.comment[30] == 0,
        "unterminated text");
    check(tag1.track >= -1 && tag1.track <= 255 && tag1.genre <= 255,
          "track or genre out of range");
  }
  if (ir1 == 0) {
    check((info1.header & 0xFFE00000u) == 0xFFE00000u, "header without sync");
    check(info1.vbr == 0 || info1.vbr == 255, "vbr flag");
    check(info1.bitrate >= 0, "negative bit rate");
    // Whatever a "Xing" or "VBRI" header claims, the facts stay within what the bytes can
    // hold: no rate beyond the highest of the tables (448 kbit/s), no time beyond the file at
    // the lowest (8 kbit/s: 1000 bytes a second), no more frames than the shortest frames fill
    // (24 bytes: MPEG-2 Layer III at 8 kbit/s and 24 kHz; Layer I at 32 kbit/s and 48 kHz
    // takes 32); each give or take the rounding of frame lengths.
    check(info1.bitrate <= 471, "bit rate beyond the tables");
    check(info1.length <= size / 900 + 1, "more time than the bytes hold");
    check(info1.frames <= size / 23 + 1, "more frames than the bytes hold");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemFile file("fuzz_ideal3", data, size);
  readers_agree(file.path(), size, 0);
  readers_agree(file.path(), size, size > 0 ? data[0] * 37L + 1 : 1);

  // Write a tag made of the first bytes of the input, then check the file.
  IDEAL3_ID3V1 tag;
  std::memset(&tag, 0, sizeof tag);
  std::memcpy(&tag, data, size < sizeof tag ? size : sizeof tag);
  const int form = size > 1 ? data[1] & 1 : 1;
  const std::vector<uint8_t> before = file.contents();
  const int wr = IDeal3_write_ID3v1(file.path(), &tag, form);
  const std::vector<uint8_t> after = file.contents();
  if (size < 128) {
    check(wr == -2 && after == before, "short file changed");
    return 0;
  }
  check(wr == 0, "write failed");
  const bool replaced = std::memcmp(before.data() + size - 128, "TAG", 3) == 0;
  const size_t kept = replaced ? size - 128 : size;
  check(after.size() == kept + 128, "wrong length after the write");
  check(std::memcmp(before.data(), after.data(), kept) == 0, "bytes in front of the tag changed");
  unsigned char want[128];
  IDeal3_render_ID3v1(&tag, form, want);
  check(std::memcmp(after.data() + kept, want, 128) == 0, "tag bytes differ");
  IDEAL3_ID3V1 back;
  check(IDeal3_read_ID3v1(file.path(), &back) == 0, "written tag not found");
  unsigned char again[128];
  IDeal3_render_ID3v1(&back, form, again);
  check(std::memcmp(again, want, 128) == 0, "tag read back renders differently");
  return 0;
}
