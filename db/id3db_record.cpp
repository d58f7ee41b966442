// The stored form of a track (its table is in id3db.h, beside ID3DB_ITEM) and the callbacks of
// the file-path index.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "id3db.h"
#include "id3db_internal.h"

namespace {

// Length of a text field that the caller should have terminated; a field without a
// terminator counts as full (its last byte is left out) so nothing past it is ever read.
size_t field_length(const char *field, size_t size) { return strnlen(field, size - 1); }

class Writer {
 public:
  explicit Writer(unsigned char *bytes) : bytes_(bytes) {}
  void text(const char *s, size_t n) {
    memcpy(bytes_ + pos_, s, n);
    pos_ += n;
    bytes_[pos_++] = 0;
  }
  void byte(unsigned v) { bytes_[pos_++] = static_cast<unsigned char>(v & 0xFF); }
  void u16(uint16_t v) {
    bytes_put_be16(bytes_ + pos_, v);
    pos_ += 2;
  }
  void u32(uint32_t v) {
    bytes_put_be32(bytes_ + pos_, v);
    pos_ += 4;
  }
  size_t position() const { return pos_; }

 private:
  unsigned char *bytes_;
  size_t pos_ = 0;
};

// Reads the stored form within the `length` bytes given and never past them; every read
// reports failure instead of going out of bounds.
class Reader {
 public:
  Reader(const unsigned char *bytes, uint32_t length) : bytes_(bytes), length_(length) {}
  // Copies a terminated text into a field of `size` bytes; fails when the text has no
  // terminator within the bytes or does not fit the field.
  bool text(char *field, size_t size) {
    const void *end = memchr(bytes_ + pos_, 0, length_ - pos_);
    if (!end) return false;
    size_t n = static_cast<const unsigned char *>(end) - (bytes_ + pos_);
    if (n >= size) return false;
    memcpy(field, bytes_ + pos_, n + 1);
    pos_ += n + 1;
    return true;
  }
  // A big-endian number of 1, 2 or 4 bytes.
  bool number(int bytes, uint32_t *value) {
    if (length_ - pos_ < static_cast<size_t>(bytes)) return false;
    const unsigned char *p = bytes_ + pos_;
    *value = bytes == 4 ? bytes_get_be32(p) : bytes == 2 ? bytes_get_be16(p) : *p;
    pos_ += static_cast<size_t>(bytes);
    return true;
  }
  bool at_end() const { return pos_ == length_; }

 private:
  const unsigned char *bytes_;
  size_t length_;
  size_t pos_ = 0;
};

}  // namespace

int id3db_pack(const void *record, unsigned char **bytes) {
  if (!bytes) return 0;
  *bytes = nullptr;
  if (!record) return 0;
  const auto *item = static_cast<const ID3DB_ITEM *>(record);
  const size_t file = field_length(item->file, sizeof item->file);
  const size_t title = field_length(item->title, sizeof item->title);
  const size_t artist = field_length(item->artist, sizeof item->artist);
  const size_t album = field_length(item->album, sizeof item->album);
  const size_t comment = field_length(item->comment, sizeof item->comment);
  const size_t total = 26 + file + title + artist + album + comment;
  auto *buffer = static_cast<unsigned char *>(malloc(total));
  if (!buffer) return 0;
  Writer w(buffer);
  w.text(item->file, file);
  w.byte(item->synchronized ? 255 : 0);
  w.byte(item->vbr ? 255 : 0);
  w.u32(item->length);
  w.u32(static_cast<uint32_t>(item->bitrate));
  w.u32(item->size);
  w.u32(item->header);
  w.u16(static_cast<uint16_t>(item->year));
  w.byte(static_cast<uint16_t>(item->track));
  w.text(item->title, title);
  w.text(item->artist, artist);
  w.text(item->album, album);
  w.text(item->comment, comment);
  *bytes = buffer;
  return static_cast<int>(w.position());
}

void *id3db_unpack(const unsigned char *bytes, uint32_t length) {
  if (!bytes) return nullptr;
  id3db::CPtr<ID3DB_ITEM> item(static_cast<ID3DB_ITEM *>(calloc(1, sizeof(ID3DB_ITEM))));
  if (!item) return nullptr;
  Reader r(bytes, length);
  uint32_t sync = 0, vbr = 0, len = 0, bitrate = 0, size = 0, header = 0, year = 0, track = 0;
  if (!r.text(item->file, sizeof item->file) || !r.number(1, &sync) || !r.number(1, &vbr) ||
      !r.number(4, &len) || !r.number(4, &bitrate) || !r.number(4, &size) ||
      !r.number(4, &header) || !r.number(2, &year) || !r.number(1, &track) ||
      !r.text(item->title, sizeof item->title) || !r.text(item->artist, sizeof item->artist) ||
      !r.text(item->album, sizeof item->album) || !r.text(item->comment, sizeof item->comment) ||
      !r.at_end())
    return nullptr;
  item->synchronized = sync ? 255 : 0;
  item->vbr = vbr ? 255 : 0;
  item->length = len;
  item->bitrate = static_cast<int32_t>(bitrate);
  item->size = size;
  item->header = header;
  item->year = static_cast<int16_t>(static_cast<uint16_t>(year));
  item->track = static_cast<int16_t>(track);  // widened without sign: 0 to 255
  item->bid = 0;
  return item.release();
}

// The key is the path, its NUL, then one byte telling whether the track holds edits not yet
// written into its file: a scan learns it from the index without reading the record.
void *id3db_get_key_file(const void *record) {
  if (!record) return nullptr;
  const auto *item = static_cast<const ID3DB_ITEM *>(record);
  const size_t n = field_length(item->file, sizeof item->file);
  auto *key = static_cast<char *>(malloc(n + 6));
  if (!key) return nullptr;
  memcpy(key, item->file, n);
  key[n] = 0;
  key[n + 1] = item->synchronized ? 0 : 1;
  bytes_put_be32(reinterpret_cast<unsigned char *>(key) + n + 2, item->size);
  return key;
}

uint32_t id3db_key_size(const void *key) {
  if (!key) return 0;
  const char *k = static_cast<const char *>(key);
  return bytes_get_be32(reinterpret_cast<const unsigned char *>(k) + strlen(k) + 2);
}

int id3db_key_pending(const void *key) {
  if (!key) return 0;
  const char *k = static_cast<const char *>(key);
  return k[strlen(k) + 1] ? -1 : 0;
}

// Paths in ASCII letter case folded order, so that the tracks under a folder are neighbours
// whatever their case; paths equal but for case are different files, ordered by their bytes.
int id3db_compare_string(const void *a, const void *b) {
  const auto *x = static_cast<const unsigned char *>(a ? a : "");
  const auto *y = static_cast<const unsigned char *>(b ? b : "");
  int exact = 0;
  for (;; ++x, ++y) {
    if (*x == *y) {  // the common case in paths that share a folder
      if (*x == 0) return exact;
      continue;
    }
    const int cx = id3db::ascii_lower(*x), cy = id3db::ascii_lower(*y);
    if (cx != cy) return cx - cy;
    if (!exact) exact = *x - *y;
  }
}
