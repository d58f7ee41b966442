#!/usr/bin/env bash
# Runs tv_bench_db on generated trees of the given sizes (default 10000 and 100000 files),
# then shows how each figure grew from the first size to the last.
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
  "$build/bench/tv_bench_db" "$work/tree" "$work" | tee "$work/figures-$count"
  rm -rf "$work/tree" "$work/id3db.lgo" "$work/id3db.scans"
  echo
done
if [ ${#counts[@]} -gt 1 ]; then
  first="${counts[0]}"
  last="${counts[${#counts[@]}-1]}"
  echo "== growth from $first to $last files (files grew $((last / first))x) =="
  # Lines with a figure in seconds: the label is what comes before it; search labels differ
  # by their match count, so they are matched by position instead.
  paste -d '\n' <(grep -E ' s   ' "$work/figures-$first") <(grep -E ' s   ' "$work/figures-$last") |
    awk 'NR % 2 == 1 { split($0, a, / +[0-9.]+ s   /); label = a[1]; match($0, /[0-9.]+ s   /); x = substr($0, RSTART, RLENGTH) + 0 }
         NR % 2 == 0 { match($0, /[0-9.]+ s   /); y = substr($0, RSTART, RLENGTH) + 0;
                       printf "%-44s %8.3f s -> %8.3f s   %6.1fx\n", label, x, y, (x > 0 ? y / x : 0) }'
  grep -h 'peak memory' "$work/figures-$first" "$work/figures-$last" | sed 's/^ */peak: /'
fi
