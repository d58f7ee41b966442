#!/usr/bin/env bash
# Builds and runs every test: the plain build (and the Debian package made from it, checked),
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target
# for FUZZ_SECONDS seconds (default 60).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/deps.sh"
jobs="$(nproc)"

# The window's tests need a display: start a virtual one when there is none.
if [ -z "${DISPLAY:-}" ]; then
  n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi

# Window tests send real key and mouse events to the one display: they run one at a time.
passed=0
failed=0
ctest_prefix=()  # a command ctest runs under (the ThreadSanitizer suite turns off address randomisation)
run_ctest() {
  local log
  log="$(mktemp)"
  local status=0
  "${ctest_prefix[@]}" ctest --output-on-failure "$@" 2>&1 | tee "$log" || status=1
  local line
  line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
  rm -f "$log"
  if [ -n "$line" ]; then
    local total bad
    total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
    bad="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  return $status
}
run_suite() {
  pushd "$1" >/dev/null
  if ! run_ctest -j"$jobs" -LE gui || ! run_ctest -L gui; then
    echo "total: $passed passed, $((failed > 0 ? failed : 1)) failed"
    exit 1
  fi
  popd >/dev/null
}

echo "== plain build =="
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$jobs"
run_suite "$top/build"

echo "== the Debian package and its metadata =="
if ! "$top/tools/package_check.sh" "$top/build"; then
  echo "total: $passed passed, $((failed + 1)) failed"
  exit 1
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTUNEVOX_SANITIZE=ON -DTUNEVOX_BENCH=OFF >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
run_suite "$top/build-asan"

echo "== ThreadSanitizer build: the store and the database, whose scan runs threads =="
cmake -S "$top" -B "$top/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNEVOX_THREAD_SANITIZE=ON -DTUNEVOX_GUI=OFF \
  -DTUNEVOX_BENCH=OFF >/dev/null
cmake --build "$top/build-tsan" -j"$jobs" --target store_test tv_db_tests
pushd "$top/build-tsan" >/dev/null
# Only those two programs are built here; the others' placeholders are left out. Without address
# randomisation, as some kernels place memory where ThreadSanitizer cannot work.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}"
ctest_prefix=(setarch "$(uname -m)" -R)
if ! run_ctest -j"$jobs" -E _NOT_BUILT; then
  echo "total: $passed passed, $((failed > 0 ? failed : 1)) failed"
  exit 1
fi
ctest_prefix=()
popd >/dev/null

echo "== fuzzing =="
cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTUNEVOX_FUZZ=ON -DTUNEVOX_TESTS=OFF -DTUNEVOX_GUI=OFF -DTUNEVOX_BENCH=OFF >/dev/null
cmake --build "$top/build-fuzz" -j"$jobs"
"$top/tests/fuzz/run.sh" "$top/build-fuzz/tests/fuzz" "${FUZZ_SECONDS:-60}"
echo "total: $passed passed, $failed failed"
