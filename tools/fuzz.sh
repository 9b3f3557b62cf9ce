#!/usr/bin/env bash
# Fuzzes the shell-link reader with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, seeded with the shortcut files of the tests.
#   tools/fuzz.sh [SECONDS]    (default 60)
# Builds in build-fuzz with clang. New inputs go to build-fuzz/corpus, a
# crashing input to build-fuzz/artifacts/. Exits non-zero on a crash.
# KESTRANE_FUZZ_CXXFLAGS, when set, is added to the compiler flags.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRANE_FUZZ=ON -DKESTRANE_SANITIZE=ON -DKESTRANE_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS="${KESTRANE_FUZZ_CXXFLAGS:-}"
cmake --build build-fuzz --target fuzz_shell_link

mkdir -p build-fuzz/corpus build-fuzz/artifacts
# The first folder takes the new inputs; the seed folder is only read.
build-fuzz/tests/fuzz/fuzz_shell_link \
  -max_total_time="$seconds" \
  -timeout=10 \
  -artifact_prefix=build-fuzz/artifacts/ \
  build-fuzz/corpus tests/launch/data
