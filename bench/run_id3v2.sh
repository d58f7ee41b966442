#!/usr/bin/env bash
# Runs tv_bench_id3v2 on a generated tree (default 10000 files) in a scratch folder under /tmp.
# Usage: bench/run_id3v2.sh BUILD_DIR [COUNT]
set -euo pipefail
build="$1"
count="${2:-10000}"
work="$(mktemp -d /tmp/tv-bench-id3v2-XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$build/bench/tv_gen_tree" "$work/tree" "$count" 1 >/dev/null
"$build/bench/tv_bench_id3v2" "$work/tree" "$work"
