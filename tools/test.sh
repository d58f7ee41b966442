#!/usr/bin/env bash
# Builds and runs every test: the plain build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target for FUZZ_SECONDS seconds (default 60).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/deps.sh"
jobs="$(nproc)"

# The window's tests need a display: start a virtual one when there is none.
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=:97
  sleep 1
fi

echo "== plain build =="
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$jobs"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTUNEVOX_SANITIZE=ON -DTUNEVOX_BENCH=OFF >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
(cd "$top/build-asan" && ctest --output-on-failure -j"$jobs")

echo "== fuzzing =="
cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTUNEVOX_FUZZ=ON -DTUNEVOX_TESTS=OFF -DTUNEVOX_GUI=OFF -DTUNEVOX_BENCH=OFF >/dev/null
cmake --build "$top/build-fuzz" -j"$jobs"
"$top/tests/fuzz/run.sh" "$top/build-fuzz/tests/fuzz" "${FUZZ_SECONDS:-60}"
