#!/usr/bin/env bash
# Usage: tools/check-package.sh [BUILD_DIR]
#
# Builds the Debian package and checks it the way a distribution would:
#  - the desktop entry, the AppStream metainfo and the manual pages validate;
#  - `cpack -G DEB` builds kestrane_<version>_<arch>.deb with the declared
#    dependencies, and lintian (when installed) finds no error or warning;
#  - the package unpacked into a scratch root (`dpkg -x`) holds every file, its
#    programs resolve their libraries, the installed kestrane-cli splits and
#    joins, and the installed window starts and reads its data from there;
#  - `cmake --install` into a scratch prefix gives the same tree.
#
# Without BUILD_DIR it configures a Release build in build-package with
# Debian's hardening flags (the window too when app/ can be built); with
# BUILD_DIR it builds and packages that folder as it is configured.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd -P)
version=$(sed -n 's/^set(KESTRANE_VERSION "\(.*\)")$/\1/p' resources/VersionInfo.cmake)
id=com.example.kestrane

failures=0
step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "check-package: FAILED: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

step "Desktop entry, metainfo and manual pages"
sh tests/packaging/check-metadata.sh packaging "$version" || fail "metadata"

if [ $# -ge 1 ]; then
  build=$1
else
  build=build-package
  app=OFF
  [ -f app/CMakeLists.txt ] && app=ON
  # The flags Debian builds its packages with, hardening included.
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  step "Configuring $build (Release, window $app)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_APP=$app \
    -DKESTRANE_BUILD_TESTS=OFF "-DCMAKE_C_FLAGS=$CPPFLAGS $CFLAGS" \
    "-DCMAKE_CXX_FLAGS=$CPPFLAGS $CXXFLAGS" "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS"
fi
step "Building $build"
cmake --build "$build"
build=$(cd "$build" && pwd -P)
with_app=no
[ -x "$build/app/kestrane" ] && with_app=yes

step "cpack -G DEB"
rm -f "$build"/kestrane_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/kestrane_"$version"_*.deb)
[ -f "${debs[0]}" ] || {
  fail "cpack wrote no kestrane_${version}_*.deb"
  exit 1
}
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --info "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kestrane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
if [ $with_app = yes ]; then
  depends=$(field Depends)
  recommends=$(field Recommends)
  for dep in libqt6widgets6 libqt6core6 fontconfig fonts-ipafont-gothic fonts-ipafont-mincho; do
    grep -qE "(^|[ ,|])$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
  done
  grep -qE '(^|[ ,])qt6-translations-l10n( |,|$)' <<<"$recommends" ||
    fail "Recommends lacks qt6-translations-l10n: $recommends"
fi

if command -v lintian >/dev/null; then
  step "lintian"
  lintian --fail-on error,warning "$deb" || fail "lintian"
else
  echo "(lintian is not installed: skipping the Debian policy check)"
fi

step "Unpacking into a scratch root"
root=$scratch/root
dpkg -x "$deb" "$root"
(cd "$root" && find . -type f | sort)
sh tests/packaging/check-tree.sh "$root/usr" "$build" || fail "the unpacked package"
[ $with_app = no ] || [ -x "$root/usr/bin/kestrane" ] || fail "the window was built but is not in the package"

for program in "$root"/usr/bin/*; do
  missing=$(ldd "$program" | grep 'not found' || true)
  if [ -n "$missing" ]; then
    fail "$program does not resolve: $missing"
  else
    echo "ldd: $(basename "$program") resolves all $(ldd "$program" | wc -l) libraries"
  fi
done

if [ -x "$root/usr/bin/kestrane" ]; then
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree on the package"

  step "Starting the installed window"
  # Away from the source tree, with its own settings, so that everything it
  # reads must come from the scratch root or the system.
  home=$scratch/home
  mkdir -p "$home"
  trace=()
  if command -v strace >/dev/null && strace -f -qq -o /dev/null true 2>/dev/null; then
    trace=(strace -f -qq -e trace=open,openat,stat,newfstatat,access -o "$scratch/trace")
  fi
  set +e
  (cd "$home" && HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=offscreen \
    "${trace[@]}" timeout -k 2 6 "$root/usr/bin/kestrane" >"$scratch/window.log" 2>&1)
  rc=$?
  set -e
  if [ $rc -eq 124 ]; then
    echo "the window started and was still running after 6 s"
  else
    cat "$scratch/window.log" >&2
    fail "the installed window ended with status $rc within 6 s"
  fi
  if [ ${#trace[@]} -gt 0 ]; then
    if grep -qF "$root/usr/share/kestrane/kestrane-fonts.conf" "$scratch/trace"; then
      echo "the window read its font alias from $root/usr/share/kestrane"
    else
      fail "the window did not read $root/usr/share/kestrane/kestrane-fonts.conf"
    fi
    if grep -F -e "$source_dir/" -e "$build/" "$scratch/trace" | grep -vF "$root/" | grep -q .; then
      grep -F -e "$source_dir/" -e "$build/" "$scratch/trace" | grep -vF "$root/" | head >&2
      fail "the installed window looked into the source or build tree"
    fi
  else
    echo "(strace is not usable here: not checking where the window reads its data)"
  fi
fi

step "cmake --install into a scratch prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
sh tests/packaging/check-tree.sh "$prefix" "$build" || fail "cmake --install"
deb_files=$(cd "$root/usr" && find . -type f | sort)
prefix_files=$(cd "$prefix" && find . -type f | sort)
[ "$deb_files" = "$prefix_files" ] ||
  fail "the package and cmake --install differ: $(diff <(echo "$deb_files") <(echo "$prefix_files") | grep '^[<>]' | tr '\n' ' ')"

echo
if [ $failures -ne 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: $deb passes"
