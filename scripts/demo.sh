#!/usr/bin/env bash
# The main job, run under rd6emu (scripts/run-main.sh): the emulated converters are found, the
# service starts, two ports are added (the service reloads), and a program's bytes go through
# each port to the converter's line and back (the emulated lines echo).
#   demo.sh BIN [COMMAND...]
# COMMAND, when given, runs last while the service still serves both ports, with the service's
# path switches appended (scripts/run-main.sh runs RD6L's tour there).
set -euo pipefail
bin=$1
shift
work=$(mktemp -d /tmp/rd6demo-XXXXXX)
chmod 0755 "$work"
mkdir -m 0755 "$work/ports"
paths=(--configfile "$work/rd6d.conf" --pidfile "$work/rd6d.pid" --socketfile "$work/rd6d.socket")
service=
cleanup() {
  [[ -n $service ]] && kill -TERM "$service" 2>/dev/null && wait "$service" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" PIPE INT TERM

# Each command after a blank line; the service's messages follow what caused them.
run() {
  echo
  echo "\$ rd6d $*"
  "$bin/daemon/rd6d" "$@" || true
}

# Waits up to 10 s for a condition; the service answers within a pass or two.
wait_for() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  echo "gave up waiting for: $*" >&2
  return 1
}
# A port is served once the service logged its start and its path leads to a pseudo-terminal.
served() {
  grep -qF "Device \"$work/ports/$1\" started" "$work/service.log" &&
    [[ $(readlink "$work/ports/$1" 2>/dev/null) == /dev/pts/* ]]
}

run -i usb
run -i ethernet

echo
echo "\$ rd6d -p ${paths[*]} &    (the service, its messages prefixed with 'rd6d |')"
"$bin/daemon/rd6d" -p "${paths[@]}" > >(tee "$work/service.log" | sed -u 's/^/rd6d | /') &
service=$!
wait_for test -s "$work/rd6d.pid"

run -a "$work/ports/ttyS0" 232 usb 12345678 "${paths[@]}"
wait_for served ttyS0
run -a "$work/ports/ttyS1" 485 ethernet 127.0.0.2 "${paths[@]}"
wait_for served ttyS1
run -l "${paths[@]}"

sleep 2  # the first information read of each port
echo
for port in ttyS0 ttyS1; do
  path=$work/ports/$port
  exec 3<>"$path"
  stty -F "$path" raw -echo
  printf 'hello through %s' "$port" >&3
  reply=$(timeout 10 head -c "$((14 + ${#port}))" <&3 || true)
  exec 3>&-
  echo "$port -> $(readlink "$path"): sent 'hello through $port', got back '$reply'"
done
run -c "$work/ports/ttyS0" read "${paths[@]}"
run -c "$work/ports/ttyS1" read "${paths[@]}"
echo

if (($#)); then
  echo
  echo "\$ $* ${paths[*]}"
  "$@" "${paths[@]}"
fi
