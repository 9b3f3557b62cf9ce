#!/usr/bin/env bash
# kestrane-cli's recovery files against Debian's par2, and par2's against
# kestrane-cli:
#   par2 verify and par2 repair accept a set split with --recovery and
#   repair it; kestrane-cli join repairs a numbered set that par2 create
#   protected, with a manifest or without.
#   cli-interop.sh KESTRANE_CLI [PAR2]   (exit 77, skipped, without par2)
set -euo pipefail
cli="$1"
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
flip() { printf '\377\377\377\377' | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

echo "== par2 verify and repair on a set split with --recovery"
for form in "" --numbered; do
  rm -rf ./*
  head -c 3000017 /dev/urandom >data.bin
  cp data.bin original
  "$cli" split -c 10 -r 3 $form data.bin >split.txt || fail "split $form: $(cat split.txt)"
  if [ -z "$form" ]; then
    index=data.par2 manifest=data.sha256 first=data.D00 gone=(data.D00 data.D09) hurt=data.D04
  else
    index=data.bin.par2 manifest=data.bin.sha256 first=data.bin.001
    gone=(data.bin.001 data.bin.010) hurt=data.bin.005
  fi
  "$theirs" verify -q "$index" >verify.txt || fail "par2 verify $form: $(cat verify.txt)"
  mkdir orig && cp "${gone[@]}" "$hurt" orig/
  rm "${gone[@]}"
  flip "$hurt" 1000
  "$theirs" repair -q "$index" >repair.txt || fail "par2 repair $form: $(cat repair.txt)"
  for f in orig/*; do cmp -s "$f" "$(basename "$f")" || fail "par2 repair $form: $f differs"; done
  rm -rf orig ./*.1  # par2 keeps the damaged piece as NAME.1
  sha256sum -c --quiet "$manifest" || fail "the manifest after par2 repair $form"
  rm data.bin
  "$cli" join "$first" >join.txt || fail "join after par2 repair $form: $(cat join.txt)"
  cmp -s data.bin original || fail "join $form"
done

echo "== a file smaller than its piece count: empty pieces stay out of the PAR2 files"
rm -rf ./*
printf 'abc' >tiny.bin
cp tiny.bin original
"$cli" split -c 5 -r 1 tiny.bin >split.txt || fail "tiny split: $(cat split.txt)"
"$theirs" verify -q tiny.par2 >verify.txt || fail "par2 verify of the tiny set: $(cat verify.txt)"
rm tiny.bin tiny.D00
"$cli" join tiny.D01 >join.txt || fail "tiny join: $(cat join.txt)"
cmp -s tiny.bin original || fail "tiny join differs"

echo "== kestrane-cli join repairs a numbered set par2 create made"
for manifest in "" --no-checksum; do
  rm -rf ./*
  head -c 2000003 /dev/urandom >movie.mkv
  cp movie.mkv original
  "$cli" split --numbered -c 8 $manifest movie.mkv >split.txt || fail "split: $(cat split.txt)"
  "$theirs" create -q -q -s250004 -c3 movie.mkv.par2 movie.mkv.0* >create.txt ||
    fail "par2 create: $(cat create.txt)"
  rm movie.mkv movie.mkv.001 movie.mkv.008
  flip movie.mkv.004 5
  "$cli" join movie.mkv.003 >join.txt || fail "join $manifest: $(cat join.txt)"
  cmp -s movie.mkv original || fail "joined $manifest differs"
  grep -q "movie.mkv.001、movie.mkv.004、movie.mkv.008を回復ファイルから修復しました。" join.txt ||
    fail "notice $manifest: $(cat join.txt)"
  # The set itself is as it was: repair puts the pieces back.
  [ ! -e movie.mkv.001 ] || fail "the join wrote a piece"
  "$cli" repair movie.mkv.002 >repair.txt || fail "repair $manifest: $(cat repair.txt)"
  "$theirs" verify -q movie.mkv.par2 >verify.txt || fail "par2 verify after our repair: $(cat verify.txt)"
  # A split over it is refused: the PAR2 files are someone else's.
  set +e
  "$cli" split --numbered -c 8 -r 1 movie.mkv >refused.txt 2>&1
  status=$?
  set -e
  [ "$status" -eq 1 ] && grep -q "回復ファイルではないため" refused.txt || fail "split over par2's files: $(cat refused.txt)"
done
echo "all cli interop checks passed"
