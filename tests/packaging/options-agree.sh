#!/bin/sh
# Usage: options-agree.sh PROGRAM PAGE...
# Passes when `PROGRAM --help` and each manual page (the English one and its
# translations) name the same commands (for kestrane-cli: split, join,
# resolve), the same long options (--count) and the same short options (-c),
# and show the same version. On a difference it lists what only one of them
# has.
set -eu
program=$1
shift
name=$(basename "$program")

# Commands follow the program name ("kestrane-cli split"); long options are
# "--" and a lower-case word; short options a "-" and one letter standing
# alone ("-c N", "-c,", "[-a]"), not a piece of a word or of a date.
names() {
  cat >"$tmp/text"
  sed 's/[^-a-zA-Z0-9]/ /g' "$tmp/text" | tr ' ' '\n' | grep -E '^(--[a-z][a-z-]*|-[a-zA-Z])$' || true
  if [ "$name" = kestrane-cli ]; then
    grep -oE -- "$name [a-z]+" "$tmp/text" | sed "s/^$name /command /" || true
  fi
}
# roff: "\-" is a hyphen; font changes, zero-width break points and
# comments carry no text.
roff_text() {
  sed -e '/^\.\\"/d' -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\://g' -e 's/\\&//g' "$1"
}
# "-cN" and "--count=N" name the options -c and --count.
split_arguments() {
  sed -e 's/\(--[a-z][a-z-]*\)=/\1 /g' -e 's/\(^\|[^-a-zA-Z0-9]\)\(-[a-zA-Z]\)[A-Z]\+\b/\1\2/g'
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$program" --help | split_arguments | names | sort -u >"$tmp/help"
version=$("$program" --version | sed -n "s/^$name //p")

status=0
[ -s "$tmp/help" ] || { echo "no commands or options found in $name --help" >&2; status=1; }
for page in "$@"; do
  roff_text "$page" | split_arguments | names | sort -u >"$tmp/page"
  [ -s "$tmp/page" ] || { echo "no commands or options found in $page" >&2; status=1; }
  only_help=$(comm -23 "$tmp/help" "$tmp/page")
  only_page=$(comm -13 "$tmp/help" "$tmp/page")
  if [ -n "$only_help" ]; then
    echo "in $name --help but not in $page:" >&2
    echo "$only_help" | sed 's/^/  /' >&2
    status=1
  fi
  if [ -n "$only_page" ]; then
    echo "in $page but not in $name --help:" >&2
    echo "$only_page" | sed 's/^/  /' >&2
    status=1
  fi
  page_version=$(sed -n 's/^\.TH .*"Kestrane \([^"]*\)".*/\1/p' "$page")
  if [ "$version" != "$page_version" ]; then
    echo "$name --version says '$version', $page says '$page_version'" >&2
    status=1
  fi
done

[ $status -ne 0 ] || echo "$name: commands and options agree in $# page(s): $(tr '\n' ' ' <"$tmp/help")"
exit $status
