#!/usr/bin/env bash
# The same PAR2 set on any number of threads, and Debian's par2 agrees:
#   at 1, 2, 3, 5, 7, 8, 13 and 16 threads kestrane-par2 create writes the
#   very bytes it writes on one, whatever the machine has; par2 verify
#   accepts the set; with a file deleted, par2 repair and kestrane-par2
#   repair on as many threads each rebuild it.
#   threads.sh KESTRANE_PAR2 [PAR2]   (exit 77, skipped, without par2)
set -euo pipefail
ours="$1"
theirs="${2:-}"
if [ -z "$theirs" ] || [ ! -x "$theirs" ]; then
  echo "par2 is not installed (Debian package par2): skipped"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

counts="1 2 3 5 7 8 13 16"

# check PEER NAME SLICE RECOVERY LOST FILE:BYTES...
# Files of those lengths, none a multiple of the slice or of a thread's
# share of it; LOST is the one deleted, and RECOVERY slices rebuild it.
# PEER "par2": par2 verifies and repairs the set too, on one thread (its
# threads wait for one another by spinning, for seconds on a busy
# machine); "ours": only we do.
check() {
  local peer="$1" name="$2" slice="$3" recovery="$4" lost="$5"
  shift 5
  echo "== $name: slices of $slice bytes, $recovery recovery"
  rm -rf originals one
  mkdir originals one
  local files=()
  for entry in "$@"; do
    local file="${entry%%:*}"
    head -c "${entry##*:}" /dev/urandom >"originals/$file"
    files+=("$file")
  done
  for threads in $counts; do
    rm -f ./*.par2 "${files[@]}"
    cp originals/* .
    "$ours" create -t "$threads" set "$slice" "$recovery" "${files[@]}" >create.txt 2>&1 ||
      fail "$name, $threads threads: create: $(cat create.txt)"
    if [ "$threads" = 1 ]; then
      cp ./*.par2 one/
    else
      for made in one/*.par2; do
        cmp -s "$made" "$(basename "$made")" ||
          fail "$name, $threads threads: $(basename "$made") is not the one thread's"
      done
      [ "$(ls ./*.par2 | wc -l)" = "$(ls one/*.par2 | wc -l)" ] ||
        fail "$name, $threads threads: other files than on one: $(ls ./*.par2)"
    fi
    if [ "$peer" = par2 ]; then
      "$theirs" verify -q -t1 set.par2 >verify.txt 2>&1 ||
        fail "$name, $threads threads: par2 verify: $(cat verify.txt)"
      rm "$lost"
      "$theirs" repair -q -t1 set.par2 >repair.txt 2>&1 ||
        fail "$name, $threads threads: par2 repair: $(cat repair.txt)"
      cmp -s "originals/$lost" "$lost" || fail "$name, $threads threads: par2 rebuilt $lost wrong"
    fi

    rm "$lost"
    "$ours" repair -t "$threads" set.par2 >ours.txt 2>&1 ||
      fail "$name, $threads threads: our repair: $(cat ours.txt)"
    cmp -s "originals/$lost" "$lost" || fail "$name, $threads threads: we rebuilt $lost wrong"
    "$ours" verify -t "$threads" set.par2 >ours-verify.txt 2>&1 ||
      fail "$name, $threads threads: our verify after our repair: $(cat ours-verify.txt)"
  done
}

# 1028 bytes are 16 runs of 64 and 4 bytes more: a share rounded down on
# 5 threads or more leaves the last bytes of every slice uncoded.
check par2 "two files" 1028 5 a.bin a.bin:4099 b.bin:1030
check par2 "slices of one file each" 4100 2 a.bin a.bin:4099 b.bin:1030
check par2 "the smaller file lost" 1028 2 b.bin a.bin:4099 b.bin:1030
# Slices longer than a stripe of the coding (4 MiB): the last stripe short.
check par2 "two stripes a slice" 4195332 3 big.bin big.bin:9437189 b.bin:1030
# More threads than slices to hash or code.
check par2 "one slice" 4100 1 b.bin b.bin:1030
# An empty file has no slices: par2 leaves such files out of the sets it
# makes, and calls one in a set damaged, so only we check this set.
check ours "and an empty file" 1028 5 a.bin a.bin:4099 b.bin:1030 empty.bin:0
echo "all thread-count checks passed"
