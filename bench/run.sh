#!/usr/bin/env bash
# Measures kestrane-cli split, join and verify against the system's own tools
# and prints, per case, the median time, throughput and peak memory, and the
# median of the time ratios (kestrane ÷ peer) over paired runs.
#
#   bench/run.sh [SIZE]
#
# Every kestrane command is paired with a peer that does the same job on the
# same bytes: cp of the source and GNU split for the splits, cat of the pieces
# > file and cp of the source for the joins, openssl's own SHA-256 speed and
# openssl sha256 of the same pieces, one process for each CPU, for verify.
# The two commands of a pair run back to back and take turns going
# first, so that a neighbour's burst of load on a shared machine lands on both
# of them; the ratio of a pair is trusted more than either time. The figure
# given is the median over the pairs. Every command writes fresh files: the
# outputs of the one before are removed and `sync` runs before it starts
# (replacing existing files costs several times more, and the writeback of
# the previous command's bytes would land on the next one).
#
# Each case runs on all the CPUs the script may use and again pinned to two
# CPUs (taskset), both commands of a pair pinned alike.
#
# Environment (SIZE as the first argument wins over BENCH_SIZE):
#   BENCH_SIZE    the source of the count splits and joins: bytes, or a number
#                 with K, M, G or T (powers of 1024; "KiB", "MB" and the like
#                 read the same). Default 1G. The --size 1.44MB case has its own
#                 source of 141115679 bytes (98 pieces), whatever the size.
#   BENCH_ROUNDS  counted pairs per case and column, default 7. One warm-up
#                 pair more runs first, not counted; it checks every output.
#   BENCH_CASES   the cases to run, default all of them:
#                   split5 split90 split98 join5 join90 join98 verify pipe
#                   recover rebuild par2
#                 ("split", "join" and "all" stand for their groups), e.g.
#                 BENCH_CASES="split5 join90". par2 (in "all" where Debian's
#                 par2 is installed) runs bench/par2.sh on SIZE after the
#                 others: PAR2 recovery for 10 pieces against par2 create.
#                 pipe: a split of standard input (cat SRC | kestrane-cli split
#                 -s SIZE - NAME) against cat SRC | cat > file.
#                 recover: split --count 10 --recovery 1 (the PAR2 files for
#                 one piece's worth) against cp and against par2 create of
#                 the same recovery (one slice of a piece's size) for the
#                 same 10 pieces (where par2 is installed).
#                 rebuild: join of that set with one piece deleted, which
#                 rebuilds it, against cp.
#   BENCH_CORES   all, 2 or both (default): the columns to measure.
#   BENCH_DIR     folder for the scratch files, default build-bench/ in the
#                 repository. It must be on the disk being measured; the
#                 script works in a fresh folder inside it and removes it at
#                 the end.
#   BENCH_RAW     if set, a file that gets every counted run, one a line
#                 (round, column, case row, command, microseconds, peak KiB).
#   KESTRANE_CLI  the kestrane-cli to measure. Without it the script builds
#                 one in Release into build-bench/.
#
# Needs, beside coreutils and util-linux: /usr/bin/time (Debian package
# "time") for the peak memory and openssl (package "openssl") for verify.
set -euo pipefail

((BASH_VERSINFO[0] >= 5)) || { echo "bench: needs bash 5 or later" >&2; exit 1; }

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

die() {
  echo "bench: $*" >&2
  exit 1
}
note() { echo "bench: $*" >&2; }

# shellcheck source=bench/size.sh
source "$repo/bench/size.sh"

# ---------------------------------------------------------------- options

size_text="${1:-${BENCH_SIZE:-1G}}"
size="$(parse_size "$size_text")" || die "not a size: $size_text (try 1G, 512M, 5G)"
((size >= 1 << 20)) || die "the size must be at least 1M"
rounds="${BENCH_ROUNDS:-7}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "BENCH_ROUNDS must be a positive whole number"

all_cases=(split5 split90 split98 join5 join90 join98 verify pipe recover rebuild)
declare -A wanted=()
want_par2=0
for word in ${BENCH_CASES:-all}; do
  case "$word" in
    all)
      for c in "${all_cases[@]}"; do wanted[$c]=1; done
      if command -v par2 >/dev/null; then want_par2=1; else note "no par2 installed: no par2 case"; fi
      ;;
    par2) want_par2=1 ;;
    split | join) for c in "${word}5" "${word}90" "${word}98"; do wanted[$c]=1; done ;;
    split5 | split90 | split98 | join5 | join90 | join98 | verify | pipe | recover | rebuild)
      wanted[$word]=1
      ;;
    *) die "unknown case in BENCH_CASES: $word (known: ${all_cases[*]} par2, split, join, all)" ;;
  esac
done
cases=()
for c in "${all_cases[@]}"; do
  if [ -n "${wanted[$c]:-}" ]; then cases+=("$c"); fi
done
if ((${#cases[@]} == 0 && want_par2)); then exec "$repo/bench/par2.sh" "$size_text"; fi
((${#cases[@]} > 0)) || die "BENCH_CASES names no case"
has_case() { [ -n "${wanted[$1]:-}" ]; }

cores="${BENCH_CORES:-both}"
case "$cores" in
  all | 2 | both) ;;
  *) die "BENCH_CORES must be all, 2 or both" ;;
esac

# ---------------------------------------------------------------- tools

missing=()
[ -x /usr/bin/time ] || missing+=("/usr/bin/time (Debian package \"time\")")
if has_case verify && ! command -v openssl >/dev/null; then
  missing+=("openssl (Debian package \"openssl\")")
fi
for tool in cp split cat cmp df awk sort sync stat head nproc uname mktemp realpath grep cut ln; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ "$cores" != all ] && ! command -v taskset >/dev/null; then
  missing+=("taskset (Debian package \"util-linux\")")
fi
((${#missing[@]} == 0)) || die "missing: ${missing[*]}"

# The CPUs this script may run on, and the first two of them for the 2-CPU
# column (0 and 1 on an unrestricted machine).
ncpu=$(nproc)
pair_cpus=$(awk '/^Cpus_allowed_list:/ {
  n = split($2, parts, ","); out = ""; got = 0
  for (i = 1; i <= n && got < 2; i++) {
    m = split(parts[i], ends, "-"); lo = ends[1]; hi = (m > 1) ? ends[2] : ends[1]
    for (c = lo; c <= hi && got < 2; c++) { out = out (got ? "," : "") c; got++ }
  }
  print out }' /proc/self/status)
modes=()
single_cpu_note=""
if ((ncpu < 2)); then
  single_cpu_note="only $ncpu CPU here: no 2-CPU column"
  modes=(all)
else
  case "$cores" in
    all) modes=(all) ;;
    2) modes=(two) ;;
    both) modes=(all two) ;;
  esac
fi
declare -A mode_title mode_pin mode_cpus
mode_title[all]="all $ncpu CPUs"
if ((ncpu == 1)); then mode_title[all]="1 CPU"; fi
mode_pin[all]=""
mode_cpus[all]=$ncpu
if ((ncpu >= 2)); then
  mode_title[two]="2 CPUs ($pair_cpus)"
  mode_pin[two]="$pair_cpus"
  mode_cpus[two]=$(taskset -c "$pair_cpus" nproc)
fi

if [ -n "${KESTRANE_CLI:-}" ]; then
  cli="$(realpath "$KESTRANE_CLI")"
else
  note "building kestrane-cli (Release) in build-bench/"
  mkdir -p "$repo/build-bench"
  build_log="$repo/build-bench/bench-build.log"
  if ! { cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTRANE_BUILD_APP=OFF -DKESTRANE_BUILD_TESTS=OFF &&
    cmake --build "$repo/build-bench" --target kestrane-cli; } >"$build_log" 2>&1; then
    tail -n 15 "$build_log" >&2
    die "the build of kestrane-cli failed; the whole log is in $build_log"
  fi
  cli="$repo/build-bench/cli/kestrane-cli"
fi
[ -x "$cli" ] || die "no kestrane-cli at $cli"

# ---------------------------------------------------------------- the files

# Two sources: data/data.bin of SIZE bytes for the splits by count, and
# floppy/data.bin for the split by --size 1.44MB (1440000 bytes a piece),
# a little short of 98 full pieces so that the last one is shorter.
floppy_piece=1440000
floppy_pieces=98
floppy_size=$((floppy_pieces * floppy_piece - 4321))
need_big=0
need_floppy=0
for c in "${cases[@]}"; do
  case "$c" in
    split98 | join98) need_floppy=1 ;;
    *) need_big=1 ;;
  esac
done

base_dir="${BENCH_DIR:-$repo/build-bench}"
mkdir -p "$base_dir"
work="$(mktemp -d "$base_dir/kestrane-bench.XXXXXX")"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# The binary under test is copied in first: a rebuild of its build folder
# during the run then changes nothing here.
cli_origin="$cli"
cli_built=$(date -r "$cli" '+%Y-%m-%d %H:%M:%S')
cp "$cli" "$work/kestrane-cli"
cli="$work/kestrane-cli"

# On disk at once: each source, one stored piece set per piece count (the
# sets without manifest are hard links to the same pieces) and the largest
# output of one command.
sets_big=0
for n in 5 90; do
  if has_case "split$n" || has_case "join$n" || { ((n == 90)) && has_case verify; }; then
    sets_big=$((sets_big + 1))
  fi
done
# The set with recovery files: its pieces, one piece's worth more, and the
# par2 create outputs of the same size.
if has_case recover || has_case rebuild; then sets_big=$((sets_big + 2)); fi
need=$((64 << 20))
if ((need_big)); then need=$((need + size * (2 + sets_big))); fi
if ((need_floppy)); then need=$((need + floppy_size * 3)); fi
avail=$(($(df -P -k "$work" | awk 'NR == 2 { print $4 }') * 1024))
((avail >= need)) || die "$((need >> 20)) MiB needed in $base_dir, only $((avail >> 20)) MiB free"
mem_avail=$(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) * 1024))
if ((need > mem_avail)); then
  note "warning: the files ($((need >> 20)) MiB) may not all stay in the page cache" \
    "($((mem_avail >> 20)) MiB available); the figures will then include disk reads"
fi

mkdir -p "$work/data" "$work/floppy" "$work/out"
src="$work/data/data.bin"
floppy_src="$work/floppy/data.bin"
if ((need_big)); then
  note "writing $size bytes of random data to $src"
  head -c "$size" /dev/urandom >"$src"
  [ "$(stat -c %s "$src")" -eq "$size" ] || die "could not write $src"
fi
if ((need_floppy)); then
  note "writing $floppy_size bytes of random data to $floppy_src"
  head -c "$floppy_size" /dev/urandom >"$floppy_src"
  [ "$(stat -c %s "$floppy_src")" -eq "$floppy_size" ] || die "could not write $floppy_src"
fi

# The stored sets, made once by kestrane-cli: set5, set90 and set98 with the
# manifest for the joins and verify, plain5 … the same pieces without it.
# The piece sizes also tell the labels where the pieces fall.
declare -A set_layout
make_set() {
  local n="$1" from="$2"
  shift 2
  mkdir -p "$work/set$n" "$work/plain$n"
  "$cli" split "$from" "$@" --no-batch -C "$work/set$n" >/dev/null ||
    die "kestrane-cli split $* failed while making the set of $n pieces"
  local -a pieces=("$work/set$n"/data.D[0-9][0-9])
  [ "${#pieces[@]}" -eq "$n" ] || die "the split $* made ${#pieces[@]} pieces, not $n"
  [ -f "$work/set$n/data.sha256" ] || die "the split $* wrote no manifest"
  ln "${pieces[@]}" "$work/set$n/data.ext" "$work/plain$n/"
  # "a + 4 × b; not page-aligned …": the piece sizes, run-length coded, and
  # how many of the pieces after D00 start on a 4096-byte boundary.
  set_layout[$n]=$(stat -c %s "${pieces[@]}" | awk '
    { if (NR > 1) { if (offset % 4096 == 0) aligned++ } offset += $1
      if ($1 == last) run++; else { if (NR > 1) put(); last = $1; run = 1 } }
    function put() { text = text (text == "" ? "" : " + ") (run > 1 ? run " × " : "") last " B" }
    END {
      put(); later = NR - 1
      if (aligned == later) where = "page-aligned (every piece starts on a 4096-byte boundary)"
      else if (aligned == 0) where = "not page-aligned (only D00 starts on a 4096-byte boundary)"
      else where = "partly page-aligned (" aligned " of the " later " pieces after D00 start on a 4096-byte boundary)"
      print text "; " where }')
}
for n in 5 90; do
  if has_case "split$n" || has_case "join$n" || { ((n == 90)) && has_case verify; }; then
    note "making the set of $n pieces"
    make_set "$n" "$src" --count "$n"
  fi
done
if ((need_floppy)); then
  note "making the set of $floppy_pieces pieces"
  make_set "$floppy_pieces" "$floppy_src" --size 1.44MB
fi
# set10r: 10 pieces with the recovery files for one, and D04 gone, for the
# rebuild; plain10r: the same pieces, whole and without them, for par2 create.
has_par2=0
if command -v par2 >/dev/null; then has_par2=1; fi
if has_case recover || has_case rebuild; then
  note "making the set of 10 pieces with recovery files"
  mkdir -p "$work/set10r" "$work/plain10r"
  "$cli" split "$src" --count 10 --recovery 1 --no-batch -C "$work/set10r" >/dev/null ||
    die "kestrane-cli split --recovery 1 failed while making the set of 10 pieces"
  ln "$work"/set10r/data.D[0-9][0-9] "$work/plain10r/"
  rm "$work/set10r/data.D04"
  recovery_slice=$(((size + 9) / 10))
  recovery_slice=$(((recovery_slice + 3) / 4 * 4))
fi

# ---------------------------------------------------------------- commands

# A command: its argv (quoted), the file that gets its standard output, the
# bytes it moves (for GB/s) and how the warm-up checks what it wrote (fields
# parted by tabs: "file OUTPUT SOURCE", "pieces GLOB COUNT SOURCE" or
# "verify COUNT").
declare -A cmd cmd_out cmd_bytes cmd_check cmd_name
add_cmd() {
  local id="$1" name="$2" out="$3" bytes="$4" check="$5"
  shift 5
  cmd[$id]="$(printf '%q ' "$@")"
  cmd_name[$id]="$name"
  cmd_out[$id]="$out"
  cmd_bytes[$id]="$bytes"
  cmd_check[$id]="$check"
}

# Table rows (kestrane commands) and the cases they belong to.
declare -A row_case row_label row_peers row_manifest case_title case_rows case_peers
add_row() {
  local case_id="$1" id="$2" label="$3" manifest="$4" peers="$5"
  row_case[$id]="$case_id"
  row_label[$id]="$label"
  row_manifest[$id]="$manifest"
  row_peers[$id]="$peers"
  case_rows[$case_id]+="$id "
}

# Every output a command may leave: removed before each command.
remove_outputs() {
  rm -rf "$work/out"
  mkdir "$work/out"
  rm -f "$work"/data/data.D[0-9][0-9] "$work"/floppy/data.D[0-9][0-9] \
    "$work"/{data,floppy}/data.{ext,sha256,bat} "$work"/set*/data.bin "$work"/plain*/data.bin \
    "$work"/data/data*.par2
  sync
}

if ((need_big)); then
  add_cmd cp_big "cp of the source" /dev/null "$size" "file	$work/out/copy.bin	$src" \
    cp "$src" "$work/out/copy.bin"
fi
if ((need_floppy)); then
  add_cmd cp_floppy "cp of the source" /dev/null "$floppy_size" \
    "file	$work/out/copy.bin	$floppy_src" cp "$floppy_src" "$work/out/copy.bin"
fi

for n in 5 90 98; do
  if ((n == 98)); then
    from="$floppy_src" bytes="$floppy_size" dir="$work/floppy" cp_id=cp_floppy
    how=(--size 1.44MB) gnu=(split -b "$floppy_piece") what="--size 1.44MB"
    gnu_text="split -b $floppy_piece"
  else
    from="$src" bytes="$size" dir="$work/data" cp_id=cp_big
    how=(--count "$n") gnu=(split -n "$n") what="--count $n" gnu_text="split -n $n"
  fi
  if has_case "split$n"; then
    c="split$n"
    case_title[$c]="split $what of $bytes B: $n pieces, ${set_layout[$n]}"
    add_cmd "k_$c" "kestrane-cli split $what" /dev/null "$bytes" "pieces	$dir/data.D[0-9][0-9]	$n	$from" \
      "$cli" split "$from" "${how[@]}" --no-batch
    add_cmd "kn_$c" "kestrane-cli split $what --no-checksum" /dev/null "$bytes" \
      "pieces	$dir/data.D[0-9][0-9]	$n	$from" "$cli" split "$from" "${how[@]}" --no-batch --no-checksum
    add_cmd "gnu_$c" "$gnu_text" /dev/null "$bytes" "pieces	$work/out/gnu.*	$n	$from" \
      "${gnu[@]}" "$from" "$work/out/gnu."
    case_peers[$c]="$cp_id gnu_$c"
    add_row "$c" "k_$c" "manifest written" 1 "$cp_id gnu_$c"
    add_row "$c" "kn_$c" "--no-checksum" 0 "$cp_id gnu_$c"
  fi
  if has_case "join$n"; then
    c="join$n"
    case_title[$c]="join of the $n pieces of split $what ($bytes B): ${set_layout[$n]}"
    pieces=("$work/set$n"/data.D[0-9][0-9])
    add_cmd "k_$c" "kestrane-cli join ($n pieces)" /dev/null "$bytes" "file	$work/set$n/data.bin	$from" \
      "$cli" join "$work/set$n/data.D00"
    add_cmd "kn_$c" "kestrane-cli join ($n pieces, no manifest)" /dev/null "$bytes" \
      "file	$work/plain$n/data.bin	$from" "$cli" join "$work/plain$n/data.D00"
    add_cmd "cat_$c" "cat of the $n pieces > file" "$work/out/cat.bin" "$bytes" \
      "file	$work/out/cat.bin	$from" cat "${pieces[@]}"
    case_peers[$c]="cat_$c $cp_id"
    add_row "$c" "k_$c" "manifest checked" 1 "$cp_id cat_$c"
    add_row "$c" "kn_$c" "no manifest" 0 "$cp_id cat_$c"
  fi
done
if has_case pipe; then
  # Standard input into 50 pieces (the stream's size unknown to the split),
  # against the same bytes through the same pipe into one file.
  pipe_piece=$(((size + 49) / 50))
  case_title[pipe]="split of $size B from a pipe (cat SRC | …), --size $pipe_piece: 50 pieces"
  add_cmd k_pipe "cat | kestrane-cli split -s $pipe_piece - data.bin" /dev/null "$size" \
    "pieces	$work/data/data.D[0-9][0-9]	50	$src" \
    sh -c 'cat "$1" | "$2" split --size "$3" --no-batch - "$4"' pipe "$src" "$cli" "$pipe_piece" \
    "$work/data/data.bin"
  add_cmd cat_pipe "cat | cat > file" /dev/null "$size" "file	$work/out/pipe.bin	$src" \
    sh -c 'cat "$1" | cat >"$2"' pipe "$src" "$work/out/pipe.bin"
  case_peers[pipe]="cat_pipe"
  # Both ratio columns are against cat | cat > file of the same bytes.
  add_row pipe k_pipe "manifest written (vs cat | cat)" 2 "cat_pipe cat_pipe"
fi
if has_case recover; then
  case_title[recover]="split --count 10 --recovery 1 of $size B: 10 pieces and PAR2 files for one (vs cp, vs par2 create)"
  add_cmd k_recover "kestrane-cli split --count 10 --recovery 1" /dev/null "$size" \
    "pieces	$work/data/data.D[0-9][0-9]	10	$src" \
    "$cli" split "$src" --count 10 --recovery 1 --no-batch
  peers=cp_big
  if ((has_par2)); then
    add_cmd par2_recover "par2 create, same recovery" /dev/null "$size" "none" \
      par2 create -q -q -s"$recovery_slice" -c1 -B "$work/plain10r" "$work/out/data.par2" \
      "$work"/plain10r/data.D[0-9][0-9]
    peers+=" par2_recover"
  fi
  case_peers[recover]="$peers"
  add_row recover k_recover "one piece's worth" 2 "$peers"
fi
if has_case rebuild; then
  case_title[rebuild]="join of the 10 pieces of split --recovery 1 ($size B), D04 gone and rebuilt (vs cp)"
  add_cmd k_rebuild "kestrane-cli join, one piece rebuilt" /dev/null "$size" \
    "file	$work/set10r/data.bin	$src" "$cli" join "$work/set10r/data.D00"
  case_peers[rebuild]="cp_big"
  add_row rebuild k_rebuild "D04 rebuilt" 2 "cp_big"
fi
if has_case verify; then
  case_title[verify]="verify of the 90 pieces ($size B) against the manifest"
  add_cmd k_verify "kestrane-cli verify" "$work/out/verify.txt" "$size" "verify	90" \
    "$cli" verify "$work/set90/data.D00"
fi

# The same work as verify by openssl's own command: the 90 pieces hashed by
# N processes at once (N = the CPUs of the column), each reading its files
# from the page cache. openssl speed hashes one buffer that stays in the
# processor's cache; this peer reads 1 GiB through memory, as verify must.

# ---------------------------------------------------------------- running

declare -A ktimes ratios peak peer_times
report="$work/time.txt"
errors="$work/stderr.txt"
last_us=0
last_rss=0

# Runs command $2 in column $1 under /usr/bin/time, each command after a
# fresh start; sets last_us (wall clock, µs) and last_rss (peak KiB). The
# clock is bash's own, read without starting a process; the start of
# taskset and time (a millisecond or two) is in both commands of a pair.
run_cmd() {
  local mode="$1" id="$2" t0 t1
  local -a argv pin=()
  eval "argv=(${cmd[$id]})"
  if [ -n "${mode_pin[$mode]}" ]; then pin=(taskset -c "${mode_pin[$mode]}"); fi
  remove_outputs
  t0=${EPOCHREALTIME/[.,]/}
  "${pin[@]}" /usr/bin/time -v -o "$report" "${argv[@]}" >"${cmd_out[$id]}" 2>"$errors" ||
    die "'${cmd_name[$id]}' failed: $(cat "$errors" "$report")"
  t1=${EPOCHREALTIME/[.,]/}
  last_us=$((t1 - t0))
  last_rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
}

# The rate in bytes a second that openssl's own SHA-256 reaches with one
# process per CPU of column $1 (its -multi summary line is in 1000 bytes a
# second; older versions only give the children's "+F" lines). By the wall
# clock (-elapsed), as verify is timed: without it openssl divides by its
# processes' user time, which leaves out the time a shared host takes back
# from busy CPUs (steal; 44 % of a 1-second run on all 15 CPUs here).
openssl_rate() {
  local mode="$1" n="${mode_cpus[$1]}"
  local -a pin=()
  if [ -n "${mode_pin[$mode]}" ]; then pin=(taskset -c "${mode_pin[$mode]}"); fi
  remove_outputs
  "${pin[@]}" openssl speed -elapsed -evp sha256 -multi "$n" -bytes 1048576 -seconds 3 \
    >"$work/openssl.txt" 2>"$errors" || die "openssl speed failed: $(cat "$errors")"
  awk '$1 == "sha256" && $NF ~ /k$/ { v = $NF; sub(/k$/, "", v); summary = v * 1000 }
    /\+F:[0-9]+:[^:]*:[0-9.]+/ { split($0, f, ":"); sum += f[4] + 0 }
    END { rate = summary ? summary : sum; if (!rate) exit 1; printf "%.0f\n", rate }' \
    "$work/openssl.txt" "$errors" || die "no rate in openssl's output: $(cat "$work/openssl.txt")"
}

# The warm-up's check of what command $1 just wrote.
check_output() {
  local id="$1" kind arg1 arg2 arg3
  IFS=$'\t' read -r kind arg1 arg2 arg3 <<<"${cmd_check[$id]}"
  case "$kind" in
    file) cmp -s "$arg2" "$arg1" || die "'${cmd_name[$id]}' did not give back the source" ;;
    pieces)
      local -a files
      mapfile -t files < <(compgen -G "$arg1" | LC_ALL=C sort)
      [ "${#files[@]}" -eq "$arg2" ] || die "'${cmd_name[$id]}' made ${#files[@]} pieces, not $arg2"
      cat "${files[@]}" | cmp -s - "$arg3" || die "the pieces of '${cmd_name[$id]}' differ from the source"
      ;;
    none) ;;
    verify)
      local ok
      ok=$(grep -c ': OK$' "$work/out/verify.txt" || true)
      [ "$ok" -eq "$arg1" ] || die "verify passed $ok pieces, not $arg1"
      ;;
  esac
}

raw() {
  if [ -n "${BENCH_RAW:-}" ]; then printf '%s\n' "$*" >>"$BENCH_RAW"; fi
}
if [ -n "${BENCH_RAW:-}" ]; then
  printf 'round\tcolumn\trow\tcommand\tus\tpeak_kib\n' >"$BENCH_RAW"
fi

# One pair: the kestrane command of row $3 and peer $4 in column $2, the
# kestrane one first when $1 (the round) is even. Round 0 is the warm-up; in
# its first column (checking=1) every output is checked.
checking=0
run_pair() {
  local round="$1" mode="$2" row="$3" peer="$4" k_us p_us id
  local -a order=("$row" "$peer")
  if ((round % 2)); then order=("$peer" "$row"); fi
  for id in "${order[@]}"; do
    run_cmd "$mode" "$id"
    if [ "$id" = "$row" ]; then
      k_us=$last_us
      if ((last_rss > ${peak[$mode:$row]:-0})); then peak[$mode:$row]=$last_rss; fi
    else
      p_us=$last_us
    fi
    if ((checking)); then check_output "$id"; fi
    if ((round > 0)); then raw "$round	$mode	$row	$id	$last_us	$last_rss"; fi
  done
  ((round > 0)) || return 0
  ktimes[$mode:$row]+="$k_us "
  peer_times[$mode:${row_case[$row]}:$peer]+="$p_us "
  ratios[$mode:$row:$peer]+="$(awk -v k="$k_us" -v p="$p_us" 'BEGIN { printf "%.6f", k / p }') "
}

# The microseconds of openssl sha256 of the 90 pieces, N at once, on column $1.
files_verify_us() {
  local mode="$1" n="${mode_cpus[$1]}" t0 t1
  local -a pin=()
  if [ -n "${mode_pin[$mode]}" ]; then pin=(taskset -c "${mode_pin[$mode]}"); fi
  remove_outputs
  t0=${EPOCHREALTIME/[.,]/}
  printf '%s\0' "$work"/set90/data.D[0-9][0-9] |
    "${pin[@]}" xargs -0 -P "$n" -n $(((90 + n - 1) / n)) openssl sha256 >/dev/null ||
    die "openssl sha256 of the 90 pieces failed"
  t1=${EPOCHREALTIME/[.,]/}
  echo $((t1 - t0))
}

# verify, openssl's rate and openssl sha256 of the same pieces, in turns; the
# ratios are verify's rate ÷ openssl's and verify's time ÷ that of the peer.
declare -A openssl_rates verify_pct verify_files files_times
run_verify_pair() {
  local round="$1" mode="$2" rate v_us f_us
  if ((round % 2)); then
    rate=$(openssl_rate "$mode")
    f_us=$(files_verify_us "$mode")
    run_cmd "$mode" k_verify
    v_us=$last_us
  else
    run_cmd "$mode" k_verify
    v_us=$last_us
    if ((checking)); then check_output k_verify; fi
    f_us=$(files_verify_us "$mode")
    rate=$(openssl_rate "$mode")
  fi
  if ((last_rss > ${peak[$mode:k_verify]:-0})); then peak[$mode:k_verify]=$last_rss; fi
  ((round > 0)) || return 0
  raw "$round	$mode	k_verify	k_verify	$v_us	$last_rss"
  raw "$round	$mode	k_verify	openssl (bytes/s, not µs)	$rate	0"
  ktimes[$mode:k_verify]+="$v_us "
  openssl_rates[$mode]+="$rate "
  raw "$round	$mode	k_verify	openssl sha256 of the 90 pieces	$f_us	0"
  files_times[$mode]+="$f_us "
  verify_files[$mode]+="$(awk -v v="$v_us" -v f="$f_us" 'BEGIN { printf "%.6f", v / f }') "
  verify_pct[$mode]+="$(awk -v n="$size" -v us="$v_us" -v r="$rate" 'BEGIN { printf "%.4f", 100 * n / (us / 1e6) / r }') "
}

# Reads the inputs of case $1 once, so that both commands of its pairs find
# them in the page cache even when other work on the machine pushed them out.
warm_inputs() {
  case "$1" in
    split5 | split90 | pipe | recover) cat "$src" ;;
    rebuild) cat "$work"/set10r/data.* ;;
    split98) cat "$floppy_src" ;;
    join5) cat "$work"/set5/data.D[0-9][0-9] ;;
    join90 | verify) cat "$work"/set90/data.D[0-9][0-9] ;;
    join98) cat "$work"/set98/data.D[0-9][0-9] ;;
  esac >/dev/null
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# On a virtual machine, the time its processors waited for the host ("steal"
# in /proc/stat) tells how much of the run other guests took.
cpu_start=$(awk '$1 == "cpu" { t = 0; for (i = 2; i <= 9; i++) t += $i; print t, $9 }' /proc/stat)
started=$SECONDS
for ((round = 0; round <= rounds; round++)); do
  round_started=$SECONDS
  for mode in "${modes[@]}"; do
    checking=0
    if ((round == 0)) && [ "$mode" = "${modes[0]}" ]; then
      checking=1
      note "warm-up pairs, checking every output (${mode_title[$mode]})"
    elif ((round == 0)); then
      note "warm-up pairs (${mode_title[$mode]})"
    else
      note "round $round of $rounds (${mode_title[$mode]})"
    fi
    for c in "${cases[@]}"; do
      warm_inputs "$c"
      if [ "$c" = verify ]; then
        run_verify_pair "$round" "$mode"
        continue
      fi
      for row in ${case_rows[$c]}; do
        for peer in ${row_peers[$row]}; do run_pair "$round" "$mode" "$row" "$peer"; done
      done
    done
  done
  if ((round == 1 && rounds > 1)); then
    left=$(((SECONDS - round_started) * (rounds - 1)))
    note "a round takes $((SECONDS - round_started)) s; about $((left / 60)) min $((left % 60)) s to go"
  fi
done
remove_outputs
elapsed=$((SECONDS - started))
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
cpu_end=$(awk '$1 == "cpu" { t = 0; for (i = 2; i <= 9; i++) t += $i; print t, $9 }' /proc/stat)

# ---------------------------------------------------------------- the report

median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# "q1-q3": the first and third quartiles (interpolated between the sorted
# values) of the numbers on standard input, printed with format $1.
quartiles() { tr ' ' '\n' | awk 'NF' | sort -g | awk -v f="$1" '{ v[NR] = $1 }
  function q(p, h, i) { h = (NR - 1) * p + 1; i = int(h); return v[i] + (h - i) * (v[i + 1] - v[i]) }
  END { if (NR == 0) print "-"; else { v[NR + 1] = v[NR]; printf f "-" f "\n", q(0.25), q(0.75) } }'; }
fmt() { awk -v x="$1" -v f="$2" 'BEGIN { if (x == "") print "-"; else printf f, x }'; }
seconds_of() {
  local us
  us=$(median <<<"$1")
  awk -v us="$us" 'BEGIN { if (us == "") print "-"; else printf "%.3f", us / 1e6 }'
}
gbps_of() {
  local us
  us=$(median <<<"$1")
  awk -v us="$us" -v n="$2" 'BEGIN { if (us == "") print "-"; else printf "%.2f", n / us / 1e3 }'
}
mib_of() { awk -v k="$1" 'BEGIN { if (k == "") print "-"; else printf "%.1f", k / 1024 }'; }

# Columns for one figure set: s, GB/s, vs cp, vs split or cat, peak MiB.
# (ASCII only: printf pads by bytes.)
cell() { printf ' %7s %6s %6s %9s %6s' "$@"; }
label() { printf '%-30s' "$1"; }
gap() { printf ' │'; }

mode_list=""
for mode in "${modes[@]}"; do mode_list+="${mode_list:+, }${mode_title[$mode]}"; done
fs_line=$(df -P -T "$work" | awk 'NR == 2 { print $2 " (" $1 " on " $7 ")" }')
cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)

echo
printf 'kestrane-cli %s  (%s, built %s)\n' "$("$cli" --version | awk '{ print $2 }')" \
  "$cli_origin" "$cli_built"
printf 'kernel       %s\n' "$(uname -srm)"
printf 'CPUs         %s may be used, %s online%s\n' "$ncpu" "$(getconf _NPROCESSORS_ONLN)" \
  "${cpu_model:+ ($cpu_model)}"
if [ -n "$single_cpu_note" ]; then printf '             %s\n' "$single_cpu_note"; fi
printf 'file system  %s\n' "$fs_line"
if has_case verify; then printf 'openssl      %s\n' "$(openssl version)"; fi
sources=""
if ((need_big)); then sources="$size B ($size_text)"; fi
if ((need_floppy)); then sources+="${sources:+; }$floppy_size B for --size 1.44MB"; fi
printf 'source       %s, random bytes, page cache warm\n' "$sources"
printf 'rounds       %d pairs per row and column after a warm-up pair, %s; %d min %d s\n' \
  "$rounds" "$mode_list" $((elapsed / 60)) $((elapsed % 60))
printf 'load average %s at the start, %s at the end (1, 5, 15 min)\n' "$load_start" "$load_end"
awk -v a="$cpu_start" -v b="$cpu_end" 'BEGIN { split(a, x, " "); split(b, y, " ")
  if (y[1] > x[1]) printf "steal        %.1f %% of all CPUs'"'"' time went to the host'"'"'s other guests\n", 100 * (y[2] - x[2]) / (y[1] - x[1]) }'
echo
echo 'Each kestrane command ran in pairs with each peer, back to back, taking turns going'
echo 'first, every command after removing the outputs and a sync. "vs cp", "vs split/cat":'
echo 'the median over the pairs of kestrane time ÷ peer time (lower is better; 1.053 is'
echo "0.95 × the peer's speed). s and GB/s: medians over all of the command's timed runs"
echo '(GB = 10^9 bytes). Peak: the largest maximum RSS of its runs, the warm-up included.'
echo

has_table=0
for c in "${cases[@]}"; do [ "$c" = verify ] || has_table=1; done
if ((has_table)); then
  label ""
  for mode in "${modes[@]}"; do
    gap
    printf ' %-40s' "${mode_title[$mode]}"
  done
  echo
  label ""
  for mode in "${modes[@]}"; do
    gap
    cell "median" "median" "vs" "vs" "peak"
  done
  echo
  label "case"
  for mode in "${modes[@]}"; do
    gap
    cell "s" "GB/s" "cp" "split/cat" "MiB"
  done
  echo
fi

misses=()
declare -A goal_seen goal_missed
for c in "${cases[@]}"; do
  [ "$c" != verify ] || continue
  echo
  echo "${case_title[$c]}"
  for row in ${case_rows[$c]}; do
    label "  ${row_label[$row]}"
    for mode in "${modes[@]}"; do
      read -ra peers <<<"${row_peers[$row]}"
      vs_cp=$(fmt "$(median <<<"${ratios[$mode:$row:${peers[0]}]:-}")" "%.3f")
      vs_other=$(fmt "$(median <<<"${ratios[$mode:$row:${peers[1]:-}]:-}")" "%.3f")
      rss="${peak[$mode:$row]:-}"
      gap
      cell "$(seconds_of "${ktimes[$mode:$row]}")" "$(gbps_of "${ktimes[$mode:$row]}" "${cmd_bytes[$row]}")" \
        "$vs_cp" "$vs_other" "$(mib_of "$rss")"
      # The goals: with the manifest ≤ 1.10 × cp on all CPUs, ≤ 1.25 × on two;
      # without it a peak RSS of at most 64 MiB.
      # Rows of their own measure (2: the pipe's, against cat | cat) have none.
      if ((row_manifest[$row] == 2)); then
        :
      elif ((row_manifest[$row])); then
        limit=1.10
        [ "$mode" = all ] || limit=1.25
        goal_seen[cp_$mode]=1
        if awk -v x="$vs_cp" -v l="$limit" 'BEGIN { exit !(x > l) }'; then
          goal_missed[cp_$mode]=1
          misses+=("${cmd_name[$row]} on ${mode_title[$mode]}: $vs_cp × cp (goal ≤ $limit)")
        fi
      else
        goal_seen[rss]=1
        if ((rss > 64 * 1024)); then
          goal_missed[rss]=1
          misses+=("${cmd_name[$row]} on ${mode_title[$mode]}: peak RSS $(mib_of "$rss") MiB (goal ≤ 64)")
        fi
      fi
    done
    echo
  done
  for peer in ${case_peers[$c]}; do
    label "  ${cmd_name[$peer]}"
    for mode in "${modes[@]}"; do
      key="$mode:$c:$peer"
      gap
      cell "$(seconds_of "${peer_times[$key]}")" "$(gbps_of "${peer_times[$key]}" "${cmd_bytes[$peer]}")" \
        "" "" ""
    done
    echo
  done
done

# How far the pairs scatter: with the first and third quartiles of the
# per-pair ratios a reader can tell a real difference from the noise.
if ((has_table)); then
  echo
  echo "Spread of the per-pair ratios (first-third quartile), vs cp and vs split/cat:"
  label ""
  for mode in "${modes[@]}"; do
    gap
    printf ' %-25s' "${mode_title[$mode]}"
  done
  echo
  for c in "${cases[@]}"; do
    [ "$c" != verify ] || continue
    for row in ${case_rows[$c]}; do
      read -ra peers <<<"${row_peers[$row]}"
      label "  $c, ${row_label[$row]}"
      for mode in "${modes[@]}"; do
        gap
        printf ' %-12s %-12s' "$(quartiles "%.2f" <<<"${ratios[$mode:$row:${peers[0]}]:-}")" \
          "$(quartiles "%.2f" <<<"${ratios[$mode:$row:${peers[1]:-}]:-}")"
      done
      echo
    done
  done
fi

if has_case verify; then
  echo
  echo "${case_title[verify]}; openssl speed -elapsed -evp sha256 -multi N -bytes 1048576"
  echo "-seconds 3 with N = the CPUs of the column, run in turns with verify:"
  echo
  label ""
  for mode in "${modes[@]}"; do
    gap
    printf ' %-24s' "${mode_title[$mode]}"
  done
  echo
  row_verify() {
    label "$1"
    shift
    for value in "$@"; do
      gap
      printf ' %-24s' "$value"
    done
    echo
  }
  values=()
  for mode in "${modes[@]}"; do
    values+=("$(seconds_of "${ktimes[$mode:k_verify]}") s, $(gbps_of "${ktimes[$mode:k_verify]}" "$size") GB/s")
  done
  row_verify "  kestrane-cli verify" "${values[@]}"
  values=()
  for mode in "${modes[@]}"; do
    values+=("$(awk -v r="$(median <<<"${openssl_rates[$mode]}")" 'BEGIN { printf "%.2f", r / 1e9 }') GB/s (N = ${mode_cpus[$mode]})")
  done
  row_verify "  openssl speed" "${values[@]}"
  values=()
  for mode in "${modes[@]}"; do
    pct=$(fmt "$(median <<<"${verify_pct[$mode]}")" "%.1f")
    values+=("$pct %")
    goal_seen[verify_$mode]=1
    if awk -v x="$pct" 'BEGIN { exit !(x < 80) }'; then
      goal_missed[verify_$mode]=1
      misses+=("kestrane-cli verify on ${mode_title[$mode]}: $pct % of openssl's rate (goal ≥ 80 %)")
    fi
  done
  row_verify "  verify / openssl, median" "${values[@]}"
  values=()
  for mode in "${modes[@]}"; do values+=("$(quartiles "%.1f" <<<"${verify_pct[$mode]}") %"); done
  row_verify "    first-third quartile" "${values[@]}"
  values=()
  values=()
  for mode in "${modes[@]}"; do
    values+=("$(seconds_of "${files_times[$mode]}") s, $(gbps_of "${files_times[$mode]}" "$size") GB/s")
  done
  row_verify "  openssl sha256 of the 90" "${values[@]}"
  row_verify "    pieces, N processes"
  values=()
  for mode in "${modes[@]}"; do
    values+=("$(fmt "$(median <<<"${verify_files[$mode]}")" "%.3f") ($(quartiles "%.2f" <<<"${verify_files[$mode]}"))")
  done
  row_verify "  verify time / theirs" "${values[@]}"
  values=()
  for mode in "${modes[@]}"; do values+=("$(mib_of "${peak[$mode:k_verify]:-}") MiB"); done
  row_verify "  verify peak RSS" "${values[@]}"
fi

echo
echo "Goals:"
goal() {
  local key="$1" text="$2"
  if [ -z "${goal_seen[$key]:-}" ]; then
    echo "  -       $text (not measured in this run)"
  elif [ -n "${goal_missed[$key]:-}" ]; then
    echo "  MISSED  $text"
  else
    echo "  met     $text"
  fi
}
goal cp_all "with the manifest, split and join ≤ 1.10 × cp on all CPUs"
((ncpu < 2)) || goal cp_two "with the manifest, split and join ≤ 1.25 × cp on 2 CPUs"
goal verify_all "verify ≥ 80 % of openssl's SHA-256 rate on all CPUs"
((ncpu < 2)) || goal verify_two "verify ≥ 80 % of openssl's SHA-256 rate on 2 CPUs"
goal rss "without the manifest, peak RSS ≤ 64 MiB"
if ((${#misses[@]} == 0)); then
  echo "All goals measured here were met."
else
  echo "Missed:"
  printf '  %s\n' "${misses[@]}"
fi

if ((want_par2)); then
  echo
  "$repo/bench/par2.sh" "$size_text"
fi
