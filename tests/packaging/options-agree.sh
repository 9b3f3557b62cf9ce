#!/bin/sh
# Usage: options-agree.sh KESTRANE_CLI MANUAL_PAGE
# Passes when `kestrane-cli --help` and the manual page name the same commands
# (split, join, resolve) and the same long options, and show the same version.
# On a difference it lists what only one of them has.
set -eu
cli=$1
page=$2

# Commands follow the program name ("kestrane-cli split"); options are
# "--" and a lower-case word.
names() {
  grep -oE -- '(kestrane-cli [a-z]+|--[a-z][a-z-]*)' | sed 's/^kestrane-cli /command /' | sort -u
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$cli" --help | names >"$tmp/help"
# roff: "\-" is a hyphen; font changes and zero-width break points carry no text.
sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\://g' -e 's/\\&//g' "$page" | names >"$tmp/page"

status=0
for f in help page; do
  [ -s "$tmp/$f" ] || { echo "no commands or options found in $f" >&2; status=1; }
done
only_help=$(comm -23 "$tmp/help" "$tmp/page")
only_page=$(comm -13 "$tmp/help" "$tmp/page")
if [ -n "$only_help" ]; then
  echo "in --help but not in $page:" >&2
  echo "$only_help" | sed 's/^/  /' >&2
  status=1
fi
if [ -n "$only_page" ]; then
  echo "in $page but not in --help:" >&2
  echo "$only_page" | sed 's/^/  /' >&2
  status=1
fi

version=$("$cli" --version | sed -n 's/^kestrane-cli //p')
page_version=$(sed -n 's/^\.TH .*"Kestrane \([^"]*\)".*/\1/p' "$page")
if [ "$version" != "$page_version" ]; then
  echo "--version says '$version', $page says '$page_version'" >&2
  status=1
fi

[ $status -ne 0 ] || echo "commands and options agree: $(tr '\n' ' ' <"$tmp/help")"
exit $status
