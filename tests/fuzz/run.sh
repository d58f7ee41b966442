#!/usr/bin/env bash
# Runs every fuzz target found in the given build folder for a bounded time each.
# Usage: run.sh BUILD_DIR [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$(cd "$1" && pwd)"
seconds="${2:-60}"
status=0
for target in "$bin"/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  work="$(mktemp -d)"
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  mkdir "$work/corpus"
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1); then
    tail -n 60 "$work/log"
    echo "fuzz target $name found a fault"
    status=1
  else
    grep -E "stat::number_of_executed" "$work/log" || true
  fi
  rm -rf "$work"
done
exit $status
