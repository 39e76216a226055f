#!/usr/bin/env bash
# The station service following two radios, each served by a real rigctld (Hamlib's dummy rig,
# its frequency set by rigctl as another program sets it), on an FT232R emulated on the USB wire
# and an MQTT broker of the test's own:
#   - a following.conf with overlapping ranges ends the service before USB, one line naming the
#     file and the line;
#   - a frequency entering another range is one byte on the wire; within a range and outside
#     every range, none; RX2 follows its own rigctld by its own plan;
#   - rxN/following is retained; a command by hand on rx1/set pauses RX1's following, kept while
#     the radio changes band; "on" on rx1/following/set applies the band the radio is in;
#   - rigctld hung (stopped) and killed: one line each, rx1/following out-of-reach, commands still
#     taken; continued and restarted: following again by itself;
#   - the status line systemd reads tells each receiver's following.
# usage: service_follows_radios.sh <service> <emulated_selector> <mosquitto> <python3> <rigctld>
#        <rigctl> <work>
set -euo pipefail
service=$(realpath "$1")
selector=$2
mosquitto=$3
python=$4
rigctld=$5
rigctl=$6
work=$7
rm -rf "$work"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
source "$scripts/lib/test-broker.sh"
source "$scripts/lib/station-service.sh"
source "$scripts/lib/processes.sh"

# A failure shows the service's own lines.
failure_context() {
  if [[ -f $work/run.err ]]; then
    echo "--- service:"
    cat "$work/run.err"
  fi
}
station_service_environment "$work"

port=$(free_port)
rig1=$(free_port)
rig2=$(free_port)
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\n' "$port" >"$work/mqtt.conf"

# --- Overlapping ranges: refused before USB ---
cat >"$work/following.conf" <<CONF
[rx1]
rig = 127.0.0.1:$rig1
[bands]
7 MHz - 7.2 MHz = 3
7.1 MHz - 7.3 MHz = 4
CONF
status=0
"${headless[@]}" "$service" --config "$work/mqtt.conf" >"$work/overlap.out" 2>"$work/overlap.err" ||
  status=$?
expected="qtr57_selectord: $work/following.conf:5: 7.1 MHz - 7.3 MHz overlaps 7 MHz - 7.2 MHz on line 4"
[[ $status == 1 && $(cat "$work/overlap.err") == "$expected" ]] ||
  fail "overlapping ranges: status $status,"$'\n'"$(cat "$work/overlap.err")"
[[ ! -s $work/overlap.out ]] || fail "overlapping ranges scanned USB all the same"

# --- The broker, two rigctld, systemd's socket ---
write_broker_config "$work/mosquitto.conf" "$port"
"$mosquitto" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
broker=$!
start_rigctld() { # <port>: a fresh dummy rig, on 145 MHz
  "$rigctld" -m 1 -T 127.0.0.1 -t "$1" >/dev/null 2>&1 &
  echo $!
}
radio1=$(start_rigctld "$rig1")
radio2=$(start_rigctld "$rig2")
socket_name=qtr57_selectord_follow_$$_$RANDOM
"$python" "$here/notify_listener.py" "$socket_name" >"$work/notify.log" &
listener=$!
cleanup() {
  kill -CONT "$radio1" 2>/dev/null || true
  kill "$broker" "$listener" "$radio1" "$radio2" 2>/dev/null || true
}
trap cleanup EXIT
tune() { # <rig port> <Hz>: as another program sets the radio
  "$rigctl" -m 2 -r "127.0.0.1:$1" F "$2" || fail "rigctl could not set $2 Hz on port $1"
}
for _ in $(seq 100); do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null &&
    "$rigctl" -m 2 -r "127.0.0.1:$rig1" f >/dev/null 2>&1 &&
    "$rigctl" -m 2 -r "127.0.0.1:$rig2" f >/dev/null 2>&1 &&
    grep -q listening "$work/notify.log" && break
  sleep 0.1
done

cat >"$work/following.conf" <<CONF
# RX1 follows the first radio by the shared plan, RX2 the second by its own.
[rx1]
rig = 127.0.0.1:$rig1
[rx2]
rig = 127.0.0.1:$rig2
[bands]
3.5 MHz - 4 MHz = 2
7 MHz - 7.3 MHz = 3
14 MHz - 14.35 MHz = 4
[rx2 bands]
7 MHz - 7.3 MHz = 5
14 MHz - 14.35 MHz = 6
CONF

retained() {
  mosquitto_sub -h 127.0.0.1 -p "$port" -t "$1" -C 1 -W 3 2>/dev/null || true
}
wait_retained() {
  for _ in $(seq 150); do
    [[ $(retained "$1") == "$2" ]] && return 0
    sleep 0.1
  done
  fail "$1: '$(retained "$1")', not '$2'"
}
bytes() { grep -c '^#[0-9]' "$work/run.out" || true; }
# Long enough for several polls: a change would be on the wire by now.
settle() { sleep 2; }
expect_bytes() { # <count> <what>
  [[ $(bytes) == "$1" ]] || fail "$2: $(bytes) bytes on the wire, not $1:"$'\n'"$(grep '^#' "$work/run.out")"
}

host=$(hostname)
base=qtr57/${host%%.*}/EMUL0001
: >"$work/run.err"
"${headless[@]}" NOTIFY_SOCKET="@$socket_name" \
  umockdev-wrapper "$selector" --lines 0x64 "$service" --config "$work/mqtt.conf" \
  --serial EMUL0001 >"$work/run.out" 2>>"$work/run.err" &
session=$!
wait_retained "$base/availability" online
wait_retained "$base/rx1/following" following
wait_retained "$base/rx2/following" following
pid=$(process_under "$session" "$service") || fail "no service running"
settle
expect_bytes 0 "both radios outside every range at the start"
grep -qF "; RX1 follows rigctld at 127.0.0.1:$rig1; RX2 follows rigctld at 127.0.0.1:$rig2" \
  "$work/notify.log" || fail "the status tells no following:"$'\n'"$(grep STATUS "$work/notify.log")"

# --- One byte per band change, none within a band or outside every range ---
n=0
for step in 14074000:4:1 14200000:4:0 10136000:4:0 3573000:2:1 7074000:3:1 7200000:3:0; do
  IFS=: read -r hertz channel more <<<"$step"
  tune "$rig1" "$hertz"
  n=$((n + more))
  wait_retained "$base/rx1/state" "$channel"
  settle
  expect_bytes "$n" "RX1's radio on $hertz Hz"
done
tune "$rig2" 14074000
wait_retained "$base/rx2/state" 6
n=$((n + 1))
settle
expect_bytes "$n" "RX2's radio on 20 m"
wait_retained "$base/rx1/state" 3

# --- By hand: paused and kept; on again: the radio's band ---
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx1/set" -m 1
wait_retained "$base/rx1/following" paused
tune "$rig1" 14074000
settle
wait_retained "$base/rx1/state" 1
n=$((n + 1))
expect_bytes "$n" "a paused RX1 while its radio changed band"
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx1/following/set" -m on
wait_retained "$base/rx1/following" following
wait_retained "$base/rx1/state" 4
n=$((n + 1))
settle
expect_bytes "$n" "following turned on again"
grep -qF "; RX1 follows rigctld" "$work/notify.log" || fail "no status line of RX1 following"

# --- rigctld hung, then killed: one line each, commands still taken ---
lost() { grep -c "RX1: rigctld at 127.0.0.1:$rig1 out of reach" "$work/run.err" || true; }
back() { grep -c "RX1 reaches rigctld at 127.0.0.1:$rig1 again" "$work/run.err" || true; }
kill -STOP "$radio1"
wait_retained "$base/rx1/following" out-of-reach
sleep 10 # several retries
[[ $(lost) == 1 ]] || fail "a hung rigctld: $(lost) lines"
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx2/set" -m 2
wait_retained "$base/rx2/state" 2
n=$((n + 1))
grep -qF "; RX1: rigctld at 127.0.0.1:$rig1 out of reach" "$work/notify.log" ||
  fail "the status tells no radio out of reach"
kill -CONT "$radio1"
wait_retained "$base/rx1/following" following
[[ $(back) == 1 ]] || fail "rigctld continued: $(back) lines"

kill "$radio1"
wait "$radio1" 2>/dev/null || true
wait_retained "$base/rx1/following" out-of-reach
sleep 10
[[ $(lost) == 2 ]] || fail "a killed rigctld: $(lost) lines in all"
radio1=$(start_rigctld "$rig1")
wait_retained "$base/rx1/following" following
[[ $(back) == 2 ]] || fail "rigctld restarted: $(back) lines in all"
tune "$rig1" 7074000
wait_retained "$base/rx1/state" 3
n=$((n + 1))
settle
expect_bytes "$n" "after the failures"

kill -TERM "$pid"
status=0
wait "$session" || status=$?
[[ $status == 0 ]] || fail "status $status after SIGTERM"
echo "PASS: $n bytes, one per band change and per command"
