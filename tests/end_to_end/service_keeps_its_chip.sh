#!/usr/bin/env bash
# The station service keeping its own selector, on FT232Rs emulated on the USB wire and an MQTT
# broker of the test's own:
#   - a twin of the selector (its serial number, another chip ID, its serial driver bound)
#     plugged in at another port while the link is up, then the selector pulled: the twin gets
#     nothing (no detach, no mode, no byte), a line says it was left alone and why, and the
#     selector is taken back when it returns to its port;
#   - a second instance for the same serial: status 1 at once, one line naming the first's PID,
#     no broker connection, no USB; once the first is killed (SIGKILL) the lock is free;
#   - a selector plugged in late: no receiver state claimed (not even "manual") until its lines
#     are read, then the states they carry;
#   - SIGHUP sent the moment the service has more than one thread (well into its start): never
#     its death.
# usage: service_keeps_its_chip.sh <service> <emulated_selector> <mosquitto> <python3> <work>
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
S=EMUL0001
host=$(hostname)
base=qtr57/${host%%.*}/$S

port=$(free_port)
write_broker_config "$work/mosquitto.conf" "$port"
echo "log_type all" >>"$work/mosquitto.conf"
"$mosquitto" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
broker=$!
seen=$work/seen.log
subscriber=
session=
trap 'kill $session $broker $subscriber 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null && break
  sleep 0.1
done
# Appended to, so that each section can start it empty.
mosquitto_sub -h 127.0.0.1 -p "$port" -t "$base/#" -F '%t %p' >>"$seen" &
subscriber=$!
until grep -q "$base/probe" "$seen"; do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t "$base/probe" -n
  sleep 0.1
done
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\n' "$port" >"$work/mqtt.conf"
command() { mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/$1/set" -m "$2"; }
connections() { grep -c 'New client connected' "$work/broker.log" || true; }

# --- A twin plugged in beside the selector, then the selector pulled and plugged back ---
out=$work/twin.out
"${headless[@]}" umockdev-wrapper "$selector" --chips 1 --twin-after 1 \
  "$service" --config "$work/mqtt.conf" --serial "$S" >"$out" 2>"$work/twin.err" &
session=$!
wait_for "$seen" "^$base/link up$"
first=$(process_under "$session" "$service") || fail "no service running"

# A second instance for the same serial, while the first holds the chip.
before=$(connections)
started=$EPOCHREALTIME
status=0
"${headless[@]}" timeout 20 "$service" --config "$work/mqtt.conf" --serial "$S" \
  >"$work/second.out" 2>"$work/second.err" || status=$?
took=$(awk -v s="$started" -v e="$EPOCHREALTIME" 'BEGIN { printf "%d", (e - s) * 1000 }')
((status == 1)) || fail "the second instance ended with $status:"$'\n'"$(cat "$work/second.err")"
(($(wc -l <"$work/second.err") == 1)) && grep -qF "(PID $first)" "$work/second.err" ||
  fail "not one line naming PID $first:"$'\n'"$(cat "$work/second.err")"
[[ ! -s $work/second.out ]] || fail "the second instance scanned USB:"$'\n'"$(cat "$work/second.out")"
# 1 s is the promise; a loaded machine gets five times that.
((took < 5000)) || fail "the second instance took $took ms to end"
sleep 0.5
(($(connections) == before)) || fail "the second instance connected to the broker"

command rx1 3
wait_for "$out" '^Pulled the selector out'
wait_for "$seen" "^$base/link down$"
wait_for "$out" '^Plugged the selector back in'
# The second "link up": the first one is still in the file.
for _ in $(seq 200); do
  (($(grep -c "^$base/link up$" "$seen") >= 2)) && break
  sleep 0.1
done
# The selector back takes the image it had; then a command reaches it.
lines=$(grep -c "^$base/link " "$seen")
((lines == 3)) || fail "link went $(grep "^$base/link " "$seen" | cut -d' ' -f2 | tr '\n' ' ')"
command rx2 5
wait_for "$seen" "^$base/rx2/state 5$"
wait_for "$out" 'RX2: channel 5'
kill -TERM "$(process_under "$session" "$service")"
status=0
wait "$session" || status=$?
session=
((status == 0)) || fail "the service ended with $status:"$'\n'"$(cat "$work/twin.err")"
expect_lines "$out" \
  "Left alone the FT232R with the selector's serial number $S at USB port 1-3: another chip carries the same serial number, and this one is not at the selector's port 1-1" \
  "Twin ($S): serial mode, lines 0x00, serial driver bound, 0 byte(s), 0 detach(es)"
# The selector back at its port: its image again, then the command.
grep -qE "^Chip 2 \($S\): bit-bang mode, lines 0x.., no serial driver, 2 byte\(s\)" "$out" ||
  fail "the selector was not taken back:"$'\n'"$(cat "$out")"

# --- The lock outlives no killed instance ---
out=$work/killed.out
"${headless[@]}" umockdev-wrapper "$selector" --chips 1 \
  "$service" --config "$work/mqtt.conf" --serial "$S" >"$out" 2>"$work/killed.err" &
session=$!
: >"$seen"
wait_for "$seen" "^$base/availability online$"
kill -KILL "$(process_under "$session" "$service")"
wait "$session" || true
: >"$seen"
"${headless[@]}" umockdev-wrapper "$selector" --chips 1 \
  "$service" --config "$work/mqtt.conf" --serial "$S" >"$out" 2>"$work/after-kill.err" &
session=$!
wait_for "$seen" "^$base/availability online$"
kill -TERM "$(process_under "$session" "$service")"
wait "$session" || fail "after a killed instance, the next ended with $?"
session=

# --- A selector plugged in late: its receivers unknown until its lines are read ---
: >"$seen"
out=$work/late.out
"${headless[@]}" umockdev-wrapper "$selector" --chips 1 --lines 0x35 --plug-in-after 3 \
  "$service" --config "$work/mqtt.conf" --serial "$S" >"$out" 2>"$work/late.err" &
session=$!
wait_for "$seen" "^$base/link up$"
wait_for "$seen" "^$base/rx2/state 4$"
kill -TERM "$(process_under "$session" "$service")"
wait "$session" || fail "the late selector's service ended with $?"
session=
# What a subscriber saw of the states, in order: cleared (an empty retained message, which
# mosquitto_sub prints as the topic alone), then the lines read back.
states=$(grep -E "^$base/rx[12]/state" "$seen" | tr '\n' '|')
[[ $states == "$base/rx1/state |$base/rx2/state |$base/rx1/state 2|$base/rx2/state 4|" ]] ||
  fail "the states went: $states"

# --- SIGHUP while the service starts ---
"${headless[@]}" umockdev-wrapper "$selector" --chips 1 "$python" - "$service" "$work/mqtt.conf" \
  >"$work/early.out" 2>&1 <<'EOF' || fail "SIGHUP during the start:"$'\n'"$(cat "$work/early.out")"
import os, signal, subprocess, sys, time

deaths = 0
runs = 16
for run in range(runs):
    service = subprocess.Popen([sys.argv[1], "--config", sys.argv[2], "--serial", "EARLY%02d" % run],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The first moment the service runs a second thread: well past its first lines.
    status = "/proc/%d/status" % service.pid
    while service.poll() is None:
        try:
            with open(status) as text:
                threads = [l for l in text if l.startswith("Threads:")]
        except OSError:
            continue
        if threads and int(threads[0].split()[1]) > 1:
            break
    service.send_signal(signal.SIGHUP)
    time.sleep(0.3)
    if service.poll() is not None:
        deaths += 1
        print("run %d: ended by SIGHUP during its start (status %d)" % (run, service.returncode))
        continue
    service.send_signal(signal.SIGTERM)
    if service.wait(30) != 0:
        deaths += 1
        print("run %d: status %d after SIGTERM" % (run, service.returncode))
print("%d of %d runs ended by a SIGHUP during the start" % (deaths, runs))
sys.exit(1 if deaths else 0)
EOF

echo "PASS: the twin at 1-3 got nothing and the selector came back at 1-1; a second instance" \
  "ended with status 1 in $took ms naming PID $first, without the broker or USB; the lock was" \
  "free after SIGKILL; $(grep "runs ended by" "$work/early.out")"
