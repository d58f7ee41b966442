// Arbitrary file bytes through the walk of every frame: it must end, keep every range it
// tells inside the file and in order, and count only frames that lie inside the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mpeg_walk.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_mpeg_walk: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MpegWalk w;
  mpeg_walk_bytes(data, size, &w);
  check(w.file_size == size, "the file's size");
  check(w.audio_begin <= w.audio_end && w.audio_end <= size, "the audio inside the file");
  uint64_t last = 0;
  for (const MpegProblem &p : w.problems) {
    check(p.begin <= p.end && p.end <= size, "a range inside the file");
    check(p.begin >= last, "ranges in order");
    last = p.begin;
    check(!p.detail.empty(), "every problem says what it is");
  }
  check(w.frames == w.frame_positions.size(), "a position for every frame");
  for (size_t i = 0; i < w.frame_positions.size(); ++i) {
    check(w.frame_positions[i] >= w.stream_begin && w.frame_positions[i] < w.stream_end, "frames inside the stream");
    check(i == 0 || w.frame_positions[i] > w.frame_positions[i - 1], "frames in order");
  }
  check(!w.found || (w.stream_begin >= w.audio_begin && w.stream_end <= w.audio_end), "the stream inside the audio");
  unsigned char toc[100];
  mpeg_walk_toc(w, toc);
  for (int i = 1; i < 100; ++i) check(toc[i] >= toc[i - 1] || w.frames == 0, "a rising table of contents");
  return 0;
}
