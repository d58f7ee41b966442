#!/usr/bin/env bash
# Kills the real tool at random instants of first scans, rescans and rescans after 30 % of the
# files were deleted, with SIGKILL or SIGINT, and counts what was lost: tracks whose files
# exist that were stored before the run and are gone after it, and paths stored twice. After
# each run a full scan must leave the store sound.
# Usage: tools/crash_sweep.sh BUILD_DIR [ROUNDS] [FILES]   (defaults: 36 rounds, 5000 files)
set -euo pipefail
set -m  # background jobs with their own process group, which do not ignore SIGINT
build="$(cd "$1" && pwd)"
rounds="${2:-36}"
files="${3:-5000}"
cli="$build/cli/tunevox-cli"
work="$(mktemp -d /tmp/tv-crash-sweep-XXXXXX)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
store="$work/id3db.lgo"

stored_paths() {  # every stored path, one a line, sorted
  "$cli" --db "$store" search --limit 100000000 . 2>/dev/null | cut -f1 | sort || true
}

"$build/bench/tv_gen_tree" "$tree" "$files" 1 >/dev/null
start=$(date +%s%N)
"$cli" --db "$store" scan "$tree" >/dev/null 2>&1
scan_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "a whole scan of $files files takes ${scan_ms} ms; $rounds rounds"

lost_total=0 twice_total=0 unsound=0 interrupted=0
for round in $(seq 1 "$rounds"); do
  case $((round % 3)) in
    1) kind="first scan"; rm -f "$store" ;;
    2) kind="rescan" ;;
    0) kind="rescan after deleting 30%"
       find "$tree" -name '*.mp3' | shuf -n $((files * 3 / 10)) --random-source=<(yes "$round") | tr '\n' '\0' | xargs -0 rm -f ;;
  esac
  signal=KILL
  [ $((round % 2)) -eq 0 ] && signal=INT
  before="$(stored_paths)"
  "$cli" --db "$store" scan "$tree" >"$work/out" 2>"$work/err" &
  pid=$!
  delay_ms=$(( RANDOM % (scan_ms + 1) ))
  sleep "$(printf '0.%03d' "$delay_ms")"
  kill -"$signal" "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  [ "$status" -ne 0 ] && interrupted=$((interrupted + 1))
  after="$(stored_paths)"
  lost=0
  if [ -n "$before" ]; then
    while IFS= read -r path; do
      [ -e "$path" ] && ! grep -qxF -- "$path" <<<"$after" && lost=$((lost + 1))
    done <<<"$before"
  fi
  twice=$(uniq -d <<<"$after" | grep -c . || true)
  "$cli" --db "$store" scan "$tree" >/dev/null 2>&1 || true
  sound=sound
  "$cli" --db "$store" check >/dev/null 2>&1 || { sound=DAMAGED; unsound=$((unsound + 1)); }
  printf '%2d  %-26s SIG%-4s after %4d ms: exit %3d, %d lost, %d stored twice, next scan: %s\n' \
    "$round" "$kind" "$signal" "$delay_ms" "$status" "$lost" "$twice" "$sound"
  lost_total=$((lost_total + lost))
  twice_total=$((twice_total + twice))
  [ $((round % 3)) -eq 0 ] && "$build/bench/tv_gen_tree" "$tree" "$files" 1 >/dev/null  # the deleted files back
done
echo "rounds: $rounds ($interrupted interrupted before the end); tracks lost: $lost_total; stored twice: $twice_total; unsound after the next scan: $unsound"
[ "$lost_total" -eq 0 ] && [ "$twice_total" -eq 0 ] && [ "$unsound" -eq 0 ]
