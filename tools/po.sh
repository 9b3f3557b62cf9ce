#!/usr/bin/env bash
# The program's translations: the Japanese texts in the code are the
# originals; po/en.po (gettext, for the engine, the command line and the
# window logic) and po/kestrane_en.ts (Qt, for the window's forms and
# dialogs) hold the English.
#
#   tools/po.sh update   takes the texts from the code into po/en.po and
#                        po/kestrane_en.ts: new ones come in untranslated,
#                        changed ones marked fuzzy (unfinished in the .ts),
#                        gone ones dropped
#   tools/po.sh check    fails unless every text of the code has a finished
#                        English translation whose format marks match (CTest
#                        runs it); changes nothing
#
# Needs gettext (xgettext, msgmerge, msgcmp, msgfmt) and qt6-l10n-tools
# (lupdate, lrelease); tools/deps.sh installs them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
qt_bin=${KESTRANE_QT_BIN:-/usr/lib/qt6/bin}
lupdate=$(command -v lupdate6 || command -v "$qt_bin/lupdate" || true)
lrelease=$(command -v lrelease6 || command -v "$qt_bin/lrelease" || true)

usage() {
  echo "usage: tools/po.sh update|check" >&2
  exit 2
}
[ $# -eq 1 ] || usage

# The gettext texts: N_("...") in the engine, the command line and the window
# logic. Every one may hold %s (or %1$s, %2$s) marks, checked as C formats.
extract_gettext() {
  (cd "$root" &&
    find engine cli window launch -name '*.cpp' -o -name '*.h' | LC_ALL=C sort |
    xgettext --files-from=- --directory=. --output="$1" --from-code=UTF-8 --language=C++ \
      --keyword= --keyword=N_ --flag=N_:1:c-format --add-comments=TRANSLATORS: \
      --add-location=file --package-name=Kestrane --msgid-bugs-address=kestrane@example.com)
}

# The Qt texts: the forms and the window's own code (tr, QT_TR_NOOP).
extract_qt() {
  (cd "$root" && "$lupdate" -silent -locations none -no-obsolete -source-language ja_JP \
    -target-language en_US resources/TForm1.ui resources/TForm2.ui resources/TForm3.ui app \
    -ts "$1")
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "tools/po.sh: $tool is missing (tools/deps.sh installs it)" >&2; exit 1; }
  done
}
need xgettext msgmerge msgcmp msgfmt
[ -n "$lupdate" ] && [ -n "$lrelease" ] ||
  { echo "tools/po.sh: lupdate/lrelease are missing (qt6-l10n-tools; tools/deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-po.XXXXXX")
trap 'rm -rf "$work"' EXIT

case "$1" in
  update)
    extract_gettext "$work/kestrane.pot"
    msgmerge --quiet --update --backup=off --no-wrap "$root/po/en.po" "$work/kestrane.pot"
    msgattrib --no-obsolete --no-wrap --output-file="$root/po/en.po" "$root/po/en.po"
    extract_qt "$root/po/kestrane_en.ts"
    echo "tools/po.sh: now translate what is new, untranslated or fuzzy in po/en.po and"
    echo "unfinished in po/kestrane_en.ts, then run tools/po.sh check"
    ;;
  check)
    failed=0
    extract_gettext "$work/kestrane.pot"
    # Every text of the code in po/en.po, translated and not fuzzy.
    if ! msgcmp "$root/po/en.po" "$work/kestrane.pot" 2>"$work/msgcmp.log"; then
      sed 's/^/  /' "$work/msgcmp.log" >&2
      echo "FAIL: po/en.po lacks the English of texts in the code (tools/po.sh update, then translate)" >&2
      failed=1
    fi
    # The format marks of each translation match its original's.
    if ! msgfmt --check --statistics --output-file=/dev/null "$root/po/en.po" 2>"$work/msgfmt.log"; then
      sed 's/^/  /' "$work/msgfmt.log" >&2
      echo "FAIL: po/en.po does not compile cleanly" >&2
      failed=1
    elif grep -qE 'fuzzy|untranslated' "$work/msgfmt.log"; then
      echo "FAIL: po/en.po: $(cat "$work/msgfmt.log")" >&2
      failed=1
    else
      echo "po/en.po: $(cat "$work/msgfmt.log")"
    fi
    # The Qt texts: a fresh extraction over a copy of po/kestrane_en.ts leaves
    # nothing unfinished (a new or changed text comes in unfinished).
    cp "$root/po/kestrane_en.ts" "$work/kestrane_en.ts"
    extract_qt "$work/kestrane_en.ts"
    "$lrelease" "$work/kestrane_en.ts" -qm "$work/kestrane_en.qm" >"$work/lrelease.log" 2>&1
    summary=$(grep -E 'Generated' "$work/lrelease.log" || true)
    if ! grep -qE '\(([0-9]+) finished and 0 unfinished\)' <<<"$summary" ||
      grep -q 'untranslated' "$work/lrelease.log"; then
      sed 's/^/  /' "$work/lrelease.log" >&2
      diff -u "$root/po/kestrane_en.ts" "$work/kestrane_en.ts" | sed 's/^/  /' >&2 || true
      echo "FAIL: po/kestrane_en.ts has unfinished or missing translations (tools/po.sh update, then translate)" >&2
      failed=1
    elif ! cmp -s "$root/po/kestrane_en.ts" "$work/kestrane_en.ts"; then
      diff -u "$root/po/kestrane_en.ts" "$work/kestrane_en.ts" | sed 's/^/  /' >&2 || true
      echo "FAIL: po/kestrane_en.ts is not up to date with the code (tools/po.sh update)" >&2
      failed=1
    else
      echo "po/kestrane_en.ts: $summary"
    fi
    exit "$failed"
    ;;
  *) usage ;;
esac
