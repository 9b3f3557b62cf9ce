#!/usr/bin/env bash
# Installs what is missing, builds everything in Release (tests included) in
# build/ and runs every test: the window's tests without a display and on
# Xvfb, and a short run of the program on Xvfb.
#   tools/test.sh [CMAKE_OPTION...]    e.g. tools/test.sh -DKESTRANE_WERROR=ON
# The options go to the configure step after the defaults, so they win.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_TESTS=ON \
  -DKESTRANE_WERROR=OFF "$@"
cmake --build build
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$(nproc)"
