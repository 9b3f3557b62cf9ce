#!/usr/bin/env bash
# Fuzzes the shell-link reader and the PAR2 reader with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, SECONDS each.
#   tools/fuzz.sh [SECONDS]    (default 60)
# Builds in build-fuzz with clang. The shell-link reader is seeded with the
# shortcut files of the tests; the PAR2 reader with sets that kestrane-par2
# makes here of the fuzz target's pieces, into build-fuzz/par2-seeds. New
# inputs go to build-fuzz/corpus and build-fuzz/par2-corpus, a crashing
# input to build-fuzz/artifacts/. Exits non-zero on a finding.
# KESTRANE_FUZZ_CXXFLAGS, when set, is added to the compiler flags.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRANE_FUZZ=ON -DKESTRANE_SANITIZE=ON -DKESTRANE_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS="${KESTRANE_FUZZ_CXXFLAGS:-}"
cmake --build build-fuzz --target fuzz_shell_link fuzz_par2 kestrane-par2

mkdir -p build-fuzz/corpus build-fuzz/par2-corpus build-fuzz/artifacts
# The first folder takes the new inputs; the seed folder is only read.
build-fuzz/tests/fuzz/fuzz_shell_link \
  -max_total_time="$seconds" \
  -timeout=10 \
  -artifact_prefix=build-fuzz/artifacts/ \
  build-fuzz/corpus tests/launch/data

# Seeds: whole sets of the target's pieces at a few slice sizes, every
# packet of each in one file, as the target reads its input.
seeds=build-fuzz/par2-seeds
rm -rf "$seeds"
mkdir -p "$seeds/pieces"
KESTRANE_FUZZ_PIECES="$seeds/pieces" build-fuzz/tests/fuzz/fuzz_par2
for layout in "512 12" "1000 6" "4096 2" "4 0"; do
  read -r slice recovery <<<"$layout"
  (cd "$seeds/pieces" && rm -f data*.par2 &&
    ASAN_OPTIONS=detect_leaks=0 "$root/build-fuzz/engine/par2/kestrane-par2" create data \
      "$slice" "$recovery" data.D00 data.D01 data.D02 data.D03 >/dev/null &&
    cat data*.par2 >"../set-$slice-$recovery.par2")
done
rm -rf "$seeds/pieces"

# Memory: no single allocation past 64 MiB, the process within 1 GiB
# (sanitizers take their share of it).
build-fuzz/tests/fuzz/fuzz_par2 \
  -max_total_time="$seconds" \
  -timeout=10 \
  -malloc_limit_mb=64 \
  -rss_limit_mb=1024 \
  -max_len=65536 \
  -artifact_prefix=build-fuzz/artifacts/ \
  build-fuzz/par2-corpus "$seeds"
