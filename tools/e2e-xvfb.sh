#!/usr/bin/env bash
# End-to-end run of the real kestrane window on a private Xvfb display:
#   1. a start without an argument shows the splash window, then the main
#      window; its "終了" button ends the program with status 0;
#   2. a start with a file opens the quick-action menu at the pointer and no
#      other window; "分割処理開始" splits the file beside itself, shows the
#      notice with no main window on the screen, and ends the program;
#   3. the same start with "中止" chosen ends at once and writes nothing.
# Usage: tools/e2e-xvfb.sh BUILD_DIR
# Prints one PASS or FAIL line per check and exits 1 when any check failed.
# Needs Xvfb, xauth and xdotool (tools/deps.sh); xprop, when installed, adds
# the check of the splash window's frame.

# Helpers below are called indirectly (the exit trap, "is_$kind").
# shellcheck disable=SC2317
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)

program="$build_dir/app/kestrane"
if [ ! -x "$program" ]; then
  program=$(find "$build_dir" -name kestrane -type f -perm -u+x 2>/dev/null | head -n 1)
fi
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "no kestrane executable under $build_dir; build it first" >&2
  exit 2
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

for tool in Xvfb xauth xdotool timeout cmp; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing; tools/deps.sh installs it" >&2
    exit 2
  fi
done

# Every wait below ends by one of these deadlines (seconds).
readonly START_WAIT=30   # a window of a freshly started program
readonly STEP_WAIT=15    # the reaction to a click or a key
readonly RUN_LIMIT=90    # the whole life of one program run
readonly POLL=0.05

failures=0
pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
info() { echo "      $*"; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-e2e.XXXXXX")
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# xdotool with a deadline, so that a stuck display can't stop the run.
xdo() { timeout 10 xdotool "$@"; }

# ---- the form definitions give the geometry the windows must have -------

# ui_rect FILE WIDGET: "x y width height" of the widget's geometry.
ui_rect() {
  awk -v name="$2" '
    /<widget / && index($0, "name=\"" name "\"") { found = 1 }
    found && /<x>/ { gsub(/[^0-9]/, ""); x = $0 }
    found && /<y>/ { gsub(/[^0-9]/, ""); y = $0 }
    found && /<width>/ { gsub(/[^0-9]/, ""); w = $0 }
    found && /<height>/ { gsub(/[^0-9]/, ""); print x, y, w, $0; exit }
  ' "$1"
}
# ui_text FILE WIDGET: the first string property after the widget's start.
ui_text() {
  awk -v name="$2" '
    /<widget / && index($0, "name=\"" name "\"") { found = 1 }
    found && /<string>/ { sub(/.*<string>/, ""); sub(/<\/string>.*/, ""); print; exit }
  ' "$1"
}

read -r _ _ main_w main_h <<<"$(ui_rect "$source_dir/resources/TForm1.ui" Form1)"
read -r _ _ splash_w splash_h <<<"$(ui_rect "$source_dir/resources/TForm3.ui" Form3)"
read -r exit_x exit_y exit_w exit_h <<<"$(ui_rect "$source_dir/resources/TForm1.ui" Button3)"
if [ "$(ui_text "$source_dir/resources/TForm1.ui" Button3)" != "終了" ]; then
  echo "resources/TForm1.ui: Button3 is no longer the 終了 button" >&2
  exit 2
fi
readonly MAIN_TITLE="Kestrane"
readonly NOTICE_TITLE="確認メッセージ"

# ---- a display of our own ------------------------------------------------

# The server takes every cookie of the file, whatever display it names; the
# entry for the real display number is added once the number is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY="$tmp/Xauthority"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" 2>/dev/null
# -noreset: the pointer stays where it was put between two clients.
Xvfb -displayfd 5 -noreset -auth "$XAUTHORITY" -nolisten tcp \
  -screen 0 1024x768x24 5>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
deadline=$(($(now_ms) + START_WAIT * 1000))
until grep -q '^[0-9][0-9]*$' "$tmp/display" 2>/dev/null; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$(now_ms)" -gt "$deadline" ]; then
    echo "Xvfb did not start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep "$POLL"
done
DISPLAY=":$(head -n 1 "$tmp/display")"
export DISPLAY
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
root_window=$(xdo search --maxdepth 0 --name '' | head -n 1)

# ---- a private environment for the program --------------------------------

mkdir -p "$tmp/home/.config" "$tmp/home/.cache" "$tmp/home/.local/share" "$tmp/runtime" \
  "$tmp/work"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_RUNTIME_DIR="$tmp/runtime"
export QT_QPA_PLATFORM=xcb
# No session bus: nothing starts one, nothing talks to the user's.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus"
unset WAYLAND_DISPLAY SESSION_MANAGER QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
export QT_AUTO_SCREEN_SCALE_FACTOR=0
cd "$tmp/work"

# ---- watching the screen ---------------------------------------------------

# Fills `windows` with "id x y width height name" for each mapped top-level
# window (no window manager: they are the children of the root window).
windows=()
scan() {
  windows=()
  local id x y w h name
  for id in $(xdo search --onlyvisible --maxdepth 1 --name '' 2>/dev/null || true); do
    [ "$id" = "$root_window" ] && continue
    x="" y="" w="" h=""
    # The window may go away between the search and this question.
    while IFS='=' read -r key value; do
      case $key in
        X) x=$value ;; Y) y=$value ;; WIDTH) w=$value ;; HEIGHT) h=$value ;;
      esac
    done < <(xdo getwindowgeometry --shell "$id" 2>/dev/null || true)
    [ -n "$h" ] || continue
    name=$(xdo getwindowname "$id" 2>/dev/null || true)
    windows+=("$id $x $y $w $h $name")
  done
}

is_main() { [ "$4" = "$main_w" ] && [ "$5" = "$main_h" ] && [ "$6" = "$MAIN_TITLE" ]; }
is_splash() { [ "$4" = "$splash_w" ] && [ "$5" = "$splash_h" ]; }
is_notice() { case "${*:6}" in "$NOTICE_TITLE"*) return 0 ;; esac; return 1; }

# Window ids of the last scan by kind; "" when none.
find_kind() {
  local kind=$1 entry
  for entry in "${windows[@]}"; do
    # shellcheck disable=SC2086
    if "is_$kind" $entry; then
      echo "${entry%% *}"
      return 0
    fi
  done
  return 0
}

describe_windows() {
  local entry
  for entry in "${windows[@]}"; do
    read -r id x y w h name <<<"$entry"
    info "window $id ${w}x${h}+${x}+${y} \"$name\""
  done
}

# ---- running the program -----------------------------------------------------

run_log=""
start_program() {
  run_log="$tmp/run-$1.log"
  shift
  timeout -k 5 "$RUN_LIMIT" "$program" "$@" >"$run_log" 2>&1 &
  app_pid=$!
}

# True when the program has ended (or is a zombie waiting for us).
program_ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$app_pid/stat" 2>/dev/null || echo gone)
  [ "$state" = Z ] || [ "$state" = gone ]
}

# wait_program SECONDS: sets `status` to the exit status, or "" when the
# program was still running at the deadline (it is then stopped).
status=""
wait_program() {
  local deadline=$(($(now_ms) + $1 * 1000))
  status=""
  [ -n "$app_pid" ] || return 0
  while ! program_ended; do
    if [ "$(now_ms)" -gt "$deadline" ]; then
      kill -TERM "$app_pid" 2>/dev/null || true
      wait "$app_pid" 2>/dev/null || true
      app_pid=""
      return 0
    fi
    sleep "$POLL"
  done
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
}

show_log() {
  if [ -s "$run_log" ]; then
    info "program output:"
    sed 's/^/        /' "$run_log"
  fi
}

# The files under a folder with their sizes and checksums.
inventory() { (cd "$1" && find . -type f -exec cksum {} + | sort -k 3); }

# ---- 1. start without an argument ---------------------------------------------

echo "== start without an argument"
scenario_failures=$failures
start_program plain
started=$(now_ms)
splash="" splash_seen="" splash_props="" main="" main_seen="" main_first=""
deadline=$((started + START_WAIT * 1000))
while [ -z "$main" ] && [ "$(now_ms)" -le "$deadline" ] && ! program_ended; do
  scan
  t=$(now_ms)
  id=$(find_kind splash)
  if [ -n "$id" ]; then
    splash=$id
    if [ -z "$splash_seen" ]; then
      splash_seen=$t
      # Asked now: the window is gone soon after the main window is up.
      if command -v xprop >/dev/null; then
        splash_props=$(timeout 10 xprop -id "$id" _NET_WM_WINDOW_TYPE _MOTIF_WM_HINTS 2>&1 || true)
      fi
    fi
  fi
  main=$(find_kind main)
  if [ -n "$main" ]; then
    main_seen=$t
    [ -n "$splash_seen" ] || main_first=yes
  fi
  [ -n "$main" ] || sleep "$POLL"
done

if [ -n "$splash" ]; then
  pass "splash window ${splash_w}x${splash_h} shown"
else
  fail "no splash window ${splash_w}x${splash_h} came up"
fi
if [ -n "$main" ] && [ -z "$main_first" ]; then
  pass "main window \"$MAIN_TITLE\" ${main_w}x${main_h} mapped after the splash window"
elif [ -n "$main" ]; then
  fail "main window came up before any splash window"
else
  wait_program 0
  if [ -n "$status" ]; then
    fail "the program ended with status $status before a main window came up"
  else
    fail "no visible main window \"$MAIN_TITLE\" ${main_w}x${main_h} within ${START_WAIT}s"
    describe_windows
  fi
fi
if [ -n "$splash_seen" ] && [ -n "$main_seen" ]; then
  splash_time=$((main_seen - splash_seen))
  # Only the lower bound is a property of the program; a slow machine only
  # makes the time longer.
  if [ "$splash_time" -ge 2000 ]; then
    pass "splash window on the screen ${splash_time} ms before the main window (2500 ms wait)"
  else
    fail "splash window on the screen only ${splash_time} ms before the main window"
  fi
fi
if [ -n "$splash_props" ]; then
  # Frameless: Qt asks for no decoration by the KDE override type or by
  # the Motif hints (flags with decorations, decorations 0).
  case $splash_props in
    *_NET_WM_WINDOW_TYPE_SPLASH*)
      case $splash_props in
        *_KDE_NET_WM_WINDOW_TYPE_OVERRIDE* | *"_MOTIF_WM_HINTS) = 0x"[2367]", "*", 0x0,"*)
          pass "splash window is a splash window without a frame" ;;
        *) fail "splash window asks for a frame: $splash_props" ;;
      esac
      ;;
    *) fail "splash window is not of the splash type: $splash_props" ;;
  esac
elif [ -n "$splash" ]; then
  info "xprop (x11-utils) not installed: frame of the splash window not checked"
fi

if [ -n "$main" ]; then
  # The splash window is released once the event loop runs.
  deadline=$(($(now_ms) + STEP_WAIT * 1000))
  while :; do
    scan
    [ -z "$(find_kind splash)" ] && break
    [ "$(now_ms)" -gt "$deadline" ] && break
    sleep "$POLL"
  done
  if [ -z "$(find_kind splash)" ]; then
    pass "splash window gone once the main window is up"
  else
    fail "splash window still on the screen ${STEP_WAIT}s after the main window came up"
  fi
  settings="$XDG_CONFIG_HOME/Brennic Corp/Kestrane.conf"
  if grep -qx 'Version=2' "$settings" 2>/dev/null; then
    pass "settings written to the private configuration folder (Version=2)"
  else
    fail "no Version=2 in $settings"
  fi

  cx=$((exit_x + exit_w / 2))
  cy=$((exit_y + exit_h / 2))
  xdo mousemove --window "$main" "$cx" "$cy" click 1 || fail "xdotool could not click"

  wait_program "$STEP_WAIT"
  if [ "$status" = 0 ]; then
    pass "clicking 終了 ($cx,$cy in the window) ends the program with status 0"
  elif [ -n "$status" ]; then
    fail "clicking 終了 ends the program with status $status"
  else
    fail "the program still runs ${STEP_WAIT}s after 終了 was clicked"
  fi
else
  wait_program 0
fi
[ "$failures" -eq "$scenario_failures" ] || show_log

# ---- the starts with a file ------------------------------------------------

# menu_start NAME FILE POINTER_X POINTER_Y: starts the program with FILE with
# the pointer at the given place and waits for the quick-action menu. Sets
# `menu` to its window id ("" when it did not come up); any other window
# seen meanwhile is a failure.
menu=""
menu_start() {
  local name=$1 file=$2 px=$3 py=$4 deadline entry other=""
  xdo mousemove "$px" "$py" || fail "xdotool could not move the pointer"
  start_program "$name" "$file"
  menu=""
  deadline=$(($(now_ms) + START_WAIT * 1000))
  while [ -z "$menu" ] && [ "$(now_ms)" -le "$deadline" ] && ! program_ended; do
    scan
    for entry in "${windows[@]}"; do
      read -r id x y w h title <<<"$entry"
      if [ "$x" = "$px" ] && [ "$y" = "$py" ]; then
        menu=$id
      else
        other="$other $id(${w}x${h} \"$title\")"
      fi
    done
    [ -n "$menu" ] || sleep "$POLL"
  done
  if [ -n "$menu" ]; then
    pass "quick-action menu opens with its corner at the pointer ($px,$py)"
  else
    wait_program 0
    if [ -n "$status" ]; then
      fail "the program ended with status $status before a menu came up"
    else
      fail "no menu at the pointer ($px,$py) within ${START_WAIT}s"
      describe_windows
    fi
  fi
  if [ -z "$menu" ] && [ -z "$other" ]; then
    :
  elif [ -z "$other" ]; then
    pass "no splash window and no main window before the menu"
  else
    fail "windows besides the menu before a choice:$other"
  fi
}

# ---- 2. quick split ---------------------------------------------------------

echo "== start with a file, 分割処理開始"
scenario_failures=$failures
mkdir -p "$tmp/split"
source_file="$tmp/split/sample.bin"
head -c 100001 /dev/urandom >"$source_file"
work_before=$(inventory "$tmp/work")
menu_start split "$source_file" 137 121

if [ -n "$menu" ]; then
  # Nothing is highlighted when the menu opens: Down takes the first item.
  xdo key Down Return || fail "xdotool could not type"
  notice="" notice_title="" main_shown=""
  deadline=$(($(now_ms) + STEP_WAIT * 1000))
  while [ -z "$notice" ] && [ "$(now_ms)" -le "$deadline" ] && ! program_ended; do
    scan
    [ -z "$(find_kind main)" ] || main_shown=yes
    for entry in "${windows[@]}"; do
      # shellcheck disable=SC2086
      if is_notice $entry; then
        notice=${entry%% *}
        read -r _ _ _ _ _ notice_title <<<"$entry"
      fi
    done
    [ -n "$notice" ] || sleep "$POLL"
  done
  if [ -n "$notice" ]; then
    pass "notice box came up after the choice"
    if [ "$notice_title" = "$NOTICE_TITLE" ]; then
      pass "notice caption is \"$NOTICE_TITLE\""
    else
      fail "notice caption is \"$notice_title\", not \"$NOTICE_TITLE\""
    fi
    info "(its text is not readable through X; the window tests check it)"
  else
    fail "no box titled \"$NOTICE_TITLE\" within ${STEP_WAIT}s of the choice"
    describe_windows
  fi
  if [ -z "$main_shown" ] && [ -z "$(find_kind main)" ]; then
    pass "no main window on the screen up to the notice"
  else
    fail "the main window was on the screen during the quick split"
  fi

  missing=""
  for ext in D00 D01 ext bat; do
    [ -f "$tmp/split/sample.$ext" ] || missing="$missing sample.$ext"
  done
  if [ -z "$missing" ]; then
    pass "sample.D00, sample.D01, sample.ext and sample.bat written beside the file"
  else
    fail "missing beside the file:$missing"
  fi
  if [ -f "$tmp/split/sample.D00" ] && [ -f "$tmp/split/sample.D01" ] &&
    cat "$tmp/split/sample.D00" "$tmp/split/sample.D01" | cmp -s - "$source_file"; then
    pass "sample.D00 + sample.D01 equal the file"
  else
    fail "sample.D00 + sample.D01 do not equal the file"
  fi
  extra=""
  for entry in "$tmp/split"/* "$tmp/split"/.[!.]*; do
    [ -e "$entry" ] || continue
    case ${entry##*/} in
      sample.bin | sample.D00 | sample.D01 | sample.ext | sample.bat) ;;
      *) extra="$extra ${entry##*/}" ;;
    esac
  done
  if [ -z "$extra" ]; then
    pass "nothing else written beside the file"
  else
    fail "unexpected files beside the file:$extra"
  fi

  if [ -n "$notice" ]; then
    xdo windowfocus "$notice" || true
    xdo key Return || fail "xdotool could not type"
  fi
  wait_program "$STEP_WAIT"
  if [ "$status" = 0 ]; then
    pass "Return on the notice ends the program with status 0"
  elif [ -n "$status" ]; then
    fail "the program ended with status $status"
  else
    fail "the program still runs ${STEP_WAIT}s after the notice was answered"
  fi
else
  wait_program 0
fi
if [ "$(inventory "$tmp/work")" = "$work_before" ]; then
  pass "nothing written to the current folder"
else
  fail "the current folder changed"
fi
[ "$failures" -eq "$scenario_failures" ] || show_log

# ---- 3. cancel ----------------------------------------------------------------

echo "== start with a file, 中止"
scenario_failures=$failures
mkdir -p "$tmp/cancel"
head -c 4096 /dev/urandom >"$tmp/cancel/keep.txt"
cancel_before=$(inventory "$tmp/cancel")
work_before=$(inventory "$tmp/work")
menu_start cancel "$tmp/cancel/keep.txt" 641 433

if [ -n "$menu" ]; then
  # Up from nothing highlighted takes the last item.
  xdo key Up Return || fail "xdotool could not type"
  others=""
  deadline=$(($(now_ms) + STEP_WAIT * 1000))
  while ! program_ended && [ "$(now_ms)" -le "$deadline" ]; do
    scan
    for entry in "${windows[@]}"; do
      [ "${entry%% *}" = "$menu" ] || others="$others ${entry#* }"
    done
    sleep "$POLL"
  done
  wait_program 0
  if [ "$status" = 0 ]; then
    pass "中止 ends the program with status 0"
  elif [ -n "$status" ]; then
    fail "中止 ends the program with status $status"
  else
    fail "the program still runs ${STEP_WAIT}s after 中止"
  fi
  if [ -z "$others" ]; then
    pass "no window shown after 中止"
  else
    fail "windows shown after 中止:$others"
  fi
else
  wait_program 0
fi
if [ "$(inventory "$tmp/cancel")" = "$cancel_before" ] &&
  [ "$(inventory "$tmp/work")" = "$work_before" ]; then
  pass "中止 writes nothing"
else
  fail "中止 changed the file's folder or the current folder"
fi
[ "$failures" -eq "$scenario_failures" ] || show_log

echo
if [ "$failures" -eq 0 ]; then
  echo "e2e: all checks passed"
  exit 0
fi
echo "e2e: $failures check(s) failed"
exit 1
