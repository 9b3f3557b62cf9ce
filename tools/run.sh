#!/usr/bin/env bash
# Installs what building and starting the window needs when it is missing,
# builds Kestrane and starts the window.
# Arguments are passed to the program (a file opens the quick-action menu).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
# The same Release build folder as tools/test.sh, so that either reuses the
# other's; a first configure here leaves the tests out (tools/test.sh turns
# them on), so that their packages are not needed.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_TESTS=OFF
fi
cmake --build build --target kestrane kestrane-cli
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "tools/run.sh: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); built build/app/kestrane" >&2
  exit 1
fi
exec build/app/kestrane "$@"
