#!/usr/bin/env bash
# The real program on an MQTT broker of the test's own (Debian's mosquitto on a free loopback
# port), under Xvfb, against an FT232R emulated on the USB wire, with mqtt.conf in a
# configuration folder of the test's own:
#   - a command from mosquitto_pub reaches the wire and lights the lamps; a click and a gdbus call
#     are published as states; a second start connects to nothing; Escape leaves "offline"
#     retained;
#   - a subscriber to the base topic sees each topic with its payload, and "manual" on a set
#     topic gives RX2 back to manual control; SIGTERM leaves "offline" retained too;
#   - channels.conf beside mqtt.conf: its names retained on B/channels and read on the bus;
#   - with the broker gone, the panel starts, says so once, takes clicks and ends soon on Escape;
#     names refused in channels.conf are one line naming file, line and key, and the panel goes
#     on without them.
# usage: panel_on_mqtt.sh <panel> <emulated_selector> <application id> <mosquitto> <work folder>
set -euo pipefail
panel=$1
selector=$2
id=$3
mosquitto=$4
work=$5
rm -rf "$work"
mkdir -p "$work/config/qtr57_remote_interface"
source "$(cd "$(dirname "$0")" && pwd)/checks.sh"

source "$scripts/lib/test-broker.sh"
port=$(free_port)
base=e2e/panel
write_broker_config "$work/mosquitto.conf" "$port"
cat >"$work/config/qtr57_remote_interface/mqtt.conf" <<CONF
# The test's broker
[mqtt]
host = 127.0.0.1
port = $port
topic = $base
CONF
cat >"$work/config/qtr57_remote_interface/channels.conf" <<'CONF'
[channels]
3 = Beverage NE
CONF

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
panel=$1
selector=$2
id=$3
mosquitto=$4
port=$5
base=$6
work=$7
source "$8/lib/panel-window.sh"
export XDG_CONFIG_HOME=$work/config
path=/${id//.//}

"$mosquitto" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
broker=$!
trap 'kill $broker 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null && break
  sleep 0.1
done

# What is retained on a topic now (the first message a new subscriber gets).
retained() {
  mosquitto_sub -h 127.0.0.1 -p "$port" -t "$base/$1" -C 1 -W 3 2>/dev/null || true
}
# Waits until the retained payload on a topic is the one wanted.
wait_retained() {
  for _ in $(seq 100); do
    [[ $(retained "$1") == "$2" ]] && return 0
    sleep 0.1
  done
  echo "$1: '$(retained "$1")', not '$2'" >&2
  return 1
}
panel_pid() { panel_started_by "$session" "$panel"; }

# --- A command, a click, a bus call; Escape ---
umockdev-wrapper "$selector" "$panel" >"$work/first.log" 2>&1 &
session=$!
window=$(find_panel_window $session)
wait_retained availability online
wait_retained link up
wait_retained rx1/state manual
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx1/set" -m 3
wait_retained rx1/state 3
sleep 0.3
{
  echo "RX1 toggle $(lamp "$window" "$work/window.png" 6 12 24 19)"
  echo "RX1 channel 3 $(lamp "$window" "$work/window.png" 155 12 24 19)"
} >"$work/lamps.seen"
click "$window" 6 48 24 19      # RX2 remote on, no channel
wait_retained rx2/state none
gdbus call --session --dest "$id" --object-path "$path" --method "$id.Selector1.SetRxChannel" \
  2 6 >/dev/null
wait_retained rx2/state 6
echo "states published" >"$work/states.seen"
wait_retained channels '["","","Beverage NE","","",""]' && echo "names published" >"$work/names.seen"
gdbus call --session --dest "$id" --object-path "$path" \
  --method org.freedesktop.DBus.Properties.Get "$id.Selector1" ChannelNames >"$work/names.bus"

# A second start raises the first and touches neither USB nor the broker.
connections=$(grep -c 'New client connected' "$work/broker.log" || true)
echo "$connections" >"$work/connections-before-second-start"
mapfile -d '' environment <"/proc/$(panel_pid)/environ"
env -i "${environment[@]}" "$panel" >"$work/second-start.out" 2>"$work/second-start.err" ||
  echo "second start ended with $?" >>"$work/second-start.err"
sleep 0.5
echo "$(($(grep -c 'New client connected' "$work/broker.log" || true) - connections))" \
  >"$work/second-start.connections"
pid=$(panel_pid)
start=$(date +%s%N)
xdotool windowfocus --sync "$window" key Escape
while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
echo $((($(date +%s%N) - start) / 1000000)) >"$work/first-exit.ms"
wait "$session"
retained availability >"$work/after-escape.seen"

# --- The operator's watch and a command in words, as docs/mqtt.md shows them; SIGTERM ---
# The selector's lines as the first run left them: RX1 on channel 3, RX2 on channel 6.
umockdev-wrapper "$selector" --lines 0x05 "$panel" >"$work/second.log" 2>&1 &
session=$!
window=$(find_panel_window $session)
wait_retained availability online
mosquitto_sub -h 127.0.0.1 -p "$port" -v -t "$base/#" >"$work/watch.seen" &
watch=$!
for _ in $(seq 100); do
  grep -qx "$base/rx2/state 6" "$work/watch.seen" && break
  sleep 0.1
done
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx2/set" -m manual
wait_retained rx2/state manual
for _ in $(seq 100); do
  grep -qx "$base/rx2/state manual" "$work/watch.seen" && break
  sleep 0.1
done
kill $watch
# A dashboard's option: the channel with its name, as channels.conf gives it.
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/rx2/set" -m '3 Beverage NE'
wait_retained rx2/option '3 Beverage NE'
wait_retained rx2/state 3
kill -TERM "$(panel_pid)"
wait "$session"
retained availability >"$work/after-term.seen"

# --- The broker gone, and names refused ---
printf '[channels]\n3 = \033[2J\n' >"$work/config/qtr57_remote_interface/channels.conf"
kill $broker
wait $broker || true
umockdev-wrapper "$selector" "$panel" >"$work/third.log" 2>&1 &
session=$!
window=$(find_panel_window $session)
click "$window" 6 12 24 19      # RX1 remote on: the window works as always
red_pixels "$window" "$work/window.png" >"$work/third.red"
sleep 2                          # retries meanwhile, said once
pid=$(panel_pid)
start=$(date +%s%N)
xdotool windowfocus --sync "$window" key Escape
while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
echo $((($(date +%s%N) - start) / 1000000)) >"$work/third-exit.ms"
wait "$session"
SESSION
chmod +x "$work/session.sh"

source "$scripts/lib/panel-window.sh"
on_xvfb "$work/session.sh" "$panel" "$selector" "$id" "$mosquitto" "$port" "$base" "$work" \
  "$scripts" || fail "the session did not end well:"$'\n'"$(cat "$work"/*.log 2>/dev/null)"

diff <(printf '%s\n' "RX1 toggle green" "RX1 channel 3 green") "$work/lamps.seen" >/dev/null ||
  fail "the window did not follow the MQTT command:"$'\n'"$(cat "$work/lamps.seen")"
[[ -s $work/states.seen ]] || fail "the click and the bus call were not published"
[[ ! -s $work/second-start.out ]] && [[ $(wc -l <"$work/second-start.err") == 1 ]] &&
  grep -q 'already running' "$work/second-start.err" ||
  fail "the second start:"$'\n'"$(cat "$work"/second-start.*)"
(($(cat "$work/connections-before-second-start") > 0)) || fail "the broker logs no connections"
[[ $(cat "$work/second-start.connections") == 0 ]] ||
  fail "the second start connected to the broker"
[[ $(cat "$work/after-escape.seen") == offline ]] ||
  fail "after Escape the availability is '$(cat "$work/after-escape.seen")'"
(($(cat "$work/first-exit.ms") < 5000)) || fail "Escape took $(cat "$work/first-exit.ms") ms"
# The watch: the retained states read back from the lines, then RX2 given back to manual.
last_rx2=$(grep -E "^$base/rx2/state " "$work/watch.seen" | tail -n 1)
grep -qx "$base/rx1/state 3" "$work/watch.seen" && grep -qx "$base/rx2/state 6" "$work/watch.seen" &&
  [[ $last_rx2 == "$base/rx2/state manual" ]] ||
  fail "the watch did not show the states and the command in words:"$'\n'"$(cat "$work/watch.seen")"
[[ $(cat "$work/after-term.seen") == offline ]] ||
  fail "after SIGTERM the availability is '$(cat "$work/after-term.seen")'"

log=$work/first.log
for line in '#1    0x04' '#2    0x65' '#3    0x05' 'Panel exited after 3 byte(s) reached the selector'; do
  grep -qF -- "$line" "$log" || fail "missing '$line':"$'\n'"$(cat "$log")"
done
! grep -q 'MQTT' "$log" || fail "MQTT complained with the broker up:"$'\n'"$(cat "$log")"

[[ -s $work/names.seen ]] || fail "the names were not published"
[[ $(cat "$work/names.bus") == "(<['', '', 'Beverage NE', '', '', '']>,)" ]] ||
  fail "the bus said the names as '$(cat "$work/names.bus")'"

log=$work/third.log
grep -qxF "qtr57_remote_interface: $work/config/qtr57_remote_interface/channels.conf:2: key \"3\": the name holds a control character (character 1); the channels are shown without names" "$log" ||
  fail "names refused were not one line:"$'\n'"$(cat "$log")"
grep -qF -- '#1    0x16' "$log" || fail "the click did not reach the wire without a broker:"$'\n'"$(cat "$log")"
[[ $(grep -c 'MQTT' "$log") == 1 ]] && grep -q "MQTT: cannot reach the broker at 127.0.0.1:$port" "$log" ||
  fail "not one line about the broker gone:"$'\n'"$(cat "$log")"
(($(cat "$work/third.red") == 0)) || fail "the link's warning shows without a broker"
# A wide margin for a loaded machine; bench/ measures the exit itself.
(($(cat "$work/third-exit.ms") < 5000)) || fail "Escape took $(cat "$work/third-exit.ms") ms without a broker"
echo "PASS: mosquitto_pub 3 on rx1/set wrote 04 and lit the lamps; a click (65) and gdbus (05)" \
  "were published; Escape ($(cat "$work/first-exit.ms") ms to exit) and SIGTERM left 'offline'" \
  "retained; without a broker the panel said" \
  "so once, took a click and ended $(cat "$work/third-exit.ms") ms after Escape"
