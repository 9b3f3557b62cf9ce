#!/usr/bin/env bash
# Runs PROGRAM (the media tests) on a medium made for this run alone, in a
# scratch folder that goes again afterwards:
#   fat    a FAT32 image (mkfs.vfat) mounted with fusefat
#   exfat  an exFAT image (mkfs.exfat) mounted with exfat-fuse, through a
#          loop device: exfat-fuse mounts block devices only
#   tmpfs  a tmpfs mounted for the run
#   tmp    a plain folder in the temp folder, whatever its file system
# PROGRAM finds the medium in KESTRANE_MEDIUM and its folder in
# KESTRANE_MEDIUM_DIR. A medium that can't be made or mounted fails the run.
# Whatever stops the run (a failure, a signal, a FUSE driver that hangs:
# PROGRAM gets KESTRANE_MEDIA_DEADLINE seconds, 90 unless set), the medium is
# unmounted and its driver ended. Mounting needs root (tools/deps.sh installs
# the tools).
#   media.sh MEDIUM PROGRAM [ARGUMENT...]
set -euo pipefail

[ $# -ge 2 ] || {
  echo "usage: media.sh fat|exfat|tmpfs|tmp PROGRAM [ARGUMENT...]" >&2
  exit 2
}
medium=$1
shift
deadline=${KESTRANE_MEDIA_DEADLINE:-90}

fail() {
  echo "media.sh: $medium: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-media-$medium.XXXXXX")
# As the mount table names it: without links.
scratch=$(cd "$scratch" && pwd -P)
dir=$scratch/medium
image=$scratch/medium.img
log=$scratch/mount.log
driver="" # the FUSE driver, run in the foreground as a job of this script
loop=""
child=""
timer=""

running() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Whether the medium's folder is mounted, from the mount table: a look at
# the folder itself would wait for a driver that hangs.
mounted() { awk -v dir="$dir" '$5 == dir { found = 1 } END { exit !found }' /proc/self/mountinfo; }

# Ends the process `$1` (a job of this script): TERM, then KILL after
# `$2` tenths of a second.
end() {
  running "$1" || return 0
  kill -TERM "$1" 2>/dev/null || true
  await "$1" "$2" || kill -KILL "$1" 2>/dev/null || true
}

# Waits up to `$2` tenths of a second for the process `$1` to end.
await() {
  local pid=$1 tenths=$2
  while [ "$tenths" -gt 0 ] && running "$pid"; do
    sleep 0.1
    tenths=$((tenths - 1))
  done
  ! running "$pid"
}

# Unmounts a FUSE medium. A driver that does not answer within ten seconds
# is ended, and with it what it held.
unmount_fuse() {
  fusermount -u "$dir" 2>>"$log" &
  local unmount=$!
  if ! await "$unmount" 100; then
    echo "media.sh: $medium: the driver does not answer; ending it" >&2
    end "$driver" 0
  fi
  wait "$unmount" && return 0
  echo "media.sh: $medium: the medium could not be unmounted: $(tail -n 3 "$log")" >&2
  end "$driver" 0
  fusermount -u -z "$dir" 2>>"$log" || umount -l "$dir" || true
  return 1
}

cleanup() {
  local status=$?
  trap - EXIT HUP INT TERM
  running "$timer" && kill "$timer" 2>/dev/null
  if running "$child"; then
    end "$child" 30
    # One that waits for a driver that hangs goes only once the driver has
    # (and so do its own processes: unmount_fuse sees to those).
    running "$child" && end "$driver" 0
    wait "$child" 2>/dev/null || true
  fi
  if mounted; then
    case $medium in
      fat | exfat) unmount_fuse || status=1 ;;
      *) umount "$dir" || umount -l "$dir" || status=1 ;;
    esac
  fi
  if [ -n "$driver" ]; then
    # It ends by itself once unmounted.
    await "$driver" 50 || end "$driver" 0
    wait "$driver" 2>/dev/null || true
  fi
  [ -z "$loop" ] || losetup -d "$loop" || status=1
  if mounted; then
    echo "media.sh: $medium: $dir is still mounted; $scratch stays" >&2
    status=1
  else
    rm -rf "$scratch"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run tools/deps.sh"
  done
}

# Starts the FUSE driver "$@" in the foreground of a job of this script, and
# waits until the folder is mounted.
start_driver() {
  "$@" >"$log" 2>&1 &
  driver=$!
  local tenths=100
  until mounted; do
    running "$driver" || fail "$1 could not mount it: $(cat "$log")"
    [ "$tenths" -gt 0 ] || fail "$1 did not mount it within 10 seconds: $(cat "$log")"
    sleep 0.1
    tenths=$((tenths - 1))
  done
}

mkdir "$dir"
case $medium in
  fat)
    need mkfs.vfat fusefat fusermount
    truncate -s 48M "$image"
    mkfs.vfat -F 32 "$image" >"$log" 2>&1 || fail "mkfs.vfat failed: $(cat "$log")"
    # One request at a time (-s), so that what a run meets does not depend
    # on how the driver's threads interleave.
    start_driver fusefat -f -s -o rw+ "$image" "$dir"
    ;;
  exfat)
    need mkfs.exfat mount.exfat-fuse fusermount losetup
    truncate -s 48M "$image"
    mkfs.exfat "$image" >"$log" 2>&1 || fail "mkfs.exfat failed: $(cat "$log")"
    loop=$(losetup --find --show "$image" 2>"$log") ||
      fail "no loop device for the image (root needed): $(cat "$log")"
    # -d keeps it in the foreground (and logs every request).
    start_driver mount.exfat-fuse -d "$loop" "$dir"
    ;;
  tmpfs)
    mount -t tmpfs -o size=48m,mode=0755 kestrane-media "$dir" >"$log" 2>&1 ||
      fail "could not mount a tmpfs (root needed): $(cat "$log")"
    mounted || fail "mount succeeded, but $dir is not in the mount table"
    ;;
  tmp) ;;
  *) fail "unknown medium (fat, exfat, tmpfs or tmp)" ;;
esac

# In the background, so that a signal to this script or the deadline ends
# the run at once.
KESTRANE_MEDIUM=$medium KESTRANE_MEDIUM_DIR=$dir "$@" &
child=$!
sleep "$deadline" &
timer=$!
status=0
finished=""
wait -n -p finished "$child" "$timer" || status=$?
if [ "$finished" = "$child" ]; then
  child=""
else
  echo "media.sh: $medium: $1 did not end within $deadline seconds" >&2
  status=1
fi
exit "$status"
