#!/usr/bin/env bash
# Builds the Japanese locale ja_JP.UTF-8 into DIR (DIR/ja_JP.UTF-8), unless
# it is there already, so that LOCPATH=DIR LC_ALL=ja_JP.UTF-8 works on a
# machine that has not generated it (package locales, tools/deps.sh).
#   tools/ja-locale.sh DIR
# The CI builds it once and hands DIR to the scripts that need the locale
# through KESTRANE_LOCPATH (tools/windows.sh, tests/packaging/check-metadata.sh).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
[ -f "$dir/ja_JP.UTF-8/LC_CTYPE" ] && exit 0
command -v localedef >/dev/null || { echo "localedef is missing; tools/deps.sh installs it" >&2; exit 1; }
mkdir -p "$dir"
# Into a scratch folder beside it first: an interrupted run leaves no half locale.
scratch=$(mktemp -d "$dir/.ja_JP.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
localedef -i ja_JP -f UTF-8 "$scratch/ja_JP.UTF-8"
rm -rf "$dir/ja_JP.UTF-8"
mv "$scratch/ja_JP.UTF-8" "$dir/ja_JP.UTF-8"
