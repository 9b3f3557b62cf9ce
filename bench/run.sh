#!/usr/bin/env bash
# Measures kestrane-cli split and join against the system's own tools on one
# file of random bytes, and prints a table of median times, throughput, peak
# memory and time ratios.
#
#   bench/run.sh [SIZE]
#
# SIZE (or BENCH_SIZE): bytes, or a number with K, M, G or T (powers of 1024;
#   "KiB", "MB" and the like read the same). Default 1G.
# BENCH_ROUNDS: timed rounds, default 5. Every round runs each operation once,
#   in the same order, so that the machine's drift hits all of them alike.
# BENCH_DIR: folder for the scratch files, default build-bench/ in the
#   repository. It must be on the disk being measured; the script works in a
#   fresh folder inside it and removes that folder when it ends.
# KESTRANE_CLI: the kestrane-cli to measure. Without it the script builds one
#   in Release into build-bench/.
#
# Needs /usr/bin/time (Debian package "time") for the peak memory.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

die() {
  echo "bench: $*" >&2
  exit 1
}

# Bytes in a size such as 1G, 512M, 5GiB or 1073741824.
parse_size() {
  local text="$1" number unit
  [[ "$text" =~ ^([0-9]+)([KkMmGgTt]?)(i?[Bb])?$ ]] || return 1
  number="${BASH_REMATCH[1]}"
  unit="${BASH_REMATCH[2]^^}"
  case "$unit" in
    "") echo "$number" ;;
    K) echo $((number << 10)) ;;
    M) echo $((number << 20)) ;;
    G) echo $((number << 30)) ;;
    T) echo $((number << 40)) ;;
  esac
}

size_text="${1:-${BENCH_SIZE:-1G}}"
size="$(parse_size "$size_text")" || die "not a size: $size_text (try 1G, 512M, 5G)"
rounds="${BENCH_ROUNDS:-5}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "BENCH_ROUNDS must be a positive whole number"
# Pieces of a by-count split; by size, a limit that gives about this many.
count=5
target_pieces=90
limit=$(((size + target_pieces - 1) / target_pieces))
((limit > 0)) || die "the size is too small"
size_pieces=$(((size + limit - 1) / limit))
((size_pieces >= 2 && size_pieces <= 99)) || die "the size is too small for a split by size"

[ -x /usr/bin/time ] || die "/usr/bin/time is missing: apt-get install time"
for tool in cp split cat cmp df awk sort; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

if [ -n "${KESTRANE_CLI:-}" ]; then
  cli="$(realpath "$KESTRANE_CLI")"
else
  echo "bench: building kestrane-cli (Release) in build-bench/" >&2
  cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTRANE_BUILD_APP=OFF -DKESTRANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$repo/build-bench" --target kestrane-cli >/dev/null
  cli="$repo/build-bench/cli/kestrane-cli"
fi
[ -x "$cli" ] || die "no kestrane-cli at $cli"

base_dir="${BENCH_DIR:-$repo/build-bench}"
mkdir -p "$base_dir"
work="$(mktemp -d "$base_dir/kestrane-bench.XXXXXX")"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# At once on disk: the source, the four join sets and one output.
need=$((size * 6 + (64 << 20)))
avail=$(($(df -P -k "$work" | awk 'NR == 2 { print $4 }') * 1024))
((avail >= need)) || die "$((need >> 20)) MiB needed in $base_dir, only $((avail >> 20)) MiB free"

src="$work/data.bin"
echo "bench: writing $size bytes of random data to $src" >&2
head -c "$size" /dev/urandom >"$src"
[ "$(stat -c %s "$src")" -eq "$size" ] || die "could not write the test file"

# The join sets, made once by kestrane-cli; the joins read them. Those with
# a manifest are checked piece by piece while joined.
make_set() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  "$cli" split "$src" "$@" --no-batch >/dev/null
  mv "$work"/data.D[0-9][0-9] "$work/data.ext" "$dir/"
  if [ -f "$work/data.sha256" ]; then mv "$work/data.sha256" "$dir/"; fi
}
make_set "$work/join$count" --count "$count"
make_set "$work/join$size_pieces" --size "$limit"
make_set "$work/plain$count" --count "$count" --no-checksum
make_set "$work/plain$size_pieces" --size "$limit" --no-checksum
pieces_count=("$work/join$count"/data.D[0-9][0-9])
pieces_size=("$work/join$size_pieces"/data.D[0-9][0-9])
[ "${#pieces_count[@]}" -eq "$count" ] || die "the split by count made ${#pieces_count[@]} pieces"
[ "${#pieces_size[@]}" -eq "$size_pieces" ] || die "the split by size made ${#pieces_size[@]} pieces"

# Operations, in the order each round runs them: a name, the file that gets
# the standard output, and the command.
names=()
declare -A commands outputs
add() {
  names+=("$1")
  outputs["$1"]="$2"
  shift 2
  commands["${names[-1]}"]="$(printf '%q ' "$@")"
}
add "cp" /dev/null cp "$src" "$work/copy.bin"
add "kestrane split --count $count" /dev/null "$cli" split "$src" --count "$count" --no-batch
add "  the same, --no-checksum" /dev/null "$cli" split "$src" --count "$count" --no-batch \
  --no-checksum
add "split -n $count" /dev/null split -n "$count" "$src" "$work/gnu."
add "kestrane split --size $limit" /dev/null "$cli" split "$src" --size "$limit" --no-batch
add "  the same, --no-checksum " /dev/null "$cli" split "$src" --size "$limit" --no-batch \
  --no-checksum
add "split -b $limit" /dev/null split -b "$limit" "$src" "$work/gnu."
add "kestrane join ($count pieces)" /dev/null "$cli" join "$work/join$count/data.D00"
add "  the same, no manifest" /dev/null "$cli" join "$work/plain$count/data.D00"
add "cat $count pieces > file" "$work/cat.bin" cat "${pieces_count[@]}"
add "kestrane join ($size_pieces pieces)" /dev/null "$cli" join "$work/join$size_pieces/data.D00"
add "  the same, no manifest " /dev/null "$cli" join "$work/plain$size_pieces/data.D00"
add "cat $size_pieces pieces > file" "$work/cat.bin" cat "${pieces_size[@]}"

# Each is compared with cp and with the system tool that does the same job.
declare -A rival=(
  ["kestrane split --count $count"]="split -n $count"
  ["  the same, --no-checksum"]="split -n $count"
  ["kestrane split --size $limit"]="split -b $limit"
  ["  the same, --no-checksum "]="split -b $limit"
  ["kestrane join ($count pieces)"]="cat $count pieces > file"
  ["  the same, no manifest"]="cat $count pieces > file"
  ["kestrane join ($size_pieces pieces)"]="cat $size_pieces pieces > file"
  ["  the same, no manifest "]="cat $size_pieces pieces > file"
)

# Every run writes fresh files: replacing existing ones costs several times more.
remove_outputs() {
  rm -f "$work/copy.bin" "$work/cat.bin" "$work"/gnu.* "$work"/data.D[0-9][0-9] "$work/data.ext" \
    "$work/data.sha256" "$work/join$count/data.bin" "$work/join$size_pieces/data.bin" \
    "$work/plain$count/data.bin" "$work/plain$size_pieces/data.bin"
  sync
}

declare -A times peaks
# Runs one operation under /usr/bin/time; records its time (µs) and peak RSS (KiB).
run_one() {
  local name="$1" report="$work/time.txt"
  local -a argv
  eval "argv=(${commands[$name]})"
  remove_outputs
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$report" "${argv[@]}" >"${outputs[$name]}" ||
    die "'$name' failed: $(cat "$report")"
  end=$(date +%s%N)
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  times["$name"]+="$(((end - start) / 1000)) "
  peaks["$name"]+="$rss "
}

echo "bench: warming the cache" >&2
cat "$src" "${pieces_count[@]}" "${pieces_size[@]}" "$work"/plain*/data.D* >/dev/null
# The warm-up round also checks once that each join gives back the source.
declare -A joined=(
  ["kestrane join ($count pieces)"]="$work/join$count/data.bin"
  ["kestrane join ($size_pieces pieces)"]="$work/join$size_pieces/data.bin"
  ["  the same, no manifest"]="$work/plain$count/data.bin"
  ["  the same, no manifest "]="$work/plain$size_pieces/data.bin"
  ["cat $count pieces > file"]="$work/cat.bin"
  ["cat $size_pieces pieces > file"]="$work/cat.bin"
)
for name in "${names[@]}"; do
  run_one "$name"
  if [ -n "${joined[$name]:-}" ]; then
    cmp -s "$src" "${joined[$name]}" || die "'$name' did not give back the source"
  fi
done
times=()
peaks=()

for ((r = 1; r <= rounds; r++)); do
  echo "bench: round $r of $rounds" >&2
  for name in "${names[@]}"; do run_one "$name"; done
done
remove_outputs

median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Median over the rounds of (time of a) / (time of b), round by round.
ratio() {
  paste -d' ' <(tr ' ' '\n' <<<"${times[$1]}" | awk 'NF') \
    <(tr ' ' '\n' <<<"${times[$2]}" | awk 'NF') |
    awk '{ print $1 / $2 }' | median
}

printf '\nkestrane-cli %s on %s: %s bytes (%s), %d rounds, page cache warm\n' \
  "$("$cli" --version | awk '{ print $2 }')" "$(df -P "$work" | awk 'NR == 2 { print $1 }')" \
  "$size" "$size_text" "$rounds"
printf 'vs cp, vs split/cat: time ÷ time (ours ÷ theirs), the median of the per-round ratios.\n'
printf 'Lower is better; 1.053 is 0.95 × the speed.\n'
printf 'Peak RSS is the largest over the rounds.\n\n'
row() { printf '%-32s %9s %8s %10s %8s %14s\n' "$@"; }
row "operation" "median s" "GB/s" "peak MiB" "vs cp" "vs split/cat"
row "---------" "--------" "----" "--------" "-----" "------------"
misses=()
for name in "${names[@]}"; do
  us=$(median <<<"${times[$name]}")
  seconds=$(awk -v us="$us" 'BEGIN { printf "%.3f", us / 1e6 }')
  rate=$(awk -v us="$us" -v n="$size" 'BEGIN { printf "%.2f", n / us / 1e3 }')
  peak_kib=$(tr ' ' '\n' <<<"${peaks[$name]}" | awk 'NF' | sort -g | tail -n1)
  peak=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
  vs_cp="-"
  vs_rival="-"
  if [ "$name" != "cp" ]; then vs_cp=$(awk -v x="$(ratio "$name" cp)" 'BEGIN { printf "%.3f", x }'); fi
  if [ -n "${rival[$name]:-}" ]; then
    vs_rival=$(awk -v x="$(ratio "$name" "${rival[$name]}")" 'BEGIN { printf "%.3f", x }')
    awk -v x="$vs_cp" 'BEGIN { exit !(x > 1.15) }' && misses+=("$name: $vs_cp × the time of cp")
    awk -v x="$vs_rival" 'BEGIN { exit !(x > 1.0) }' &&
      misses+=("$name: $vs_rival × the time of ${rival[$name]}")
    awk -v k="$peak_kib" 'BEGIN { exit !(k >= 64 * 1024) }' && misses+=("$name: peak $peak MiB")
  fi
  row "$name" "$seconds" "$rate" "$peak" "$vs_cp" "$vs_rival"
done

printf '\nTargets for kestrane (the manifest written or checked): time ≤ 1.15 × cp, ≤ 1 × split/cat,\n'
printf 'peak RSS < 64 MiB. Hashing runs beside the copy on %s cores here.\n' "$(nproc)"
if [ ${#misses[@]} -eq 0 ]; then
  echo "All targets met."
else
  echo "Missed:"
  printf '  %s\n' "${misses[@]}"
fi
