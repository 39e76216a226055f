#!/usr/bin/env bash
# The real program on a session bus of its own (see on_xvfb), under Xvfb, against an FT232R emulated on the USB
# wire: a script switches both receivers with gdbus and the window's lamps follow; a second start
# raises the first panel and ends with status 0 without touching USB; the first keeps working.
# usage: panel_on_the_session_bus.sh <panel> <emulated_selector> <application id> <work folder>
set -euo pipefail
panel=$1
selector=$2
id=$3
work=$4
mkdir -p "$work"
rm -f "$work"/*.log "$work"/*.seen
source "$(cd "$(dirname "$0")" && pwd)/checks.sh"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
panel=$1
selector=$2
id=$3
work=$4
source "$5/lib/panel-window.sh"
path=/${id//.//}
selector1() {
  gdbus call --session --dest "$id" --object-path "$path" --method "$id.Selector1.$1" "${@:2}"
}

umockdev-wrapper "$selector" "$panel" >"$work/first.log" 2>&1 &
session=$!
trap 'kill $session 2>/dev/null || true' EXIT
window=$(find_panel_window $session)

selector1 SetRxChannel 1 3 >/dev/null
selector1 SetRxChannel 2 6 >/dev/null
sleep 0.3
{
  echo "RX1 toggle $(lamp "$window" "$work/window.png" 6 12 24 19)"
  echo "RX1 channel 3 $(lamp "$window" "$work/window.png" 155 12 24 19)"
  echo "RX2 toggle $(lamp "$window" "$work/window.png" 6 48 24 19)"
  echo "RX2 channel 6 $(lamp "$window" "$work/window.png" 245 48 24 19)"
} >"$work/lamps.seen"
selector1 SetRxManual 1 >/dev/null
busctl --user get-property "$id" "$path" "$id.Selector1" Rx1Remote Rx1Channel PortImage \
  >"$work/properties.seen"

# The second start runs in the same emulated USB world as the first.
panel_pid=$(panel_started_by "$session" "$panel")
mapfile -d '' environment <"/proc/$panel_pid/environ"
status=0
env -i "${environment[@]}" "$panel" >"$work/second.out" 2>"$work/second.err" || status=$?
echo "$status" >"$work/second.status"
echo "$panel_pid" >"$work/first.pid"
kill -0 "$panel_pid" && echo "first still running" >"$work/after-second.seen"

click "$window" 6 12 24 19      # RX1 remote again, on the channel it had: the window still works
click "$window" 237 74 30 18    # CLOSE
wait "$session"
trap - EXIT
SESSION
chmod +x "$work/session.sh"

source "$scripts/lib/panel-window.sh"
on_xvfb "$work/session.sh" "$panel" "$selector" "$id" "$work" "$scripts" ||
  fail "the session did not end well:"$'\n'"$(cat "$work"/*.log "$work"/second.* 2>/dev/null)"

diff <(printf '%s\n' "RX1 toggle green" "RX1 channel 3 green" "RX2 toggle green" \
  "RX2 channel 6 green") "$work/lamps.seen" >/dev/null ||
  fail "the window did not follow the script:"$'\n'"$(cat "$work/lamps.seen")"
diff <(printf '%s\n' "b false" "y 3" "y 1") "$work/properties.seen" >/dev/null ||
  fail "properties after SetRxManual 1:"$'\n'"$(cat "$work/properties.seen")"

[[ $(cat "$work/second.status") == 0 ]] || fail "second start ended with $(cat "$work/second.status")"
[[ ! -s $work/second.out ]] || fail "the second start scanned the bus:"$'\n'"$(cat "$work/second.out")"
grep -qx "qtr57_remote_interface: already running as process $(cat "$work/first.pid"); raised its window" \
  "$work/second.err" || fail "second start's message:"$'\n'"$(cat "$work/second.err")"
[[ -s $work/after-second.seen ]] || fail "the first panel ended with the second start"

log=$work/first.log
for line in '#1    0x04' '#2    0x05' '#3    0x01' '#4    0x05' \
  'Panel exited after 4 byte(s) reached the selector'; do
  grep -qF -- "$line" "$log" || fail "missing '$line':"$'\n'"$(cat "$log")"
done
echo "PASS: gdbus switched both receivers (04 05 01) with the lamps in step; a second start" \
  "raised the first and ended with status 0 without a scan; a click after it wrote 05"
