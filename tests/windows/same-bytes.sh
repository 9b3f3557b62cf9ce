#!/usr/bin/env bash
# Splits the same files with the Linux kestrane-cli and with kestrane-cli.exe
# under Wine, and checks that both write the same set: the same names, and
# pieces, info file, batch file (and a .sha256 manifest, where there is one)
# byte for byte, and the same completion notices. Then joins the Windows set
# under Wine, and runs its batch file in Wine's command interpreter, and
# compares both results with the source. Japanese names run under a Japanese locale, so that Wine's ANSI
# code page is 932.
#
#   tests/windows/same-bytes.sh LINUX_CLI WINDOWS_EXE
set -euo pipefail

linux_cli=$(realpath "$1")
windows_exe=$(realpath "$2")
wine=${KESTRANE_WINE:-$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine)}
export WINEDEBUG=-all

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-same.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/prefix"
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fi

# A Japanese locale of our own: the machine need not have one installed.
localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" 2>/dev/null ||
  { mkdir -p "$work/locale" && localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8"; }
japanese=(env LOCPATH="$work/locale" LC_ALL=ja_JP.UTF-8)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# make_source PATH SIZE: SIZE bytes that differ from piece to piece.
make_source() {
  python3 -c 'import sys,random; r=random.Random(int(sys.argv[2])); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(int(sys.argv[2]))))' \
    "$1" "$2" >"$1"
}

# same_notice LABEL LOCALE LINUX_OUT WINDOWS_OUT: under the Japanese locale
# the console's code page is 932, and the Windows notice is the Linux one
# (UTF-8) in that code page, with CR LF line ends and '\' for '/'.
same_notice() {
  [ "$2" = ja ] || return 0
  local windows
  windows=$(iconv -f CP932 -t UTF-8 "$4" | tr -d '\r') || { fail "$1: the notice is not code page 932"; return; }
  # Each names the file with the separator of the path it was given.
  local linux
  linux=$(tr '/' '\\' <"$3")
  [ "$windows" = "$linux" ] || fail "$1: the notices differ: linux '$linux', windows '$windows'"
}

# check NAME SIZE LOCALE MODE...: one case.
check() {
  local name=$1 size=$2 locale=$3
  shift 3
  local label="$name ($size bytes, $*)" before=$failures
  local run=()
  [ "$locale" = ja ] && run=("${japanese[@]}")
  local case_dir
  case_dir=$(mktemp -d "$work/case.XXXXXX")
  mkdir -p "$case_dir/linux/data" "$case_dir/windows/data"
  make_source "$case_dir/source" "$size"
  cp "$case_dir/source" "$case_dir/linux/data/$name"
  cp "$case_dir/source" "$case_dir/windows/data/$name"

  (cd "$case_dir/linux" && "${run[@]}" "$linux_cli" split "data/$name" "$@" >"$case_dir/linux.out") ||
    { fail "$label: the Linux split failed"; return; }
  (cd "$case_dir/windows" && "${run[@]}" "$wine" "$windows_exe" split "data\\$name" "$@" >"$case_dir/windows.out") ||
    { fail "$label: the Windows split failed"; return; }
  same_notice "$label: split" "$locale" "$case_dir/linux.out" "$case_dir/windows.out"

  local linux_names windows_names
  linux_names=$(cd "$case_dir/linux/data" && LC_ALL=C ls -A)
  windows_names=$(cd "$case_dir/windows/data" && LC_ALL=C ls -A)
  if [ "$linux_names" != "$windows_names" ]; then
    fail "$label: the sets have other names"$'\n'"linux: $linux_names"$'\n'"windows: $windows_names"
    return
  fi
  local file count=0
  while IFS= read -r file; do
    cmp -s "$case_dir/linux/data/$file" "$case_dir/windows/data/$file" ||
      fail "$label: $file differs"
    count=$((count + 1))
  done <<<"$linux_names"
  local base=${name%.*}
  [ -f "$case_dir/windows/data/$base.D00" ] || fail "$label: no $base.D00"
  [ -f "$case_dir/windows/data/$base.ext" ] || fail "$label: no $base.ext"
  [ -f "$case_dir/windows/data/$base.bat" ] || fail "$label: no $base.bat"

  # Join the Windows set under Wine.
  mv "$case_dir/windows/data/$name" "$case_dir/moved"
  (cd "$case_dir/windows" && "${run[@]}" "$wine" "$windows_exe" join "data\\$base.D00" >"$case_dir/windows.out") ||
    fail "$label: the Windows join failed"
  (cd "$case_dir/linux" && rm "data/$name" && "${run[@]}" "$linux_cli" join "data/$base.D00" >"$case_dir/linux.out") ||
    fail "$label: the Linux join failed"
  same_notice "$label: join" "$locale" "$case_dir/linux.out" "$case_dir/windows.out"
  cmp -s "$case_dir/source" "$case_dir/windows/data/$name" ||
    fail "$label: the joined file differs from the source"

  # The batch file rebuilds the source where Kestrane is not at hand.
  rm -f "$case_dir/windows/data/$name"
  (cd "$case_dir/windows/data" && "${run[@]}" "$wine" cmd /c "$base.bat" >/dev/null 2>&1) ||
    fail "$label: the batch file failed"
  cmp -s "$case_dir/source" "$case_dir/windows/data/$name" ||
    fail "$label: the batch file's result differs from the source"

  if [ "$failures" -eq "$before" ]; then echo "ok: $label: $count files the same, joined back"; fi
  rm -rf "$case_dir"
}

check report.doc 10000 C --count 3
check report.doc 10000 C --size 1000
check report.doc 3000001 C --size 1.44MB
check README 7001 C --count 3
check README 7001 C --size 1000
check 表ソ資料.txt 10000 ja --count 3
check 表ソ資料.txt 5500 ja --size 1000
check 表ソ資料 10000 ja --count 4
check a.tar.gz 2900000 C --size 1.44MB
# With recovery files: the same PAR2 files, names inside them included.
check report.doc 10000 C --count 3 --recovery 1
check 表ソ資料.txt 10000 ja --count 4 -r 50%

# refused NAME LOCALE LOOKALIKE: an argument the ANSI code page has no exact
# form for is refused, and LOOKALIKE, the file a best-fit conversion would
# name, is left alone.
refused() {
  local name=$1 locale=$2 lookalike=$3 label="$1 under $2"
  local run=()
  [ "$locale" = ja ] && run=("${japanese[@]}")
  local case_dir
  case_dir=$(mktemp -d "$work/case.XXXXXX")
  echo "not this one" >"$case_dir/$lookalike"
  local status=0
  (cd "$case_dir" && "${run[@]}" "$wine" "$windows_exe" split -c 2 "$name" >"$case_dir.out" 2>&1) ||
    status=$?
  local names
  names=$(cd "$case_dir" && LC_ALL=C ls -A)
  if [ "$status" -ne 2 ]; then
    fail "$label: exit $status, not 2: $(tr -d '\r' <"$case_dir.out")"
  elif [ "$names" != "$lookalike" ]; then
    fail "$label: the folder changed: $names"
  elif ! grep -q "kestrane-cli: " "$case_dir.out"; then
    fail "$label: no message"
  else
    echo "ok: $label: refused, $lookalike left alone"
  fi
  rm -rf "$case_dir" "$case_dir.out"
}

refused café.txt ja cafe.txt
refused Ωmega.txt C Omega.txt
refused ﬁle.txt C file.txt

# path_forms: a long path (\\?\, which takes no '/') and a drive-relative
# one (Z:NAME, the drive's current folder, which a cmd session keeps per
# drive) split and join beside the source, and messages name the pieces with
# the separator the path uses.
path_forms() {
  local case_dir
  case_dir=$(mktemp -d "$work/case.XXXXXX")
  local windows_dir="Z:${case_dir//\//\\}"
  make_source "$case_dir/source" 5000
  cp "$case_dir/source" "$case_dir/r.doc"
  local long="\\\\?\\$windows_dir"
  if ! "$wine" "$windows_exe" split -c 3 "$long\\r.doc" >"$case_dir.out" 2>&1; then
    fail "long path: the split failed: $(tr -d '\r' <"$case_dir.out")"
  elif [ "$(cd "$case_dir" && LC_ALL=C ls -A | tr '\n' ' ')" != "r.D00 r.D01 r.D02 r.bat r.doc r.ext r.sha256 source " ]; then
    fail "long path: the split wrote $(cd "$case_dir" && ls -A | tr '\n' ' ')"
  else
    rm "$case_dir/r.doc"
    "$wine" "$windows_exe" join "$long\\r.D00" >"$case_dir.out" 2>&1 ||
      fail "long path: the join failed: $(tr -d '\r' <"$case_dir.out")"
    cmp -s "$case_dir/source" "$case_dir/r.doc" || fail "long path: the joined file differs"
    rm -f "$case_dir/r.D01" && mkdir "$case_dir/r.D01"
    "$wine" "$windows_exe" split -c 3 "$long\\r.doc" >"$case_dir.out" 2>&1 || true
    if grep -qF "$long\\r.D01" "$case_dir.out"; then
      echo "ok: long path: split, joined, named with backslashes"
    else
      fail "long path: the folder at a piece's name is not named with backslashes: $(tr -d '\r' <"$case_dir.out")"
    fi
  fi
  rm -rf "$case_dir" "$case_dir.out"

  # A process keeps no current folder for a drive other than its own: C:NAME
  # is NAME in C:'s root, whatever the current folder (on Z:) is.
  case_dir=$(mktemp -d "$work/case.XXXXXX")
  local drive_c="$WINEPREFIX/drive_c"
  make_source "$drive_c/kestrane-r.doc" 5000
  if ! (cd "$case_dir" && "$wine" "$windows_exe" split -c 2 C:kestrane-r.doc >"$case_dir.out" 2>&1); then
    fail "drive relative: the split failed: $(tr -d '\r' <"$case_dir.out")"
  elif [ ! -f "$drive_c/kestrane-r.D01" ] || [ -n "$(ls -A "$case_dir")" ]; then
    fail "drive relative: not beside the source: here $(ls -A "$case_dir" | tr '\n' ' '); C: has $(ls -A "$drive_c" | tr '\n' ' ')"
  else
    echo "ok: drive relative: split beside the source, nothing in the current folder"
  fi
  rm -f "$drive_c"/kestrane-r.*
  rm -rf "$case_dir" "$case_dir.out"
}

# console LOCALE: on a console (Wine's, on a terminal of `script`), the
# notices and messages read right whatever the code page: Japanese under a
# Western one too.
console() {
  local locale=$1 name=$2
  local run=()
  [ "$locale" = ja ] && run=("${japanese[@]}")
  local case_dir
  case_dir=$(mktemp -d "$work/case.XXXXXX")
  make_source "$case_dir/$name.doc" 3000
  local shown
  # Wine's console moves the cursor for some spaces: spaces don't count.
  shown=$(cd "$case_dir" && "${run[@]}" script -qec "'$wine' '$windows_exe' split -c 2 '$name.doc'; '$wine' '$windows_exe' join '$name-none.D00'" /dev/null |
    sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d '\r ') || true
  local want="ファイルを分割しました。（拡張子D00～D01）"$'\n'"kestrane-cli:$name-none.D00ファイルがオープンできません。"
  if [[ "$shown" == "$want"* ]]; then
    echo "ok: console under $locale: the texts as written"
  else
    fail "console under $locale: shown '$shown'"
  fi
  rm -rf "$case_dir"
}

path_forms
console ja 表ソ
console C report

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "Linux and Windows write the same sets."
