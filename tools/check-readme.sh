#!/usr/bin/env bash
# Usage: tools/check-readme.sh
#
# Runs the commands of the README's Install section as written, one by one,
# in a fresh clone of this repository: the Release build with its tests,
# `cmake --install` into ~/.local (HOME is a scratch folder), `cpack -G DEB`,
# and the installation of the two packages with apt-get, which are removed
# again afterwards. `sudo` is left out when running as root. Fails on the
# first command that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)

scratch=$(mktemp -d)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    $sudo apt-get purge -y kestrane kestrane-cli >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
trap cleanup EXIT

# The indented lines of the Install section, comments dropped.
commands=$(awk '
  /^## / { inside = ($0 == "## Install") ; next }
  inside && /^    [^ ]/ { sub(/^    /, ""); sub(/[ ]+#.*$/, ""); print }
' README.md)
[ -n "$commands" ] || { echo "check-readme: no commands in the Install section" >&2; exit 1; }

git clone -q "$repo" "$scratch/clone"
mkdir -p "$scratch/home"
# apt-get asks nothing; the window's tests need no display.
printf 'APT::Get::Assume-Yes "true";\n' >"$scratch/apt.conf"
cd "$scratch/clone"
while IFS= read -r command; do
  [ -n "$command" ] || continue
  [ "$(id -u)" -eq 0 ] && command=${command#sudo }
  case "$command" in *apt-get\ install*) installed=yes ;; esac
  printf '\n$ %s\n' "$command"
  HOME="$scratch/home" APT_CONFIG="$scratch/apt.conf" DEBIAN_FRONTEND=noninteractive \
    QT_QPA_PLATFORM=offscreen bash -euo pipefail -c "$command"
done <<<"$commands"

# What the commands promised is there.
test -x "$scratch/home/.local/bin/kestrane-cli"
test -x "$scratch/home/.local/bin/kestrane"
"$scratch/home/.local/bin/kestrane-cli" --version
dpkg -s kestrane kestrane-cli >/dev/null
kestrane-cli --version
echo "check-readme: every command of the README's Install section works as written"
