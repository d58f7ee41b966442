// A walk of every MPEG audio frame of a file, to tell whether the stream plays as it should and
// where it does not.
//
// The stream reader (ideal3.h) reads a file's first frames and its end to give its facts
// quickly; the walk reads all of it and checks each frame:
//
//   [ID3v2 tag]... [junk] frame frame ... frame [junk] [APE tag] [Lyrics3 v2 tag] [ID3v1 tag]
//
// - where the audio lies: after the ID3v2 tags at the start (each 10 + its synchsafe size, + 10
//   with a footer) and before the tags at the end (ID3v1, the APE tag and the Lyrics3 v2 tag in
//   front of it), as the stream reader finds them;
// - the first frame: the first header whose frame is followed by a header of the same version,
//   layer and sampling rate (or by the end of the audio); bytes before it are `junk`;
// - each next frame at the offset its header's length gives (free format: the distance to the
//   next header of the same stream, found once). Where no header of the stream is there, the
//   walk looks for the next position where one is and is confirmed by the one after it: the
//   bytes passed over are `lost-sync` when they hold a damaged frame (they begin with the
//   11 sync bits), else `junk` (an ID3v2 tag among them is a `misplaced-tag`);
// - a header of another version, layer or sampling rate confirmed by the next: `mixed-stream`;
// - a frame whose length runs past the end of the audio: `truncated`;
// - a protected Layer III frame (the protection bit clear) whose CRC-16 over the header's last
//   two bytes and the side information is not the one stored after the header: `crc`;
// - the first frame's "Xing"/"Info"/"VBRI" header against the walk: its frame count (which
//   leaves the header's own frame out), its byte count (which covers the whole stream, that
//   frame included), its table of contents (each entry within 2/256 of the stream's position
//   at that share of the time, as mpeg_walk_toc makes it; checked on streams of 900 frames
//   or more, as encoders fill the table coarsely), and "Info" (constant rate) on a stream whose rate varies:
//   `vbr-header`; a stream whose rate varies without any of them: `no-vbr-header`;
// - an ID3v2 tag after the audio (its "3DI" footer before the end tags, or "ID3" where a frame
//   was looked for), two ID3v1 tags, an APE or Lyrics3 v2 tag: `misplaced-tag` (the last two are
//   noted, not faults: `MpegWalk::clean` leaves them out).
//
// The length and the average bit rate come from the audio frames the walk counted.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum class MpegProblemKind {
  kJunk,
  kLostSync,
  kTruncated,
  kMixedStream,
  kCrc,
  kVbrHeader,
  kNoVbrHeader,
  kMisplacedTag,
  kDecode,  // a frame the decoder could not decode (found by a decoder, never by the walk)
};
// "junk", "lost-sync", "truncated", "mixed-stream", "crc", "vbr-header", "no-vbr-header",
// "misplaced-tag", "decode".
const char *mpeg_problem_name(MpegProblemKind kind);

struct MpegProblem {
  MpegProblemKind kind;
  uint64_t begin = 0;  // the bytes of the file it concerns, [begin, end)
  uint64_t end = 0;
  std::string detail;  // in English, for a person: "312 bytes between frames 10 and 11"
  bool note = false;   // told, but no fault (an APE or Lyrics3 v2 tag)
};

// The header of the first frame that tells the stream's length.
struct MpegLengthHeader {
  enum Kind { kNone, kXing, kInfo, kVbri } kind = kNone;
  uint64_t frame_pos = 0;   // file position of the frame that carries it
  uint32_t frame_size = 0;  // that frame's length
  uint64_t field_pos = 0;   // file position of "Xing"/"Info"/"VBRI"
  bool has_frames = false, has_bytes = false, has_toc = false;
  uint32_t frames = 0, bytes = 0;
  unsigned char toc[100] = {};
};

struct MpegWalk {
  bool found = false;        // whether the file holds an MPEG audio frame at all
  uint64_t file_size = 0;
  uint64_t audio_begin = 0;  // after the ID3v2 tags at the start
  uint64_t audio_end = 0;    // before the tags at the end
  uint64_t stream_begin = 0; // the first frame
  uint64_t stream_end = 0;   // the end of the last whole frame
  unsigned version = 0, layer = 0;  // header bits of the first frame
  uint32_t sample_rate = 0;
  unsigned samples_per_frame = 0;
  uint64_t frames = 0;       // audio frames (the length header's frame left out)
  bool variable_rate = false;
  double seconds = 0;
  uint32_t average_kbps = 0;
  MpegLengthHeader length_header;
  // File position of every audio frame (the length header's frame left out), in order: what a
  // table of contents is made from (see mpeg_walk_bytes: not always kept).
  std::vector<uint64_t> frame_positions;
  std::vector<MpegProblem> problems;

  // No problem but notes.
  bool clean() const;
};

// Walks the bytes of a whole file. Never fails: bytes that hold no frame give found == false.
// With `positions` false, `frame_positions` is filled only where a table of contents is judged
// (`frames` counts the frames either way): a check that needs no more spares the memory.
void mpeg_walk_bytes(const unsigned char *data, size_t size, MpegWalk *walk, bool positions = true);

// Reads the file at `path` whole and walks it: 0 walked, -1 it cannot be opened or read (errno
// as the system left it).
int mpeg_walk_file(const char *path, MpegWalk *walk);

// The table of contents of a "Xing" header for the walked stream, as encoders make it: entry i
// the position of the audio frame at i% of the stream's frames, from the first audio frame, in
// 256ths of the audio's bytes (the header's own frame left out); entry 0 is 0.
void mpeg_walk_toc(const MpegWalk &walk, unsigned char toc[100]);

// The length of the frame the header `bits` begins, padding included: 0 for bits that are no
// valid header, or a free-format one.
size_t mpeg_frame_length(uint32_t bits);
// The length of the Layer III side information after the header of `bits` (and its CRC).
size_t mpeg_side_info_length(uint32_t bits);
