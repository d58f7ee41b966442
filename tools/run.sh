#!/usr/bin/env bash
# Builds tuneVox and starts the window in the current folder, where id3db.lgo is opened or created.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)"
if [ -x "$top/build/ui/tunevox" ]; then
  exec "$top/build/ui/tunevox"
fi
echo "The window is not built yet; the command-line tool is $top/build/cli/tunevox-cli"
exec "$top/build/cli/tunevox-cli" --help
