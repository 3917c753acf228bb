#!/usr/bin/env bash
# Runs a command in a fresh network namespace with only loopback up, so nothing a test sends
# can leave the machine (a 255.255.255.255 broadcast stays on lo), and with its own tmpfs on
# /tmp and /dev/shm, so the run's lock files and status blocks never meet the machine's.
#
# A checkout or build tree that lies under /tmp or /dev/shm stays reachable: the entry of /tmp
# (or /dev/shm) that holds the current directory, this checkout or an absolute path among the
# arguments is bound back at its own place on the fresh tmpfs. Programs find themselves and
# each other by absolute paths (test binaries carry the paths of rd6d and rd6emu).
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)

keep=()
for path in "$PWD" "$checkout" "$@"; do
  [[ $path == --*=/* ]] && path=${path#*=}
  [[ $path == /* ]] || continue
  path=$(realpath -m -- "$path")
  for top in /tmp /dev/shm; do
    [[ $path == "$top"/?* ]] || continue
    rest=${path#"$top"/}
    entry=$top/${rest%%/*}
    [[ -e $entry && " ${keep[*]} " != *" $entry "* ]] && keep+=("$entry")
  done
done

exec unshare --net --mount --propagation private -- bash -c '
  set -e
  count=$1
  shift
  keep=("${@:1:count}")
  shift "$count"
  ip link set lo up
  ip route add broadcast 255.255.255.255 dev lo table local src 127.0.0.1
  # Held open before the tmpfs covers them; bound from the descriptor without resolving its
  # name again (which would now lead into the fresh tmpfs).
  fds=()
  for entry in "${keep[@]}"; do
    exec {fd}<"$entry"
    fds+=("$fd")
  done
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
  for i in "${!keep[@]}"; do
    entry=${keep[i]}
    if [[ -d /proc/self/fd/${fds[i]} ]]; then
      mkdir -p "$entry"
    else
      mkdir -p "${entry%/*}"
      : >"$entry"
    fi
    fd=${fds[i]}
    mount --no-canonicalize --bind "/proc/self/fd/$fd" "$entry"
    exec {fd}<&-
  done
  exec "$@"' in-netns "${#keep[@]}" "${keep[@]}" "$@"
