#!/usr/bin/env bash
# The main job, run under rd6emu (scripts/run-main.sh): the emulated converters are found,
# two ports are added, rd6d serves them, and a program's bytes go through each port to the
# converter's line and back (the emulated lines echo).
set -euo pipefail
bin=$1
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

run() {
  echo "\$ rd6d $*"
  "$bin/daemon/rd6d" "$@" || true
  echo
}

run -i usb
run -i ethernet
run -a "$work/ports/ttyS0" 232 usb 12345678 "${paths[@]}"
run -a "$work/ports/ttyS1" 485 ethernet 127.0.0.2 "${paths[@]}"
run -l "${paths[@]}"

echo "\$ rd6d -p ... (the service, in the background)"
"$bin/daemon/rd6d" -p "${paths[@]}" &
service=$!
for _ in $(seq 100); do
  [[ -s $work/rd6d.pid ]] && break
  sleep 0.1
done
sleep 2  # first information read of each port

for port in ttyS0 ttyS1; do
  path=$work/ports/$port
  exec 3<>"$path"
  stty -F "$path" raw -echo
  printf 'hello through %s' "$port" >&3
  reply=$(timeout 10 head -c "$((14 + ${#port}))" <&3 || true)
  exec 3>&-
  echo "$port -> $(readlink "$path"): sent 'hello through $port', got back '$reply'"
done
echo
run -c "$work/ports/ttyS1" read "${paths[@]}"
