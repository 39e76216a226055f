#!/usr/bin/env bash
# Every way out ends the real program in order, with status 0 and nothing written to the
# selector: SIGTERM, SIGINT and SIGHUP as Escape does; SIGTERM while a write waits on a slow
# selector; Escape while a script's call and a pull of the selector are in flight. Under Xvfb, on
# a session bus of its own, against an FT232R emulated on the USB wire.
# usage: panel_ends_in_order.sh <panel> <emulated_selector> <application id> <work folder>
set -euo pipefail
panel=$1
selector=$2
id=$3
work=$4
rm -rf "$work"
mkdir -p "$work"
source "$(cd "$(dirname "$0")" && pwd)/checks.sh"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -uo pipefail
panel=$1
selector=$2
id=$3
work=$4
source "$5/lib/panel-window.sh"
path=/${id//.//}

# Starts the panel on the emulated selector with the selector's options; sets SESSION and WINDOW.
start() {
  local name=$1
  shift
  umockdev-wrapper "$selector" "$@" "$panel" >"$work/$name.log" 2>&1 &
  SESSION=$!
  WINDOW=$(find_panel_window $SESSION) || return 1
}
panel_pid() { panel_started_by "$SESSION" "$panel"; }
# Waits for the session (the emulator ends with the panel's status) and records its status.
finish() {
  local name=$1 status=0
  wait "$SESSION" || status=$?
  echo "$status" >"$work/$name.status"
}

for signal in TERM INT HUP; do
  start "$signal" || continue
  kill -s "$signal" "$(panel_pid)"
  finish "$signal"
done

# Each write is answered 300 ms late: the signal comes while the link waits on the chip.
start during-write --answer-delay 300 || exit 1
gdbus call --session --dest "$id" --object-path "$path" \
  --method "$id.Selector1.SetRxChannel" 1 3 >/dev/null
sleep 0.1
kill -s TERM "$(panel_pid)"
finish during-write

# The first byte pulls the selector out: Escape comes while the link goes down and a script's
# call is still on its way.
start in-flight --pull-after 1 || exit 1
gdbus call --session --dest "$id" --object-path "$path" \
  --method "$id.Selector1.SetRxChannel" 2 4 >/dev/null
gdbus call --session --dest "$id" --object-path "$path" \
  --method "$id.Selector1.SetRxChannel" 1 5 >"$work/in-flight-call.out" 2>&1 &
xdotool windowfocus --sync "$WINDOW" key Escape
finish in-flight
wait
SESSION
chmod +x "$work/session.sh"

source "$scripts/lib/panel-window.sh"
on_xvfb "$work/session.sh" "$panel" "$selector" "$id" "$work" "$scripts" ||
  fail "the session did not end well:"$'\n'"$(cat "$work"/*.log 2>/dev/null)"

# name|bytes the selector must have received
cases=("TERM|0" "INT|0" "HUP|0" "during-write|1" "in-flight|1")
for entry in "${cases[@]}"; do
  IFS='|' read -r name bytes <<<"$entry"
  log=$work/$name.log
  [[ -f $work/$name.status ]] || fail "$name: the panel did not start:"$'\n'"$(cat "$log")"
  [[ $(cat "$work/$name.status") == 0 ]] ||
    fail "$name: status $(cat "$work/$name.status"), expected 0:"$'\n'"$(cat "$log")"
  grep -qx "Panel exited after $bytes byte(s) reached the selector" "$log" ||
    fail "$name: expected $bytes byte(s):"$'\n'"$(cat "$log")"
  ! grep -q 'runtime error\|Sanitizer' "$log" || fail "$name: sanitizer report:"$'\n'"$(cat "$log")"
done
echo "PASS: SIGTERM, SIGINT, SIGHUP, SIGTERM during a write and Escape with a call and a pull" \
  "in flight each ended the panel with status 0, writing nothing more"
