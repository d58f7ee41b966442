#!/usr/bin/env bash
# Kills the real tool with SIGKILL at random instants of `move --to` of FILES files from one
# file system to another (a tree under /dev/shm, tmpfs, to a folder under /tmp), then checks:
# every file is whole and present (at its old or its new path). A kill between the rename of a
# file's synced copy and the unlink of its source leaves it at both paths, and one before the
# rename a temporary copy beside the target: both are counted right after the kill, and again
# after the next command (undo), which must have completed the interrupted move first. After
# scanning both trees the database holds exactly the files there are. Then `undo` of the batch
# must bring every file back to its old path, byte for byte.
# Usage: tools/move_crash_sweep.sh BUILD_DIR [ROUNDS] [FILES]   (defaults: 12 rounds, 2000 files)
set -euo pipefail
build="$(cd "$1" && pwd)"
rounds="${2:-12}"
files="${3:-2000}"
cli="$build/cli/tunevox-cli"
work="$(mktemp -d /tmp/tv-move-sweep-XXXXXX)"
shm="$(mktemp -d /dev/shm/tv-move-sweep-XXXXXX)"
trap 'rm -rf "$work" "$shm"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"  # never the user's Trash
mkdir -p "$HOME" "$work/dest"
store="$work/id3db.lgo"
"$build/bench/tv_gen_tree" "$shm/tree" "$files" 1 >/dev/null
"$cli" --db "$store" scan "$shm/tree" >/dev/null
(cd "$shm/tree" && find . -type f -name '*.mp3' -print0 | xargs -0 md5sum | sort -k2) >"$work/before"
cut -d' ' -f1 "$work/before" | sort >"$work/sums"

mapfile -d '' sources < <(find "$shm/tree" -type f -name '*.mp3' -print0)
start=$(date +%s%N)
"$cli" --db "$store" move --to "$work/dest" "${sources[@]}" >/dev/null
move_ms=$(( ($(date +%s%N) - start) / 1000000 ))
"$cli" --db "$store" undo >/dev/null
echo "$files files, move across file systems ${move_ms} ms; $rounds rounds"

lost_total=0 twice_total=0 torn_total=0 stray_total=0 disagree_total=0 left_total=0 after_total=0
for round in $(seq 1 "$rounds"); do
  at=$(( RANDOM % (move_ms * 11 / 10 + 1) ))
  "$cli" --db "$store" move --to "$work/dest" "${sources[@]}" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%03d' $((at % 1000)))"
  [ "$at" -ge 1000 ] && sleep $((at / 1000))
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # Every file: whole (its bytes are one of the originals), once.
  found="$(find "$shm/tree" "$work/dest" -type f -name '*.mp3' -print0 | xargs -0 -r md5sum | cut -d' ' -f1 | sort)"
  stray=$(find "$work/dest" -type f ! -name '*.mp3' | wc -l)
  torn=$(comm -13 "$work/sums" <(printf '%s\n' "$found" | sort -u) | grep -c . || true)
  lost=$(comm -23 "$work/sums" <(printf '%s\n' "$found" | sort -u) | grep -c . || true)
  twice=$(printf '%s\n' "$found" | uniq -d | grep -c . || true)
  # The database after a scan of both trees: exactly the files there are.
  "$cli" --db "$store" scan "$shm/tree" >/dev/null 2>&1 || true
  "$cli" --db "$store" scan "$work/dest" >/dev/null 2>&1 || true
  disagree=$(comm -3 <("$cli" --db "$store" search --limit 100000000 . | cut -f1 | sort) \
                     <(find "$shm/tree" "$work/dest" -type f -name '*.mp3' | sort) | grep -c . || true)
  # Undo completes the cut move, then brings every file back.
  "$cli" --db "$store" undo >/dev/null 2>&1 || true
  after="$(find "$shm/tree" "$work/dest" -type f -name '*.mp3' -print0 | xargs -0 -r md5sum | cut -d' ' -f1 | sort)"
  twice_after=$(printf '%s\n' "$after" | uniq -d | grep -c . || true)
  stray_after=$(find "$work/dest" -type f ! -name '*.mp3' | wc -l)
  left=$(cd "$shm/tree" && md5sum --quiet -c "$work/before" 2>/dev/null | grep -c . || true)
  left=$(( left + $(find "$work/dest" -type f -name '*.mp3' | wc -l) ))
  find "$work/dest" -type f ! -name '*.mp3' -delete
  echo "round $round killed at ${at} ms: $lost lost, $torn torn, $twice twice and $stray stray copies (after the next command: $twice_after, $stray_after), $disagree disagreeing, $left not back after undo"
  lost_total=$((lost_total + lost)) twice_total=$((twice_total + twice)) torn_total=$((torn_total + torn))
  stray_total=$((stray_total + stray)) disagree_total=$((disagree_total + disagree)) left_total=$((left_total + left))
  after_total=$((after_total + twice_after + stray_after))
done
echo "total: $lost_total lost, $torn_total torn, $twice_total twice and $stray_total stray copies right after the kills ($after_total left after the next command), $disagree_total disagreeing, $left_total not back after undo"
[ $((lost_total + torn_total + after_total + disagree_total + left_total)) -eq 0 ]
