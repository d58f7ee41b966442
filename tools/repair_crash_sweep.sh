#!/usr/bin/env bash
# Kills `tunevox-cli repair --all` (-9 twelve times, Ctrl-C twelve times) at random moments, then
# runs `scan` (which completes a batch cut short), and checks that every file is wholly as before
# or wholly as repaired, exactly once, that no track is lost, and that `undo` gives every file
# back byte for byte.
set -u
# Usage: tools/repair_crash_sweep.sh [BUILD_DIR]   (3000 files in a scratch folder, removed after)
build="${1:-build}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(cd "$build" && pwd)/cli/tunevox-cli"
D="$top/tests/tags/data"
work="$(mktemp -d /tmp/tv-repair-sweep-XXXXXX)"
trap 'rm -rf "$work"' EXIT
base=$work/base; ref=$work/ref
rm -rf $base $ref; mkdir -p $base/m
n=0
for i in $(seq 0 2999); do
  d=$base/m/$((i/100)); mkdir -p $d
  case $((i%3)) in 0) f=junk-with-false-sync-then-xing-vbr.mp3;; 1) f=xing-vbr-cut-at-40-percent.mp3;; 2) f=xing-without-frame-count-vbr-mono.mp3;; esac
  cp $D/$f $d/$i.mp3
done
mkdir -p $ref; cp -a $base/m $ref/m; (cd $ref && $T scan m >/dev/null && /usr/bin/time -f "a whole repair: %e s" $T repair --all >/dev/null)
lost=0; torn=0; twice=0; tracks_lost=0
for round in $(seq 1 24); do
  w=$work/w; rm -rf $w; mkdir -p $w; cp -a $base/m $w/m; (cd $w && $T scan m >/dev/null)
  sig=KILL; [ $round -gt 12 ] && sig=INT
  (cd $w && exec $T repair --all >/dev/null 2>&1) & pid=$!
  sleep 0.$(( (RANDOM % 90) + 5 ))
  kill -$sig $pid 2>/dev/null; wait $pid 2>/dev/null
  (cd $w && $T scan m >/dev/null 2>&1)
  new=0; for i in $(seq 0 2999); do p=m/$((i/100))/$i.mp3; cmp -s $w/$p $ref/$p && new=$((new+1)); done
  echo -n "round $round ($sig): $new of 3000 repaired when cut; "
  stored=$(cd $w && $T search . | wc -l)
  [ "$stored" -ne 3000 ] && tracks_lost=$((tracks_lost + 3000 - stored))
  for i in $(seq 0 2999); do
    p=m/$((i/100))/$i.mp3
    if [ ! -f $w/$p ]; then lost=$((lost+1)); continue; fi
    if ! cmp -s $w/$p $base/$p && ! cmp -s $w/$p $ref/$p; then torn=$((torn+1)); fi
  done
  extra=$(find $w/m -type f ! -name '*.mp3' | wc -l); twice=$((twice+extra))
  # undo, then every file must be as before
  (cd $w && $T undo >/dev/null 2>&1)
  back=0; for i in $(seq 0 2999); do p=m/$((i/100))/$i.mp3; cmp -s $w/$p $base/$p || back=$((back+1)); done
  echo "not back after undo: $back"
done
echo "files lost $lost, torn $torn, left over $twice, tracks lost $tracks_lost"
