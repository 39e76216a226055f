#!/usr/bin/env bash
# The real program, clicked with the mouse under Xvfb: first against an FT232R emulated on the
# USB wire, checking every byte that reaches the chip; then with a second FT232R (a serial cable)
# before the selector, which must be given back untouched; then with no chip at all.
# usage: panel_on_emulated_chip.sh <panel> <emulated_selector> <work folder>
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

umockdev-wrapper "$selector" "$panel" >"$work/with-chip.log" 2>&1 &
session=$!
window=$(find_panel_window $session)
click "$window" 6 12 24 19      # RX1 remote on
click "$window" 155 12 24 19    # RX1 channel 3
click "$window" 6 48 24 19      # RX2 remote on
click "$window" 245 48 24 19    # RX2 channel 6
click "$window" 6 12 24 19      # RX1 back to manual
red_pixels "$window" "$work/window.png" >"$work/with-chip.red"
click "$window" 237 74 30 18    # CLOSE
wait "$session"

umockdev-wrapper "$selector" --chips 2 "$panel" >"$work/two-chips.log" 2>&1 &
session=$!
window=$(find_panel_window $session)
click "$window" 6 12 24 19      # RX1 remote on
click "$window" 237 74 30 18    # CLOSE
wait "$session"

"$panel" >"$work/no-chip.log" 2>&1 &
session=$!
window=$(find_panel_window $session)
click "$window" 6 12 24 19      # disabled: nothing happens
click "$window" 155 48 24 19
red_pixels "$window" "$work/window.png" >"$work/no-chip.red"
click "$window" 237 74 30 18
wait "$session"
SESSION
chmod +x "$work/session.sh"

source "$scripts/lib/panel-window.sh"
on_xvfb "$work/session.sh" "$panel" "$selector" "$work" "$scripts" ||
  fail "a panel did not end with status 0:"$'\n'"$(cat "$work"/*.log)"

log=$work/with-chip.log
for line in $'\tSerial Number: EMUL0001' $'\tLocation ID: 0x00000011' '1 FTDI devices connected' \
  '#1    0x16' '#2    0x04' '#3    0x65' '#4    0x05' '#5    0x01' \
  'Panel exited after 5 byte(s) reached the selector'; do
  grep -qF -- "$line" "$log" || fail "missing '$line' in the run with a chip:"$'\n'"$(cat "$log")"
done
[[ $(grep -c $'^\tChip ID: 0x5E1EC701$' "$log") == 2 ]] || fail "chip ID not read twice"
(($(cat "$work/with-chip.red") == 0)) || fail "warning shown although every write succeeded"

log=$work/two-chips.log
for line in '2 FTDI devices connected' \
  'Chip 1 (EMUL0001): serial mode, lines 0x00, serial driver bound, 0 byte(s)' \
  'Chip 2 (EMUL0002): bit-bang mode, lines 0x16, no serial driver, 1 byte(s)'; do
  grep -qF -- "$line" "$log" || fail "missing '$line' in the run with two chips:"$'\n'"$(cat "$log")"
done

grep -qx '0 FTDI devices connected' "$work/no-chip.log" || fail "no-chip report: $(cat "$work/no-chip.log")"
(($(cat "$work/no-chip.red") > 20)) || fail "no red warning without a chip"
echo "PASS: 5 clicks reached the emulated chip as 16 04 65 05 01; a second FT232R was given back;" \
  "without a chip the warning shows"
