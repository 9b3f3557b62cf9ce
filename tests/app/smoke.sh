#!/usr/bin/env bash
# A short run of the real program on an X display (run it through xvfb.sh):
#   1. started without an argument it shows the splash window, then the main
#      window; its 終了 button ends it with status 0;
#   2. started with a file it opens the quick-action menu with its corner at
#      the pointer; 中止 ends it with status 0 and the file's folder unchanged.
# The window tests check everything else about the windows.
#   tests/app/smoke.sh PROGRAM
# Needs xdotool and xprop (tools/deps.sh).
set -euo pipefail

if [ $# -ne 1 ] || [ -z "${DISPLAY:-}" ]; then
  echo "usage: DISPLAY=... $0 PROGRAM" >&2
  exit 2
fi
program=$1
for tool in xdotool xprop timeout; do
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
root=$(xdo search --maxdepth 0 --name '' | head -n 1)

# The mapped top-level windows (no window manager: children of the root).
windows() { xdo search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | grep -vx "$root" || true; }
is_splash() { timeout 10 xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_SPLASH; }
is_main() { [ "$(xdo getwindowname "$1" 2>/dev/null)" = Kestrane ] && ! is_splash "$1"; }
at() {
  local x="" y="" key value
  while IFS='=' read -r key value; do
    case $key in X) x=$value ;; Y) y=$value ;; esac
  done < <(xdo getwindowgeometry --shell "$1" 2>/dev/null || true)
  [ "$x" = "$2" ] && [ "$y" = "$3" ]
}

running() { kill -0 "$app_pid" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$app_pid/stat" 2>/dev/null)" != Z ]; }

# wait_window WHAT TEST [ARGS]: prints the id of the first window for which
# TEST ID ARGS holds; fails after WAIT seconds or when the program ends.
wait_window() {
  local what=$1 test=$2 deadline=$((SECONDS + WAIT)) id
  shift 2
  while [ "$SECONDS" -le "$deadline" ]; do
    running || fail "the program ended before the $what came up"
    for id in $(windows); do
      if "$test" "$id" "$@"; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.05
  done
  fail "no $what within ${WAIT}s"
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
splash=$(wait_window "splash window" is_splash)
echo "splash window $splash"
main=$(wait_window "main window" is_main)
echo "main window $main"
xdo mousemove --window "$main" "$EXIT_X" "$EXIT_Y" click 1
wait_exit "clicking 終了"
echo "終了 ends the program with status 0"

echo "== start with a file"
head -c 4096 /dev/urandom >"$tmp/files/keep.txt"
before=$(ls -l --time-style=+%s.%N "$tmp/files" "$tmp/work")
xdo mousemove 137 121
start "$tmp/files/keep.txt"
menu=$(wait_window "menu at the pointer (137,121)" at 137 121)
echo "quick-action menu $menu at the pointer (137,121)"
# Nothing is highlighted when the menu opens: Up takes the last item, 中止.
xdo key Up Return
wait_exit "中止"
[ "$(ls -l --time-style=+%s.%N "$tmp/files" "$tmp/work")" = "$before" ] ||
  fail "中止 changed the file's folder or the current folder"
echo "中止 ends the program with status 0 and writes nothing"
