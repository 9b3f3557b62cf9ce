#!/usr/bin/env bash
# What recovery files repair: a set of SIZE random bytes in 10 pieces, split
# with kestrane-cli's recovery files in three layouts (one piece's worth of
# 32 slices a piece, two pieces' worth, and one piece's worth of one slice a
# piece), and beside them Debian's par2 with about the same room (10 %, 2000
# blocks). Each row harms a fresh copy of the set in one way; kestrane-cli
# joins it, and par2 repairs its own copy. Prints one table: what each did.
#
#   bench/damage.sh [SIZE]       (default 200M)
#
# Environment: BENCH_DIR (scratch folder, default build-bench/damage),
# KESTRANE_CLI (the program measured; default build/cli/kestrane-cli).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
die() {
  echo "bench damage: $*" >&2
  exit 1
}

size_text="${1:-200M}"
# shellcheck source=bench/size.sh
source "$repo/bench/size.sh"
size="$(parse_size "$size_text")" || die "not a size: $size_text"
((size >= 1 << 20)) || die "the size must be at least 1M"
cli="${KESTRANE_CLI:-$repo/build/cli/kestrane-cli}"
[ -x "$cli" ] || die "no $cli (build it first, or set KESTRANE_CLI)"
par2="$(command -v par2 || true)"
work="${BENCH_DIR:-$repo/build-bench/damage}"
rm -rf "$work"
mkdir -p "$work/sets"
head -c "$size" /dev/urandom >"$work/big.bin"

# The sets, each made once: ours in three layouts, par2's beside a copy of
# the same pieces.
layouts=("-r 1" "-r 2" "-r 1 --slices 1")
for i in "${!layouts[@]}"; do
  mkdir -p "$work/sets/$i"
  cp "$work/big.bin" "$work/sets/$i/big.bin"
  # shellcheck disable=SC2086
  "$cli" split -c 10 ${layouts[$i]} "$work/sets/$i/big.bin" >/dev/null
  rm "$work/sets/$i/big.bin"
done
if [ -n "$par2" ]; then
  mkdir -p "$work/sets/par2"
  cp "$work/sets/0"/big.D?? "$work/sets/par2/"
  (cd "$work/sets/par2" && "$par2" create -q -q -r10 -b2000 big.par2 big.D?? >/dev/null)
fi

flip() { # flip FILE OFFSET: one byte inverted
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((255 - byte)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
hole() { # hole FILE OFFSET: 4 KiB of zeros, as a sector that reads back blank
  dd if=/dev/zero of="$1" bs=4096 count=1 seek="$(($2 / 4096))" conv=notrunc status=none
}

# harm NAME FOLDER OURS: does the harm of row NAME to the set in FOLDER
# (OURS=1 for our sets, which have the info file and manifest).
harm() {
  local d="$2" piece half
  half=$(($(stat -c %s "$d/big.D00") / 2))
  case "$1" in
    lost) rm "$d/big.D03" ;;
    flips) for piece in 1 4 7; do flip "$d/big.D0$piece" "$((half + piece * 77))"; done ;;
    holes) for piece in 0 1 2 3 4 5 6 7 8 9; do hole "$d/big.D0$piece" $((half + piece * 8192)); done ;;
    cut) truncate -s "$((half * 3 / 2))" "$d/big.D05" ;;
    swapped)
      mv "$d/big.D02" "$d/swap" && mv "$d/big.D06" "$d/big.D02" && mv "$d/swap" "$d/big.D06"
      ;;
    info) if [ "$3" = 1 ]; then rm "$d/big.ext"; fi ;;
    manifest) if [ "$3" = 1 ]; then sed -i '2{s/^0/X/;s/^[1-9a-f]/0/;s/^X/1/}' "$d/big.sha256"; fi ;;
    upper)
      local f
      for f in "$d"/*; do
        local name="${f##*/}"
        [ "$name" = "${name^^}" ] || mv "$f" "$d/${name^^}"
      done
      ;;
  esac
}

rows=(lost flips holes cut swapped info manifest upper)
describe() {
  case "$1" in
    lost) echo "1 piece lost" ;;
    flips) echo "1 byte flipped in each of 3 pieces" ;;
    holes) echo "a 4 KiB hole in every piece" ;;
    cut) echo "1 piece cut to three quarters" ;;
    swapped) echo "2 pieces swapped" ;;
    info) echo "BASE.ext lost" ;;
    manifest) echo "one manifest line altered" ;;
    upper) echo "the set renamed to upper case" ;;
  esac
}

printf '| damage (%s in 10 pieces) |' "$size_text"
for layout in "${layouts[@]}"; do printf ' ours, `%s` |' "$layout"; done
[ -n "$par2" ] && printf ' `par2 create -r10 -b2000` |'
printf '\n|---|'
for _ in "${layouts[@]}"; do printf -- '---|'; done
[ -n "$par2" ] && printf -- '---|'
printf '\n'
for row in "${rows[@]}"; do
  printf '| %s |' "$(describe "$row")"
  for i in "${!layouts[@]}"; do
    d="$work/try"
    rm -rf "$d"
    cp -r "$work/sets/$i" "$d"
    harm "$row" "$d" 1
    first="$d/big.D00"
    [ "$row" = upper ] && first="$d/BIG.D00"
    [ "$row" = swapped ] && first="$d/big.D00"
    if out=$("$cli" join "$first" 2>&1); then
      joined="$d/big.bin"
      [ "$row" = upper ] && joined="$d/BIG.BIN"
      [ -f "$joined" ] || joined="$(ls "$d"/[bB][iI][gG].[bB][iI][nN] 2>/dev/null | head -1)"
      if cmp -s "$joined" "$work/big.bin"; then
        printf ' joined%s |' "$(grep -q '修復' <<<"$out" && echo ', pieces rebuilt' || true)"
      else
        printf ' **joined, wrong bytes** |'
      fi
    else
      printf ' **fails**: %s |' "$(head -c 120 <<<"$out" | tr '\n|' '  ')"
    fi
  done
  if [ -n "$par2" ]; then
    d="$work/try"
    rm -rf "$d"
    cp -r "$work/sets/par2" "$d"
    harm "$row" "$d" 0
    index="$d/big.par2"
    [ "$row" = upper ] && index="$d/BIG.PAR2"
    # Every file of the folder offered to par2, as it scans them for slices.
    if (cd "$d" && "$par2" r -q -q "${index##*/}" ./* >/dev/null 2>&1); then
      printf ' repaired |'
    else
      printf ' **fails** |'
    fi
  fi
  printf '\n'
done
rm -rf "$work/try"
