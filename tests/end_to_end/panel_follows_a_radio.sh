#!/usr/bin/env bash
# The real program under Xvfb, on a session bus of its own (see on_xvfb), against an FT232R
# emulated on the USB wire, RX1 following a real rigctld (Hamlib's dummy rig) through
# following.conf beside the panel's mqtt.conf: a band change is one byte; a click pauses
# following, kept while the radio changes band; Ctrl+1 turns it on and applies the band; rigctld
# hung (stopped): one line, Rx1Following out-of-reach, and meanwhile the bus and the window still
# answer at once; continued: following again by itself.
# usage: panel_follows_a_radio.sh <panel> <emulated_selector> <application id> <rigctld> <rigctl>
#        <work folder>
set -euo pipefail
panel=$1
selector=$2
id=$3
rigctld=$4
rigctl=$5
work=$6
rm -rf "$work"
mkdir -p "$work/config/qtr57_remote_interface"
source "$(cd "$(dirname "$0")" && pwd)/checks.sh"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
panel=$1
selector=$2
id=$3
rigctld=$4
rigctl=$5
work=$6
source "$7/lib/panel-window.sh"
source "$7/lib/test-broker.sh"
path=/${id//.//}
property() {
  busctl --user get-property "$id" "$path" "$id.Selector1" "$1"
}
wait_property() { # <property> <value as busctl prints it>
  for _ in $(seq 150); do
    [[ $(property "$1") == "$2" ]] && return 0
    sleep 0.1
  done
  echo "$1 is '$(property "$1")', not '$2'" >>"$work/faults.seen"
  return 1
}
rig=$(free_port)
"$rigctld" -m 1 -T 127.0.0.1 -t "$rig" >/dev/null 2>&1 &
radio=$!
for _ in $(seq 100); do "$rigctl" -m 2 -r "127.0.0.1:$rig" f >/dev/null 2>&1 && break; sleep 0.1; done
tune() { "$rigctl" -m 2 -r "127.0.0.1:$rig" F "$1"; }
cat >"$work/config/qtr57_remote_interface/following.conf" <<CONF
[rx1]
rig = 127.0.0.1:$rig
[bands]
7 MHz - 7.3 MHz = 3
14 MHz - 14.35 MHz = 4
CONF

# RX1 on channel 3, RX2 on channel 1, as a previous run left them.
XDG_CONFIG_HOME=$work/config umockdev-wrapper "$selector" --lines 0x64 "$panel" \
  >"$work/first.log" 2>&1 &
session=$!
trap 'kill -CONT $radio 2>/dev/null; kill $session $radio 2>/dev/null || true' EXIT
window=$(find_panel_window $session)
wait_property Rx1Following 's "following"'

tune 14074000
wait_property Rx1Channel 'y 4'
click "$window" 245 12 24 19        # RX1 channel 6 by hand
wait_property Rx1Following 's "paused"'
tune 7074000
sleep 2
property Rx1Channel >"$work/paused.seen"
xdotool windowfocus --sync "$window" key ctrl+1
wait_property Rx1Following 's "following"'
wait_property Rx1Channel 'y 3'

kill -STOP "$radio"
wait_property Rx1Following 's "out-of-reach"'
# While Hamlib waits on the hung rigctld: the bus and the window answer at once.
start=$(date +%s%N)
timeout 5 gdbus call --session --dest "$id" --object-path "$path" \
  --method "$id.Selector1.SetRxChannel" 2 5 >/dev/null
echo $((($(date +%s%N) - start) / 1000000)) >"$work/call-while-hung.ms"
click "$window" 186 48 24 19        # RX2 channel 4
wait_property Rx2Channel 'y 4'
sleep 5                             # several retries
kill -CONT "$radio"
wait_property Rx1Following 's "following"'
sleep 1
click "$window" 237 74 30 18        # CLOSE
wait "$session"
trap - EXIT
kill $radio 2>/dev/null || true
SESSION
chmod +x "$work/session.sh"

source "$scripts/lib/panel-window.sh"
on_xvfb "$work/session.sh" "$panel" "$selector" "$id" "$rigctld" "$rigctl" "$work" "$scripts" ||
  fail "the session did not end well:"$'\n'"$(cat "$work"/*.seen "$work"/first.log 2>/dev/null)"

[[ ! -s $work/faults.seen ]] || fail "$(cat "$work/faults.seen")"$'\n'"$(cat "$work/first.log")"
[[ $(cat "$work/paused.seen") == 'y 6' ]] ||
  fail "a paused RX1 moved with its radio: $(cat "$work/paused.seen")"
# A call that waited on Hamlib would have taken a Hamlib timeout (1 s) or more.
(($(cat "$work/call-while-hung.ms") < 1000)) ||
  fail "a bus call took $(cat "$work/call-while-hung.ms") ms while rigctld hung"
log=$work/first.log
[[ $(grep -c "RX1: rigctld at 127.0.0.1:[0-9]* out of reach" "$log") == 1 ]] ||
  fail "not one line for the hung rigctld:"$'\n'"$(cat "$log")"
[[ $(grep -c "RX1 reaches rigctld at 127.0.0.1:[0-9]* again: following" "$log") == 1 ]] ||
  fail "not one line for rigctld back:"$'\n'"$(cat "$log")"
# The band, the click, Ctrl+1, the bus call and the click on RX2: five bytes, no more.
grep -qF 'Panel exited after 5 byte(s) reached the selector' "$log" ||
  fail "not five bytes on the wire:"$'\n'"$(cat "$log")"
echo "PASS: a band change, a click that paused, Ctrl+1 that followed again, and a hung rigctld" \
  "told once while the bus ($(cat "$work/call-while-hung.ms") ms) and the window answered"
