#!/usr/bin/env bash
# The station service choosing its selector by serial number, on two FT232Rs emulated on one USB
# bus and an MQTT broker of the test's own:
#   - --list: one line per chip with its serial, status 0, neither chip opened in bit-bang mode;
#   - --serial for a selector plugged in 5 s after the start: link "down" first, the chip taken
#     on its arrival, its lines read back and published, nothing written until a command; the
#     other chip left alone;
#   - two instances, one per serial, sharing one config that names no topic: each under its own
#     base topic, client id and discovery unique_id, both online; a command for one reaches its
#     chip only.
# usage: service_by_serial.sh <service> <emulated_selector> <mosquitto> <work>
set -euo pipefail
service=$(realpath "$1")
selector=$2
mosquitto=$3
work=$4
rm -rf "$work"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
source "$scripts/lib/test-broker.sh"
source "$scripts/lib/station-service.sh"

# Both instances run as one user would: one state folder, where the discovery topics are kept.
station_service_environment "$work"
A=EMUL0001
B=EMUL0002
host=$(hostname)
base=qtr57/${host%%.*}
# The time of the first line of <file> matching <pattern>.
time_of() { grep -E -m1 -- "$2" "$1" | cut -d' ' -f1 || true; }

# --- --list: both chips, nothing written ---
out=$work/list.out
status=0
"${headless[@]}" umockdev-wrapper "$selector" --chips 2 --lines 0x35 "$service" --list \
  >"$out" 2>"$work/list.err" || status=$?
((status == 0)) || fail "--list: status $status:"$'\n'"$(cat "$work/list.err")"
listed=$(grep -E '^EMUL[0-9]{4} ' "$out" | cut -d' ' -f1 | tr '\n' ' ')
[[ $listed == "$A $B " ]] || fail "--list listed '$listed':"$'\n'"$(cat "$out")"
expect_lines "$out" "Chip 1 ($A): serial mode, lines 0x00, serial driver bound, 0 byte(s)" \
  "Chip 2 ($B): serial mode, lines 0x35, serial driver bound, 0 byte(s)"

# --- The broker, and a record of everything published ---
port=$(free_port)
write_broker_config "$work/mosquitto.conf" "$port"
"$mosquitto" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
broker=$!
# Appended to, so that each section can start it empty.
seen=$work/seen.log
subscriber=
sessions=()
pair=$work/pair
# The instances first: the tool stops only its own child, the shell that started them.
end_all() {
  local instances
  mapfile -t instances < <(cat "$pair".*.pid 2>/dev/null)
  kill "${instances[@]}" "${sessions[@]}" 2>/dev/null || true
  ((${#sessions[@]} == 0)) || wait "${sessions[@]}" 2>/dev/null || true
  kill $broker $subscriber 2>/dev/null || true
}
trap end_all EXIT
for _ in $(seq 100); do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null && break
  sleep 0.1
done
mosquitto_sub -h 127.0.0.1 -p "$port" -t "$base/#" -t 'e2e-ha/#' -F '%U %t %p' >>"$seen" &
subscriber=$!
until grep -q "$base/probe" "$seen"; do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t "$base/probe" -n
  sleep 0.1
done
# One file for every instance: the broker and discovery, no topic, no client id.
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\ndiscovery_prefix = e2e-ha\n' "$port" >"$work/mqtt.conf"
command() { mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/$1/rx1/set" -m "$2"; }

# --- A selector plugged in 5 s after the start ---
: >"$seen"
late=$work/late
"${headless[@]}" umockdev-wrapper "$selector" --chips 2 --lines 0x35 --plug-in-after 5 \
  "$service" --config "$work/mqtt.conf" --serial "$B" > >(stamp >"$late.out") 2>"$late.err" &
session=$!
sessions=("$session")
wait_for "$seen" "^[0-9.]+ $base/$B/link up$"
wait_for "$seen" "^[0-9.]+ $base/$B/rx2/state 4$"
plugged=$(time_of "$late.out" '^[0-9.]+ Plugged the selector in')
[[ -n $plugged ]] || fail "the selector was never plugged in:"$'\n'"$(cat "$late.out")"
links=$(grep -E "^[0-9.]+ $base/$B/link " "$seen" | cut -d' ' -f3 | tr '\n' ' ')
[[ $links == "down up " ]] || fail "link went '$links', not 'down up'"
down=$(time_of "$seen" " $base/$B/link down$")
up=$(time_of "$seen" " $base/$B/link up$")
# 2 s is the promise; a loaded machine gets twice that before this fails.
taken_ms=$(awk -v d="$down" -v p="$plugged" -v u="$up" \
  'BEGIN { if (d < p && u > p && u - p < 4) printf "%d", (u - p) * 1000; else print "late" }')
[[ $taken_ms != late ]] || fail "link down at $down, plugged in at $plugged, link up at $up"
# Read back from the lines 0x35 once plugged in: RX1 channel 2, RX2 channel 4.
for state in "rx1/state 2" "rx2/state 4"; do
  at=$(time_of "$seen" " $base/$B/$state$")
  awk -v a="$at" -v p="$plugged" 'BEGIN { exit !(a > p) }' || fail "$state published at $at"
done
sleep 1
! grep -q '^[0-9.]* #' "$late.out" || fail "written before any command:"$'\n'"$(cat "$late.out")"
command "$B" 3
wait_for "$late.out" '^[0-9.]+ #1    0x25 '
kill -TERM "$session"
status=0
wait "$session" || status=$?
sessions=()
((status == 0)) || fail "late plug-in: status $status:"$'\n'"$(cat "$late.err")"
wait_for "$late.out" "^[0-9.]+ Chip 2 "
(($(grep -c "took the selector $B; its lines were read back" "$late.err") == 1)) ||
  fail "not taken once:"$'\n'"$(cat "$late.err")"
expect_lines "$late.out" 'Panel exited after 1 byte(s) reached the selector' \
  "Chip 1 ($A): serial mode, lines 0x00, serial driver bound, 0 byte(s), 0 control request(s)" \
  "Chip 2 ($B): bit-bang mode, lines 0x25, no serial driver, 1 byte(s)"

# --- Two instances, one per serial, on one broker and one config ---
: >"$seen"
# The second starts once the first is online, as an instance enabled later would.
# shellcheck disable=SC2016 # the inner shell's own variables
"${headless[@]}" umockdev-wrapper "$selector" --chips 2 --lines 0x35 bash -c '
  "$1" --config "$2" --serial "$3" 2>"$5.$3.err" & a=$!
  echo $a >"$5.$3.pid"
  while [[ ! -e $5.go ]]; do sleep 0.1; done
  "$1" --config "$2" --serial "$4" 2>"$5.$4.err" & b=$!
  echo $b >"$5.$4.pid"
  sa=0 sb=0
  wait $a || sa=$?
  wait $b || sb=$?
  echo "$sa $sb" >"$5.status"' pair "$service" "$work/mqtt.conf" "$A" "$B" "$pair" >"$pair.out" &
session=$!
sessions=("$session")
wait_for "$seen" "^[0-9.]+ $base/$A/rx1/state manual$"
touch "$pair.go"
wait_for "$seen" "^[0-9.]+ $base/$B/rx2/state 4$"
command "$A" 3
wait_for "$seen" "^[0-9.]+ $base/$A/rx1/state 3$"
sleep 1
retained() { mosquitto_sub -h 127.0.0.1 -p "$port" -t "$1" -C 1 -W 3 2>/dev/null || true; }
for serial in "$A" "$B"; do
  [[ $(retained "$base/$serial/availability") == online ]] || fail "$serial is not online"
  [[ $(retained "$base/$serial/link") == up ]] || fail "$serial's link is not up"
done
[[ $(retained "$base/$B/rx1/state") == 2 ]] || fail "B's RX1 is '$(retained "$base/$B/rx1/state")'"
! grep -q 'already connected' "$work/broker.log" ||
  fail "one instance put the other off the broker:"$'\n'"$(cat "$work/broker.log")"
ids=$(grep -oE 'connected from 127\.0\.0\.1:[0-9]+ as [^ ]+' "$work/broker.log" |
  grep -oE '[^ ]+-EMUL000[12]$' | sort -u | wc -l)
((ids == 2)) || fail "not two client ids:"$'\n'"$(cat "$work/broker.log")"
unique_ids=$(for serial in "$A" "$B"; do
  for rx in rx1 rx2; do
    retained "e2e-ha/select/${base//\//_}_$serial/$rx/config" |
      grep -oE '"unique_id":"[^"]+"'
  done
done | sort -u | wc -l)
((unique_ids == 4)) || fail "$unique_ids distinct discovery unique_ids retained, not 4"
kill -TERM "$(cat "$pair.$A.pid")" "$(cat "$pair.$B.pid")"
wait "$session" || fail "the pair's tool ended with $?:"$'\n'"$(cat "$pair.out")"
sessions=()
rm "$pair".*.pid
[[ $(cat "$pair.status") == "0 0" ]] || fail "the instances ended with $(cat "$pair.status")"
expect_lines "$pair.out" 'Panel exited after 0 byte(s) reached the selector' \
  "Chip 1 ($A): bit-bang mode, lines 0x04, no serial driver, 1 byte(s)" \
  "Chip 2 ($B): bit-bang mode, lines 0x35, no serial driver, 0 byte(s)"

echo "PASS: --list listed $listed; plugged in 5 s after the start, $B was taken" \
  "$taken_ms ms after it appeared (link down before), its lines published, one byte only on" \
  "the first command; $A and $B side by side kept apart in topics, client ids and 4" \
  "unique_ids; A's command reached A only"
