#!/bin/sh
# Usage: check-metadata.sh PACKAGING_DIR VERSION
# Validates the desktop entry, the AppStream metainfo and the manual pages in
# PACKAGING_DIR with the tools distributions check them with, and checks that
# they and the changelog agree with each other and with VERSION. Exits 77 (skipped) when
# desktop-file-validate or appstreamcli is not installed.
set -eu
dir=$1
version=$2

for tool in desktop-file-validate appstreamcli; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 77; }
done

status=0
fail() {
  echo "$*" >&2
  status=1
}

metainfo=$(ls "$dir"/*.metainfo.xml)
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
[ "$metainfo" = "$dir/$id.metainfo.xml" ] || fail "$metainfo does not carry the component id $id"
desktop=$dir/$id.desktop
[ -f "$desktop" ] || fail "no desktop entry $desktop for the component id $id"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ "$launchable" = "$id.desktop" ] || fail "the metainfo launches '$launchable', not $id.desktop"

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
grep -qx 'Exec=kestrane %f' "$desktop" || fail "$desktop must run 'kestrane %f' (one file)"

# Errors fail the validation; warnings and info are fixed too, so any
# remark at all counts.
if ! out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || echo "$out" | grep -q '^[EWI]:'; then
  echo "$out" >&2
  fail "appstreamcli rejects $metainfo"
fi

release=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo" | head -n 1)
[ "$release" = "$version" ] || fail "the newest release in $metainfo is '$release', the version is $version"

changelog=$(sed -n '1s/^kestrane (\([^)]*\)).*/\1/p' "$dir/changelog")
[ "$changelog" = "$version" ] || fail "the newest entry in $dir/changelog is '$changelog', the version is $version"

for page in "$dir"/*.1; do
  page_version=$(sed -n 's/^\.TH .*"Kestrane \([^"]*\)".*/\1/p' "$page")
  [ "$page_version" = "$version" ] || fail "$page is for version '$page_version', the version is $version"
  if command -v man >/dev/null; then
    # The same check lintian makes (manpage-has-errors-from-man).
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
    [ -z "$warnings" ] || fail "man reports on $page:
$warnings"
  fi
done

[ $status -ne 0 ] || echo "$id: desktop entry, metainfo and manual pages pass"
exit $status
