#!/bin/sh
# Stand-in for the player: records how it was called and does nothing else.
# Usage: stand_in_record.sh RECORD_DIR [ARG...]
# Writes one file per call into RECORD_DIR, named by its process id, holding every ARG
# followed by a NUL byte. The file appears whole (written aside, then renamed).
dir=$1
shift
for a in "$@"; do printf '%s\0' "$a"; done > "$dir/.$$"
mv "$dir/.$$" "$dir/$$"
