// IDeal3: the ID3v1 tag at the end of an MP3 file, and the facts of its MPEG audio stream.
//
// Tag texts are bytes: nothing here converts characters. Results: 0 success, 1 nothing to
// read (no tag, no frame header), negative numbers for errors. Every call opens the file and
// closes it again before returning. Only regular files are read or written: a folder, a device
// or a pipe counts as a file that cannot be opened (-1).
//
// The ID3v1 tag, the last 128 bytes of a file when they begin with "TAG":
//
//   offset  bytes  content
//        0      3  "TAG"
//        3     30  title    } text ends at its first zero byte or at the end of the field
//       33     30  artist   }
//       63     30  album    }
//       93      4  year, decimal digits
//       97     30  comment; in the form with a track number (ID3v1.1) only bytes 97..124
//      125      1  ID3v1.1: 0, marking byte 126 as the track number
//      126      1  ID3v1.1: track number 0..255
//      127      1  genre number
//
// The MPEG frame header: four bytes read big-endian, with the fields
//   bits 31..21 sync (all ones), 20..19 version (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1),
//   18..17 layer (0 reserved, 1 III, 2 II, 3 I), 15..12 bit rate index (0 free, 15 forbidden),
//   11..10 sampling rate index (3 reserved), 7..6 channel mode, 1..0 emphasis (2 reserved).
#pragma once

#include <cstddef>
#include <cstdint>

struct IDEAL3_ID3V1 {
  char title[31];
  char artist[31];
  char album[31];
  int16_t year;
  char comment[31];
  int16_t track;   // 0 to 255; -1 when the tag carries none
  uint16_t genre;  // 0 to 255
};

struct IDEAL3_MPEG_INFO {
  uint32_t size;      // length of the whole file in bytes, tags included; 0xFFFFFFFF for a
                      // file of 4 GiB or more (the other facts use the true length)
  uint32_t header;    // the first accepted frame header
  uint32_t length;    // playing time of the audio in the file, in seconds, to the nearest
  unsigned char vbr;  // 255 when a "Xing" or "VBRI" header was found, else 0
  uint32_t frames;    // number of audio frames in the file
  int32_t bitrate;    // kbit/s; for a "Xing" or "VBRI" stream the average of its audio frames
};

enum { IDEAL3_GENRE_COUNT = 148 };
extern const char IDeal3_ID3v1_genre_array[IDEAL3_GENRE_COUNT][32];
// By the version bits of the header: 2.5, 0.0 (reserved), 2.0, 1.0.
extern const float IDeal3_MPEG_version_array[4];
// [bit 19: 1 MPEG-1, 0 MPEG-2/2.5][layer bits][bit rate index], kbit/s.
extern const int32_t IDeal3_MPEG_bitrate_array[2][4][16];
// [version bits][sampling rate index], Hz.
extern const int32_t IDeal3_MPEG_frequency_array[4][3];
// By the channel mode bits: "Stereo", "Joint stereo", "Dual channel", "Single channel".
extern const char IDeal3_MPEG_mode_array[4][16];

// 0 tag read (into `tag` when given); 1 no tag (`tag` cleared); -1 cannot open; -2 shorter
// than 128 bytes; -3 the last 128 bytes cannot be read. On -1 to -3 `tag` is left as it was.
int IDeal3_read_ID3v1(const char *path, IDEAL3_ID3V1 *tag);

// form 1: ID3v1.1 with track number; any other: ID3v1 with a 30-character comment.
// 0 written; -1 cannot open for update; -2 shorter than 128 bytes; -3 last 128 bytes
// unreadable; -4 the 128 bytes could not all be written or synced (or no tag was given). The
// file is never created, and the bytes in front of the tag are never written. Success means
// the tag is on the disk: the file's data is synced (fdatasync) before the call returns. When
// the write fails, the file is put back as it was as far as the system lets it: an appended
// tag is cut off again (the file has its old length), a replaced tag gets its old bytes back.
int IDeal3_write_ID3v1(const char *path, const IDEAL3_ID3V1 *tag, int form);

// The last 128 bytes of the file as they are, and its length (`size`, may be null; set for
// results 0 and 1). 0 they are a tag; 1 they are not (the file has no tag; `out` still holds
// them); -1 cannot open; -2 shorter than 128 bytes; -3 unreadable.
int IDeal3_read_tag_block(const char *path, unsigned char out[128], uint64_t *size);

// Puts the 128 bytes of `block` as the file's tag, byte for byte: in place of the tag the file
// has, else appended. A null `block` cuts the file's tag off (a file without one is left as it
// is). Same results, same syncing and same putting back as IDeal3_write_ID3v1, except that with
// IDEAL3_NO_SYNC in `flags` a success does not sync: the caller syncs the file system (one
// syncfs for a batch of many files costs less than a sync of each).
enum { IDEAL3_NO_SYNC = 1 };
int IDeal3_put_tag_block(const char *path, const unsigned char block[128], int flags = 0);

// The tag in the 128 bytes of `block`, as IDeal3_read_ID3v1 reads it from a file: 0 a tag, 1
// none (`tag` cleared).
int IDeal3_parse_ID3v1(const unsigned char block[128], IDEAL3_ID3V1 *tag);

// The 128 bytes IDeal3_write_ID3v1 writes for `tag` in `form`.
void IDeal3_render_ID3v1(const IDEAL3_ID3V1 *tag, int form, unsigned char out[128]);

// limit: byte positions to examine, 0 or less for the whole file.
// 0 header found (facts in `info` when given); 1 no valid header (`info` zeroed); -1 cannot open.
//
// Where the audio lies: the search for the first frame header starts after the ID3v2 tags at
// the start of the file, one after the other (each 10 + its synchsafe size, + 10 with a
// footer; a tag that claims more bytes than the file holds is searched as plain bytes), and
// the audio ends before an ID3v1 tag at the end and the APE and Lyrics3 v2 tags in front of it,
// which are not searched. The limit counts the positions examined from where the search starts.
//
// A header is taken only when the frame it begins is followed by a header of the same version,
// layer and sampling rate, or when the audio ends within four bytes after that frame (a single
// frame, a file cut inside its first frame). Free format is never taken.
//
// A "Xing" or "Info" header (after the side information) or a "VBRI" header (32 bytes after the
// frame header) in the first frame gives the frame count and byte count of the stream; that
// frame itself holds no audio and counts in neither. Then the time is frames x samples per
// frame / sampling rate, and the bit rate ("Xing", "VBRI": vbr 255) the audio bytes over that
// time; "Info" marks a constant rate (vbr 0) and keeps the header's. The byte count is used
// when it gives a rate the header's version and layer allow, else the audio bytes in the file.
// A file holding fewer audio bytes than the count (a cut file) gets the time and frames of the
// whole frames it holds, counted one by one, and the stream's average rate. A header without a
// frame count (or with one the bytes cannot back) gets its frames counted the same way, and
// their average rate. Only these two cases read the file beyond its first frames and its end.
// Without any of these headers, frames and length come from the audio bytes at the header's
// constant bit rate.
int IDeal3_read_MPEG_info(const char *path, IDEAL3_MPEG_INFO *info, long limit);

// Both readers through one opening of the file. Returns -1 when the file cannot be opened
// (nothing else is set); otherwise 0, with *tag_result and *info_result holding what
// IDeal3_read_ID3v1 and IDeal3_read_MPEG_info would have returned, and `tag` and `info`
// filled as they would fill them. `tag`, `info` and the result pointers may each be null.
int IDeal3_read_file(const char *path, IDEAL3_ID3V1 *tag, int *tag_result, IDEAL3_MPEG_INFO *info,
                     int *info_result, long limit);
// IDeal3_read_file with `path` taken relative to the open folder `folder` (a descriptor, as
// openat takes it; AT_FDCWD: the current folder). A folder scan opens each folder once and its
// files through it, which spares looking up the folder's whole path for every file.
int IDeal3_read_file_at(int folder, const char *path, IDEAL3_ID3V1 *tag, int *tag_result, IDEAL3_MPEG_INFO *info,
                        int *info_result, long limit);

// The MPEG audio of a file open for reading: the bytes from its first accepted frame header to
// the end of its audio, the same bytes IDeal3_read_MPEG_info takes the stream's facts from (the
// ID3v2 tags and any junk in front left out, and the APE, Lyrics3 v2 and ID3v1 tags at the
// end). Two files whose audio bytes are equal have equal stream facts, whatever their tags.
struct IDEAL3_AUDIO;
// 0 opened (*audio set, to be closed by IDeal3_close_audio); 1 the file holds no frame header;
// -1 cannot open (not a regular file). *audio is null unless 0 is returned.
int IDeal3_open_audio(const char *path, IDEAL3_AUDIO **audio);
// The audio's byte count.
uint64_t IDeal3_audio_size(const IDEAL3_AUDIO *audio);
// Up to `n` bytes of the audio from its byte `pos` into `out`: the count read, fewer than `n`
// only at the audio's end or on a read error (errno then set, as the system left it).
size_t IDeal3_read_audio(const IDEAL3_AUDIO *audio, uint64_t pos, void *out, size_t n);
// Closes the file; null is ignored.
void IDeal3_close_audio(IDEAL3_AUDIO *audio);
