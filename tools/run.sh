#!/usr/bin/env bash
# Installs what is missing, builds Kestrane and starts the window.
# Arguments are passed to the program (a file opens the quick-action menu).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if [ -x build/app/kestrane ]; then
  exec build/app/kestrane "$@"
fi
exec build/cli/kestrane-cli --help
