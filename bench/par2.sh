#!/usr/bin/env bash
# Measures the writing of PAR2 recovery files (kestrane-par2 create) against
# Debian's par2 create making the same recovery, and against cp of the
# source, and prints the median time ratios over paired runs.
#
#   bench/par2.sh [SIZE]       (default 1G)
#
# The source of SIZE random bytes is cut into 10 pieces (GNU split -n 10);
# both tools protect the 10 pieces with one piece's worth of recovery, in two
# layouts: 1 recovery slice of a piece's size (the piece is one slice), and
# 10 slices of a tenth of a piece (100 input slices, 10 recovery slices).
# A third case rebuilds one lost piece (data.D03) from the first layout's
# files: kestrane-par2 repair against par2 repair.
# The two commands of a pair run back to back, taking turns going first, each
# after removing the outputs and a sync; every case runs on all CPUs and
# pinned to two (taskset -c 0,1).
#
# Environment: BENCH_ROUNDS (pairs per case, default 5, after one warm-up
# pair that also checks the outputs with par2 verify), BENCH_DIR (scratch
# folder, default build-bench/), KESTRANE_PAR2 and KESTRANE_PAR2_KERNELS (the
# programs measured; built in Release into build-bench/ when not given).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
die() {
  echo "bench par2: $*" >&2
  exit 1
}
note() { echo "bench par2: $*" >&2; }

size_text="${1:-${BENCH_SIZE:-1G}}"
# shellcheck source=bench/size.sh
source "$repo/bench/size.sh"
size="$(parse_size "$size_text")" || die "not a size: $size_text"
((size >= 10 << 20)) || die "the size must be at least 10M"
rounds="${BENCH_ROUNDS:-5}"
command -v par2 >/dev/null || die "par2 is missing (Debian package par2)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian package time)"

if [ -z "${KESTRANE_PAR2:-}" ] || [ -z "${KESTRANE_PAR2_KERNELS:-}" ]; then
  note "building kestrane-par2 (Release) in build-bench/"
  mkdir -p "$repo/build-bench"
  log="$repo/build-bench/bench-par2-build.log"
  { cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTRANE_BUILD_APP=OFF -DKESTRANE_BUILD_TESTS=OFF &&
    cmake --build "$repo/build-bench" --target kestrane-par2 kestrane-par2-kernels; } >"$log" 2>&1 ||
    { tail -n 15 "$log" >&2; die "the build failed; the log is in $log"; }
  KESTRANE_PAR2="$repo/build-bench/engine/par2/kestrane-par2"
  KESTRANE_PAR2_KERNELS="$repo/build-bench/engine/par2/kestrane-par2-kernels"
fi

base_dir="${BENCH_DIR:-$repo/build-bench}"
mkdir -p "$base_dir"
work="$(mktemp -d "$base_dir/kestrane-bench-par2.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cp "$KESTRANE_PAR2" "$work/kestrane-par2"
ours="$work/kestrane-par2"
cd "$work"

note "writing $size bytes of random data and cutting them into 10 pieces"
head -c "$size" /dev/urandom >source.bin
split -n 10 -d -a 2 source.bin data.D
piece=$(stat -c %s data.D00)
whole_slice=$(((piece + 3) / 4 * 4))
tenth_slice=$(((piece / 10 + 3) / 4 * 4))
pieces=(data.D0[0-9])

remove_outputs() {
  if ((repairing)); then rm -f data.D03 data.D03.1 copy.bin; else rm -f ./*.par2 copy.bin; fi
  sync
}
repairing=0
# Runs "$@" pinned as $1 says (all or two); sets last_us and last_kib.
run() {
  local pin="$1"
  shift
  remove_outputs
  local -a prefix=()
  [ "$pin" = all ] || prefix=(taskset -c 0,1)
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o rss.txt "${prefix[@]}" "$@" >/dev/null 2>err.txt ||
    { cat err.txt >&2; die "failed: $*"; }
  end=$(date +%s%N)
  last_us=$(((end - start) / 1000))
  last_kib=$(tail -n 1 rss.txt)
}
median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

declare -A ours_us theirs_us cp_us vs_par2 vs_cp peak
cases=(whole tenth repair)
declare -A slice_of=([whole]=$whole_slice [tenth]=$tenth_slice)
declare -A count_of=([whole]=1 [tenth]=10)
declare -A title_of=(
  [whole]="1 recovery slice of $whole_slice B (each piece one slice)"
  [tenth]="10 recovery slices of $tenth_slice B (100 input slices)"
  [repair]="repair of 1 lost piece of 10 (1 slice a piece)")
modes=(all two)
(($(nproc) >= 2)) || modes=(all)

for ((round = 0; round <= rounds; round++)); do
  if ((round == 0)); then note "warm-up round, checking the outputs"; else note "round $round of $rounds"; fi
  for mode in "${modes[@]}"; do
    for c in "${cases[@]}"; do
      cat "${pieces[@]}" >/dev/null
      if [ "$c" = repair ]; then
        # Both sets made once, then only the lost piece goes before each run.
        if ((!repairing)); then
          rm -f ./*.par2
          "$ours" create data "$whole_slice" 1 "${pieces[@]}"
          par2 create -q -q -s"$whole_slice" -c1 ref.par2 "${pieces[@]}" >/dev/null
          cp data.D03 lost.bin
          repairing=1
        fi
        ours_cmd=("$ours" repair data.par2)
        theirs_cmd=(par2 repair -q -q ref.par2)
      else
        repairing=0
        s=${slice_of[$c]} n=${count_of[$c]}
        ours_cmd=("$ours" create data "$s" "$n" "${pieces[@]}")
        theirs_cmd=(par2 create -q -q -s"$s" -c"$n" ref.par2 "${pieces[@]}")
      fi
      if ((round % 2)); then
        run "$mode" "${theirs_cmd[@]}"; t=$last_us
        run "$mode" "${ours_cmd[@]}"; o=$last_us k=$last_kib
      else
        run "$mode" "${ours_cmd[@]}"; o=$last_us k=$last_kib
        if ((round == 0)) && [ "$mode" = all ]; then
          if ((repairing)); then
            cmp -s data.D03 lost.bin || die "our repair did not rebuild data.D03"
          else
            par2 verify -q data.par2 >/dev/null || die "par2 verify rejects our $c set"
          fi
        fi
        run "$mode" "${theirs_cmd[@]}"; t=$last_us
      fi
      run "$mode" cp source.bin copy.bin; p=$last_us
      if ((repairing)); then cp lost.bin data.D03; fi
      ((k > ${peak[$mode:$c]:-0})) && peak[$mode:$c]=$k
      ((round > 0)) || continue
      ours_us[$mode:$c]+="$o " theirs_us[$mode:$c]+="$t " cp_us[$mode:$c]+="$p "
      vs_par2[$mode:$c]+="$(ratio "$o" "$t") " vs_cp[$mode:$c]+="$(ratio "$o" "$p") "
    done
  done
done
remove_outputs

echo
echo "PAR2 recovery for $size B in 10 pieces of $piece B, one piece's worth of recovery"
echo "($(nproc) CPUs may be used; $rounds pairs per row after a warm-up; par2 $(par2 -V | head -n 1 | awk '{ print $NF }'))"
echo
"$KESTRANE_PAR2_KERNELS" 64
echo
printf '%-62s %-6s %9s %9s %10s %9s %9s %8s\n' "case" "CPUs" "ours s" "par2 s" "ours GB/s" \
  "par2/ours" "ours/cp" "peak MiB"
for c in "${cases[@]}"; do
  for mode in "${modes[@]}"; do
    o=$(median <<<"${ours_us[$mode:$c]}") t=$(median <<<"${theirs_us[$mode:$c]}")
    printf '%-62s %-6s %9.3f %9.3f %10.2f %9.1f %9.2f %8.1f\n' "${title_of[$c]}" \
      "$([ "$mode" = all ] && nproc || echo 2)" "$(awk -v x="$o" 'BEGIN { print x / 1e6 }')" \
      "$(awk -v x="$t" 'BEGIN { print x / 1e6 }')" "$(awk -v x="$o" -v n="$size" 'BEGIN { print n / x / 1e3 }')" \
      "$(awk -v r="$(median <<<"${vs_par2[$mode:$c]}")" 'BEGIN { print 1 / r }')" \
      "$(median <<<"${vs_cp[$mode:$c]}")" "$(awk -v k="${peak[$mode:$c]}" 'BEGIN { print k / 1024 }')"
  done
done
echo
echo "par2/ours: how many times faster than par2 create (or par2 repair), the median of the"
echo "per-pair ratios;"
echo "ours/cp: time ÷ cp of the whole source, the median of the per-pair ratios."
