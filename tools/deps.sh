#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Kestrane
# need, when any is missing. Uses sudo when not root.
#   tools/deps.sh        everything: the build, every test, the Windows build
#   tools/deps.sh run    only what building and starting the window needs
set -euo pipefail

# Building the programs and starting the window.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  # The English catalogues: msgfmt (and xgettext for tools/po.sh), lrelease and lupdate.
  gettext qt6-l10n-tools
  fonts-ipafont fontconfig
  libssl-dev
)

packages=(
  "${run_packages[@]}"
  googletest libgtest-dev
  xvfb xauth xdotool x11-utils
  clang clang-format libclang-rt-14-dev
  desktop-file-utils appstream dpkg-dev file time
  # PAR2 recovery files: Debian's par2, the reference the interoperability tests run.
  par2
  lintian xdg-utils shared-mime-info groff-base man-db locales libc-l10n python3
  # The shell completion's test: bash-completion's helpers, and zsh.
  bash-completion zsh
  # The Windows build (tools/windows.sh): cross compiler, Wine, a locale source;
  # the icon (icotool) and the installer (makensis) of the download.
  g++-mingw-w64-x86-64-posix wine wine64 icoutils nsis
  # The Win32 window's pictures beside the Qt window's (tools/win32-screenshots.sh):
  # ImageMagick's import, convert and compare. The window's smoke test needs none of it.
  imagemagick
  # The media tests (tests/media): FAT and exFAT images mounted through FUSE.
  dosfstools exfatprogs fusefat exfat-fuse fuse
)

case "${1:-}" in
  "") ;;
  run) packages=("${run_packages[@]}") ;;
  *)
    echo "usage: tools/deps.sh [run]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
