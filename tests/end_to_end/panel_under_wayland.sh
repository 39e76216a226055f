#!/usr/bin/env bash
# The real program on a Wayland desktop: a headless weston, Qt's Wayland platform plugin, and an
# FT232R emulated on the USB wire. The window must reach the compositor with the caption and the
# desktop entry's id, be shown, and close as CLOSE does when the desktop asks it to close.
# Nothing can click there (a headless weston has no seat), and Qt handles neither SIGTERM nor
# SIGINT (either ends the process by the signal, which is no close), so the test sends the
# xdg_toplevel.close event that a desktop sends when the user closes the window from a title bar
# or a task bar, through a proxy between the panel and weston. Qt's own title-bar close button
# leads to the same close event.
# usage: panel_under_wayland.sh <panel> <emulated_selector> <python3> <work folder>
set -euo pipefail
# No session bus: a panel started here must not find, or be found by, a panel on the desktop.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qtr57-test-bus
panel=$1
selector=$2
python=$3
work=$4
rm -rf "$work"
mkdir -p "$work"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/panel-window.sh
source "$scripts/lib/panel-window.sh"
# The desktop entry's name without ".desktop": how a Wayland desktop ties the window to its
# menu entry and icon.
app_id=qtr57_remote_interface

command -v weston >/dev/null || fail "weston not found (scripts/install-deps tests)"

# A runtime folder of its own, as a login session has: weston and the proxy put their sockets
# there, and Qt wants it private (0700). Short, in /tmp: a socket's path cannot be long.
runtime=$(mktemp -d /tmp/qtr57-wayland.XXXXXX)
chmod 0700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
helpers=()
session=
cleanup() {
  local pid
  [[ -z $session ]] || kill "$session" 2>/dev/null || true
  for pid in "${helpers[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

# Waits up to <seconds> for <command> to succeed while process <pid> lives.
# usage: wait_until <seconds> <pid> <command...>
wait_until() {
  local deadline=$((SECONDS + $1)) pid=$2
  shift 2
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || return 1
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

weston --backend=headless-backend.so --socket=compositor --idle-time=0 --no-config \
  --log="$work/weston.log" >"$work/weston.out" 2>&1 &
helpers+=("$!")
wait_until 60 "${helpers[-1]}" test -S "$runtime/compositor" ||
  fail "weston did not open its socket:"$'\n'"$(cat "$work/weston.log" "$work/weston.out")"

mkfifo "$runtime/requests"
"$python" "$here/wayland_close_proxy.py" "$runtime/compositor" "$runtime/panel" \
  "$runtime/requests" >"$work/proxy.log" 2>&1 &
helpers+=("$!")
wait_until 60 "${helpers[-1]}" grep -qx listening "$work/proxy.log" ||
  fail "the proxy did not start: $(cat "$work/proxy.log")"

# WAYLAND_DEBUG=1 logs every request and event of the panel's connection on its stderr.
log=$work/stderr
env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=panel WAYLAND_DEBUG=1 \
  umockdev-wrapper "$selector" "$panel" >"$work/stdout" 2>"$log" &
session=$!

# The panel's window: the first toplevel given a caption. Which caption is checked at the end.
toplevel=
caption_set() {
  toplevel=$(sed -n 's/.* -> xdg_toplevel@\([0-9]*\)\.set_title(.*/\1/p' "$log" | sed -n 1p)
  [[ -n $toplevel ]]
}
wait_until 60 "$session" caption_set ||
  fail "no window got a caption:"$'\n'"$(tail -n 40 "$log")"
xdg_surface=$(sed -n \
  "s/.* -> xdg_surface@\([0-9]*\)\.get_toplevel(new id xdg_toplevel@$toplevel)\$/\1/p" "$log")
surface=$(sed -n "s/.* -> xdg_wm_base@[0-9]*\.get_xdg_surface(new id xdg_surface@$xdg_surface, \
wl_surface@\([0-9]*\))\$/\1/p" "$log")
[[ $surface =~ ^[0-9]+$ ]] || fail "no surface found for xdg_toplevel@$toplevel"

# Shown: a buffer attached to the window's surface and committed, and the compositor's enter
# event, which it sends only for a surface it has mapped onto an output. (Not active: without a
# seat nothing gets the focus.)
shown() {
  awk -v surface="wl_surface@$surface." '
    index($0, "-> " surface "attach(wl_buffer@") { attached = 1 }
    attached && index($0, "-> " surface "commit()") { committed = 1 }
    index($0, "] " surface "enter(wl_output@") { entered = 1 }
    END { exit !(committed && entered) }' "$log"
}
wait_until 60 "$session" shown || fail "the window was not shown:"$'\n'"$(tail -n 40 "$log")"

kill -0 "$session" 2>/dev/null || fail "the panel ended by itself"
# Opened for reading too, so that the write never waits for a reader.
exec 3<>"$runtime/requests"
echo "close $toplevel" >&3
exec 3>&-
deadline=$((SECONDS + 60))
while kill -0 "$session" 2>/dev/null && ((SECONDS < deadline)); do
  sleep 0.1
done
! kill -0 "$session" 2>/dev/null ||
  fail "the panel still runs 60 s after the close was sent:"$'\n'"$(cat "$work/proxy.log")"
status=0
wait "$session" || status=$?
session=

# Anything on stderr but the protocol log is a warning or an error: the platform's, Qt's or ours.
others=$(grep -Ev '^\[ *[0-9]+\.[0-9]+\] ' "$log" || true)
((status == 0)) || fail "status $status after the close; stderr:"$'\n'"$others"
[[ -z $others ]] || fail "stderr carries more than the protocol log:"$'\n'"$others"
! grep -F 'wl_display@1.error(' "$log" || fail "the compositor reported the protocol error above"
grep -qx "sent xdg_toplevel@$toplevel.close" "$work/proxy.log" ||
  fail "the close was not sent: $(cat "$work/proxy.log")"
grep -qF -- "-> xdg_toplevel@$toplevel.destroy()" "$log" || fail "the window was not taken down"

# Every caption and id the window ever had, so a later change shows too.
titles=$(sed -n "s/.* -> xdg_toplevel@$toplevel\.set_title(\(.*\))\$/\1/p" "$log" | sort -u)
[[ $titles == "\"$PANEL_CAPTION\"" ]] || fail "captions: $titles"
app_ids=$(sed -n "s/.* -> xdg_toplevel@$toplevel\.set_app_id(\(.*\))\$/\1/p" "$log" | sort -u)
[[ $app_ids == "\"$app_id\"" ]] || fail "app ids: '$app_ids', expected \"$app_id\""
[[ -f $here/../../packaging/$app_id.desktop ]] || fail "no desktop entry $app_id.desktop"

out=$work/stdout
first=$(awk '!/^Emulated FT232R/ { print; exit }' "$out")
[[ $first == "Dll Version = "* ]] ||
  fail "the report does not start with 'Dll Version = ':"$'\n'"$(cat "$out")"
chip_id=$(sed -n 's/^Emulated FT232R .*, chip ID \(0x[0-9A-F]*\),.*/\1/p' "$out")
[[ -n $chip_id ]] || fail "the emulated chip's ID is not in: $(cat "$out")"
awk -v line=$'\tChip ID: '"$chip_id" '
  $0 == "Get Chip IDs using handle" { scanning = 1 }
  scanning && $0 == line { found = 1 }
  END { exit !found }' "$out" || fail "the scan did not find chip $chip_id:"$'\n'"$(cat "$out")"
grep -qx 'Panel exited after 0 byte(s) reached the selector' "$out" ||
  fail "closing drove the selector:"$'\n'"$(cat "$out")"
echo "PASS: under weston the window carries the caption and app id $app_id, is shown, and" \
  "closes with status 0 on the desktop's close; the scan found chip $chip_id"
