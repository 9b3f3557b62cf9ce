#!/bin/sh
# Usage: check-metadata.sh PACKAGING_DIR VERSION
# Validates the desktop entry, the AppStream metainfo, the file type and the
# manual pages (English in PACKAGING_DIR, Japanese in PACKAGING_DIR/ja) with
# the tools distributions check them with, and checks that they and the
# changelog agree with each other and with VERSION. Exits 77 (skipped) when
# desktop-file-validate, appstreamcli or groff is not installed.
set -eu
dir=$1
version=$2

for tool in desktop-file-validate appstreamcli groff lexgrog; do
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

sh "$(dirname "$0")/check-mime.sh" "$desktop" "$dir/kestrane.xml"
case $? in 0 | 77) ;; *) fail "the file type of a first piece" ;; esac

# groff in the C locale and in a Japanese one; when the system has not
# generated ja_JP.UTF-8 it is taken from KESTRANE_LOCPATH (a folder that
# tools/ja-locale.sh built it in), or built into a scratch folder.
locales=C.UTF-8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
locpath=
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\{0,1\}8'; then
  locales="$locales ja_JP.UTF-8"
elif [ -n "${KESTRANE_LOCPATH:-}" ] && [ -f "$KESTRANE_LOCPATH/ja_JP.UTF-8/LC_CTYPE" ]; then
  locales="$locales ja_JP.UTF-8"
  locpath=$KESTRANE_LOCPATH
elif command -v localedef >/dev/null && localedef -i ja_JP -f UTF-8 "$tmp/ja_JP.UTF-8" 2>/dev/null; then
  locales="$locales ja_JP.UTF-8"
  locpath=$tmp
else
  echo "(no ja_JP.UTF-8 locale: checking the manual pages in C.UTF-8 only)"
fi

for page in "$dir"/*.1 "$dir"/ja/*.1; do
  page_version=$(sed -n 's/^\.TH .*"Kestrane \([^"]*\)".*/\1/p' "$page")
  [ "$page_version" = "$version" ] || fail "$page is for version '$page_version', the version is $version"
  name=$(basename "$page" .1)
  # The whatis entry (what `man -k` and `whatis` show), read the way mandb
  # reads it; the English page's must be in English.
  whatis=$(LC_ALL=C lexgrog "$page" 2>&1) || fail "lexgrog finds no NAME section in $page: $whatis"
  case $page in
    "$dir"/ja/*) encoding=utf-8 ;;
    *)
      encoding=us-ascii
      case $whatis in
        *": \"$name - "[a-z]*[a-z]\") ;;
        *) fail "the NAME section of $page reads $whatis" ;;
      esac
      # English pages are plain ASCII, so that every roff reads them alike.
      if LC_ALL=C grep -n '[^ -~]' "$page" >"$tmp/non-ascii"; then
        fail "$page has characters beyond ASCII: $(head -n 3 "$tmp/non-ascii")"
      fi
      ;;
  esac
  for loc in $locales; do
    warnings=$(env ${locpath:+"LOCPATH=$locpath"} LC_ALL="$loc" \
      groff -K"$encoding" -ww -man -Tutf8 "$page" 2>&1 >/dev/null) || fail "groff failed on $page"
    [ -z "$warnings" ] || fail "groff -ww -man -Tutf8 in $loc warns on $page:
$warnings"
  done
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
