#!/bin/sh
# Stand-in for the encoder. Usage: stand_in_encoder.sh MODE RECORD_DIR INPUT OUTPUT
# Records its arguments as stand_in_record.sh does, then by MODE:
#   copy     copies INPUT to OUTPUT and succeeds (the output is a valid MP3 stream)
#   strip    copies INPUT without its last 128 bytes (its ID3v1 tag) and succeeds
#   fail     writes a partial output and exits with 3
#   silent   writes nothing and exits with 0
#   garbage  writes bytes that are no MP3 stream and exits with 0
mode=$1
dir=$2
shift 2
for a in "$@"; do printf '%s\0' "$a"; done > "$dir/.$$"
mv "$dir/.$$" "$dir/$$"
case "$mode" in
  copy) cat -- "$1" > "$2" ;;
  strip) head -c -128 -- "$1" > "$2" ;;
  fail) printf 'partial' > "$2"; exit 3 ;;
  silent) exit 0 ;;
  garbage) head -c 4096 /dev/zero > "$2" ;;
  *) exit 2 ;;
esac
