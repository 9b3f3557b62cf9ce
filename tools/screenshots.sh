#!/usr/bin/env bash
# Writes PNG pictures of the windows for a person to look at: the main
# window on the split page and on the join page, the about box and the
# splash window. Builds the kestrane_screenshots helper in BUILD_DIR (an
# already configured build folder) and runs it without a display.
# Usage: tools/screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build_dir=$1
out_dir=$2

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

QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" timeout 120 "$helper" "$out_dir"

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
