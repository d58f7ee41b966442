#!/usr/bin/env bash
# Makes the small MP3 fixtures of this folder from tones and noise (sox) with the lame encoder.
# The files are committed; run this only to remake them (needs: apt-get install -y lame sox;
# made with LAME 3.100 and SoX 14.4.2). Output is deterministic for a given lame and sox
# version (dither off, fixed tones, pink noise from the fixed seed of sox -R).
#
# Counts noted below ("walked") are what a frame-by-frame walk of the file finds; the first frame
# of a "Xing", "Info" or "VBRI" stream carries that header and no audio, and lame's counts leave
# it out of the frames and keep it in the bytes.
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
# id3v2_picture TOTAL OUT: an ID3v2.3 tag of TOTAL bytes with one APIC frame holding a "JPEG"
# whose bytes contain false frame headers (FF FB 90 64: MPEG-1 Layer III, 128 kbit/s, 44.1 kHz),
# then zero padding.
id3v2_picture() {
  local tag_total=$1 out=$2 pic="$work/pic.bin"
  {
    printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00'
    printf '\xff\xfb\x90\x64'          # looks like a frame header
    head -c $((tag_total - 4480)) /dev/zero | tr '\0' '\125'
    printf '\xff\xfb\x90\x64\x00\x00\x00\x00'
    head -c 2000 /dev/zero | tr '\0' '\252'
    printf '\xff\xd9'
  } >"$pic"
  local pic_size body_size pad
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
  } >"$out"
}
id3v2_picture 20480 "$work/v2.bin"
lame --quiet -t -b 64 -m j --resample 44.1 --id3v1-only --tt "Picture" --ta "tuneVox" \
  --tl "Fixtures" --ty 2025 --tn 1 --tg Rock "$work/s44.wav" "$work/v1.mp3"
cat "$work/v2.bin" "$work/v1.mp3" >"$here/id3v2-with-picture.mp3"

# put FILE OFFSET: writes the bytes of standard input into FILE at OFFSET, in place.
put() { dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# get_be32 FILE OFFSET: the big-endian 32-bit number at OFFSET.
get_be32() { od -An -tu1 -j "$2" -N4 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }

# The variable bit rate stream of xing-vbr-id3v1.mp3 without its tag: 41 frames walked, the
# first with a "Xing" header (40 frames, 5334 bytes); the frame header FF FB 90 64 of that
# first frame (128 kbit/s, 417 bytes) is not the stream's rate (37.65 kbit/s over 1.045 s).
lame --quiet -V 6 -m j --resample 44.1 "$work/s44.wav" "$work/vbr44.mp3"

# That stream behind an ID3v2.3 tag of 30720 bytes holding a picture (with false headers): the
# average must come from the audio bytes, not from the file's length.
id3v2_picture 30720 "$work/v2-30k.bin"
cat "$work/v2-30k.bin" "$work/vbr44.mp3" >"$here/xing-vbr-id3v2-picture.mp3"

# A long stream at a low variable rate: 70 s of 8 kHz mono (MPEG-2.5), mostly a quiet tone
# with seven bursts of pink noise, -V 9 with frames of 8 or 16 kbit/s: 976 frames walked
# (975 in the "Xing" header, 70.2 s), 8.69 kbit/s on average. A time derived from a rate cut
# to whole kbit/s would be 76 s.
sox -D -n -r 8000 -c 1 -b 16 "$work/quiet8.wav" synth 8.6 sine 440 vol 0.02
sox -R -D -n -r 8000 -c 1 -b 16 "$work/noise8.wav" synth 1.4 pinknoise vol 0.5
sox "$work"/{quiet8,noise8,quiet8,noise8,quiet8,noise8,quiet8,noise8,quiet8,noise8,quiet8,noise8,quiet8,noise8}.wav \
  "$work/long8.wav"
lame --quiet -V 9 -B 16 -m m --resample 8 "$work/long8.wav" "$here/xing-vbr-8k-mono-long.mp3"

# A "Xing" header without a frame count: 3 s of pink noise, 44.1 kHz mono, -V 5 (the first
# frame, 128 kbit/s, carries the header at byte 21), its flags then rewritten from 15 (frames,
# bytes, seek table, quality) to 14, the fields after the frame count moved up over it and the
# 4 bytes freed at their end zeroed. The reader counts the frames one by one and averages their
# rate; the frame count lame wrote is what it must find.
sox -R -D -n -r 44100 -c 1 -b 16 "$work/noise44.wav" synth 3 pinknoise vol 0.5
lame --quiet -V 5 -m m "$work/noise44.wav" "$work/noframes.mp3"
[ "$(get_be32 "$work/noframes.mp3" 25)" = 15 ]
be32 14 | put "$work/noframes.mp3" 25
dd if="$work/noframes.mp3" bs=1 skip=33 count=108 status=none | put "$work/noframes.mp3" 29
head -c 4 /dev/zero | put "$work/noframes.mp3" 137
cp "$work/noframes.mp3" "$here/xing-without-frame-count-vbr-mono.mp3"

# Cut files: 6 s of a sweep under pink noise, 22.05 kHz mono (MPEG-2), -V 9: 233 frames walked,
# the "Xing" header counting 232 frames and 20515 bytes (26.81 kbit/s on average, 6.06 s).
# Cut after 40 % of its bytes, and after 700 bytes (the "Xing" frame of 208 bytes and a few
# frames: well under a second of audio).
sox -R -D -n -r 22050 -c 1 -b 16 "$work/sweep22.wav" synth 6 sine 300-3000 synth pinknoise amod 0.5 vol 0.6
lame --quiet -V 9 -m m --resample 22.05 "$work/sweep22.wav" "$work/cut22.mp3"
head -c $(($(stat -c %s "$work/cut22.mp3") * 40 / 100)) "$work/cut22.mp3" >"$here/xing-vbr-cut-at-40-percent.mp3"
head -c 700 "$work/cut22.mp3" >"$here/xing-vbr-cut-after-700-bytes.mp3"

# Junk before the stream, holding two false frame headers: FF FB 90 64 at 100 (MPEG-1 Layer
# III, 128 kbit/s, 44.1 kHz: its frame would end at 517) and FF F3 80 44 at 600 (MPEG-2 Layer
# III, 64 kbit/s, 22.05 kHz: its frame would end at 808); neither is followed by a frame. The
# stream is the 1 s variable bit rate one above, from byte 1200.
{
  head -c 100 /dev/zero | tr '\0' '\132'
  printf '\xff\xfb\x90\x64'
  head -c 496 /dev/zero | tr '\0' '\132'
  printf '\xff\xf3\x80\x44'
  head -c 596 /dev/zero | tr '\0' '\132'
  cat "$work/vbr44.mp3"
} >"$here/junk-with-false-sync-then-xing-vbr.mp3"

# Two ID3v2 tags one after the other, then the 1 s variable bit rate stream. The second tag
# (2048 bytes) holds a run of three frame-like headers 208 bytes apart (FF FB 50 64: MPEG-1
# Layer III, 64 kbit/s, 44.1 kHz, whose frames are 208 bytes), which a reader that skips only
# the first tag takes for the stream.
{
  printf 'ID3\x03\x00\x00'; synchsafe 246
  printf 'TIT2'; be32 11; printf '\x00\x00\x00Two tags\x00\x00'
  head -c $((246 - 21)) /dev/zero
  printf 'ID3\x04\x00\x00'; synchsafe 2038
  printf 'PRIV'; synchsafe 712; printf '\x00\x00tuneVox\x00'
  printf '\xff\xfb\x50\x64'; head -c 204 /dev/zero
  printf '\xff\xfb\x50\x64'; head -c 204 /dev/zero
  printf '\xff\xfb\x50\x64'; head -c 284 /dev/zero
  head -c $((2038 - 10 - 712)) /dev/zero
  cat "$work/vbr44.mp3"
} >"$here/id3v2-stacked-with-frame-run.mp3"

# A "VBRI" stream. lame cannot write a "VBRI" header, so this one is made by hand: the 1 s
# variable bit rate stream above with its first frame (the "Xing" frame, 417 bytes) emptied
# and given a "VBRI" header 32 bytes after the frame header instead, as another family of
# encoders writes it: version 1, delay 1105, quality 75, the byte count (5334, the whole stream)
# and frame count (40, the frames after this one) that lame wrote into its "Xing" header, and an
# empty seek table (0 entries, scale 1, 2 bytes an entry, 1 frame an entry). A variable bit rate
# stream shows what a constant rate reading gets wrong: the first frame says 128 kbit/s.
cp "$work/vbr44.mp3" "$work/vbri.mp3"
xing_frames=$(get_be32 "$work/vbr44.mp3" 44)
xing_bytes=$(get_be32 "$work/vbr44.mp3" 48)
head -c 413 /dev/zero | put "$work/vbri.mp3" 4
{
  printf 'VBRI\x00\x01\x04\x51\x00\x4b'
  be32 "$xing_bytes"; be32 "$xing_frames"
  printf '\x00\x00\x00\x01\x00\x02\x00\x01'
} | put "$work/vbri.mp3" 36
cp "$work/vbri.mp3" "$here/vbri-vbr.mp3"

ls -l "$here"/*.mp3
