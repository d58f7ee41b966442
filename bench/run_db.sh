#!/usr/bin/env bash
# Runs tv_bench_db on generated trees of the given sizes (default 10000 and 100000 files).
# Usage: bench/run_db.sh BUILD_DIR [COUNT...]   (trees go to a scratch folder under /tmp,
# removed afterwards; 100000 files take about 1 GB)
set -euo pipefail
build="$1"
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)
work="$(mktemp -d /tmp/tv-bench-db-XXXXXX)"
trap 'rm -rf "$work"' EXIT
for count in "${counts[@]}"; do
  echo "== $count files =="
  "$build/bench/tv_gen_tree" "$work/tree" "$count" 1 >/dev/null
  "$build/bench/tv_bench_db" "$work/tree" "$work"
  rm -rf "$work/tree" "$work/id3db.lgo"
  echo
done
