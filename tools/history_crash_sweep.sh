#!/usr/bin/env bash
# Kills the real tool with SIGKILL at random instants of `write --all` over FILES pending edits
# (half of them appending a tag to a file without one) and of `undo` of such a write, and
# counts files torn (neither their old nor their new tag), tracks that disagree with their
# files after a rescan (an edit neither in the file nor still pending), and files a second
# undo did not put back. Then does the same for `write --all` over V2FILES files with ID3v2 tags
# that grow (half written in place, half through new files): files torn, lost or disagreeing with
# the store after the next write.
# Usage: tools/history_crash_sweep.sh BUILD_DIR [ROUNDS] [FILES] [V2FILES]
#        (defaults: 16 rounds, 3000 files, 1000 files with ID3v2 tags)
set -euo pipefail
build="$(cd "$1" && pwd)"
rounds="${2:-16}"
files="${3:-3000}"
v2files="${4:-1000}"
work="$(mktemp -d /tmp/tv-history-sweep-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"  # never the user's Trash
mkdir -p "$HOME"
"$build/bench/tv_gen_tree" "$work/tree" "$files" 1 >/dev/null
"$build/bench/tv_history_crash" "$build/cli/tunevox-cli" "$work/tree" "$rounds"
"$build/bench/tv_gen_tree" "$work/v2/tree" "$v2files" 2 >/dev/null
"$build/bench/tv_id3v2_crash" "$build/cli/tunevox-cli" "$work/v2/tree" "$rounds"
