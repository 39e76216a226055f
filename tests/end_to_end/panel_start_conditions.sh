#!/usr/bin/env bash
# The real program started the ways an operator or a desktop may start it: its caption as the
# window manager reads it; standard output closed or with no reader left; no display at all, an
# unreachable one, one that never answers, and a Qt platform chosen explicitly without a display.
# usage: panel_start_conditions.sh <panel> <work folder>
set -euo pipefail
# No session bus: a panel started here must not find, or be found by, a panel on the desktop.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qtr57-test-bus
panel=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
source "$(cd "$(dirname "$0")" && pwd)/checks.sh"
source "$scripts/lib/panel-window.sh"

# The report of a machine without FTDI chips ends with their count, 0; where libusb cannot start
# (a sandbox that refuses its netlink socket) there is no listing to count, and the reason
# stands before the report's last line instead.
report_without_chips() {
  grep -qx '0 FTDI devices connected' "$1" ||
    { grep -qx 'Other error' "$1" && grep -qx 'Get Chip IDs using handle' "$1"; }
}

# --- Under Xvfb: the window appears, carries the caption, and Escape ends the panel with 0. ---
cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
panel=$1
work=$2
source "$3/lib/panel-window.sh"

# Presses Escape on the panel's window; prints the window's _NET_WM_NAME first. A panel whose
# window does not appear is ended, so that its status tells.
close_window() {
  local pid=$1 window
  if ! window=$(find_panel_window "$pid" 20); then
    kill "$pid" 2>/dev/null
    return 1
  fi
  xprop -id "$window" _NET_WM_NAME
  xdotool windowfocus --sync "$window" key Escape
}

"$panel" >"$work/plain.out" 2>"$work/plain.err" &
pid=$!
close_window "$pid" >"$work/plain.caption"
wait "$pid"
echo $? >"$work/plain.status"

"$panel" >&- 2>"$work/closed.err" &
pid=$!
close_window "$pid" >/dev/null
wait "$pid"
echo $? >"$work/closed.status"

# A pipe whose reader has already gone, as in "panel | true": every write of the report meets a
# broken pipe. The pipe is opened for reading and writing first, so that opening its writing end
# does not wait for a reader, then the reading side is closed.
mkfifo "$work/pipe"
exec 4<>"$work/pipe" 3>"$work/pipe"
exec 4<&-
"$panel" >&3 3>&- 2>"$work/no-reader.err" &
pid=$!
exec 3>&-
close_window "$pid" >/dev/null
wait "$pid"
echo $? >"$work/no-reader.status"
SESSION
chmod +x "$work/session.sh"
on_xvfb "$work/session.sh" "$panel" "$work" "$scripts"

expected_caption='_NET_WM_NAME(UTF8_STRING) = "QTR57 Remote Interface V001"'
[[ $(cat "$work/plain.caption") == "$expected_caption" ]] ||
  fail "caption: '$(cat "$work/plain.caption")', expected '$expected_caption'"
for run in plain closed no-reader; do
  [[ $(cat "$work/$run.status") == 0 ]] ||
    fail "$run run ended with status $(cat "$work/$run.status"): $(cat "$work/$run.err")"
done
report_without_chips "$work/plain.out" || fail "report: $(cat "$work/plain.out")"

# --- No usable display: one line naming the variables, status 1, no core. ---
# Each case: name, environment changes, what the one line must contain.
no_display_cases=(
  "unset|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|neither DISPLAY nor WAYLAND_DISPLAY is set"
  "empty|-u QT_QPA_PLATFORM DISPLAY= WAYLAND_DISPLAY=|neither DISPLAY nor WAYLAND_DISPLAY is set"
  "unreachable|-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4711|cannot open its display (DISPLAY=:4711, WAYLAND_DISPLAY not set)"
)
[[ ! -e /tmp/.X11-unix/X4711 ]] || fail "display :4711 exists here; the unreachable case needs it absent"
for entry in "${no_display_cases[@]}"; do
  IFS='|' read -r name changes expected <<<"$entry"
  mkdir -p "$work/$name"
  status=0
  # A core would be written to the current folder, which is the case's own.
  (cd "$work/$name" && ulimit -c unlimited && read -ra split <<<"$changes" &&
    exec env "${split[@]}" "$panel" >stdout 2>stderr) || status=$?
  [[ $status == 1 ]] || fail "$name: status $status, expected 1; stderr: $(cat "$work/$name/stderr")"
  [[ $(wc -l <"$work/$name/stderr") == 1 ]] || fail "$name: not one line: $(cat "$work/$name/stderr")"
  line="qtr57_remote_interface: needs a graphical session, but $expected"
  [[ $(cat "$work/$name/stderr") == "$line" ]] || fail "$name: '$(cat "$work/$name/stderr")'"
  [[ ! -s $work/$name/stdout ]] || fail "$name: wrote to standard output"
  ! compgen -G "$work/$name/core*" >/dev/null || fail "$name: left a core"
done

# --- A display that accepts the connection and never answers: one line and status 1, soon. ---
# An X server's TCP port that listens and never speaks, on a display number no one uses.
silent=$work/silent-display
mkdir -p "$silent"
python3 - "$silent/port" <<'LISTENER' &
import socket, sys, time
listener = socket.socket()
for display in range(4720, 4800):
    try:
        listener.bind(("127.0.0.1", 6000 + display))
        break
    except OSError:
        continue
listener.listen(8)
open(sys.argv[1], "w").write(str(display))
time.sleep(120)
LISTENER
listener=$!
for ((tries = 0; tries < 100; ++tries)); do [[ -s $silent/port ]] && break; sleep 0.1; done
display=$(cat "$silent/port")
status=0
(cd "$silent" && exec timeout 60 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  DISPLAY="127.0.0.1:$display" "$panel" >stdout 2>stderr) || status=$?
kill "$listener" 2>/dev/null || true
wait "$listener" 2>/dev/null || true
[[ $status == 1 ]] || fail "silent display: status $status, expected 1: $(cat "$silent/stderr")"
line="qtr57_remote_interface: the display did not answer within 5 s (DISPLAY=127.0.0.1:$display, WAYLAND_DISPLAY not set)"
[[ $(cat "$silent/stderr") == "$line" ]] || fail "silent display: '$(cat "$silent/stderr")'"
[[ ! -s $silent/stdout ]] || fail "silent display: the panel scanned USB: $(cat "$silent/stdout")"

# --- A platform chosen explicitly needs no display: the panel starts and prints its report. ---
# Each choice writes its own file: the background panel truncates its output only once it runs,
# so a file shared with the choice before could still show that one's report to the first look.
for choice in "QT_QPA_PLATFORM=offscreen|variable" "|-platform offscreen|argument"; do
  IFS='|' read -r variable argument name <<<"$choice"
  out=$work/explicit-$name.out
  # shellcheck disable=SC2086  # the argument is two words
  env -u DISPLAY -u WAYLAND_DISPLAY ${variable:--u QT_QPA_PLATFORM} "$panel" $argument \
    >"$out" 2>"$work/explicit-$name.err" &
  pid=$!
  for ((tries = 0; tries < 100; ++tries)); do
    report_without_chips "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null || fail "'$choice': the panel ended: $(cat "$work/explicit-$name.err")"
  kill "$pid"
  wait "$pid" || true
  report_without_chips "$out" || fail "'$choice': no report: $(cat "$out")"
done
echo "PASS: caption exact; stdout closed or without reader: exit 0; no display, or one that never" \
  "answers: one line, status 1"
