#!/usr/bin/env bash
# The panel driving a station on another machine: a mosquitto broker of the test's own, the
# station service on an FT232R emulated on the USB wire, and the panel with --station under Xvfb,
# on a session bus of its own:
#   - --station with no broker configured: one line naming the file to write, status 1;
#   - a click in the window reaches the station's wire; a command from mosquitto_pub lights the
#     window's lamps;
#   - the station stopped (SIGTERM): the warning, LinkUp false and the receivers' controls taking
#     nothing; started again on the same chip: the lamps as its lines are, the controls back, and
#     nothing sent on the way back (no command published, no byte on the wire);
#   - a second window for the same station on another session bus follows a bus call made on the
#     first one's bus;
#   - the station killed (SIGKILL): the broker's will brings the warning to both windows;
#   - a second start for the same station raises the first window and ends with status 0; a start
#     for a station nobody publishes opens its own window, which says so;
#   - the station's selector pulled out: the warning that the station has lost its device;
#   - the station back on another selector: the lamps as that one's lines are.
# The warnings are read from the window (its red pixels, and the width of its line, which tells
# the reasons apart by their length) and from the session bus (LinkUp, and the reason a refused
# call names, the same reason the window shows).
# usage: panel_on_station.sh <panel> <service> <emulated_selector> <application id> <mosquitto>
#        <work folder>
set -euo pipefail
panel=$(realpath "$1")
service=$(realpath "$2")
selector=$3
id=$4
mosquitto=$5
work=$6
# The station service's one-instance lock in this test's folder, apart from other tests' stations.
export RUNTIME_DIRECTORY=$work/run
source "$(cd "$(dirname "$0")" && pwd)/checks.sh"
# shellcheck source=SCRIPTDIR/../../scripts/lib/test-broker.sh
source "$scripts/lib/test-broker.sh"
# shellcheck source=SCRIPTDIR/../../scripts/lib/panel-window.sh
source "$scripts/lib/panel-window.sh"
# shellcheck source=SCRIPTDIR/../../scripts/lib/processes.sh
source "$scripts/lib/processes.sh"

# ---------------------------------------------------------------------------------------------
# Outside the display: the start without a broker, then the rest on a display and a bus of its own.
if [[ ${PANEL_ON_STATION_SESSION-} != 1 ]]; then
  rm -rf "$work"
  mkdir -p "$work/no-broker" "$RUNTIME_DIRECTORY"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work/no-broker" \
    "$panel" --station e2e/shack/EMUL0001 >"$work/no-broker.out" 2>"$work/no-broker.err" ||
    status=$?
  file=$work/no-broker/qtr57_remote_interface/mqtt.conf
  if ! [[ $status == 1 && $(wc -l <"$work/no-broker.err") == 1 && ! -s $work/no-broker.out ]] ||
    ! grep -qF "$file" "$work/no-broker.err"; then
    fail "--station without a broker: status $status,"$'\n'"$(cat "$work"/no-broker.*)"
  fi
  PANEL_ON_STATION_SESSION=1 on_xvfb "$0" "$@" || exit 1
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# On the test's display and session bus.
export XDG_CONFIG_HOME=$work/config
port=$(free_port)
# A topic with bytes the bus name escapes: '/' and '-'.
base=e2e/shack-1/EMUL0001
element=e2e_2fshack_2d1_2fEMUL0001
name=$id.station.$element
path=/${name//.//}
interface=$id.Selector1
mkdir -p "$XDG_CONFIG_HOME/qtr57_remote_interface"
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\n' "$port" \
  >"$XDG_CONFIG_HOME/qtr57_remote_interface/mqtt.conf"
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\ntopic = %s\n' "$port" "$base" >"$work/station.conf"
write_broker_config "$work/mosquitto.conf" "$port"

panels=()
sessions=()
emulations=()
background=()
# Every process this session started: the panels first, so that they end on a broker still up,
# then the stations' services (each emulation ends with its service), then the rest. A session
# bus of the test's own ends with everything under it, its daemon included.
end_all() {
  local pid
  touch "$work/station.end"
  for pid in "${panels[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sessions[@]}"; do pkill -TERM -P "$pid" 2>/dev/null || true; done
  for pid in "${emulations[@]}"; do
    kill "$(process_under "$pid" "$service")" 2>/dev/null || true
  done
  wait "${panels[@]}" "${sessions[@]}" "${emulations[@]}" 2>/dev/null || true
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap end_all EXIT
# Shows the logs that tell what went wrong, then fails.
fail_with_logs() {
  local log
  for log in "$work"/*.log "$work"/*.err; do
    [[ -s $log ]] && printf '%s\n' "--- $log" "$(tail -n 30 "$log")" >&2
  done
  fail "$@"
}

# Milliseconds from wall clock <from> to <to>.
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

# Runs <command...> until it succeeds, at most <seconds>; fails with <what> after that. What the
# command prints is not kept.
# usage: poll <seconds> <what> <command...>
poll() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail_with_logs "$what"
    sleep 0.05
  done
}

# --- The broker, and a record of every command published for the station ---
"$mosquitto" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
background+=($!)
poll 10 "the broker did not start" mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n
commands=$work/commands.log
mosquitto_sub -h 127.0.0.1 -p "$port" -t "$base/+/set" -v > >(stamp >"$commands") &
background+=($!)
subscribed() {
  mosquitto_pub -h 127.0.0.1 -p "$port" -t "$base/probe/set" -n
  grep -q " $base/probe/set" "$commands"
}
poll 10 "the record of commands did not start" subscribed
# Waits until the record holds everything published before now: a probe of the test's own,
# published after them, has come through.
commands_settled() {
  local probe=$RANDOM$RANDOM
  mosquitto_pub -h 127.0.0.1 -p "$port" -t "$base/probe/set" -m "$probe"
  poll 10 "the probe published did not come back" grep -q " $base/probe/set $probe\$" "$commands"
}
# The commands published for the station's receivers so far.
commands_sent() { grep -cE " $base/rx[12]/set " "$commands" || true; }
command() { mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$base/$1/set" -m "$2"; }
retained() { mosquitto_sub -h 127.0.0.1 -p "$port" -t "$base/$1" -C 1 -W 3 2>/dev/null || true; }

# --- The station: the service on an emulated chip, started again on the same chip on demand ---
# The service runs under a shell inside the emulation, so that it can stop and start again on the
# chip as its last run left it: it starts again whenever station.again appears and the shell ends
# once station.end does. station.pid holds the running service's id; station.status each run's
# status.
wire=$work/wire.log
# shellcheck disable=SC2016 # the inner shell's own variables
station_runs='
  while :; do
    "$1" --config "$2" --serial EMUL0001 >>"$3/service.out" 2>>"$3/service.err" &
    echo $! >"$3/station.pid"
    status=0
    wait $! || status=$?
    echo $status >>"$3/station.status"
    rm -f "$3/station.pid"
    until [[ -e $3/station.again || -e $3/station.end ]]; do sleep 0.05; done
    [[ -e $3/station.end ]] && exit 0
    rm -f "$3/station.again"
  done'
umockdev-wrapper "$selector" bash -c "$station_runs" station "$service" "$work/station.conf" \
  "$work" >"$wire" 2>"$work/emulator.err" &
emulation=$!
emulations+=("$emulation")
station_pid() { cat "$work/station.pid" 2>/dev/null; }
station_stopped() { [[ ! -e $work/station.pid ]]; }
station_says() { [[ $(retained availability) == "$1" ]]; }
poll 20 "the station never came online" station_says online

# The bytes on the station's wire so far, and the <n>th one ("0x04").
wire_bytes() { grep -c '^#' "$wire" || true; }
wire_byte() { awk -v n="$1" '$1 == "#" n { print $2 }' "$wire"; }
byte_there() { [[ -n $(wire_byte "$1") ]]; }
# Waits for the <n>th byte on the wire and checks it is <byte>.
expect_byte() {
  poll 10 "no byte #$1 on the station's wire" byte_there "$1"
  [[ $(wire_byte "$1") == "$2" ]] ||
    fail_with_logs "byte #$1 on the wire is $(wire_byte "$1"), not $2"
}

# --- The panel's session bus, as scripts reach it ---
# usage: on_bus <bus address> <command...>
on_bus() { DBUS_SESSION_BUS_ADDRESS=$1 "${@:2}"; }
bus_of() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p'; }
# The value of a property of the station's panel on <bus>: "true", "5".
property() {
  on_bus "$1" busctl --user get-property "$name" "$path" "$interface" "$2" | cut -d' ' -f2
}
# Calls a method of the panel named <name> on <bus>; its error, if any, on standard output.
# usage: call_named <bus> <name> <method> [arguments...]
call_named() {
  { on_bus "$1" gdbus call --session --dest "$2" --object-path "/${2//.//}" \
    --method "$interface.$3" "${@:4}" >/dev/null; } 2>&1 || true
}
# The same for the panel of the station under test.
call() { call_named "$1" "$name" "${@:2}"; }
link_is() { [[ $(property "$1" LinkUp) == "$2" ]]; }
# A change refused for <reason>: the error every refused call carries, with the reason.
refuses_for() {
  local error
  error=$(call "$1" SetRxManual 1)
  [[ $error == *"$interface.Error.NoSelector"* && $error == *"$2"* ]] ||
    fail_with_logs "a change on a station that cannot take it: '$error', not for '$2'"
}

# --- What a window shows ---
# The window of the panel process <pid>, once it is shown with the station's caption.
window_of() {
  local window
  window=$(xdotool search --all --onlyvisible --pid "$1" --name 'QTR57 Remote Interface' \
    2>/dev/null) || return 1
  window=${window%%$'\n'*}
  [[ -n $window ]] || return 1
  echo "$window"
}
# Waits for the window of panel <pid>, checks its caption names <station>, and puts it at
# <x> <y> so that no window covers another one's controls. Sets WINDOW.
place_window() {
  poll 30 "no window from panel $1" window_of "$1"
  WINDOW=$(window_of "$1")
  [[ $(xdotool getwindowname "$WINDOW") == "QTR57 Remote Interface V001 — $2" ]] ||
    fail_with_logs "caption '$(xdotool getwindowname "$WINDOW")' does not name $2"
  xdotool windowmove --sync "$WINDOW" "$3" "$4"
}
# What one receiver's row of window <window> shows, as the station words it: "manual" when the
# remote toggle's lamp is dark, else the channel whose lamp is lit, or "none". One capture.
shown() {
  local window=$1 receiver=$2 y format='' position
  y=$((receiver == 1 ? 12 : 48))
  local places=(6 96 126 155 186 215 245)
  for position in "${places[@]}"; do
    control_centre "$window" "$position" "$y" 24 19
    local pixel="p{$CENTRE_X,$CENTRE_Y}"
    format+="%[fx:$pixel.r*255] %[fx:$pixel.g*255] %[fx:$pixel.b*255] "
  done
  import -window "$window" "$work/shown.png"
  convert "$work/shown.png" -format "$format" info: | awk '{
    for (i = 0; i < 7; ++i) {
      r = $(3 * i + 1); g = $(3 * i + 2); b = $(3 * i + 3)
      lit[i] = g > 200 && r < 120 && b < 140
    }
    if (!lit[0]) { print "manual"; exit }
    for (i = 1; i < 7; ++i) if (lit[i]) { print i; exit }
    print "none" }'
}
shows() { [[ $(shown "$1" 1) == "$2" && $(shown "$1" 2) == "$3" ]]; }
# The warning's pixels in <window>: its red, and the red blended into the grey around the
# smoothed letters (a short line has few pixels of pure red). With "width", the width they span,
# which tells the lines apart by their length.
warning_pixels() {
  import -window "$1" "$work/warning.png"
  local mask=(-fuzz 25% -fill black +opaque 'rgb(255,0,0)' -fill white -opaque 'rgb(255,0,0)')
  if [[ ${2-} == width ]]; then
    convert "$work/warning.png" "${mask[@]}" -trim -format '%w' info: 2>/dev/null
  else
    convert "$work/warning.png" "${mask[@]}" -format '%[fx:int(mean*w*h)]' info:
  fi
}
warning_shown() { (($(warning_pixels "$1") > 50)); }
no_warning() { (($(warning_pixels "$1") == 0)); }

# --- The first window ---
"$panel" --station "$base" >"$work/panel-a.out" 2>"$work/panel-a.err" &
panel_a=$!
panels+=("$panel_a")
place_window "$panel_a" "$base" 0 0
window_a=$WINDOW
bus_a=$DBUS_SESSION_BUS_ADDRESS
# Every change of the panel's properties, with the time it was signalled.
changes=$work/properties.log
stdbuf -oL gdbus monitor --session --dest "$name" --object-path "$path" > >(stamp >"$changes") &
background+=($!)
poll 20 "the window never took the station's word" link_is "$bus_a" true
poll 10 "the window does not show both receivers manual, as the chip's lines are" \
  shows "$window_a" manual manual
no_warning "$window_a" || fail_with_logs "the warning shows with the station up"

# --- A click reaches the station's wire; a command from elsewhere reaches the window ---
click "$window_a" 6 12 24 19    # RX1 remote on, no channel
expect_byte 1 0x16
click "$window_a" 155 12 24 19  # RX1 channel 3
expect_byte 2 0x04
command rx2 6
expect_byte 3 0x05
poll 10 "the window does not show the station's RX2 on channel 6" shows "$window_a" 3 6
[[ $(retained rx1/state) == 3 && $(retained rx2/state) == 6 ]] ||
  fail_with_logs "the station says rx1 $(retained rx1/state), rx2 $(retained rx2/state)"
# The listing of the stations the broker knows, as docs/station-window.md shows it.
"$panel" --stations >"$work/stations.out" 2>"$work/stations.err" ||
  fail_with_logs "--stations ended with $?:"$'\n'"$(cat "$work"/stations.*)"
grep -qx "$base: online, link up, RX1 3, RX2 6" "$work/stations.out" ||
  fail_with_logs "--stations listed:"$'\n'"$(cat "$work"/stations.*)"

# Waits until <window> and the panel on <bus> say that the station cannot take a change for
# <reason>, and that its controls take nothing. Prints the milliseconds from <since> to the
# panel's LinkUp false on the bus, and to the first capture of the window showing the warning
# (later than the window drew it by up to one capture), and the width of the warning's line.
# usage: times=$(warned_within <window> <bus> <since> <reason>)
warned_within() {
  local window=$1 address=$2 since=$3 reason=$4 signalled seen before
  poll 10 "the window shows no warning since the station went" warning_shown "$window"
  seen=$EPOCHREALTIME
  poll 10 "LinkUp stays true on the bus" link_is "$address" false
  refuses_for "$address" "$reason"
  shows "$window" manual manual ||
    fail_with_logs "the lamps stay lit while the station cannot take a change"
  before=$(commands_sent)
  click "$window" 6 12 24 19
  click "$window" 155 12 24 19
  commands_settled
  (($(commands_sent) == before)) ||
    fail_with_logs "a click was published while the station cannot take it"
  signalled=$(awk -v t="$since" '$1 >= t && /LinkUp.: <false>/ { print $1; exit }' "$changes")
  [[ -n $signalled ]] || fail_with_logs "no LinkUp false signalled since $since"
  echo "$(ms_between "$since" "$signalled") $(ms_between "$since" "$seen")" \
    "$(warning_pixels "$window" width)"
}

# --- The station stopped, then started again on the same chip ---
bytes_before=$(wire_bytes)
commands_before=$(commands_sent)
stopped_at=$EPOCHREALTIME
kill -TERM "$(station_pid)"
term=$(warned_within "$window_a" "$bus_a" "$stopped_at" "the station is offline")
poll 10 "the service did not end on SIGTERM" station_stopped
[[ $(tail -n 1 "$work/station.status") == 0 ]] ||
  fail_with_logs "the service ended with $(tail -n 1 "$work/station.status") on SIGTERM"
touch "$work/station.again"
poll 20 "the controls did not come back with the station" link_is "$bus_a" true
poll 10 "the warning stays with the station back" no_warning "$window_a"
poll 10 "the window does not show the lines the station read back" shows "$window_a" 3 6
# Nothing sent on the way back: the next byte on the wire and the next command published are the
# ones this test sends now.
command rx1 2
expect_byte $((bytes_before + 1)) 0x15
commands_settled
(($(commands_sent) == commands_before + 1)) ||
  fail_with_logs "commands published on the way back:"$'\n'"$(tail -n 5 "$commands")"
poll 10 "the window does not show the station's RX1 on channel 2" shows "$window_a" 2 6

# --- A second window for the same station, on a session bus of its own ---
dbus-run-session -- "$panel" --station "$base" >"$work/panel-b.out" 2>"$work/panel-b.err" &
session_b=$!
sessions+=("$session_b")
poll 10 "the second window's panel did not start" process_under "$session_b" "$panel"
panel_b=$(process_under "$session_b" "$panel")
bus_b=$(bus_of "$panel_b")
[[ -n $bus_b && $bus_b != "$bus_a" ]] || fail "the second window is not on a bus of its own"
place_window "$panel_b" "$base" 0 400
window_b=$WINDOW
poll 20 "the second window never took the station's word" link_is "$bus_b" true
poll 10 "the second window does not show the station's state" shows "$window_b" 2 6
# A script on the first window's bus, as docs/station-window.md shows it; the second window
# follows through the station.
error=$(on_bus "$bus_a" gdbus call --session --dest "$name" --object-path "/${name//.//}" \
  --method "$interface.SetRxChannel" 1 5 2>&1 >/dev/null) || true
[[ -z $error ]] || fail_with_logs "SetRxChannel 1 5: $error"
expect_byte $((bytes_before + 2)) 0x03
poll 10 "the second window does not follow the first one's bus call" shows "$window_b" 5 6
[[ $(property "$bus_b" Rx1Channel) == 5 ]] ||
  fail_with_logs "the second panel's Rx1Channel is $(property "$bus_b" Rx1Channel)"

# --- The station killed: the broker's will ---
killed_at=$EPOCHREALTIME
kill -KILL "$(station_pid)"
kill=$(warned_within "$window_a" "$bus_a" "$killed_at" "the station is offline")
[[ $(retained availability) == offline ]] ||
  fail_with_logs "no will: availability '$(retained availability)'"
poll 10 "the second window keeps its controls with the station killed" link_is "$bus_b" false
poll 10 "the second window shows no warning with the station killed" warning_shown "$window_b"

# --- A second start for the same station, and one for a station nobody publishes ---
# The second start brings the first window to the front: above the other one, on top before.
# The root's children, topmost first, as xwininfo lists them.
topmost_of() {
  local listed
  listed=$(xwininfo -root -children | grep -oE "^ +($(printf '0x%x|0x%x' "$1" "$2")) ")
  listed=${listed%%$'\n'*}
  echo "${listed// /}"
}
on_top() { [[ $(topmost_of "$1" "$2") == "$(printf '0x%x' "$1")" ]]; }
xdotool windowraise "$window_b"
poll 10 "the second window did not come to the top" on_top "$window_b" "$window_a"
status=0
"$panel" --station "$base" >"$work/second-start.out" 2>"$work/second-start.err" || status=$?
if ! [[ $status == 0 && ! -s $work/second-start.out ]] ||
  ! grep -qx "qtr57_remote_interface: already running as process $panel_a; raised its window" \
    "$work/second-start.err"; then
  fail_with_logs "the second start: status $status,"$'\n'"$(cat "$work"/second-start.*)"
fi
kill -0 "$panel_a" || fail_with_logs "the first window ended with the second start"
poll 10 "the second start did not raise the first window" on_top "$window_a" "$window_b"
nobody=e2e/nobody/EMUL0009
"$panel" --station "$nobody" >"$work/panel-c.out" 2>"$work/panel-c.err" &
panel_c=$!
panels+=("$panel_c")
place_window "$panel_c" "$nobody" 500 400
window_c=$WINDOW
# Waiting for the station's first word at first, then told that nothing came.
nobody_refuses() {
  [[ $(call_named "$bus_a" "$id.station.e2e_2fnobody_2fEMUL0009" SetRxManual 1) == \
    *"$interface.Error.NoSelector"*"no station publishes under this topic"* ]]
}
poll 10 "the panel of a station nobody publishes does not say so on the bus" nobody_refuses
# The window was redrawn before the panel answers another call.
nobody_refuses
poll 10 "the window of a station nobody publishes shows no warning" warning_shown "$window_c"
nobody_width=$(warning_pixels "$window_c" width)
click "$window_c" 237 74 30 18  # CLOSE
status=0
wait "$panel_c" || status=$?
((status == 0)) || fail_with_logs "the window of a station nobody publishes ended with $status"

# --- The station back on another selector, then that selector pulled out ---
touch "$work/station.end"
wait "$emulation" || fail_with_logs "the emulation ended with $?"
grep -qF "Panel exited after $(wire_bytes) byte(s) reached the selector" "$wire" ||
  fail_with_logs "the wire's record does not add up"
# Its lines carry RX1 channel 2 and RX2 channel 6, not what the window showed last (5 and 6).
pulled=$work/pulled.log
umockdev-wrapper "$selector" --lines 0x15 --pull-after 1 "$service" --config "$work/station.conf" \
  --serial EMUL0001 >"$pulled" 2>"$work/pulled.err" &
emulation=$!
emulations+=("$emulation")
poll 20 "the controls did not come back with the station" link_is "$bus_a" true
poll 10 "the window does not show the other selector's lines" shows "$window_a" 2 6
# The command's byte is the last the chip takes before it is pulled out.
pulled_at=$EPOCHREALTIME
command rx2 1
poll 10 "the selector was not pulled out" grep -q 'Pulled the selector out' "$pulled"
pull=$(warned_within "$window_a" "$bus_a" "$pulled_at" \
  "the station's selector does not take writes")
[[ $(retained link) == down ]] || fail_with_logs "the station says its link is '$(retained link)'"

# --- The end: CLOSE and SIGTERM end the windows with status 0 ---
click "$window_a" 237 74 30 18  # CLOSE
status=0
wait "$panel_a" || status=$?
((status == 0)) || fail_with_logs "the first window ended with $status"
kill -TERM "$panel_b"
status=0
wait "$session_b" || status=$?
((status == 0)) || fail_with_logs "the second window ended with $status"
for out in "$work"/panel-?.out; do
  [[ ! -s $out ]] || fail_with_logs "a station's panel wrote a chip report:"$'\n'"$(cat "$out")"
done

read -r term_bus_ms term_window_ms term_width <<<"$term"
read -r kill_bus_ms kill_window_ms kill_width <<<"$kill"
read -r pull_bus_ms pull_window_ms pull_width <<<"$pull"
# Within 2 s of the station's end: the window takes the change first and LinkUp follows on the
# bus at the next turn of its event loop, so the signal's time bounds the window's. Both measured
# far below (tens of milliseconds on loopback): 2 s holds on a loaded machine too. SIGKILL leaves
# the kernel to close the station's connection, on which the broker sends the will at once; the
# service's 30 s keepalive only matters when a station vanishes without its socket closing.
for measured in "SIGTERM $term_bus_ms" "SIGKILL $kill_bus_ms"; do
  read -r signal ms <<<"$measured"
  ((ms <= 2000)) || fail "the warning came $ms ms after $signal"
done
# Each reason its own line: "The station is offline!" both times, shorter than "No station
# publishes under this topic!", shorter than "The station has no connection with its device!".
((term_width == kill_width && kill_width < nobody_width && nobody_width < pull_width)) ||
  fail "the warnings' widths: offline $term_width and $kill_width, nothing published" \
    "$nobody_width, no device $pull_width"
echo "PASS: clicks wrote 16 and 04 on the station's wire; mosquitto_pub 6 lit RX2 channel 6;" \
  "SIGTERM: LinkUp false $term_bus_ms ms after it, the warning seen by $term_window_ms ms," \
  "clicks published nothing; back on the same chip, the lamps as its lines and nothing sent;" \
  "a bus call on one window's bus moved the other window on another bus; SIGKILL: the will's" \
  "LinkUp false $kill_bus_ms ms after it, the warning seen by $kill_window_ms ms; a second" \
  "start raised the first; a station nobody publishes said so in a window of its own; back on" \
  "another selector, its lines shown; that selector pulled after a command: LinkUp false" \
  "$pull_bus_ms ms after the command, the device warning seen by $pull_window_ms ms"
