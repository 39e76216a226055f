#!/usr/bin/env bash
# The station service with no display and no session bus, on an FT232R emulated on the USB wire,
# an MQTT broker of the test's own and a datagram socket of the test's own as NOTIFY_SOCKET:
#   - without a broker configured it ends with status 1 and one line naming the file, with the
#     journal's priority prefix only when standard error is the journal's stream, before it
#     scans USB (no report);
#   - a set command reaches the wire; state, link and availability are retained under the default
#     topic that names the serial; systemd hears READY=1, the status, WATCHDOG=1 at the period
#     asked;
#   - 200 SIGHUPs with the file unchanged while commands are published: one connection, never
#     "offline", every command on the wire;
#   - SIGHUP with another client id: a new connection on the same topic, never "offline", and
#     no command published meanwhile lost;
#   - SIGHUP with a file it cannot use: the running connection kept, one line says so;
#   - SIGHUP with another topic in the file: RELOADING=1, reconnected under the new topic, the old
#     one left "offline", READY=1; nothing written to the chip;
#   - names refused in channels.conf at the start: status 1 and one line naming file, line and
#     key, before it scans USB; SIGHUP with names beside mqtt.conf (the serial's own file):
#     published retained on B/channels; names refused: one line, the names kept; the file
#     removed: B/channels cleared;
#   - SIGTERM: "offline" retained, STOPPING=1, status 0, no byte more on the wire.
# usage: service_on_emulated_chip.sh <service> <emulated_selector> <mosquitto> <python3> <work>
set -euo pipefail
service=$(realpath "$1")
selector=$2
mosquitto=$3
python=$4
work=$5
rm -rf "$work"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
source "$scripts/lib/test-broker.sh"
source "$scripts/lib/station-service.sh"
source "$scripts/lib/processes.sh"

station_service_environment "$work"

# --- No broker configured: plain, then as the journal's stream ---
for journal in plain journal; do
  err=$work/no-broker-$journal.err
  : >"$err"
  stream=()
  [[ $journal == journal ]] && stream=(JOURNAL_STREAM="$(stat -c '%d:%i' "$err")")
  status=0
  "${headless[@]}" "${stream[@]}" "$service" --config "$work/missing.conf" >"$err.out" 2>>"$err" ||
    status=$?
  prefix=
  [[ $journal == journal ]] && prefix='<3>'
  expected="${prefix}qtr57_selectord: no MQTT broker configured: write its host under [mqtt] in $work/missing.conf"
  [[ $status == 1 && $(cat "$err") == "$expected" ]] ||
    fail "without a broker ($journal): status $status,"$'\n'"$(cat "$err")"
  [[ ! -s $err.out ]] || fail "without a broker it scanned USB all the same:"$'\n'"$(cat "$err.out")"
done

# --- Names refused at the start: as a refused mqtt.conf, before USB ---
mkdir -p "$work/badnames"
printf '[mqtt]\nhost = 127.0.0.1\nport = 1\n' >"$work/badnames/mqtt.conf"
printf '[channels]\n1 = Loop\n2 = bell\a\n' >"$work/badnames/channels.conf"
err=$work/badnames.err
status=0
"${headless[@]}" "$service" --config "$work/badnames/mqtt.conf" >"$err.out" 2>"$err" || status=$?
expected="qtr57_selectord: $work/badnames/channels.conf:3: key \"2\": the name holds a control character (character 5)"
[[ $status == 1 && $(cat "$err") == "$expected" ]] ||
  fail "names refused at the start: status $status,"$'\n'"$(cat "$err")"
[[ ! -s $err.out ]] || fail "with names refused it scanned USB all the same:"$'\n'"$(cat "$err.out")"

# --- The broker, and systemd's socket ---
port=$(free_port)
write_broker_config "$work/mosquitto.conf" "$port"
"$mosquitto" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
broker=$!
socket_name=qtr57_selectord_test_$$_$RANDOM
"$python" "$here/notify_listener.py" "$socket_name" >"$work/notify.log" &
listener=$!
pid=
trap 'kill $broker $listener $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null && grep -q listening "$work/notify.log" &&
    break
  sleep 0.1
done

retained() {
  mosquitto_sub -h 127.0.0.1 -p "$port" -t "$1" -C 1 -W 3 2>/dev/null || true
}
wait_retained() {
  for _ in $(seq 100); do
    [[ $(retained "$1") == "$2" ]] && return 0
    sleep 0.1
  done
  fail "$1: '$(retained "$1")', not '$2'"$'\n'"$(cat "$work/run.err")"
}
since() { grep -c "$2" <(awk -v t="$1" '$1 >= t' "$work/notify.log") || true; }
now() { "$python" -c 'import time; print(f"{time.monotonic():.3f}")'; }

printf '[mqtt]\nhost = 127.0.0.1\nport = %s\n' "$port" >"$work/mqtt.conf"
host=$(hostname)
base=qtr57/${host%%.*}/EMUL0001
: >"$work/run.err"
# The watchdog every 0.4 s asked: a keep-alive every 0.2 s.
"${headless[@]}" NOTIFY_SOCKET="@$socket_name" WATCHDOG_USEC=400000 \
  JOURNAL_STREAM="$(stat -c '%d:%i' "$work/run.err")" \
  umockdev-wrapper "$selector" "$service" --config "$work/mqtt.conf" --serial EMUL0001 \
  >"$work/run.out" 2>>"$work/run.err" &
session=$!
wait_retained "$base/availability" online
wait_retained "$base/link" up
wait_retained "$base/rx1/state" manual
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx1/set" -m 3
wait_retained "$base/rx1/state" 3
pid=$(process_under "$session" "$service") || fail "no service running"
grep -q '^[0-9.]* READY=1$' "$work/notify.log" || fail "no READY=1:"$'\n'"$(cat "$work/notify.log")"
grep -qF "STATUS=selector EMUL0001 up; MQTT: connected to the broker at 127.0.0.1:$port" "$work/notify.log" ||
  fail "no status of a connected broker:"$'\n'"$(cat "$work/notify.log")"

# Keep-alives over about two seconds, against the number the period asks in the time measured,
# with wide margins for a loaded machine.
from=$(now)
sleep 2
to=$(now)
keepalives=$(awk -v a="$from" -v b="$to" '$1 >= a && $1 < b && $2 == "WATCHDOG=1"' "$work/notify.log" |
  wc -l)
asked=$(awk -v a="$from" -v b="$to" 'BEGIN { printf "%d", (b - a) / 0.2 }')
((keepalives * 3 >= asked && keepalives <= asked * 2 + 2)) ||
  fail "$keepalives keep-alives in $from..$to s, asked every 0.2 s"

# --- A storm of reloads with nothing changed, commands published meanwhile ---
# The connection is kept: no new connect at the broker, never "offline", and every command the
# broker took reaches the state and the wire (each one changes the state, so each is one byte
# more).
storm=$work/storm.sub
mosquitto_sub -h 127.0.0.1 -p "$port" -v -t "$base/#" >"$storm" 2>/dev/null &
watcher=$!
trap 'kill $broker $listener $watcher $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -qx "$base/availability online" "$storm" && break; sleep 0.1; done
grep -qx "$base/availability online" "$storm" || fail "the watcher saw no availability"
connects() { grep -c 'New client connected.* as qtr57' "$work/broker.log" || true; }
connected_before=$(connects)
((connected_before == 1)) || fail "$connected_before connects before the storm:"$'\n'"$(cat "$work/broker.log")"
commands=0
value=3
for hup in $(seq 200); do
  kill -HUP "$pid"
  if ((hup % 3 == 0)); then
    value=$((value == 1 ? 2 : 1))
    mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx1/set" -m "$value"
    commands=$((commands + 1))
    # Seen before the next one: a lost command leaves the state short of it, and the link has
    # written its byte before a newer state could take its place.
    wait_retained "$base/rx1/state" "$value"
  else
    sleep 0.01
  fi
done
wait_retained "$base/rx1/state" "$value"
kill -0 "$pid" 2>/dev/null || fail "the service ended in the storm of reloads"
# The last reload has been handled once its line is in; the watcher then has seen all there was.
sleep 1
kill "$watcher"
wait "$watcher" 2>/dev/null || true
! grep -q "^$base/availability offline" "$storm" ||
  fail "the storm of reloads said offline:"$'\n'"$(cat "$storm")"
connected_after=$(connects)
((connected_after == 1)) ||
  fail "$connected_after connects after the storm of reloads:"$'\n'"$(grep 'New client' "$work/broker.log")"
grep -q 'the broker connection is kept' "$work/run.err" ||
  fail "no reload kept the connection:"$'\n'"$(cat "$work/run.err")"

# --- SIGHUP with another client id, the same topic: a new connection, never "offline" ---
handover=$work/handover.sub
mosquitto_sub -h 127.0.0.1 -p "$port" -v -t "$base/availability" >"$handover" 2>/dev/null &
watcher=$!
for _ in $(seq 100); do grep -qx "$base/availability online" "$handover" && break; sleep 0.1; done
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\nclient_id = e2e-handover\n' "$port" >"$work/mqtt.conf"
kill -HUP "$pid"
for _ in $(seq 100); do
  (($(grep -cx "$base/availability online" "$handover") >= 2)) && break
  sleep 0.1
done
kill "$watcher"
wait "$watcher" 2>/dev/null || true
grep -q 'New client connected.* as e2e-handover' "$work/broker.log" ||
  fail "no new connection after the client id changed:"$'\n'"$(grep 'New client' "$work/broker.log")"
[[ $(grep -cx "$base/availability online" "$handover") == 2 ]] ||
  fail "the new connection did not say online:"$'\n'"$(cat "$handover")"
! grep -q offline "$handover" || fail "handing over to a new connection said offline:"$'\n'"$(cat "$handover")"

# --- Handovers with commands published as they happen: none is lost ---
# Each command asks for a state the receiver is not in, so a lost one leaves the state short of
# it, and each is one byte on the wire: none taken twice.
handovers=30
for round in $(seq "$handovers"); do
  printf '[mqtt]\nhost = 127.0.0.1\nport = %s\nclient_id = e2e-handover-%s\n' "$port" "$round" \
    >"$work/mqtt.conf"
  kill -HUP "$pid"
  channel=$((round % 6 + 1))
  mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx2/set" -m "$channel"
  wait_retained "$base/rx2/state" "$channel"
done

# --- SIGHUP with a file it cannot use ---
printf '[mqtt]\nhost = 127.0.0.1\nport = 99999\n' >"$work/mqtt.conf"
kill -HUP "$pid"
kept='<4>qtr57_selectord: the running connection is kept until '"$work/mqtt.conf"' is fixed and the service reloaded'
for _ in $(seq 50); do grep -qxF "$kept" "$work/run.err" && break; sleep 0.1; done
grep -qxF "$kept" "$work/run.err" || fail "a bad reload was not told:"$'\n'"$(cat "$work/run.err")"
[[ $(retained "$base/availability") == online ]] ||
  fail "a bad reload took the service off the broker: '$(retained "$base/availability")'"

# --- SIGHUP with another topic ---
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\ntopic = e2e/reloaded\n' "$port" >"$work/mqtt.conf"
hup=$(now)
kill -HUP "$pid"
wait_retained e2e/reloaded/availability online
wait_retained e2e/reloaded/rx1/state "$value"
wait_retained "$base/availability" offline
for _ in $(seq 50); do (($(since "$hup" '^[0-9.]* READY=1$') > 0)) && break; sleep 0.1; done
told=$(awk -v t="$hup" '$1 >= t && ($2 == "RELOADING=1" || $2 == "READY=1") {print $2}' "$work/notify.log")
[[ ${told//$'\n'/ } == 'RELOADING=1 READY=1' ]] ||
  fail "the reload was not told as RELOADING=1, READY=1:"$'\n'"$(cat "$work/notify.log")"
kill -0 "$pid" 2>/dev/null || fail "the service ended on SIGHUP"

# --- SIGHUP with names: published; refused: kept; removed: cleared ---
names=$work/channels-EMUL0001.conf
printf '[channels]\n3 = Beverage NE\n' >"$work/channels.conf"  # another instance's: not read
printf '[channels]\n1 = Loop\n6 = Dip\xc3\xb4le\n' >"$names"
kill -HUP "$pid"
wait_retained e2e/reloaded/channels '["Loop","","","","","Dipôle"]'
printf '[channels]\n1 = Loop\n6 = abc\xe2\x80\xae\n' >"$names"
kill -HUP "$pid"
refused="<3>qtr57_selectord: $names:3: key \"6\": the name holds a bidirectional formatting character (character 4)"
for _ in $(seq 50); do grep -qxF "$refused" "$work/run.err" && break; sleep 0.1; done
grep -qxF "$refused" "$work/run.err" || fail "refused names were not told:"$'\n'"$(cat "$work/run.err")"
grep -qxF '<4>qtr57_selectord: the channel names stay as they were until the file is fixed and the service reloaded' \
  "$work/run.err" || fail "kept names were not told:"$'\n'"$(cat "$work/run.err")"
[[ $(retained e2e/reloaded/channels) == '["Loop","","","","","Dipôle"]' ]] ||
  fail "refused names changed the retained ones: '$(retained e2e/reloaded/channels)'"
rm "$names" "$work/channels.conf"
kill -HUP "$pid"
wait_retained e2e/reloaded/channels ''

# --- SIGTERM ---
start=$(date +%s%N)
kill -TERM "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
exit_ms=$((($(date +%s%N) - start) / 1000000))
status=0
wait "$session" || status=$?
[[ $status == 0 ]] || fail "status $status after SIGTERM:"$'\n'"$(cat "$work/run.err")"
[[ $(retained e2e/reloaded/availability) == offline ]] ||
  fail "after SIGTERM the availability is '$(retained e2e/reloaded/availability)'"
grep -q '^[0-9.]* STOPPING=1$' "$work/notify.log" || fail "no STOPPING=1"
# A wide margin for a loaded machine; bench/ measures the exit itself.
((exit_ms < 5000)) || fail "SIGTERM took $exit_ms ms"

out=$work/run.out
for line in $'\tSerial Number: EMUL0001' '1 FTDI devices connected' '#1    0x04' \
  "Panel exited after $((1 + commands + handovers)) byte(s) reached the selector"; do
  grep -qF -- "$line" "$out" || fail "missing '$line':"$'\n'"$(cat "$out")"
done
err=$work/run.err
grep -qx '<6>qtr57_selectord: took the selector EMUL0001; its lines were read back' "$err" ||
  fail "no journal line on taking the selector:"$'\n'"$(cat "$err")"
! grep -q '^qtr57_selectord:' "$err" || fail "a line without its priority:"$'\n'"$(cat "$err")"
echo "PASS: without a broker, status 1 and one line; on $base a set command wrote 04;" \
  "READY, status, $keepalives keep-alives where the period asked $asked; $commands commands through a storm of" \
  "200 reloads on one connection, never offline; SIGHUP moved it to e2e/reloaded;" \
  "names refused at the start ended it; SIGHUP published, kept and cleared names;" \
  "SIGTERM left offline, STOPPING, status 0 in $exit_ms ms"
