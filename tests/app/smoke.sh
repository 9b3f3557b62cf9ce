#!/usr/bin/env bash
# A short run of the real program on an X display (run it through xvfb.sh):
#   1. started without an argument it shows the splash window, which goes
#      away, and the main window; its 終了 button ends it with status 0;
#   2. started with a file it opens the quick-action menu with its corner at
#      the pointer; 中止 ends it with status 0 and the file's folder unchanged.
# The window tests check everything else about the windows.
#   tests/app/smoke.sh PROGRAM
# Needs xdotool, xprop and xwininfo (tools/deps.sh).
set -euo pipefail

if [ $# -ne 1 ] || [ -z "${DISPLAY:-}" ]; then
  echo "usage: DISPLAY=... $0 PROGRAM" >&2
  exit 2
fi
program=$1
for tool in xdotool xprop xwininfo timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing; tools/deps.sh installs it" >&2
    exit 1
  fi
done

readonly WAIT=30 # seconds for a window to come up or the program to end
# The centre of the 終了 button in the main window (resources/TForm1.ui).
readonly EXIT_X=61 EXIT_Y=332

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-smoke.XXXXXX")
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$tmp/run.log" ]; then
    echo "program output:" >&2
    sed 's/^/  /' "$tmp/run.log" >&2
  fi
  exit 1
}

xdo() { timeout 10 xdotool "$@"; }

# The program's windows are told apart by what the X server says of them, and
# only by what it says: a window that is gone, or goes while it is asked about
# (the splash window does, 2.5 s after it came up), is no window of any kind.
# Without a window manager every top-level window is a child of the root.
#
# children: the ids of the root's children, mapped or not. A child destroyed
# while xwininfo lists them may make it fail; the callers ask again.
children() {
  timeout 10 xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x[0-9a-f]+$/ { print $1 }' || true
}

# describe ID: the window's properties and attributes, one per line without
# leading blanks, as xprop -notype and xwininfo print them; fails when the
# window does not exist at either question.
describe() {
  local props attrs
  props=$(timeout 10 xprop -notype -id "$1" WM_NAME _NET_WM_NAME WM_CLASS \
    _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR _NET_WM_PID 2>/dev/null) || return 1
  attrs=$(timeout 10 xwininfo -id "$1" 2>/dev/null) || return 1
  printf '%s\n%s\n' "$props" "$attrs" | sed 's/^ *//'
}

# has DESCRIPTION LINE...: every LINE is a whole line of DESCRIPTION.
has() {
  local description=$1 line
  shift
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$description" || return 1
  done
}

# The lines every mapped window of the running program has.
ours() {
  has "$1" "_NET_WM_PID = $app_pid" 'WM_CLASS = "kestrane", "Kestrane"' 'Map State: IsViewable'
}

# is_splash DESCRIPTION: the splash window, a frameless window of type splash.
is_splash() {
  ours "$1" && grep -qx '_NET_WM_WINDOW_TYPE = _NET_WM_WINDOW_TYPE_SPLASH\(, .*\)\{0,1\}' <<<"$1"
}

# is_main DESCRIPTION: the main window, titled Kestrane, a normal window that
# belongs to no other. (The splash and the menu carry the name Kestrane in
# _NET_WM_NAME too, but no WM_NAME, and they are transient for it.)
is_main() {
  ours "$1" && has "$1" 'WM_NAME = "Kestrane"' '_NET_WM_NAME = "Kestrane"' \
    '_NET_WM_WINDOW_TYPE = _NET_WM_WINDOW_TYPE_NORMAL' 'WM_TRANSIENT_FOR:  not found.' \
    'Override Redirect State: no'
}

# is_menu_at DESCRIPTION X Y: a popup (override-redirect) window of the
# program with its top left corner at (X,Y).
is_menu_at() {
  ours "$1" && has "$1" 'Override Redirect State: yes' "Absolute upper-left X:  $2" \
    "Absolute upper-left Y:  $3"
}

# origin DESCRIPTION: the window's top left corner on the screen, as "X Y".
origin() {
  awk -F': *' '$1 == "Absolute upper-left X" { x = $2 } $1 == "Absolute upper-left Y" { y = $2 }
    END { print x, y }' <<<"$1"
}

running() { kill -0 "$app_pid" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$app_pid/stat" 2>/dev/null)" != Z ]; }

# wait_window WHAT TEST [ARGS]: sets found (the window's id) and
# found_description to the first window whose description passes TEST ARGS;
# fails after WAIT seconds or when the program ends.
found="" found_description=""
wait_window() {
  local what=$1 test=$2 deadline=$((SECONDS + WAIT)) id description
  shift 2
  while [ "$SECONDS" -le "$deadline" ]; do
    running || fail "the program ended before the $what came up"
    for id in $(children); do
      description=$(describe "$id") || continue
      if "$test" "$description" "$@"; then
        found=$id found_description=$description
        return 0
      fi
    done
    sleep 0.05
  done
  fail "no $what within ${WAIT}s"
}

# wait_gone WHAT ID: fails unless window ID is destroyed or unmapped within
# WAIT seconds.
wait_gone() {
  local deadline=$((SECONDS + WAIT)) description
  while description=$(describe "$2") && has "$description" 'Map State: IsViewable'; do
    [ "$SECONDS" -le "$deadline" ] || fail "the $1 still shows after ${WAIT}s"
    sleep 0.05
  done
}

# wait_exit: fails unless the program ends with status 0 within WAIT seconds.
wait_exit() {
  local deadline=$((SECONDS + WAIT)) status=0
  while running; do
    [ "$SECONDS" -le "$deadline" ] || fail "the program still runs ${WAIT}s after $1"
    sleep 0.05
  done
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "$1 ended the program with status $status"
}

start() {
  : >"$tmp/run.log"
  (cd "$tmp/work" && exec "$program" "$@") >"$tmp/run.log" 2>&1 &
  app_pid=$!
}

mkdir -p "$tmp/work" "$tmp/files"

echo "== start without an argument"
start
wait_window "splash window" is_splash
splash=$found
echo "splash window $splash"
wait_gone "splash window" "$splash"
echo "the splash window went away"
wait_window "main window" is_main
main=$found
read -r main_x main_y < <(origin "$found_description")
echo "main window $main at ($main_x,$main_y)"
xdo mousemove $((main_x + EXIT_X)) $((main_y + EXIT_Y)) click 1
wait_exit "clicking 終了"
echo "終了 ends the program with status 0"

echo "== start with a file"
head -c 4096 /dev/urandom >"$tmp/files/keep.txt"
before=$(ls -l --time-style=+%s.%N "$tmp/files" "$tmp/work")
xdo mousemove 137 121
start "$tmp/files/keep.txt"
wait_window "menu at the pointer (137,121)" is_menu_at 137 121
echo "quick-action menu $found at the pointer (137,121)"
# Nothing is highlighted when the menu opens: Up takes the last item, 中止.
xdo key Up Return
wait_exit "中止"
[ "$(ls -l --time-style=+%s.%N "$tmp/files" "$tmp/work")" = "$before" ] ||
  fail "中止 changed the file's folder or the current folder"
echo "中止 ends the program with status 0 and writes nothing"
