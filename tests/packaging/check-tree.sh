#!/bin/sh
# Usage: check-tree.sh PREFIX [BUILD_DIR]
# Checks an installed Kestrane under PREFIX (from `cmake --install` or an
# unpacked .deb): every file is in place, the installed kestrane-cli runs and
# a split and a join made with it give back the original bytes. With
# BUILD_DIR, also checks that no installed program refers into the build tree.
# The window's files are required when PREFIX/bin/kestrane is installed.
set -eu
prefix=$1
build=${2:-}
id=com.example.kestrane

status=0
fail() {
  echo "check-tree: $*" >&2
  status=1
}
need() {
  for f in "$@"; do
    [ -f "$prefix/$f" ] || fail "missing $prefix/$f"
  done
}
# A manual page, English and Japanese, may be installed compressed or not.
need_page() {
  for dir in man1 ja/man1; do
    [ -f "$prefix/share/man/$dir/$1.gz" ] || [ -f "$prefix/share/man/$dir/$1" ] ||
      fail "missing manual page $prefix/share/man/$dir/$1(.gz)"
  done
}

need bin/kestrane-cli share/doc/kestrane-cli/copyright \
  share/bash-completion/completions/kestrane-cli share/zsh/vendor-completions/_kestrane-cli \
  share/locale/en/LC_MESSAGES/kestrane.mo
need_page kestrane-cli.1
[ -x "$prefix/bin/kestrane-cli" ] || fail "$prefix/bin/kestrane-cli is not executable"

if [ -e "$prefix/bin/kestrane" ]; then
  need bin/kestrane share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/mime/packages/kestrane.xml share/kestrane/Kestrane.hlp share/kestrane/Kestrane.en.hlp \
    share/kestrane/kestrane-fonts.conf share/doc/kestrane/copyright
  need_page kestrane.1
  # The menu entry and the file manager ask for these sizes first; larger ones
  # serve software centres and high-density screens.
  for size in 32 48 64 128 256; do
    need share/icons/hicolor/${size}x${size}/apps/kestrane.png
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/$id.desktop" ||
      fail "desktop-file-validate rejects the installed desktop entry"
  fi
fi

if [ -n "$build" ]; then
  build=$(cd "$build" && pwd -P)
  for program in "$prefix"/bin/*; do
    [ -f "$program" ] || continue
    if readelf -d "$program" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
      fail "$program has a library path into the build tree $build"
    fi
    # Debug information names the build folder; the program's own data must not.
    rodata=$(mktemp)
    if objcopy -O binary --only-section=.rodata "$program" "$rodata" 2>/dev/null &&
      grep -qF "$build" "$rodata"; then
      fail "$program holds the path of the build tree $build"
    fi
    rm -f "$rodata"
  done
fi

# The installed window answers --version without a display.
if [ -x "$prefix/bin/kestrane" ]; then
  window=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/kestrane" --version 2>&1) ||
    fail "'$prefix/bin/kestrane --version' failed: $window"
  case $window in
    "kestrane "[0-9]*) echo "installed: $window" ;;
    *) fail "'$prefix/bin/kestrane --version' printed '$window'" ;;
  esac
fi

# The installed tool, on its own: version, one split and one join.
cli=$prefix/bin/kestrane-cli
if [ -x "$cli" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  version=$("$cli" --version) || fail "'$cli --version' failed"
  case $version in
    "kestrane-cli "[0-9]*) echo "installed: $version" ;;
    *) fail "'$cli --version' printed '$version'" ;;
  esac
  # Japanese under C, English under another locale: the installed catalogue
  # is found beside the program (the locale's name is enough).
  for row in "C 使い方: kestrane-cli split" "en_US.UTF-8 Usage: kestrane-cli split"; do
    locale=${row%% *}
    want=${row#* }
    first=$(env -u LANGUAGE LC_ALL="$locale" "$cli" --help 2>/dev/null | head -n 1)
    case $first in
      "$want"*) echo "installed: --help under $locale: $first" ;;
      *) fail "'$cli --help' under $locale begins '$first', not '$want'" ;;
    esac
  done
  mkdir "$work/split"
  head -c 300007 /dev/urandom >"$work/report.doc"
  cp "$work/report.doc" "$work/split/report.doc"
  if "$cli" split "$work/split/report.doc" --count 3 </dev/null >"$work/out" 2>&1; then
    for f in report.D00 report.D01 report.D02 report.ext report.bat; do
      [ -f "$work/split/$f" ] || fail "the split did not write $f"
    done
    rm "$work/split/report.doc"
    if "$cli" join "$work/split/report.D00" --delete </dev/null >"$work/out" 2>&1; then
      cmp "$work/report.doc" "$work/split/report.doc" || fail "the joined file differs from the original"
      [ "$(ls "$work/split")" = report.doc ] || fail "join --delete left: $(ls "$work/split" | tr '\n' ' ')"
    else
      cat "$work/out" >&2
      fail "the installed kestrane-cli could not join"
    fi
  else
    cat "$work/out" >&2
    fail "the installed kestrane-cli could not split"
  fi
fi

[ $status -ne 0 ] || echo "check-tree: $prefix is complete"
exit $status
