#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64, tested under Wine.
#   tools/windows.sh build   builds build-windows/ (cli/kestrane-cli.exe and the tests)
#   tools/windows.sh package builds, then makes the download in build-windows/:
#                            kestrane-<version>-win64.zip and the installer
#                            kestrane-<version>-win64-setup.exe
#   tools/windows.sh test [LINUX_BUILD]
#                            builds and packages, then runs the tests under Wine
#                            in a fresh prefix (the window's own tests on an Xvfb
#                            display of their own), compares split and join with the
#                            Linux build, starts the window under Xvfb, and
#                            installs and uninstalls the download
# LINUX_BUILD is a configured Linux build folder whose cli/kestrane-cli is
# brought up to date and compared (the CI hands over its Release build);
# without it a Release build of kestrane-cli alone is made in build-host.
# KESTRANE_LOCPATH, when set, is a folder with the Japanese locale
# ja_JP.UTF-8 (tools/ja-locale.sh builds it there when missing), taken
# instead of a locale of the Windows build's own.
# KESTRANE_WINDOWS_BUILD names another build folder than build-windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${KESTRANE_WINDOWS_BUILD:-build-windows}

build() {
  tools/deps.sh
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DKESTRANE_BUILD_APP=OFF
  cmake --build "$out"
  # A Japanese locale for the tests that need Wine's ANSI code page 932
  # (windows_tests_ja looks in its build folder's locale/); the machine need not
  # have one installed.
  if [ -n "${KESTRANE_LOCPATH:-}" ]; then
    tools/ja-locale.sh "$KESTRANE_LOCPATH"
    mkdir -p "$out"/locale
    [ -d "$out"/locale/ja_JP.UTF-8 ] ||
      ln -sfn "$(cd "$KESTRANE_LOCPATH" && pwd -P)/ja_JP.UTF-8" "$out"/locale/ja_JP.UTF-8
  else
    tools/ja-locale.sh "$out"/locale
  fi
}

# The zip and the installer (cmake/WindowsPackaging.cmake), in the build folder.
package() {
  rm -f "$out"/kestrane-*-win64.zip "$out"/kestrane-*-win64-setup.exe
  (cd "$out" && cpack -G "ZIP;NSIS")
}

# A Wine prefix of our own, thrown away afterwards; no desktop integration,
# no debug chatter.
with_wine() {
  local prefix
  # The programs' language follows the locale variables, which Wine hands
  # on; the comparisons with the Linux build are of the Japanese texts, as
  # under C. (The Japanese runs set their own locale.)
  export LANG=${LANG:-C.UTF-8}
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-wine.XXXXXX")
  export WINEPREFIX="$prefix/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export KESTRANE_WINE_TMP="$prefix"
  # shellcheck disable=SC2064
  trap "wineserver -k 2>/dev/null || true; rm -rf '$prefix'" EXIT
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  "$@"
}

# run_tests LINUX_BUILD
run_tests() {
  local linux=$1
  ctest --test-dir "$out" --output-on-failure || return 1
  # The same split and join on Linux and on Windows, byte for byte.
  if [ -z "$linux" ]; then
    linux=build-host
    cmake -S . -B build-host -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_APP=OFF \
      -DKESTRANE_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$linux" --target kestrane-cli
  tests/windows/same-bytes.sh "$linux/cli/kestrane-cli" "$out"/cli/kestrane-cli.exe
  # The Win32 window started as a user starts it, on a display of its own.
  tests/windows/window-smoke.sh "$out"
  # The download, installed and uninstalled in this prefix.
  tests/windows/package.sh "$out"
}

usage() {
  echo "usage: tools/windows.sh build | package | test [LINUX_BUILD]" >&2
  exit 2
}

case "${1:-}" in
  build)
    [ $# -eq 1 ] || usage
    build
    ;;
  package)
    [ $# -eq 1 ] || usage
    build
    package
    ;;
  test)
    [ $# -le 2 ] || usage
    linux_build=${2:-}
    if [ -n "$linux_build" ] && [ ! -f "$linux_build/CMakeCache.txt" ]; then
      echo "tools/windows.sh: $linux_build is no configured build folder" >&2
      exit 2
    fi
    build
    package
    with_wine run_tests "$linux_build"
    ;;
  *) usage ;;
esac
