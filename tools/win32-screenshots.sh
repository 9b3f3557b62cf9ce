#!/usr/bin/env bash
# Writes PNG pictures of the Win32 window beside the Qt window's, for a
# person to compare the two:
#   OUT_DIR/win32/  splash.png main-split.png main-join.png about.png: the real
#                   WINDOWS_BUILD/app/kestrane.exe under Xvfb and Wine, in a
#                   fresh Wine prefix, driven with xdotool and taken with
#                   ImageMagick's import
#   OUT_DIR/linux/  the same pictures of the Qt window, made anew by
#                   tools/screenshots.sh over LINUX_BUILD when a Linux build
#                   folder is given (else the ones there are taken)
#   OUT_DIR/side-by-side-NAME.png  the Qt picture left, the Win32 one right,
#                   for each picture both folders have
# Usage: tools/win32-screenshots.sh WINDOWS_BUILD [LINUX_BUILD [OUT_DIR]]
# OUT_DIR is docs/screenshots by default. With KESTRANE_SHOTS_LANGUAGE=en
# both windows are taken in English, into OUT_DIR/linux-en/, win32-en/ and
# side-by-side-en-NAME.png.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 WINDOWS_BUILD [LINUX_BUILD [OUT_DIR]]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd -P)
windows_build=$(cd "$1" && pwd -P)
linux_build=${2:-}
out=${3:-$root/docs/screenshots}
exe=$windows_build/app/kestrane.exe
[ -f "$exe" ] || { echo "$exe is missing (tools/windows.sh build makes it)" >&2; exit 1; }
for tool in xvfb-run xdotool import convert compare wine wineserver; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing (Debian: xvfb, xdotool, imagemagick, wine)" >&2
    exit 1
  }
done
mkdir -p "$out"
out=$(cd "$out" && pwd -P)

language=${KESTRANE_SHOTS_LANGUAGE:-ja}
case $language in
  ja) suffix= ;;
  en) suffix=-en ;;
  *) echo "KESTRANE_SHOTS_LANGUAGE is ja or en, not $language" >&2; exit 2 ;;
esac
if [ -z "${KESTRANE_SHOTS_DISPLAY:-}" ]; then
  # The Qt pictures need no display; the Win32 ones a display of their own.
  if [ -n "$linux_build" ]; then
    "$root/tools/screenshots.sh" "$linux_build" "$out/linux$suffix" "$language"
  fi
  KESTRANE_SHOTS_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$windows_build" "" "$out"
  for name in splash main-split main-join about; do
    [ -f "$out/linux$suffix/$name.png" ] && [ -f "$out/win32$suffix/$name.png" ] || continue
    convert "$out/linux$suffix/$name.png" "$out/win32$suffix/$name.png" -bordercolor white \
      -border 8 +append "$out/side-by-side$suffix-$name.png"
    echo "wrote $out/side-by-side$suffix-$name.png"
  done
  exit 0
fi
# The window's language: by the locale variables, which Wine hands on.
unset LC_ALL LC_MESSAGES LANGUAGE
if [ "$language" = en ]; then
  export LANG=en_US.UTF-8
  about_title=About
else
  export LANG=C.UTF-8
  about_title="ﾊﾞｰｼﾞｮﾝ情報"
fi

# From here on, on the Xvfb display: the Win32 pictures.
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-w32shots.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1 || true
wineserver -w
mkdir -p "$out/win32$suffix"

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false at the deadline.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
form_size() {
  python3 - "$root/resources/$1.ui" <<'EOF'
import sys, xml.etree.ElementTree as ET
rect = ET.parse(sys.argv[1]).getroot().find("widget/property[@name='geometry']/rect")
print(rect.findtext("width"), rect.findtext("height"))
EOF
}
control_centre() {
  python3 - "$root/resources/$1.ui" "$2" <<'EOF'
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot().find(f".//widget[@name='{sys.argv[2]}']/property[@name='geometry']/rect")
x, y, w, h = (int(r.findtext(k)) for k in ("x", "y", "width", "height"))
print(x + w // 2, y + h // 2)
EOF
}
# find_window VARIABLE WIDTH HEIGHT [NAME]: a visible window of the program
# of that size (and title).
find_window() {
  local id
  for id in $(xdotool search --onlyvisible --class kestrane.exe 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    [ "$WIDTH $HEIGHT" = "$2 $3" ] || continue
    if [ -n "${4:-}" ] && [ "$(xdotool getwindowname "$id" 2>/dev/null)" != "$4" ]; then continue; fi
    printf -v "$1" %s "$id"
    return 0
  done
  return 1
}
# grab ID FILE [UNLIKE]: the window's picture once it holds more than a few
# colours (painted), two grabs in a row agree, and it differs from UNLIKE.
grab_once() {
  import -window "$1" "$work/a.png" 2>/dev/null || return 1
  import -window "$1" "$work/b.png" 2>/dev/null || return 1
  [ "$(convert "$work/a.png" -format %k info:)" -gt 8 ] || return 1
  [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1)" = 0 ] || return 1
  if [ -n "${3:-}" ]; then
    [ "$(compare -metric AE "$work/a.png" "$3" null: 2>&1)" != 0 ] || return 1
  fi
}
grab() {
  if wait_for 20 grab_once "$@"; then
    cp "$work/a.png" "$2"
    echo "wrote $2"
  else
    echo "FAILED: $2" >&2
    return 1
  fi
}
gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
ended() { ! kill -0 "$pid" 2>/dev/null; }

read -r main_w main_h < <(form_size TForm1)
read -r about_w about_h < <(form_size TForm2)
read -r splash_w splash_h < <(form_size TForm3)

(cd "$work" && exec wine "$exe") &
pid=$!
ok=0
splash=
if wait_for 40 find_window splash "$splash_w" "$splash_h"; then
  grab "$splash" "$out/win32$suffix/splash.png" || ok=1
else
  echo "FAILED: no splash window" >&2
  ok=1
fi
main=
wait_for 40 find_window main "$main_w" "$main_h" Kestrane || { echo "FAILED: no main window" >&2; exit 1; }
grab "$main" "$out/win32$suffix/main-split.png" || ok=1
# Ctrl+Tab turns to the join page.
xdotool key --clearmodifiers ctrl+Tab
grab "$main" "$out/win32$suffix/main-join.png" "$out/win32$suffix/main-split.png" || ok=1
xdotool key --clearmodifiers ctrl+Tab

read -r x y < <(control_centre TForm1 Button6)
xdotool mousemove --window "$main" "$x" "$y" click 1
about=
if wait_for 20 find_window about "$about_w" "$about_h" "$about_title"; then
  grab "$about" "$out/win32$suffix/about.png" || ok=1
  # Enter presses its OK button, which has the focus.
  xdotool key Return
  wait_for 10 gone "$about_title" || { echo "FAILED: the about box stays open after Enter" >&2; ok=1; }
else
  echo "FAILED: no about box" >&2
  ok=1
fi

read -r x y < <(control_centre TForm1 Button3)
xdotool mousemove --window "$main" "$x" "$y" click 1
wait_for 15 ended || { echo "FAILED: kestrane.exe did not end on its exit button" >&2; ok=1; }
exit $ok
