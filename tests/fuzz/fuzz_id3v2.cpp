// Arbitrary file bytes through the ID3v2 text reader (which must give well-formed, terminated
// UTF-8 or no tag, and leave the file as it was), and the reader's texts and the raw bytes
// through the fill rules (which must give ID3v1 fields that fit, and a report that agrees).
// The same bytes as an old tag for a write's new tag: refused, or a tag that holds what was set,
// whose frames can be taken apart, that the reader takes for a tag, with a footer only where the
// old tag ended in its own, and that the same write leaves as it is.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "id3db.h"
#include "id3db_fill.h"
#include "id3v2.h"
#include "id3v2_edit.h"
#include "mem_file.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_id3v2: %s\n", what);
    std::abort();
  }
}

void check_text(const char (&field)[IDEAL3_ID3V2_TEXT_SIZE]) {
  check(std::memchr(field, 0, sizeof field) != nullptr, "unterminated text");
  check(bytes_is_utf8(field), "text is not UTF-8");
}

// A record whose texts are taken from the input (some empty, some blank, some set), so that
// both modes meet every kind of field.
ID3DB_ITEM record_from(const uint8_t *data, size_t size) {
  ID3DB_ITEM item;
  std::memset(&item, 0, sizeof item);
  std::memcpy(&item, data, size < sizeof item ? size : sizeof item);
  item.title[30] = item.artist[30] = item.album[30] = item.comment[30] = 0;
  item.file[sizeof item.file - 1] = 0;
  item.synchronized = 255;
  return item;
}

void check_fill(const ID3DB_ITEM &before, const IDEAL3_ID3V2_TEXT &texts) {
  for (int mode : {ID3DB_FILL_EMPTY, ID3DB_FILL_REPLACE}) {
    ID3DB_ITEM after;
    ID3DB_FILL_REPORT r;
    check(id3db_fill_from_id3v2(&before, &texts, mode, &after, &r) == -1, "fill refused");
    check((r.changed & ~ID3DB_FILL_ALL) == 0, "unknown field changed");
    check((r.cut & ~r.changed) == 0 && (r.replaced & ~r.changed) == 0, "report not in changed");
    check((r.changed & r.kept) == 0 && (r.changed & r.unusable) == 0, "report overlaps");
    check((r.unusable & ~(ID3DB_FILL_YEAR | ID3DB_FILL_TRACK)) == 0, "unusable text field");
    if (mode == ID3DB_FILL_REPLACE) check(r.kept == 0, "replace kept a field");
    check(after.synchronized == (r.changed ? 0 : 255), "pending flag");
    check(std::strlen(after.title) <= 30 && std::strlen(after.artist) <= 30 &&
              std::strlen(after.album) <= 30 && std::strlen(after.comment) <= 30,
          "text longer than its field");
    if (r.changed & ID3DB_FILL_COMMENT) check(std::strlen(after.comment) <= 28, "comment past 28");
    if (r.changed & ID3DB_FILL_TRACK) check(after.track >= 1 && after.track <= 255, "track range");
    if (r.changed & ID3DB_FILL_YEAR) check(after.year >= 1 && after.year <= 9999, "year range");
    // What changed is no longer empty, and filling again changes nothing.
    ID3DB_ITEM again;
    ID3DB_FILL_REPORT r2;
    check(id3db_fill_from_id3v2(&after, &texts, mode, &again, &r2) == -1, "refill refused");
    check(r2.changed == 0, "a second fill changed something");
  }
}

void check_update(const uint8_t *data, size_t size) {
  IDEAL3_ID3V2_SET set;
  set.fields = size ? data[size - 1] & 0x3F : 0x3F;
  set.title = "Title \xc3\xa9";
  set.artist = size > 1 && (data[size - 2] & 1) ? "" : "Artist";
  set.album = "\xe2\x82\xac";
  set.comment = "Comment";
  set.year = 1999;
  set.track = size > 2 ? data[size - 3] : 3;
  IDEAL3_ID3V2_UPDATE out;
  std::string why;
  const int r = IDeal3_update_ID3v2(data, size, set, &out, &why);
  check(r == 0 || r == 1, "unexpected update result");
  if (r == 1) {
    check(!why.empty(), "refused without a reason");
    return;
  }
  uint64_t total = 0;
  int version = 0;
  check(out.tag.size() >= IDEAL3_ID3V2_HEADER && IDeal3_ID3v2_header(out.tag.data(), &total, &version) == 0 &&
            total == out.tag.size(),
        "new tag's header");
  // A footer only where the old tag ended in the footer its header announced, and then one
  // that matches the new header.
  const auto has_footer = [](const unsigned char *tag, size_t length) {
    return length >= 2 * IDEAL3_ID3V2_HEADER && tag[3] == 4 && (tag[5] & 0x10) &&
           std::memcmp(tag + length - IDEAL3_ID3V2_HEADER, "3DI", 3) == 0 &&
           std::memcmp(tag + length - IDEAL3_ID3V2_HEADER + 3, tag + 3, IDEAL3_ID3V2_HEADER - 3) == 0;
  };
  uint64_t old_total = 0;
  const bool fresh = size == 0;
  if (!fresh) check(IDeal3_ID3v2_header(data, &old_total, nullptr) == 0 && old_total <= size, "old tag's header");
  if (!fresh && data[3] == 4 && (data[5] & 0x10)) check(has_footer(data, old_total), "an update past a missing footer");
  if (version == 4 && (out.tag[5] & 0x10)) {
    check(has_footer(out.tag.data(), out.tag.size()), "new tag's footer");
    check(!fresh && has_footer(data, old_total), "a footer where there was none");
  }
  check(out.in_place == (!fresh && out.tag.size() == old_total), "in place, yet of another length");
  // The program's reader takes the new tag for one, of its version, in front of audio bytes.
  std::vector<uint8_t> file_bytes(out.tag.begin(), out.tag.end());
  file_bytes.insert(file_bytes.end(), {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0});
  MemFile written("fuzz_id3v2_new", file_bytes.data(), file_bytes.size());
  IDEAL3_ID3V2_TEXT read;
  check(IDeal3_read_ID3v2_text(written.path(), &read) == 0 && read.version == version, "new tag read back");
  IDEAL3_ID3V2_TEXT t;
  check(IDeal3_ID3v2_texts(out.tag.data(), out.tag.size(), &t) == 0, "new tag's frames");
  if (set.fields & IDEAL3_ID3V2_TITLE) check(std::strcmp(t.title, "Title \xc3\xa9") == 0, "title not set");
  if (set.fields & IDEAL3_ID3V2_ALBUM) check(std::strcmp(t.album, "\xe2\x82\xac") == 0, "album not set");
  IDEAL3_ID3V2_UPDATE again;
  check(IDeal3_update_ID3v2(out.tag.data(), out.tag.size(), set, &again, &why) == 0, "update of the new tag");
  check(again.tag == out.tag && again.in_place, "a second update changed the tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemFile file("fuzz_id3v2", data, size);
  const std::vector<uint8_t> before = file.contents();

  IDEAL3_ID3V2_TEXT texts;
  std::memset(&texts, 0x5A, sizeof texts);
  const int result = IDeal3_read_ID3v2_text(file.path(), &texts);
  check(result == 0 || result == 1, "unexpected result");
  check(file.contents() == before, "reading changed the file");
  if (result == 0) {
    check(texts.version >= 2 && texts.version <= 4, "version");
    check((texts.cut & ~0x3Fu) == 0, "cut bits");
    for (const auto *f : {&texts.title, &texts.artist, &texts.album, &texts.year, &texts.track,
                          &texts.comment})
      check_text(*f);
  } else {
    IDEAL3_ID3V2_TEXT zero;
    std::memset(&zero, 0, sizeof zero);
    check(std::memcmp(&texts, &zero, sizeof texts) == 0, "no tag, yet a record");
  }
  IDEAL3_ID3V2_TEXT again;
  check(IDeal3_read_ID3v2_text(file.path(), &again) == result, "a second read differs");
  check(std::memcmp(&again, &texts, sizeof texts) == 0, "a second read gives other texts");

  const ID3DB_ITEM record = record_from(data, size);
  check_fill(record, texts);
  check_update(data, size);

  // The raw bytes as texts of their own: not UTF-8 at all, most of the time.
  IDEAL3_ID3V2_TEXT raw;
  std::memset(&raw, 0, sizeof raw);
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string text = bytes.substr(0, bytes.find('\0'));
  const size_t n = text.size() < IDEAL3_ID3V2_TEXT_SIZE ? text.size() : IDEAL3_ID3V2_TEXT_SIZE - 1;
  for (char(*f)[IDEAL3_ID3V2_TEXT_SIZE] :
       {&raw.title, &raw.artist, &raw.album, &raw.year, &raw.track, &raw.comment})
    std::memcpy(*f, text.data(), n);
  raw.cut = size > 0 ? data[0] & 0x3F : 0;
  check_fill(record, raw);
  char out[ID3DB_TEXT_SIZE];
  const int flags = id3db_latin1_text(text.c_str(), out, 30);
  check(std::strlen(out) <= 30 && (flags & ~3) == 0, "converted text");
  const size_t len = std::strlen(out);
  check(len == 0 || (out[0] != ' ' && out[len - 1] != ' '), "blank at an end");
  // The same bytes as a tag of each character set: read into valid UTF-8 that fits its room,
  // and, where every byte was a character of a single-byte set, converted back to themselves.
  const std::string tag = text.substr(0, 30);
  for (int charset = 0; charset < ID3DB_CHARSET_COUNT; ++charset) {
    char utf8[ID3DB_TAG_UTF8_SIZE];
    const int whole = id3db_tag_to_utf8(charset, tag.c_str(), utf8, sizeof utf8);
    const size_t length = std::strlen(utf8);
    check(length < sizeof utf8, "read text fits");
    for (size_t i = 0; i < length;) {
      uint32_t code = 0;
      const size_t n = bytes_utf8_sequence(reinterpret_cast<const unsigned char *>(utf8) + i, length - i, &code);
      check(n > 0, "read text is UTF-8");
      i += n ? n : 1;
    }
    char back[ID3DB_TEXT_SIZE];
    const int back_flags = id3db_tag_from_utf8(charset, utf8, back, 30);
    check(std::strlen(back) <= 30 && (back_flags & ~3) == 0, "tag bytes from text");
    if (whole == -1 && !id3db_charset_multibyte(charset)) check(tag == back, "bytes read and written back differ");
    check(id3db_tag_cut(charset, tag.data(), tag.size(), 28) <= 28, "cut");
    char filled[ID3DB_TEXT_SIZE];
    check(std::strlen((id3db_fill_text(charset, text.c_str(), filled, 30), filled)) <= 30, "fill text");
  }
  const int track = id3db_track_number(text.c_str());
  const int year = id3db_year_number(text.c_str());
  check(track >= -1 && track <= 255, "track number");
  check(year >= -1 && year <= 9999, "year number");
  return 0;
}
