#!/usr/bin/env bash
# Makes the Debian package in a build folder configured with the window, then checks it: what
# it holds (both programs, the manual pages, the desktop entry and its icon in every size, the
# AppStream metadata, the completion), its version against the tool's, and what
# desktop-file-validate, appstreamcli and lintian say. Any error fails; lintian's warnings and
# notes are shown.
#   tools/package_check.sh BUILD
set -euo pipefail
build="$(cd "${1:?usage: package_check.sh BUILD}" && pwd)"
fail() { echo "package check: $*" >&2; exit 1; }

rm -f "$build"/tunevox_*.deb
cmake --build "$build" --target package >/dev/null
debs=("$build"/tunevox_*.deb)
[ -f "${debs[0]}" ] || fail "no tunevox_*.deb in $build"
deb="${debs[0]}"
echo "package: $(basename "$deb")"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

id=io.github.tunevox.tunevox
expected=(
  usr/bin/tunevox usr/bin/tunevox-cli
  usr/share/man/man1/tunevox.1.gz usr/share/man/man1/tunevox-cli.1.gz
  "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml"
  usr/share/icons/hicolor/scalable/apps/tunevox.svg
  usr/share/bash-completion/completions/tunevox-cli usr/share/zsh/vendor-completions/_tunevox-cli
  usr/share/doc/tunevox/copyright usr/share/doc/tunevox/changelog.gz
)
for size in 16 24 32 48 64 128 256; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/tunevox.png"); done
for file in "${expected[@]}"; do [ -f "$root/$file" ] || fail "$file is not in the package"; done

# Each PNG is the size its folder says (the width and height of its IHDR chunk).
for size in 16 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/tunevox.png"
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ printf "%d %d\n", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }')
  [ "$width $height" = "$size $size" ] || fail "${size}x${size}/apps/tunevox.png is ${width}x${height}"
done

# The desktop entry names the installed programs and icon; the metainfo names the entry.
desktop="$root/usr/share/applications/$id.desktop"
grep -qx "Exec=tunevox" "$desktop" || fail "the desktop entry does not start tunevox"
grep -qx "Icon=tunevox" "$desktop" || fail "the desktop entry's icon is not tunevox"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not launch $id.desktop"

# The metainfo's screenshot is the one kept in packaging/screenshots.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shot="$(sed -n 's|.*<image[^>]*>.*/\(packaging/screenshots/[^<]*\)</image>.*|\1|p' "$root/usr/share/metainfo/$id.metainfo.xml")"
[ -n "$shot" ] && [ -f "$top/$shot" ] || fail "the metainfo's screenshot is not a file of packaging/screenshots"

# The package's version is the program's.
version="$(dpkg-deb -f "$deb" Version)"
[ "$("$root/usr/bin/tunevox-cli" --version)" = "tunevox-cli $version" ] || fail "the package is $version, the tool is not"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo's release is not $version"
case "$(dpkg-deb -f "$deb" Depends)" in
  *libwxgtk3.2*) ;;
  *) fail "the package does not depend on the libraries the window links" ;;
esac

desktop-file-validate "$desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
lintian --allow-root --fail-on error --display-info "$deb"
echo "package check: passed"
