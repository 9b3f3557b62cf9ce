#!/usr/bin/env bash
# The bash completion of kestrane-cli, driven as bash drives it (COMP_WORDS,
# COMP_CWORD): each line of the table is what was typed (the last word is the
# one completed) and the completions expected, in order. The zsh completion
# is loaded by zsh's own completion system, which must take it without
# complaint.
# Each command's options are those its --help shows.
#   tests/packaging/check-completion.sh BASH_SCRIPT ZSH_SCRIPT KESTRANE_CLI
set -uo pipefail
script=$(realpath "$1")
zsh_script=$(realpath "$2")
cli=$(realpath "$3")
# Debian's bash-completion: the helpers the script builds on.
source /usr/share/bash-completion/bash_completion || exit 1
source "$script" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p out "my dir"
touch report.doc report.D00 report.D01 REPORT.d02 movie.mkv.001 movie.mkv.002 notes.txt Link.LNK

failures=0
# complete EXPECTED WORD...: completes the last WORD.
complete_case() {
  local expected=$1
  shift
  COMP_WORDS=(kestrane-cli "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _kestrane_cli kestrane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  got=${got% }
  if [ "$got" = "$expected" ]; then
    echo "ok: '$*' -> $got"
  else
    echo "FAIL: '$*': expected '$expected', got '$got'"
    failures=$((failures + 1))
  fi
}

complete_case "join repair resolve split verify" ""
complete_case "split" sp
complete_case "--help --version" --
complete_case "--ask --count= --help --no-batch --no-checksum --no-preserve-time --numbered --output-dir= --recovery= --size= --slices=" split --
complete_case "--no-batch --no-checksum --no-preserve-time" split --no
complete_case "--ask --delete --help --no-preserve-time --output-dir= --stdout" join --
complete_case "--help" verify --
complete_case "--help" repair --
complete_case "report.D00 report.D01" repair re
complete_case "1.25MB 1.44MB 640KB 720KB fat32" split -s ""
complete_case "1.25MB 1.44MB" split --size 1.
complete_case "fat32" split report.doc -s f
complete_case "" split -c ""
complete_case "my dir out" split -C ""
complete_case "my dir out" join report.D00 --output-dir ""
complete_case "report.D00 report.D01" join re
complete_case "REPORT.d02" join R
complete_case "movie.mkv.001 movie.mkv.002" verify mo
complete_case "REPORT.d02 movie.mkv.001 movie.mkv.002 my dir out report.D00 report.D01" verify ""
complete_case "report.D00 report.D01 report.doc" split report
complete_case "notes.txt" split -a n
complete_case "Link.LNK" resolve L
# Options after the file still belong to its command.
complete_case "--delete" join report.D00 --de

# The options each command's --help shows (and --help), and no others.
for command in split join verify repair resolve; do
  shown=$({ "$cli" "$command" --help | grep -oE -- '--[a-z][a-z-]*=?'; echo --help; } |
    LC_ALL=C sort -u | tr '\n' ' ')
  complete_case "${shown% }" "$command" --
  # zsh's script names them too.
  for option in $shown; do
    [ "$command" = resolve ] || [ "$command" = verify ] || [ "$command" = repair ] || grep -qF -- "${option%=}" "$zsh_script" ||
      { echo "FAIL: $option of $command is not in the zsh completion"; failures=$((failures + 1)); }
  done
done

# zsh takes the script as a completion function without an error.
if command -v zsh >/dev/null; then
  mkdir -p "$work/fpath"
  cp "$zsh_script" "$work/fpath/_kestrane-cli"
  if out=$(zsh -f -c "fpath=('$work/fpath' \$fpath); autoload -Uz compinit; compinit -u -d '$work/zcompdump'; autoload -Uz _kestrane-cli && (( \$+functions[_kestrane-cli] )) && [[ \$_comps[kestrane-cli] == _kestrane-cli ]]" 2>&1) && [ -z "$out" ]; then
    echo "ok: zsh loads the completion for kestrane-cli"
  else
    echo "FAIL: zsh: $out"
    failures=$((failures + 1))
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "completion ok"
