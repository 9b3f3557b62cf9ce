#!/usr/bin/env bash
# Checks the Windows download that `tools/windows.sh package` made in BUILD:
#  - the zip holds exactly the programs, the help file and the licence, in
#    one folder, and `cmake --install` gives the same files;
#  - each program imports system DLLs only (nothing to ship beside it) and
#    carries the icon and the version resource of resources/VersionInfo.cmake;
#  - the installer is a 64-bit one that asks for no administrator rights;
#    installed silently (/S) under Wine it puts the files into the user's
#    %LOCALAPPDATA%\Programs\Kestrane, the Start menu shortcuts (and, with the
#    window, the "Send To" one, which /NOSENDTO leaves out) pointing at
#    them, and the uninstall entry under HKEY_CURRENT_USER only; the
#    installed kestrane-cli.exe runs;
#  - the uninstaller (/S) removes all of it again, and nothing it did not
#    install: a file of the user's in the program's folder stays.
#
#   tests/windows/package.sh BUILD
#
# Runs in WINEPREFIX when it is set (tools/windows.sh test hands over the
# fresh prefix of its run), otherwise in a throwaway prefix of its own.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd -P)
build=$(cd "$1" && pwd -P)
tests=$source_dir/tests/windows
export WINEDEBUG=-all

version_field() { sed -n "s/^set(KESTRANE_$1 \"\\(.*\\)\")\$/\\1/p" "$source_dir/resources/VersionInfo.cmake"; }
version=$(version_field VERSION)
zip=$build/kestrane-$version-win64.zip
installer=$build/kestrane-$version-win64-setup.exe
top=kestrane-$version-win64

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { printf -- '-- %s\n' "$*"; }

for file in "$zip" "$installer"; do
  [ -f "$file" ] || { echo "FAIL: $file is missing (tools/windows.sh package makes it)" >&2; exit 1; }
done

# What the download holds: the window only where this build made it.
programs=(kestrane-cli.exe)
with_window=no
window_built=$(find "$build" -name kestrane.exe -not -path "$build/_CPack_Packages/*" -not -path "$build/Kestrane/*")
if [ -n "$window_built" ]; then
  [ "$(wc -l <<<"$window_built")" -eq 1 ] || { echo "FAIL: which is the window? $(echo $window_built)" >&2; exit 1; }
  programs+=(kestrane.exe)
  with_window=yes
fi
expected=$(printf '%s\n' "${programs[@]}" Kestrane.hlp Kestrane.en.hlp LICENSE.txt | sort)

step "The zip: one folder, the programs, the help files and the licence"
python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip" |
  sort >"$work/zip.list"
[ "$(cat "$work/zip.list")" = "$(sed "s|^|$top/|" <<<"$expected")" ] ||
  fail "the zip holds other files than expected: $(diff <(sed "s|^|$top/|" <<<"$expected") "$work/zip.list" | grep '^[<>]' | tr '\n' ' ')"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip"
unpacked=$work/zip/$top
cmp -s "$unpacked/kestrane-cli.exe" "$build/cli/kestrane-cli.exe" || fail "the zip's kestrane-cli.exe is not the one built"
if [ $with_window = yes ]; then
  cmp -s "$unpacked/kestrane.exe" "$window_built" || fail "the zip's kestrane.exe is not the one built"
fi
for help in Kestrane.hlp Kestrane.en.hlp; do
  cmp -s "$unpacked/$help" "$source_dir/resources/$help" || fail "the zip's $help is not resources/$help"
done
cmp -s "$unpacked/LICENSE.txt" "$source_dir/packaging/copyright" || fail "the zip's LICENSE.txt is not packaging/copyright"

step "cmake --install gives the same files"
cmake --install "$build" --prefix "$work/installed" >/dev/null
[ "$(cd "$work/installed" && find . -type f | sed 's|^\./||' | sort)" = "$expected" ] ||
  fail "cmake --install gives other files: $(cd "$work/installed" && find . -type f | tr '\n' ' ')"

step "The programs: system DLLs only, the icon and the version resource"
# DLLs that every Windows has; anything else (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll, a Qt DLL) would have to be shipped.
system_dlls="advapi32 bcrypt comctl32 comdlg32 crypt32 dwmapi gdi32 imm32 kernel32 msvcrt ntdll
  ole32 oleaut32 shcore shell32 shlwapi user32 uxtheme version winmm ws2_32"
for program in "${programs[@]}"; do
  exe=$unpacked/$program
  [ -f "$exe" ] || continue
  format=$(x86_64-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')
  [ "$format" = pei-x86-64 ] || fail "$program is $format, not a 64-bit program"
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//' | sort -u)
  [ -n "$imports" ] || fail "$program imports no DLL at all (objdump read nothing?)"
  for dll in $imports; do
    grep -qwF -- "$dll" <<<"$system_dlls" || fail "$program imports $dll.dll, which Windows does not have"
  done
  echo "$program imports $(echo $imports)"

  wrestool -l "$exe" >"$work/resources"
  grep -q -- "--type=14 --name='MAINICON' --language=1041" "$work/resources" ||
    fail "$program has no Japanese icon MAINICON: $(cat "$work/resources")"
  grep -q -- "--type=16 --name=1 --language=1041" "$work/resources" ||
    fail "$program has no Japanese version resource"
  rm -rf "$work/icons" && mkdir "$work/icons"
  wrestool -x --type=group_icon --name=MAINICON -o "$work/icons" "$exe"
  sizes=$(icotool -l "$work/icons"/*.ico | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -u)
  wanted_sizes=$(cd "$source_dir/resources" && ls kestrane-*.png | sed 's/kestrane-\([0-9]*\)\.png/\1x\1/' | sort -u)
  [ "$sizes" = "$wanted_sizes" ] || fail "$program's icon has sizes $(echo $sizes), not $(echo $wanted_sizes)"

  wrestool -x --raw --type=16 "$exe" | python3 "$tests/version-resource.py" >"$work/version" ||
    { fail "$program's version resource does not parse"; continue; }
  # The window is Kestrane.exe in its version resource, as the original was named.
  filename=$program
  [ "$program" = kestrane.exe ] && filename=Kestrane.exe
  while read -r line; do
    grep -qxF -- "$line" "$work/version" || fail "$program's version resource lacks $line: $(tr '\n' ' ' <"$work/version")"
  done <<EOF
FixedFileVersion=$(version_field FILE_VERSION)
FixedProductVersion=$(version_field PRODUCT_VERSION)
Translation=0411:04b0
041104b0/FileVersion=$(version_field FILE_VERSION)
041104b0/ProductVersion=$(version_field PRODUCT_VERSION)
041104b0/ProductName=$(version_field PRODUCT_NAME)
041104b0/CompanyName=$(version_field COMPANY)
041104b0/LegalCopyright=$(version_field LEGAL_COPYRIGHT)
041104b0/OriginalFilename=$filename
EOF
done

step "The installer: 64-bit, no administrator rights asked"
format=$(x86_64-w64-mingw32-objdump -f "$installer" | sed -n 's/.*file format //p')
[ "$format" = pei-x86-64 ] || fail "the installer is $format, not a 64-bit program"
wrestool -x --raw --type=24 "$installer" >"$work/manifest"
grep -q 'requestedExecutionLevel level="asInvoker"' "$work/manifest" ||
  fail "the installer's manifest does not run it as the invoking user: $(cat "$work/manifest")"

step "Installed silently under Wine"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi
wineserver -w
# windows_path VARIABLE: that environment variable of a Windows process.
windows_var() { wine cmd /c echo "%$1%" | tr -d '\r'; }
local_appdata=$(windows_var LOCALAPPDATA)
appdata=$(windows_var APPDATA)
inst="$local_appdata\\Programs\\Kestrane"
inst_unix=$(winepath -u "$inst")
startmenu_unix=$(winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrane")
sendto_unix=$(winepath -u "$appdata\\Microsoft\\Windows\\SendTo")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrane'
[ ! -e "$inst_unix" ] || fail "$inst is there before the install"

wine "$installer" /S || fail "the silent install exits with $?"
wineserver -w

files=$( (cd "$inst_unix" 2>/dev/null && find . -type f | sed 's|^\./||' | sort) || true)
[ "$files" = "$(printf '%s\nUninstall.exe\n' "$expected" | sort)" ] ||
  fail "the install folder holds other files: $(echo $files)"
for file in $expected; do
  cmp -s "$inst_unix/$file" "$unpacked/$file" || fail "the installed $file differs from the zip's"
done
for dir in "Program Files" "Program Files (x86)"; do
  [ ! -e "$WINEPREFIX/drive_c/$dir/Kestrane" ] || fail "the installer wrote into C:\\$dir\\Kestrane"
done

installed_cli="$inst\\kestrane-cli.exe"
out=$(wine "$installed_cli" --version | tr -d '\r') || fail "the installed kestrane-cli.exe --version exits with $?"
[ "$out" = "kestrane-cli $version" ] || fail "the installed kestrane-cli.exe --version prints '$out'"

# Each shortcut's target, as the installed kestrane-cli resolves it (under
# the Japanese locale: the shortcuts' names are Japanese).
japanese=(env LOCPATH="$build/locale" LC_ALL=ja_JP.UTF-8)
check_link() { # check_link UNIX_DIR NAME TARGET
  if [ ! -f "$1/$2.lnk" ]; then
    fail "no shortcut $2.lnk in $1"
    return
  fi
  local target
  target=$("${japanese[@]}" wine "$installed_cli" resolve "$(winepath -w "$1")\\$2.LNK" | tr -d '\r' | iconv -f CP932 -t UTF-8) ||
    { fail "kestrane-cli resolve $2.lnk exits with $?"; return; }
  [ "${target,,}" = "${3,,}" ] || fail "$2.lnk points at '$target', not '$3'"
}
links=("Kestrane コマンド プロンプト" "Kestrane のアンインストール")
check_link "$startmenu_unix" "Kestrane コマンド プロンプト" "$(wine cmd /c echo '%SystemRoot%' | tr -d '\r')\\system32\\cmd.exe"
check_link "$startmenu_unix" "Kestrane のアンインストール" "$inst\\Uninstall.exe"
if [ $with_window = yes ]; then
  links+=(Kestrane)
  check_link "$startmenu_unix" Kestrane "$inst\\kestrane.exe"
  check_link "$sendto_unix" Kestrane "$inst\\kestrane.exe"
else
  [ ! -e "$sendto_unix/Kestrane.lnk" ] || fail "a Send To shortcut without the window"
fi
[ "$(cd "$startmenu_unix" && ls | sort)" = "$(printf '%s.lnk\n' "${links[@]}" | sort)" ] ||
  fail "the Start menu folder holds $(cd "$startmenu_unix" && ls | tr '\n' ' ')"

wine reg query "$key" | tr -d '\r' >"$work/key" || fail "no uninstall entry $key"
while read -r name value; do
  grep -qE "^ +$name +REG_SZ +$(sed 's/[][\\.*^$()+?{}|]/\\&/g' <<<"$value")\$" "$work/key" ||
    fail "the uninstall entry's $name is not $value: $(grep -E "^ +$name " "$work/key")"
done <<EOF
DisplayName Kestrane
DisplayVersion $version
InstallLocation $inst
UninstallString "$inst\\Uninstall.exe"
EOF
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrane' >/dev/null 2>&1; then
  fail "the installer wrote an uninstall entry for all users (HKLM)"
fi

step "Uninstalled silently"
echo "the user's own notes" >"$inst_unix/notes.txt"
wine "$inst\\Uninstall.exe" /S || fail "the silent uninstall exits with $?"
# The uninstaller runs on from a copy of itself: wait for every process.
wineserver -w
left=$( (cd "$inst_unix" && find . | sed 's|^\./||' | sort | tr '\n' ' ') || true)
[ "$left" = ". notes.txt " ] || fail "the uninstall leaves in $inst: $left (only notes.txt should stay)"
# The folder stays for the file; once that is gone, the folder may go too.
rm -f "$inst_unix/notes.txt"
rmdir "$inst_unix" 2>/dev/null || true
[ ! -e "$startmenu_unix" ] || fail "the uninstall leaves the Start menu folder: $(ls "$startmenu_unix" | tr '\n' ' ')"
[ ! -e "$sendto_unix/Kestrane.lnk" ] || fail "the uninstall leaves the Send To shortcut"
if wine reg query "$key" >/dev/null 2>&1; then
  fail "the uninstall leaves the entry $key"
fi

if [ $with_window = yes ]; then
  step "Installed without the optional Send To shortcut (/NOSENDTO)"
  wine "$installer" /S /NOSENDTO || fail "the silent install with /NOSENDTO exits with $?"
  wineserver -w
  [ -f "$inst_unix/kestrane.exe" ] || fail "the install with /NOSENDTO has no kestrane.exe"
  [ ! -e "$sendto_unix/Kestrane.lnk" ] || fail "the install with /NOSENDTO made the Send To shortcut"
  wine "$inst\\Uninstall.exe" /S || fail "the silent uninstall exits with $?"
  wineserver -w
  [ ! -e "$inst_unix" ] || fail "the second uninstall leaves $inst"
fi

if [ $failures -ne 0 ]; then
  echo "package.sh: $failures check(s) failed" >&2
  exit 1
fi
echo "package.sh: the zip, the installer and the uninstaller pass"
