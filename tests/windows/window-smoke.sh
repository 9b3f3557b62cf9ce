#!/usr/bin/env bash
# Starts the real Win32 window, BUILD/app/kestrane.exe, under Xvfb and Wine,
# as a user starting Kestrane would, and checks:
#  - the splash window (the size of resources/TForm3.ui) comes first, and is
#    gone once the main window is up;
#  - the main window "Kestrane" has the client area resources/TForm1.ui gives
#    it (at 96 dpi);
#  - the settings key HKCU\Software\Brennic Corp\Kestrane holds Version = 2;
#  - Enter with no file chosen starts the split, which says so in its error
#    box "エラーメッセージ"; Enter closes the box;
#  - Tab twice from the first control (the form's tab order: PageControl1,
#    Edit1, Button1) and Space open the file dialog, which Esc closes;
#  - "ﾊﾞｰｼﾞｮﾝ情報" opens the about box with its form's client area; Enter
#    presses its OK button;
#  - a click on 終了 (Button3, where the form puts it) ends the program, with
#    exit status 0;
#  - started again at 144 dpi with an argument, the quick-action menu comes
#    instead of the splash window; Esc dismisses it and the main window opens,
#    its client area scaled by 3/2; the error box of Enter comes again, this
#    time under a Japanese locale where BUILD/locale has one (code page 932,
#    MessageBoxA); 終了 ends it.
#
#   tests/windows/window-smoke.sh BUILD
#
# Runs in WINEPREFIX when it is set (tools/windows.sh test hands over the
# fresh prefix of its run), otherwise in a throwaway prefix of its own; on a
# display of its own (xvfb-run) unless KESTRANE_SMOKE_DISPLAY says one is set up.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd -P)
build=$(cd "$1" && pwd -P)
exe=$build/app/kestrane.exe
[ -f "$exe" ] || { echo "FAIL: $exe is missing (the Windows build makes it)" >&2; exit 1; }

if [ -z "${KESTRANE_SMOKE_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" env KESTRANE_SMOKE_DISPLAY=1 "$0" "$@"
fi

export WINEDEBUG=-all
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-smoke.XXXXXX")
# Wine's processes of the prefix end with the display they were started on.
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi
wineserver -w

# form_size FORM: the client size the form gives, "WIDTH HEIGHT".
form_size() {
  python3 - "$source_dir/resources/$1.ui" <<'EOF'
import sys, xml.etree.ElementTree as ET
rect = ET.parse(sys.argv[1]).getroot().find("widget/property[@name='geometry']/rect")
print(rect.findtext("width"), rect.findtext("height"))
EOF
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false at the deadline.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# The visible windows of the program, as "ID WIDTH HEIGHT" lines.
visible_windows() {
  local id
  for id in $(xdotool search --onlyvisible --class kestrane.exe 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    echo "$id $WIDTH $HEIGHT"
  done
}
main_window() {
  main=$(xdotool search --onlyvisible --name '^Kestrane$' 2>/dev/null | head -n 1)
  [ -n "$main" ]
}
splash_seen=no
splash_shown() {
  # Looked for until the main window is up: the splash comes before it.
  if visible_windows | grep -q " $splash_size\$"; then splash_seen=yes; fi
  main_window
}
splash_gone() { ! visible_windows | grep -q " $splash_size\$"; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
gone() { ! shown "$1"; }
# click NAME [NUM DEN]: a click on the centre of the main window's control
# NAME, where the form puts it (scaled by NUM/DEN).
click() {
  local x y w h
  read -r x y w h < <(python3 - "$source_dir/resources/TForm1.ui" "$1" <<'EOF'
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot().find(f".//widget[@name='{sys.argv[2]}']/property[@name='geometry']/rect")
print(*(r.findtext(k) for k in ("x", "y", "width", "height")))
EOF
  )
  local num=${2:-1} den=${3:-1}
  xdotool mousemove --window "$main" $(((x + w / 2) * num / den)) $(((y + h / 2) * num / den)) click 1
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

read -r main_width main_height < <(form_size TForm1)
read -r about_width about_height < <(form_size TForm2)
read -r splash_width splash_height < <(form_size TForm3)
splash_size="$splash_width $splash_height"

echo "-- kestrane.exe starts: the splash window, then the main window"
(cd "$work" && exec wine "$exe" 2>>"$work/wine.log") &
pid=$!
if ! wait_for 40 splash_shown; then
  fail "no main window \"Kestrane\" came within 40 s"
  exit 1
fi
[ $splash_seen = yes ] || fail "no splash window of $splash_width x $splash_height before the main window"
wait_for 10 splash_gone || fail "the splash window is still there 10 s after the main window came"

eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$WIDTH x $HEIGHT" = "$main_width x $main_height" ] ||
  fail "the main window's client area is $WIDTH x $HEIGHT, not the form's $main_width x $main_height"

echo "-- the settings key"
wine reg query 'HKCU\Software\Brennic Corp\Kestrane' /v Version 2>/dev/null | tr -d '\r' >"$work/reg" || true
grep -Eq 'Version[[:space:]]+REG_DWORD[[:space:]]+0x0*2$' "$work/reg" ||
  fail "HKCU\\Software\\Brennic Corp\\Kestrane has no Version = 2: $(cat "$work/reg")"

echo "-- Enter with no file chosen: the split's error box, which Enter closes"
xdotool key Return
if wait_for 15 shown "エラーメッセージ"; then
  xdotool key Return
  wait_for 15 gone "エラーメッセージ" || fail "the error box stays open after Enter"
else
  fail "Enter in the main window showed no error box \"エラーメッセージ\""
fi

echo "-- Tab twice reaches 参照... (the form's tab order), whose Space opens the file dialog"
xdotool key Tab Tab space
open_dialog() { xdotool search --onlyvisible --name '^(Open|開く)$' >/dev/null 2>&1; }
if wait_for 20 open_dialog; then
  xdotool key Escape
  wait_for 15 eval '! open_dialog' || fail "the file dialog stays open after Esc"
else
  fail "Tab, Tab and Space opened no file dialog: the focus is not on Button1"
fi

echo "-- ﾊﾞｰｼﾞｮﾝ情報 opens the about box, whose OK button Enter presses"
click Button6
if wait_for 15 shown "ﾊﾞｰｼﾞｮﾝ情報"; then
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name '^ﾊﾞｰｼﾞｮﾝ情報$' | head -n 1)")"
  [ "$WIDTH x $HEIGHT" = "$about_width x $about_height" ] ||
    fail "the about box's client area is $WIDTH x $HEIGHT, not the form's $about_width x $about_height"
  xdotool key Return
  wait_for 15 gone "ﾊﾞｰｼﾞｮﾝ情報" || fail "the about box stays open after Enter"
else
  fail "a click on ﾊﾞｰｼﾞｮﾝ情報 opened no about box"
fi

echo "-- 終了 ends the program with status 0"
click Button3
if wait_for 15 ended; then
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "kestrane.exe exited with status $status, not 0"
else
  fail "kestrane.exe is still running 15 s after the click on 終了"
fi

echo "-- at 144 dpi, with an argument: the quick-action menu, dismissed; the main window scaled"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -w
# Under a Japanese locale where the build has one (tools/windows.sh makes it):
# Wine's ANSI code page is then 932, and message boxes are MessageBoxA's.
japanese=()
if [ -d "$build/locale/ja_JP.UTF-8" ]; then
  japanese=(env LOCPATH="$build/locale" LC_ALL=ja_JP.UTF-8)
  echo "   (under the Japanese locale)"
fi
(cd "$work" && exec "${japanese[@]}" wine "$exe" 'C:\windows\win.ini' 2>>"$work/wine.log") &
pid=$!
menu_shown() { [ -n "$(visible_windows)" ]; }
if wait_for 40 menu_shown; then
  # Esc dismisses the menu: the window opens with both fields empty.
  xdotool key Escape
  if wait_for 20 main_window; then
    eval "$(xdotool getwindowgeometry --shell "$main")"
    wanted="$((main_width * 3 / 2)) x $((main_height * 3 / 2))"
    [ "$WIDTH x $HEIGHT" = "$wanted" ] ||
      fail "at 144 dpi the main window's client area is $WIDTH x $HEIGHT, not $wanted"
    xdotool key Return
    if wait_for 15 shown "エラーメッセージ"; then
      xdotool key Return
      wait_for 15 gone "エラーメッセージ" || fail "the error box stays open after Enter at 144 dpi"
    else
      fail "Enter at 144 dpi showed no error box \"エラーメッセージ\""
    fi
    click Button3 3 2
    wait_for 15 ended || fail "kestrane.exe is still running 15 s after the click on 終了 at 144 dpi"
  else
    fail "no main window after the quick-action menu was dismissed"
  fi
else
  fail "no quick-action menu for a start with an argument"
fi
wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true

if [ "$failures" -ne 0 ]; then
  # What Wine said, for the reason.
  [ -s "$work/wine.log" ] && sed 's/^/wine: /' "$work/wine.log" >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "window smoke test passed"
