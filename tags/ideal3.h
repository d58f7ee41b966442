// IDeal3: the ID3v1 tag at the end of an MP3 file, and the facts of its MPEG audio stream.
//
// Tag texts are bytes: nothing here converts characters. Results: 0 success, 1 nothing to
// read (no tag, no frame header), negative numbers for errors.
#pragma once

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
  uint32_t size;     // length of the whole file in bytes, tags included
  uint32_t header;   // the first valid frame header
  uint32_t length;   // playing time in whole seconds
  unsigned char vbr; // 255 when a "Xing" header was found, else 0
  uint32_t frames;   // number of frames
  int32_t bitrate;   // kbit/s; for a "Xing" stream the average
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
// than 128 bytes; -3 the last 128 bytes cannot be read.
int IDeal3_read_ID3v1(const char *path, IDEAL3_ID3V1 *tag);

// form 1: ID3v1.1 with track number; any other: ID3v1 with a 30-character comment.
// 0 written; -1 cannot open for update; -2 shorter than 128 bytes; -3 last 128 bytes
// unreadable; -4 the 128 bytes could not all be written.
int IDeal3_write_ID3v1(const char *path, const IDEAL3_ID3V1 *tag, int form);

// limit: byte positions to examine, 0 or less for the whole file.
// 0 header found (facts in `info` when given); 1 no valid header (`info` zeroed); -1 cannot open.
int IDeal3_read_MPEG_info(const char *path, IDEAL3_MPEG_INFO *info, long limit);

// Both readers through one opening of the file. Returns -1 when the file cannot be opened
// (nothing else is set); otherwise 0, with *tag_result and *info_result holding what
// IDeal3_read_ID3v1 and IDeal3_read_MPEG_info would have returned, and `tag` and `info`
// filled as they would fill them.
int IDeal3_read_file(const char *path, IDEAL3_ID3V1 *tag, int *tag_result, IDEAL3_MPEG_INFO *info,
                     int *info_result, long limit);
