#!/usr/bin/env bash
# Runs tv_bench_duplicates on a generated tree of COUNT files (default 100000), 2 in 100 of
# them copies of another file's audio under their own names and tags.
# Usage: bench/run_duplicates.sh BUILD_DIR [COUNT]   (the tree goes to a scratch folder under
# /tmp, removed afterwards; 100000 files take about 1.5 GB)
set -euo pipefail
build="$1"
count="${2:-100000}"
work="$(mktemp -d /tmp/tv-bench-dups-XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$build/bench/tv_gen_tree" "$work/tree" "$count" 1 2
"$build/bench/tv_bench_duplicates" "$work/tree" "$work"
