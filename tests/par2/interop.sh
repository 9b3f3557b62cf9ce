#!/usr/bin/env bash
# Our PAR2 files against Debian's par2, and par2's against ours:
#   par2 verify and par2 repair accept and repair a set kestrane-par2 made;
#   kestrane-par2 repairs a set that par2 create made.
#   interop.sh KESTRANE_PAR2 [PAR2]   (exit 77, skipped, without par2)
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

# Ten pieces of a few hundred KiB, the last one shorter, and their copies.
make_pieces() {
  rm -rf ./*
  mkdir orig
  for i in 0 1 2 3 4 5 6 7 8; do head -c 262144 /dev/urandom >"data.D0$i"; done
  head -c 100001 /dev/urandom >data.D09
  cp data.D0* orig/
}
same_as_before() {
  for f in orig/*; do cmp -s "$f" "$(basename "$f")" || fail "$1: $(basename "$f") differs"; done
}
flip() { printf '\377\377\377\377' | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

echo "== par2 verify and repair on a set we made"
make_pieces
"$ours" create data 65536 12 data.D0*
[ -f data.par2 ] && [ -f data.vol07+5.par2 ] || fail "names: $(ls)"
"$theirs" verify -q data.par2 >verify.txt || fail "par2 verify: $(cat verify.txt)"
rm data.D02 data.D07
flip data.D04 70000
flip data.D09 100000
"$theirs" repair -q data.par2 >repair.txt || fail "par2 repair: $(cat repair.txt)"
same_as_before "par2 repair"

echo "== our repair on a set par2 create made"
make_pieces
"$theirs" create -q -q -s32768 -c20 data.par2 data.D0*
rm data.D00 data.D05
flip data.D03 1
truncate -s 200000 data.D08
set +e
"$ours" verify data.par2 >ours-verify.txt
status=$?
set -e
[ "$status" -eq 1 ] || fail "our verify of a damaged set exited $status"
grep -q "data.D05が見つかりません。" ours-verify.txt || fail "verify: $(cat ours-verify.txt)"
"$ours" repair data.par2 >ours-repair.txt || fail "our repair: $(cat ours-repair.txt)"
same_as_before "our repair"
"$theirs" verify -q data.par2 >verify.txt || fail "par2 verify after our repair: $(cat verify.txt)"

echo "== too few recovery slices: said, nothing changed"
make_pieces
"$ours" create data 262144 1 data.D0*
rm data.D01 data.D02
ls -a >before.txt
set +e
"$ours" repair data.par2 >too-few.txt 2>&1
status=$?
set -e
[ "$status" -eq 2 ] || fail "repair with too few slices exited $status"
grep -q "失われたスライス2個に対し、回復スライスは1個しかありません。" too-few.txt || fail "$(cat too-few.txt)"
ls -a | grep -v too-few.txt | diff - <(grep -v too-few.txt before.txt) >/dev/null || fail "files changed"
echo "all interop checks passed"
