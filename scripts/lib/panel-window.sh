# shellcheck shell=bash
# Sourced by the scripts and tests that run the panel under Xvfb or Wayland.

# The caption the panel's window carries.
PANEL_CAPTION='QTR57 Remote Interface V001'

# Waits until process <pid> shows the panel's window and prints the window's id. Fails at once
# when the process ends first, and after <seconds> (default 30) when no window appears.
# usage: window=$(find_panel_window <pid> [seconds])
find_panel_window() {
  local pid=$1 seconds=${2:-30} window
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    window=$(xdotool search --onlyvisible --name "^${PANEL_CAPTION}\$" 2>/dev/null)
    window=${window%%$'\n'*}
    if [[ -n $window ]]; then
      echo "$window"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "find_panel_window: process $pid ended before its window appeared" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "find_panel_window: no window from process $pid after ${seconds} s" >&2
  return 1
}

# Prints the id of the panel <program> that process <session> started (directly or through the
# emulator), never one that another test running beside it started.
# usage: pid=$(panel_started_by <session> <program>)
panel_started_by() {
  local session=$1 program=$2 candidate ancestor
  for candidate in $(pgrep -f "^$program\$"); do
    ancestor=$candidate
    while ((ancestor > 1)); do
      ancestor=$(awk '{print $4}' "/proc/$ancestor/stat" 2>/dev/null) || break
      if ((ancestor == session)); then
        echo "$candidate"
        return 0
      fi
    done
  done
  return 1
}

# Number of pure red pixels (the no-connection warning's colour) in window <id>, captured to <png>.
red_pixels() {
  import -window "$1" "$2"
  convert "$2" -fill black +opaque 'rgb(255,0,0)' -fill white -opaque 'rgb(255,0,0)' \
    -format '%[fx:int(mean*w*h)]' info:
}

# Runs a command on a fresh Xvfb display of its own. Xvfb takes the first display number that is
# free (-displayfd), as a bind shows, so runs side by side never pick the same one, also not a
# run in a chroot beside one on the host, whose lock files it cannot see. -noreset: by default
# Xvfb resets itself when its last client leaves, and a panel started during that reset cannot
# connect, so a run that starts the panel again right after the previous one closed would fail
# now and then.
#
# The command also gets a session bus of its own when dbus-run-session is installed: a panel
# started here must neither find the desktop's running panel (and only raise it) nor be found.
on_xvfb() {
  local bus=() cookie dir display="" server status=0
  if command -v dbus-run-session >/dev/null; then bus=(dbus-run-session --); fi
  dir=$(mktemp -d)
  # The server takes every cookie its file holds, whatever display the entry names; the clients'
  # entry names the display, known only once Xvfb listens.
  cookie=$(mcookie)
  xauth -q -f "$dir/server" add :0 . "$cookie" 2>/dev/null
  # There before the loop below reads it, which may be before the background job opens it.
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp -auth "$dir/server" \
    3>"$dir/display" 2>"$dir/xvfb.log" &
  server=$!
  for _ in $(seq 300); do
    read -r display <"$dir/display" || true
    [[ -z $display ]] && kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $display ]]; then
    echo "on_xvfb: Xvfb did not start: $(cat "$dir/xvfb.log")" >&2
    kill "$server" 2>/dev/null || true
    rm -rf "$dir"
    return 1
  fi
  xauth -q -f "$dir/authority" add ":$display" . "$cookie" 2>/dev/null
  DISPLAY=":$display" XAUTHORITY="$dir/authority" "${bus[@]}" "$@" || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$dir"
  return "$status"
}

# Where a control's centre is in the window, in pixels, from its place and size in dialog units:
# the client area is 274 x 99 units and units scale linearly to pixels, so the centre lands on
# the control whatever the font. Sets CENTRE_X and CENTRE_Y.
# usage: control_centre <window> <x> <y> <width> <height>
control_centre() {
  # shellcheck disable=SC2034  # xdotool's --shell sets all six; only the size is read
  local window=$1 x=$2 y=$3 width=$4 height=$5 WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  CENTRE_X=$(((2 * x + width) * WIDTH / 548))
  CENTRE_Y=$(((2 * y + height) * HEIGHT / 198))
}

# Clicks the centre of a control given by its place and size in dialog units.
# usage: click <window> <x> <y> <width> <height>
click() {
  control_centre "$@"
  xdotool mousemove --window "$1" "$CENTRE_X" "$CENTRE_Y" click 1
  sleep 0.3
}

# "green" when the image button's lamp (or power symbol) at its centre is lit, else "off".
# usage: lamp <window> <window.png> <x> <y> <width> <height>
lamp() {
  local window=$1 png=$2
  shift 2
  control_centre "$window" "$@"
  import -window "$window" "$png"
  local pixel
  pixel=$(convert "$png" -format "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]" \
    -crop "1x1+${CENTRE_X}+${CENTRE_Y}" info:)
  read -r red green blue <<<"$pixel"
  if ((green > 200 && red < 120 && blue < 140)); then echo green; else echo off; fi
}
