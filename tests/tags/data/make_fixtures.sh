#!/usr/bin/env bash
# Makes the small MP3 fixtures of this folder from a sine tone (sox) with the lame encoder.
# The files are committed; run this only to remake them (needs: apt-get install -y lame sox).
# Output is deterministic for a given lame and sox version (dither off, fixed tone).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

tone() {  # tone RATE CHANNELS SECONDS OUT.wav
  sox -D -n -r "$1" -c "$2" -b 16 "$4" synth "$3" sine 440
}

# Constant bit rate, MPEG-1 Layer III, 44.1 kHz, joint stereo, 64 kbit/s, no "Xing"/"Info"
# header (-t) and no tag: the stream facts come from the frame header alone.
tone 44100 2 1 "$work/s44.wav"
lame --quiet -t -b 64 -m j --resample 44.1 "$work/s44.wav" "$here/cbr-mpeg1-44k-joint.mp3"

# Constant bit rate as lame writes it by default: an "Info" header in the first frame, which
# the reader does not take for a "Xing" header. MPEG-1, 44.1 kHz, mono, 64 kbit/s (at 32 kbit/s
# a frame is too small for lame to write that header).
tone 44100 1 1 "$work/m44.wav"
lame --quiet -b 64 -m m --resample 44.1 "$work/m44.wav" "$here/cbr-info-mpeg1-44k-mono.mp3"

# Variable bit rate with a "Xing" header (frame count present), 44.1 kHz joint stereo,
# and an ID3v1.1 tag at the end.
lame --quiet -V 6 -m j --resample 44.1 --id3v1-only --tt "Sine 440" --ta "tuneVox" \
  --tl "Fixtures" --ty 2024 --tn 3 --tc "made by make_fixtures" --tg Blues \
  "$work/s44.wav" "$here/xing-vbr-id3v1.mp3"

# MPEG-2 Layer III, 22.05 kHz, stereo, 32 kbit/s, no "Xing" header.
tone 22050 2 1 "$work/s22.wav"
lame --quiet -t -b 32 -m s --resample 22.05 "$work/s22.wav" "$here/mpeg2-22k-stereo.mp3"

# MPEG-2.5 Layer III, 8 kHz, mono, 8 kbit/s, two seconds, no "Xing" header.
tone 8000 1 2 "$work/m8.wav"
lame --quiet -t -b 8 -m m --resample 8 "$work/m8.wav" "$here/mpeg25-8k-mono.mp3"

# An ID3v2.3 tag of 20480 bytes holding a picture whose bytes contain a false frame header
# (FF FB 90 64: MPEG-1 Layer III, 128 kbit/s, 44.1 kHz), in front of the constant bit rate
# stream above (64 kbit/s), which also ends with an ID3v1 tag.
synchsafe() {  # four bytes, seven bits each
  local n=$1
  printf "\\x$(printf %02x $(((n >> 21) & 127)))\\x$(printf %02x $(((n >> 14) & 127)))"
  printf "\\x$(printf %02x $(((n >> 7) & 127)))\\x$(printf %02x $((n & 127)))"
}
be32() {
  local n=$1
  printf "\\x$(printf %02x $(((n >> 24) & 255)))\\x$(printf %02x $(((n >> 16) & 255)))"
  printf "\\x$(printf %02x $(((n >> 8) & 255)))\\x$(printf %02x $((n & 255)))"
}
tag_total=20480
pic="$work/pic.bin"
{
  printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00'
  printf '\xff\xfb\x90\x64'          # looks like a frame header
  head -c 16000 /dev/zero | tr '\0' '\125'
  printf '\xff\xfb\x90\x64\x00\x00\x00\x00'
  head -c 2000 /dev/zero | tr '\0' '\252'
  printf '\xff\xd9'
} >"$pic"
pic_size=$(stat -c %s "$pic")
body_size=$((1 + 11 + 1 + 1 + pic_size))   # encoding, "image/jpeg\0", type, empty description
pad=$((tag_total - 10 - 10 - body_size))
[ "$pad" -ge 0 ]
{
  printf 'ID3\x03\x00\x00'; synchsafe $((tag_total - 10))
  printf 'APIC'; be32 "$body_size"; printf '\x00\x00'
  printf '\x00image/jpeg\x00\x03\x00'
  cat "$pic"
  head -c "$pad" /dev/zero
} >"$work/v2.bin"
lame --quiet -t -b 64 -m j --resample 44.1 --id3v1-only --tt "Picture" --ta "tuneVox" \
  --tl "Fixtures" --ty 2025 --tn 1 --tg Rock "$work/s44.wav" "$work/v1.mp3"
cat "$work/v2.bin" "$work/v1.mp3" >"$here/id3v2-with-picture.mp3"

ls -l "$here"/*.mp3
