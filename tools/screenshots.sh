#!/usr/bin/env bash
# Writes PNG pictures of the windows for a person to look at: the main
# window on the split page and on the join page, the about box and the
# splash window. Builds the kestrane_screenshots helper in BUILD_DIR (an
# already configured build folder) and runs it without a display, in
# LANGUAGE: ja (the default) or en, as a Japanese or an English locale shows
# the windows.
# Usage: tools/screenshots.sh BUILD_DIR OUT_DIR [ja|en]
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ] || { [ $# -eq 3 ] && [ "$3" != ja ] && [ "$3" != en ]; }; then
  echo "usage: $0 BUILD_DIR OUT_DIR [ja|en]" >&2
  exit 2
fi
build_dir=$1
out_dir=$2
# The language follows the locale's name; the locale itself need not be there.
case "${3:-ja}" in
  ja) locale=ja_JP.UTF-8 ;;
  en) locale=en_US.UTF-8 ;;
esac

cmake --build "$build_dir" --target kestrane_screenshots
helper="$build_dir/tests/app/kestrane_screenshots"
if [ ! -x "$helper" ]; then
  helper=$(find "$build_dir" -name kestrane_screenshots -type f -perm -u+x | head -n 1)
fi
if [ -z "$helper" ] || [ ! -x "$helper" ]; then
  echo "no kestrane_screenshots executable under $build_dir" >&2
  exit 1
fi

mkdir -p "$out_dir"
# A runtime folder of our own keeps Qt quiet where none is set.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-shots.XXXXXX")
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"

env -u LANGUAGE -u LC_ALL LANG=C.UTF-8 LC_MESSAGES="$locale" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
  timeout 120 "$helper" "$out_dir"

missing=0
for name in main-split.png main-split-size.png main-split-sizes.png main-join.png \
  main-join-numbered.png about.png splash.png; do
  if [ ! -s "$out_dir/$name" ]; then
    echo "missing: $out_dir/$name" >&2
    missing=1
  fi
done
if command -v file >/dev/null; then
  file "$out_dir"/*.png
else
  ls -l "$out_dir"/*.png
fi
exit "$missing"
