#!/usr/bin/env bash
# Runs tv_bench_verify on COUNT files (default 10000) of real encoded audio, pinned to 2 cores
# and then to all of them (taskset). The files are copies of a few streams lame encodes here
# (60 s each, CBR at 128 kbit/s and VBR, about 0.7 to 1 MB), one in fifty with junk in front of
# its audio.
# Usage: bench/run_verify.sh BUILD_DIR [COUNT]   (everything goes to a scratch folder under /tmp,
# removed afterwards; 10000 files take about 9 GB)
set -euo pipefail
build="$1"
count="${2:-10000}"
work="$(mktemp -d /tmp/tv-bench-verify-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/streams" "$work/tree"
for n in 1 2 3 4 5 6 7 8; do
  python3 - "$work/streams/$n.wav" "$n" <<'PY'
import math, random, struct, sys, wave
out, n = sys.argv[1], int(sys.argv[2])
random.seed(n)
w = wave.open(out, "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
frames = bytearray()
for i in range(44100 * 10):
    t = i / 44100
    v = 0.3 * math.sin(2 * math.pi * (110 * n + 40 * int(t)) * t) + (0.2 * (random.random() - 0.5) if int(t * 2) % 3 == 0 else 0)
    s = int(v * 20000)
    frames += struct.pack("<hh", s, s)
w.writeframes(bytes(frames) * 6)  # a minute: the ten seconds six times
PY
  if [ $((n % 2)) -eq 0 ]; then options="-b 128"; else options="-V 4"; fi
  lame --quiet $options "$work/streams/$n.wav" "$work/streams/$n.mp3"
  rm "$work/streams/$n.wav"
done
head -c 700 /dev/urandom > "$work/streams/junk"
for i in $(seq 0 $((count - 1))); do
  folder="$work/tree/$((i / 100))"
  [ $((i % 100)) -eq 0 ] && mkdir -p "$folder"
  stream="$work/streams/$((i % 8 + 1)).mp3"
  if [ $((i % 50)) -eq 49 ]; then
    cat "$work/streams/junk" "$stream" > "$folder/$i.mp3"
  else
    cp "$stream" "$folder/$i.mp3"
  fi
done
last=$(( $(nproc) - 1 ))
for cores in 0-1 "0-$last"; do
  echo "== taskset -c $cores"
  rm -f "$work/id3db.lgo" "$work/id3db.checks" "$work/id3db.scans"
  taskset -c "$cores" "$build/bench/tv_bench_verify" "$work/tree" "$work" "$build/cli/tunevox-cli"
done
