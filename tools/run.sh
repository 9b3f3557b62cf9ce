#!/usr/bin/env bash
# Installs what is missing, builds Kestrane and starts the window.
# Arguments are passed to the program (a file opens the quick-action menu).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
# The same Release build as tools/test.sh, so that either reuses the other's.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
exec build/app/kestrane "$@"
