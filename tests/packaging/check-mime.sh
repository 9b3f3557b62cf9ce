#!/bin/sh
# Usage: check-mime.sh DESKTOP_FILE MIME_XML
# Installs the desktop entry and the shared-mime-info type into a scratch
# XDG_DATA_HOME, builds the caches there the way the dpkg triggers of
# shared-mime-info and desktop-file-utils do, and checks that a first piece
# of ours (*.D00, *.d00) gets the type application/x-kestrane-piece and the
# first piece of a numbered set (*.001) application/x-kestrane-numbered-piece,
# that the menu entry lists only those types, and that xdg-mime names it as
# each type's default application. Exits 77 (skipped) when a tool is missing.
set -eu
desktop=$1
xml=$2
ours=application/x-kestrane-piece
numbered=application/x-kestrane-numbered-piece

for tool in update-mime-database update-desktop-database xdg-mime xmllint; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 77; }
done

status=0
fail() {
  echo "check-mime: $*" >&2
  status=1
}

mimetypes=$(sed -n 's/^MimeType=//p' "$desktop")
[ "$mimetypes" = "$ours;$numbered;" ] ||
  fail "$desktop lists MimeType=$mimetypes, not only $ours and $numbered"
xmllint --noout "$xml" || fail "$xml is not well-formed"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
share=$tmp/share
mkdir -p "$share/mime/packages" "$share/applications" "$tmp/config"
cp "$xml" "$share/mime/packages/"
cp "$desktop" "$share/applications/"
XDG_DATA_HOME=$share update-mime-database "$share/mime" || fail "update-mime-database rejects $xml"
update-desktop-database "$share/applications" || fail "update-desktop-database rejects $desktop"

# The globs each type claims: TYPE GLOB FLAGS (cs: case-sensitive).
while read -r type glob flags; do
  grep -qxF "50:$type:$glob${flags:+:$flags}" "$share/mime/globs2" ||
    fail "$type does not claim $glob ${flags:+($flags)}: $(grep -F "$type" "$share/mime/globs2" | tr '\n' ' ')"
done <<EOF
$ours *.D00 cs
$ours *.d00 cs
$numbered *.001
EOF
for type in $ours $numbered; do
  for lang in '' ja; do
    grep -q "<comment${lang:+ xml:lang=\"$lang\"}>" "$share/mime/$type.xml" ||
      fail "$type has no ${lang:-English} comment"
  done
  grep -qF "$type=$(basename "$desktop");" "$share/applications/mimeinfo.cache" ||
    fail "mimeinfo.cache does not name $(basename "$desktop") for $type"
done

for type in $ours $numbered; do
  default=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION HOME="$tmp" XDG_DATA_HOME="$share" \
    XDG_DATA_DIRS=/usr/share XDG_CONFIG_HOME="$tmp/config" xdg-mime query default "$type") ||
    fail "xdg-mime query default $type failed"
  [ "$default" = "$(basename "$desktop")" ] ||
    fail "xdg-mime names '$default' as the default application for $type"
done
[ $status -ne 0 ] || echo "check-mime: *.D00, *.d00 and *.001 open $(basename "$desktop")"
exit $status
