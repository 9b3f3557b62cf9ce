#!/bin/sh
# Usage: window-options.sh KESTRANE VERSION
# `kestrane --help` and `kestrane --version` print to standard output and exit
# 0 without a display (no window system is reachable here); a file whose name
# looks like an option is still opened when given as ./--help.
set -u
kestrane=$(cd "$(dirname "$1")" && pwd -P)/$(basename "$1")
version=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "$*" >&2
  status=1
}

# option | what standard output must hold
while IFS='|' read -r option expected; do
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$kestrane" "$option" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ $rc -eq 0 ] || fail "kestrane $option exited with $rc: $(cat "$tmp/err")"
  grep -qF -- "$expected" "$tmp/out" || fail "kestrane $option printed: $(cat "$tmp/out")"
  [ ! -s "$tmp/err" ] || fail "kestrane $option wrote to standard error: $(cat "$tmp/err")"
done <<ROWS
--help|使い方: kestrane [FILE]
--help|--version
--version|kestrane $version
ROWS

# A file named --help: given as ./--help the window takes it as its file and
# waits at the quick-action menu instead of printing the usage.
mkdir "$tmp/home"
: >"$tmp/home/--help"
(cd "$tmp/home" && HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config QT_QPA_PLATFORM=offscreen \
  timeout -k 2 3 "$kestrane" ./--help >"$tmp/out" 2>&1)
rc=$?
[ $rc -eq 124 ] || fail "kestrane ./--help ended with status $rc instead of waiting at the menu: $(cat "$tmp/out")"
if grep -qF '使い方' "$tmp/out"; then fail "kestrane ./--help printed the usage"; fi

[ $status -ne 0 ] || echo "kestrane --help, --version and ./--help behave"
exit $status
