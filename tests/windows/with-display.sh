#!/usr/bin/env bash
# Runs a Windows program under Wine on an X display of its own (Xvfb, 96
# dpi), for the tests that make windows:
#   tests/windows/with-display.sh WINE PROGRAM [ARGUMENTS...]
# Wine's processes of the prefix that were started on the display end with
# it, so the run waits for them (wineserver -w) before the display goes.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 WINE PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
if [ -z "${KESTRANE_TEST_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" env KESTRANE_TEST_DISPLAY=1 "$0" "$@"
fi
export WINEDEBUG=${WINEDEBUG:--all}
# No window manager runs on the display: the program's windows are not
# managed, else Wine would wait for one (2 s) each time a window is hidden.
program=$(basename "$2")
"$1" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 || true
status=0
"$@" || status=$?
wineserver -w || true
exit "$status"
