#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64, tested under Wine.
#   tools/windows.sh build   builds build-windows/ (cli/kestrane-cli.exe and the tests)
#   tools/windows.sh test    builds, then runs the tests under Wine in a fresh
#                            prefix, and compares split and join with the Linux build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build() {
  tools/deps.sh
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DKESTRANE_BUILD_APP=OFF
  cmake --build build-windows
  # A Japanese locale for the tests that need Wine's ANSI code page 932; the
  # machine need not have one installed.
  mkdir -p build-windows/locale
  [ -d build-windows/locale/ja_JP.UTF-8 ] ||
    localedef -i ja_JP -f UTF-8 build-windows/locale/ja_JP.UTF-8
}

# A Wine prefix of our own, thrown away afterwards; no desktop integration,
# no debug chatter.
with_wine() {
  local prefix
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-wine.XXXXXX")
  export WINEPREFIX="$prefix/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export KESTRANE_WINE_TMP="$prefix"
  # shellcheck disable=SC2064
  trap "wineserver -k 2>/dev/null || true; rm -rf '$prefix'" EXIT
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  "$@"
}

run_tests() {
  ctest --test-dir build-windows --output-on-failure || return 1
  # The same split and join on Linux and on Windows, byte for byte.
  cmake -S . -B build-host -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_APP=OFF \
    -DKESTRANE_BUILD_TESTS=OFF >/dev/null
  cmake --build build-host --target kestrane-cli
  tests/windows/same-bytes.sh build-host/cli/kestrane-cli build-windows/cli/kestrane-cli.exe
}

case "${1:-}" in
  build) build ;;
  test)
    build
    with_wine run_tests
    ;;
  *)
    echo "usage: tools/windows.sh build|test" >&2
    exit 2
    ;;
esac
