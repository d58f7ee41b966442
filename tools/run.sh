#!/usr/bin/env bash
# Builds tuneVox and starts the window in the current folder, where id3db.lgo is opened or created.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the program it starts: the tests and benchmarks are built by tools/test.sh.
cmake --build "$top/build" --target tunevox -j"$(nproc)"
exec "$top/build/ui/tunevox"
