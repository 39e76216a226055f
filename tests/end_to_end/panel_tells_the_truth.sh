#!/usr/bin/env bash
# The real program under Xvfb against an emulated selector: started on lines a previous run left
# at 0x64, it must light RX1 channel 3 and RX2 channel 1 and write nothing; pulled out, it must
# show the warning at once, with no click; plugged back in on another port, it must take the
# selector back with the latest choice and hide the warning.
# usage: panel_tells_the_truth.sh <panel> <emulated_selector> <work folder>
set -euo pipefail
panel=$1
selector=$2
work=$3
mkdir -p "$work"
source "$(cd "$(dirname "$0")" && pwd)/checks.sh"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
panel=$1
selector=$2
work=$3
source "$4/lib/panel-window.sh"

# Read-back: the lamps of both rows, then CLOSE with nothing clicked.
umockdev-wrapper "$selector" --lines 0x64 "$panel" >"$work/read-back.log" 2>&1 &
session=$!
window=$(find_panel_window $session)
sleep 0.5
{
  echo "RX1 toggle $(lamp "$window" "$work/window.png" 6 12 24 19)"
  echo "RX1 channel 1 $(lamp "$window" "$work/window.png" 96 12 24 19)"
  echo "RX1 channel 3 $(lamp "$window" "$work/window.png" 155 12 24 19)"
  echo "RX2 toggle $(lamp "$window" "$work/window.png" 6 48 24 19)"
  echo "RX2 channel 1 $(lamp "$window" "$work/window.png" 96 48 24 19)"
  echo "RX2 channel 3 $(lamp "$window" "$work/window.png" 155 48 24 19)"
  echo "red $(red_pixels "$window" "$work/window.png")"
} >"$work/read-back.seen"
click "$window" 237 74 30 18    # CLOSE
wait "$session"

# Replug: the selector is pulled out after the first byte and comes back two seconds later.
umockdev-wrapper "$selector" --replug-after 1 "$panel" >"$work/replug.log" 2>&1 &
session=$!
window=$(find_panel_window $session)
click "$window" 6 12 24 19      # RX1 remote on: the byte that reaches the chip before it goes
for ((wait = 0; wait < 15; ++wait)); do
  (($(red_pixels "$window" "$work/window.png") > 20)) && break
  sleep 0.1
done
echo "after the pull: red $(red_pixels "$window" "$work/window.png")" >"$work/replug.seen"
click "$window" 155 12 24 19    # RX1 channel 3: shown, but nothing is sent
for ((wait = 0; wait < 50; ++wait)); do
  (($(red_pixels "$window" "$work/window.png") == 0)) && break
  sleep 0.2
done
echo "after the replug: red $(red_pixels "$window" "$work/window.png")" >>"$work/replug.seen"
echo "RX1 channel 3 $(lamp "$window" "$work/window.png" 155 12 24 19)" >>"$work/replug.seen"
click "$window" 237 74 30 18    # CLOSE
wait "$session"
SESSION
chmod +x "$work/session.sh"

source "$scripts/lib/panel-window.sh"
on_xvfb "$work/session.sh" "$panel" "$selector" "$work" "$scripts" ||
  fail "a panel did not end with status 0:"$'\n'"$(cat "$work"/*.log)"

expected_read_back='RX1 toggle green
RX1 channel 1 off
RX1 channel 3 green
RX2 toggle green
RX2 channel 1 green
RX2 channel 3 off
red 0'
[[ $(cat "$work/read-back.seen") == "$expected_read_back" ]] ||
  fail "read-back shown wrongly:"$'\n'"$(cat "$work/read-back.seen")"
for line in 'Panel exited after 0 byte(s) reached the selector' \
  'Chip 1 (EMUL0001): bit-bang mode, lines 0x64, no serial driver, 0 byte(s)'; do
  grep -qF -- "$line" "$work/read-back.log" || fail "missing '$line':"$'\n'"$(cat "$work/read-back.log")"
done

log=$work/replug.log
for line in '#1    0x16' 'Pulled the selector out' 'Plugged the selector back in on port 2' \
  '#2    0x04' 'Panel exited after 2 byte(s) reached the selector' \
  'Chip 2 (EMUL0001): bit-bang mode, lines 0x04, no serial driver, 1 byte(s)'; do
  grep -qF -- "$line" "$log" || fail "missing '$line' in the replug run:"$'\n'"$(cat "$log")"
done
seen=$(cat "$work/replug.seen")
[[ $seen =~ after\ the\ pull:\ red\ ([0-9]+) ]] && ((BASH_REMATCH[1] > 20)) ||
  fail "no warning after the selector was pulled out: $seen"
grep -qx 'after the replug: red 0' <<<"$seen" || fail "warning still shown after the replug: $seen"
grep -qx 'RX1 channel 3 green' <<<"$seen" || fail "RX1 channel 3 not lit after the replug: $seen"
echo "PASS: lines 0x64 shown as RX1 channel 3 and RX2 channel 1 with nothing written;" \
  "after a replug the latest choice (0x04) reached the selector once and the warning went"
