# bash completion for kestrane-cli                           -*- shell-script -*-
# Commands, each command's options, the size presets after -s/--size, folders
# after -C/--output-dir, and files: any file to split, the pieces of a set
# (NAME.D00 …, NAME.001 …) to join, verify or repair, shortcuts (.LNK) to resolve.

_kestrane_cli() {
  local cur prev words cword
  _init_completion -s || return

  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      split | join | verify | repair | resolve)
        command=${words[i]}
        break
        ;;
    esac
  done

  case $prev in
    -s | --size)
      [[ $command == split ]] || return
      COMPREPLY=($(compgen -W '1.44MB 1.25MB 720KB 640KB fat32' -- "$cur"))
      return
      ;;
    -c | --count | -r | --recovery | --slices)
      return
      ;;
    -C | --output-dir)
      _filedir -d
      return
      ;;
  esac
  $split && return

  local options
  case $command in
    split)
      options='--count= --size= --ask --no-batch --no-checksum --numbered --output-dir=
        --no-preserve-time --recovery= --slices= --help'
      ;;
    join) options='--ask --delete --output-dir= --no-preserve-time --stdout --help' ;;
    verify | repair | resolve) options='--help' ;;
    *) options='--help --version' ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi

  case $command in
    "") COMPREPLY=($(compgen -W 'split join verify repair resolve' -- "$cur")) ;;
    split) _filedir ;;
    join | verify | repair) _filedir '@([dD][0-9][0-9]|[0-9][0-9][0-9]*([0-9]))' ;;
    resolve) _filedir ;;
  esac
} &&
  complete -F _kestrane_cli kestrane-cli
