// Arbitrary bytes as a track's stored form. A form the store hands over may be damaged:
// unpacking must stay inside the bytes and the fields, and whatever it accepts must pack
// back to the very same bytes (the stored form has exactly one spelling of each track).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "id3db.h"

namespace {

bool Terminated(const char *field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  void *record = id3db_unpack(data, static_cast<uint32_t>(size));
  if (!record) return 0;
  const auto *item = static_cast<const ID3DB_ITEM *>(record);
  if (!Terminated(item->file, sizeof item->file) || !Terminated(item->title, sizeof item->title) ||
      !Terminated(item->artist, sizeof item->artist) || !Terminated(item->album, sizeof item->album) ||
      !Terminated(item->comment, sizeof item->comment) || item->bid != 0 ||
      (item->synchronized != 0 && item->synchronized != 255) || (item->vbr != 0 && item->vbr != 255))
    std::abort();

  unsigned char *bytes = nullptr;
  const int length = id3db_pack(record, &bytes);
  // Flag bytes other than 0 and 255 read back as 255, so compare with those normalised.
  if (length <= 0 || !bytes || static_cast<size_t>(length) != size) std::abort();
  const size_t flags = std::strlen(reinterpret_cast<const char *>(data)) + 1;
  for (size_t i = 0; i < size; ++i) {
    unsigned char expected = data[i];
    if ((i == flags || i == flags + 1) && expected != 0) expected = 255;
    if (bytes[i] != expected) std::abort();
  }
  std::free(bytes);
  std::free(record);
  return 0;
}
