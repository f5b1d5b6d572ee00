#!/usr/bin/env bash
# Fetches the real clip of the real-host tests into build/test-media: xine-ui_logo.mpg, the start-up
# logo of the Debian package xine-ui (GPL-2+; its copyright file is put beside it). Only the
# package file is downloaded and unpacked here; installing xine-ui would bring 36 packages.
set -euo pipefail

dest="${1:-$(cd "$(dirname "$0")/.." && pwd)/build/test-media}"
clip="$dest/xine-ui_logo.mpg"
[ -s "$clip" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); elif command -v sudo >/dev/null 2>&1; then sudo=(sudo); else sudo=(); fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# Works as any user; the package lists may need refreshing first on a fresh machine.
if ! apt-get download -qq xine-ui 2>/dev/null; then
  "${sudo[@]}" apt-get update -qq
  apt-get download -qq xine-ui
fi
dpkg-deb -x xine-ui_*.deb unpacked
mkdir -p "$dest"
cp unpacked/usr/share/doc/xine-ui/copyright "$dest/xine-ui.copyright"
cp unpacked/usr/share/xine/skins/xine-ui_logo.mpg "$dest/.xine-ui_logo.mpg.part"
mv "$dest/.xine-ui_logo.mpg.part" "$clip"
echo "fetch-test-media: $clip (from Debian's xine-ui, GPL-2+)"
