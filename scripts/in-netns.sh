#!/usr/bin/env bash
# Runs a command in a fresh network namespace with only loopback up, so nothing a test sends
# can leave the machine (a 255.255.255.255 broadcast stays on lo), and with its own tmpfs on
# /tmp and /dev/shm, so the run's lock files and status blocks never meet the machine's.
set -euo pipefail
exec unshare --net --mount --propagation private -- bash -c '
  set -e
  ip link set lo up
  ip route add broadcast 255.255.255.255 dev lo table local src 127.0.0.1
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
  exec "$@"' in-netns "$@"
