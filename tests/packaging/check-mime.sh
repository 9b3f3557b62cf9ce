#!/bin/sh
# Usage: check-mime.sh DESKTOP_FILE MIME_XML
# Installs the desktop entry and the shared-mime-info type into a scratch
# XDG_DATA_HOME, builds the caches there the way the dpkg triggers of
# shared-mime-info and desktop-file-utils do, and checks that a first piece
# (*.D00, *.d00) gets the type application/x-kestrane-piece, that the menu entry
# lists only that type, and that xdg-mime names it as the type's default
# application. Exits 77 (skipped) when a tool is missing.
set -eu
desktop=$1
xml=$2
type=application/x-kestrane-piece

for tool in update-mime-database update-desktop-database xdg-mime xmllint; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 77; }
done

status=0
fail() {
  echo "check-mime: $*" >&2
  status=1
}

mimetypes=$(sed -n 's/^MimeType=//p' "$desktop")
[ "$mimetypes" = "$type;" ] || fail "$desktop lists MimeType=$mimetypes, not only $type"
xmllint --noout "$xml" || fail "$xml is not well-formed"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
share=$tmp/share
mkdir -p "$share/mime/packages" "$share/applications" "$tmp/config"
cp "$xml" "$share/mime/packages/"
cp "$desktop" "$share/applications/"
XDG_DATA_HOME=$share update-mime-database "$share/mime" || fail "update-mime-database rejects $xml"
update-desktop-database "$share/applications" || fail "update-desktop-database rejects $desktop"

# The globs the type claims, and nothing else claims them in our tree.
for glob in '*.D00' '*.d00'; do
  grep -qxF "50:$type:$glob:cs" "$share/mime/globs2" ||
    fail "the type does not claim $glob (case-sensitive): $(grep -F "$type" "$share/mime/globs2" | tr '\n' ' ')"
done
for lang in '' ja; do
  grep -q "<comment${lang:+ xml:lang=\"$lang\"}>" "$share/mime/application/x-kestrane-piece.xml" ||
    fail "the type has no ${lang:-English} comment"
done
grep -qxF "$type=$(basename "$desktop");" "$share/applications/mimeinfo.cache" ||
  fail "mimeinfo.cache does not name $(basename "$desktop") for $type"

default=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION HOME="$tmp" XDG_DATA_HOME="$share" \
  XDG_DATA_DIRS=/usr/share XDG_CONFIG_HOME="$tmp/config" xdg-mime query default "$type") ||
  fail "xdg-mime query default $type failed"
[ "$default" = "$(basename "$desktop")" ] ||
  fail "xdg-mime names '$default' as the default application for $type"

[ $status -ne 0 ] || echo "check-mime: $type for *.D00 and *.d00 opens $default"
exit $status
