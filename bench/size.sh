# Sourced by the benchmark scripts.
# parse_size TEXT: the bytes of a size such as 1G, 512M, 5GiB or 1073741824
# (K, M, G, T: powers of 1024); fails on anything else.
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
