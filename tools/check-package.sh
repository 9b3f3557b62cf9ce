#!/usr/bin/env bash
# Usage: tools/check-package.sh [BUILD_DIR]
#
# Builds the Debian packages and checks them the way a distribution would:
#  - the desktop entry, the AppStream metainfo, the file type and the manual
#    pages validate;
#  - `cpack -G DEB` builds kestrane-cli_<version>_<arch>.deb and (with the
#    window) kestrane_<version>_<arch>.deb, each with its own files and its
#    declared dependencies: kestrane-cli's name neither Qt nor fonts;
#  - lintian finds no error, no warning and no hardening tag in either;
#  - each package unpacked into a scratch root (`dpkg -x`) holds its files,
#    its programs resolve their libraries and run: kestrane-cli on its own
#    splits and joins, the window (with kestrane-cli beside it) starts, reads
#    its data from there, and owns the file type of a first piece;
#  - `cmake --install` into a scratch prefix gives the same tree as the two
#    packages together.
#
# Without BUILD_DIR it configures a Release build in build-package with no
# flags of its own, so that the build's default hardening is what lintian
# sees (the window too when app/ can be built); with BUILD_DIR it builds and
# packages that folder as it is configured (the CI hands over its Release
# build: configured with no flags of its own, and with the tests, which no
# package holds). Exits non-zero on any failure.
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

command -v lintian >/dev/null || fail "lintian is not installed (tools/deps.sh installs it)"

step "Desktop entry, metainfo, file type and manual pages"
sh tests/packaging/check-metadata.sh packaging "$version" || fail "metadata"

if [ $# -ge 1 ]; then
  build=$1
else
  build="build-package"
  app=OFF
  [ -f app/CMakeLists.txt ] && app=ON
  step "Configuring $build (Release, window $app)"
  env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_APP=$app \
    -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_HARDENING=ON
fi
step "Building $build"
cmake --build "$build"
build=$(cd "$build" && pwd -P)
with_app=no
[ -x "$build/app/kestrane" ] && with_app=yes

step "cpack -G DEB"
rm -f "$build"/kestrane_*.deb "$build"/kestrane-cli_*.deb
(cd "$build" && cpack -G DEB)
packages=(kestrane-cli)
[ $with_app = no ] || packages+=(kestrane)
declare -A deb
for package in "${packages[@]}"; do
  found=("$build/${package}_${version}"_*.deb)
  if [ ! -f "${found[0]}" ]; then
    fail "cpack wrote no ${package}_${version}_*.deb"
    exit 1
  fi
  deb[$package]=${found[0]}
done
written=$(cd "$build" && ls -- *.deb | sort)
wanted=$(for package in "${packages[@]}"; do basename "${deb[$package]}"; done | sort)
[ "$written" = "$wanted" ] || fail "cpack wrote $(echo $written), not $(echo $wanted)"

# The files each package must hold, and nothing else (read as ${!var} below).
# shellcheck disable=SC2034
expected_kestrane_cli="./usr/bin/kestrane-cli
./usr/share/bash-completion/completions/kestrane-cli
./usr/share/doc/kestrane-cli/changelog.gz
./usr/share/doc/kestrane-cli/copyright
./usr/share/locale/en/LC_MESSAGES/kestrane.mo
./usr/share/man/ja/man1/kestrane-cli.1.gz
./usr/share/man/man1/kestrane-cli.1.gz
./usr/share/zsh/vendor-completions/_kestrane-cli"
# shellcheck disable=SC2034
expected_kestrane="./usr/bin/kestrane
./usr/share/applications/$id.desktop
./usr/share/doc/kestrane/changelog.gz
./usr/share/doc/kestrane/copyright
$(for size in 128 256 32 48 64; do echo "./usr/share/icons/hicolor/${size}x${size}/apps/kestrane.png"; done)
./usr/share/kestrane/Kestrane.en.hlp
./usr/share/kestrane/Kestrane.hlp
./usr/share/kestrane/kestrane-fonts.conf
./usr/share/man/ja/man1/kestrane.1.gz
./usr/share/man/man1/kestrane.1.gz
./usr/share/metainfo/$id.metainfo.xml
./usr/share/mime/packages/kestrane.xml"

# has LIST ITEM: ITEM is one of the comma- or bar-separated entries of LIST.
has() { tr ',|' '\n\n' <<<"$1" | sed 's/^ *//; s/ *$//' | grep -qxF -- "$2"; }

all=$scratch/all # both packages, as apt installs kestrane
for package in "${packages[@]}"; do
  file=${deb[$package]}
  step "$package: $(basename "$file")"
  dpkg-deb --info "$file"
  field() { dpkg-deb --field "$file" "$1"; }
  [ "$(field Package)" = "$package" ] || fail "$package: Package is '$(field Package)'"
  [ "$(field Version)" = "$version" ] || fail "$package: Version is '$(field Version)', not $version"
  [ "$(field Section)" = utils ] || fail "$package: Section is '$(field Section)'"
  depends=$(field Depends)
  case $package in
    kestrane-cli)
      if grep -qiE 'qt|font' <<<"$depends"; then
        fail "kestrane-cli depends on Qt or fonts: $depends"
      fi
      grep -qE '(^|, )libc6( |,|$)' <<<"$depends" ||
        fail "kestrane-cli: Depends lacks libc6 (shlibdeps did not run?): $depends"
      ;;
    kestrane)
      for dep in "kestrane-cli (= $version)" fontconfig \
        "fonts-ipafont-gothic | fonts-japanese-gothic" "fonts-ipafont-mincho | fonts-japanese-mincho"; do
        tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ *$//' | grep -qxF -- "$dep" ||
          fail "kestrane: Depends lacks '$dep': $depends"
      done
      for lib in libqt6widgets6 libqt6core6; do
        grep -qE "(^|[ ,|])$lib( |,|$)" <<<"$depends" || fail "kestrane: Depends lacks $lib: $depends"
      done
      has "$(field Recommends)" qt6-translations-l10n ||
        fail "kestrane: Recommends lacks qt6-translations-l10n: $(field Recommends)"
      ;;
  esac
  # The dpkg triggers of desktop-file-utils, shared-mime-info and
  # hicolor-icon-theme rebuild the caches: no maintainer scripts of our own.
  scripts=$(dpkg-deb --ctrl-tarfile "$file" | tar -t | grep -E 'preinst|postinst|prerm|postrm' || true)
  [ -z "$scripts" ] || fail "$package has maintainer scripts: $scripts"

  step "$package: lintian"
  # Info tags too, for the hardening ones; errors and warnings fail.
  set +e
  lintian --info --display-info --fail-on error,warning "$file" 2>&1 | tee "$scratch/lintian" |
    grep -v '^running with root privileges'
  lintian_status=${PIPESTATUS[0]}
  set -e
  [ "$lintian_status" -eq 0 ] || fail "lintian on $package"
  if grep -E '^[EWIX]: .*hardening-' "$scratch/lintian"; then
    fail "lintian finds $package unhardened"
  fi

  step "$package: unpacked into a scratch root"
  root=$scratch/$package
  dpkg -x "$file" "$root"
  dpkg -x "$file" "$all"
  files=$(cd "$root" && find . -type f | sort)
  echo "$files"
  var=expected_${package//-/_}
  [ "$files" = "${!var}" ] ||
    fail "$package holds other files than expected: $(diff <(echo "${!var}") <(echo "$files") | grep '^[<>]' | tr '\n' ' ')"
  for program in "$root"/usr/bin/*; do
    missing=$(ldd "$program" | grep 'not found' || true)
    if [ -n "$missing" ]; then
      fail "$program does not resolve: $missing"
    else
      echo "ldd: $(basename "$program") resolves all $(ldd "$program" | wc -l) libraries"
    fi
  done
done

if [ -x "$scratch/kestrane-cli/usr/bin/kestrane-cli" ]; then
  if ldd "$scratch/kestrane-cli/usr/bin/kestrane-cli" | grep -i qt; then
    fail "kestrane-cli links Qt"
  fi
  step "kestrane-cli on its own"
  sh tests/packaging/check-tree.sh "$scratch/kestrane-cli/usr" "$build" || fail "the unpacked kestrane-cli"
fi

if [ $with_app = yes ]; then
  step "Both packages together"
  root=$all
  sh tests/packaging/check-tree.sh "$root/usr" "$build" || fail "the unpacked packages"
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree on the packages"
  sh tests/packaging/check-mime.sh "$root/usr/share/applications/$id.desktop" \
    "$root/usr/share/mime/packages/kestrane.xml" || fail "the installed file type"
  for trigger in "shared-mime-info /usr/share/mime/packages" \
    "desktop-file-utils /usr/share/applications" "hicolor-icon-theme /usr/share/icons/hicolor"; do
    set -- $trigger
    if dpkg-query --control-show "$1" triggers 2>/dev/null | grep -qE "^interest(-noawait)? $2\$"; then
      echo "$1 rebuilds its cache for $2 by a dpkg trigger"
    else
      echo "($1 is not installed here, or has no trigger for $2)"
    fi
  done
  sh tests/packaging/window-options.sh "$root/usr/bin/kestrane" "$version" || fail "the installed window's options"

  step "Starting the installed window"
  # Away from the source tree, with its own settings, so that everything it
  # reads must come from the scratch root or the system.
  home=$scratch/home
  mkdir -p "$home"
  trace=()
  if command -v strace >/dev/null && strace -f -qq -o /dev/null true 2>/dev/null; then
    trace=(strace -f -qq -e "trace=open,openat,stat,newfstatat,access" -o "$scratch/trace")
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
deb_files=$(cd "$all/usr" && find . -type f | sort)
prefix_files=$(cd "$prefix" && find . -type f | sort)
[ "$deb_files" = "$prefix_files" ] ||
  fail "the packages and cmake --install differ: $(diff <(echo "$deb_files") <(echo "$prefix_files") | grep '^[<>]' | tr '\n' ' ')"

echo
if [ $failures -ne 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: $(for p in "${packages[@]}"; do basename "${deb[$p]}"; done | tr '\n' ' ')pass"
