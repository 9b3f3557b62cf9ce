#!/usr/bin/env bash
# The real program and the stop signals, on an X display (run it through
# xvfb.sh):
#   1. SIGTERM part-way through the quick action 分割処理開始 stops the split
#      and rolls it back before the program ends, killed by the signal: the
#      folder holds what it held, without temporaries or the set's lock;
#   2. SIGTERM or SIGHUP while the quick-action menu is open, with nothing
#      running, ends the program at once, killed by the signal.
#   tests/app/stop.sh PROGRAM
# Needs xdotool (tools/deps.sh).
set -euo pipefail

if [ $# -ne 1 ] || [ -z "${DISPLAY:-}" ]; then
  echo "usage: DISPLAY=... $0 PROGRAM" >&2
  exit 2
fi
program=$1
for tool in xdotool timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing; tools/deps.sh installs it" >&2
    exit 1
  fi
done

readonly WAIT=30 # seconds for the menu to come up or the program to end
readonly SIZE_MIB=256

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-stop.XXXXXX")
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill -CONT "$app_pid" 2>/dev/null || true
    kill -KILL "$app_pid" 2>/dev/null || true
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

start() {
  : >"$tmp/run.log"
  (cd "$tmp/work" && exec "$program" "$@") >"$tmp/run.log" 2>&1 &
  app_pid=$!
}

running() { kill -0 "$app_pid" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$app_pid/stat" 2>/dev/null)" != Z ]; }

# wait_menu: until a window of the program shows (the quick-action menu).
wait_menu() {
  local deadline=$((SECONDS + WAIT))
  until timeout 10 xdotool search --onlyvisible --pid "$app_pid" >/dev/null 2>&1; do
    running || fail "the program ended before its menu came up"
    [ "$SECONDS" -le "$deadline" ] || fail "no menu within ${WAIT}s"
    sleep 0.05
  done
}

# finish: waits for the program's end; sets status.
status=0
finish() {
  local deadline=$((SECONDS + WAIT))
  while running; do
    [ "$SECONDS" -le "$deadline" ] || fail "the program still runs ${WAIT}s after the signal"
    sleep 0.05
  done
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
}

# A temporary of a run (.NAME.kestrane-XXXXXX) or a set's lock.
leftovers() {
  local path
  for path in "$tmp/files"/.*.kestrane-?????? "$tmp/files"/.*.kestrane.lock; do
    [ -e "$path" ] && basename -- "$path"
  done
  return 0
}
# Whether the split is still copying: a piece's temporary is there and the
# commit has not begun (no journal, not even its temporary). A stop that
# lands inside the commit may rightly complete the new set.
copying() {
  local path journal=no
  for path in "$tmp/files"/.big.kestrane.journal "$tmp/files"/..big.kestrane.journal.kestrane-??????; do
    [ -e "$path" ] && journal=yes
  done
  [ "$journal" = no ] || return 1
  for path in "$tmp/files"/.big.D0?.kestrane-??????; do
    [ -e "$path" ] && return 0
  done
  return 1
}
# The folder's entries, hidden ones too, with their bytes.
contents() { (cd "$tmp/files" && find . -mindepth 1 -printf '%P\n' | sort && sha256sum -- *); }

mkdir -p "$tmp/work" "$tmp/files"

echo "== SIGTERM part-way through a split"
head -c $((SIZE_MIB << 20)) /dev/urandom >"$tmp/files/big.bin"
printf 'older piece' >"$tmp/files/big.D00"
before=$(contents)
stopped=""
for attempt in 1 2 3 4 5; do
  start "$tmp/files/big.bin"
  wait_menu
  # Nothing is highlighted when the menu opens: Down takes the first item.
  timeout 10 xdotool key Down Return
  deadline=$((SECONDS + WAIT))
  while running && ! copying && [ "$SECONDS" -le "$deadline" ]; do :; done
  # Held still, the run can't finish between the look and the signal.
  kill -STOP "$app_pid" 2>/dev/null || true
  if copying; then
    echo "stopped with $(leftovers | tr '\n' ' ')"
    kill -TERM "$app_pid"
    kill -CONT "$app_pid"
    finish
    stopped=yes
    break
  fi
  kill -CONT "$app_pid" 2>/dev/null || true
  finish
  echo "attempt $attempt: the split finished first (status $status)"
  rm -f "$tmp/files/big.D0"* "$tmp/files/big.ext" "$tmp/files/big.bat" "$tmp/files/big.sha256"
  printf 'older piece' >"$tmp/files/big.D00"
done
[ -n "$stopped" ] || fail "the split always finished before it could be stopped"
[ "$status" -eq $((128 + 15)) ] || fail "the program ended with status $status, not killed by SIGTERM"
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers | tr '\n' ' ')"
[ "$(contents)" = "$before" ] || fail "the folder changed: $(contents | tr '\n' ' ')"
echo "SIGTERM rolls the split back, then ends the program"

echo "== a signal at the menu"
printf 'small' >"$tmp/files/small.txt"
for signal in TERM HUP; do
  start "$tmp/files/small.txt"
  wait_menu
  kill -"$signal" "$app_pid"
  finish
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] ||
    fail "SIG$signal at the menu ended the program with status $status"
  echo "SIG$signal at the menu ends the program (status $status)"
done
