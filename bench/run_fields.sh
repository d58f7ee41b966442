#!/usr/bin/env bash
# Runs tv_bench_fields on a generated tree of COUNT files (default 100000), pinned to 2 cores
# and then to all 15 (taskset).
# Usage: bench/run_fields.sh BUILD_DIR [COUNT]   (the tree and the database go to a scratch
# folder under /tmp, removed afterwards)
set -euo pipefail
build="$1"
count="${2:-100000}"
work="$(mktemp -d /tmp/tv-bench-fields-XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$build/bench/tv_gen_tree" "$work/tree" "$count" 1 >/dev/null
for cores in 0-1 0-14; do
  echo "== taskset -c $cores"
  rm -f "$work/id3db.lgo"
  taskset -c "$cores" "$build/bench/tv_bench_fields" "$work/tree" "$work" "$build/cli/tunevox-cli"
done
