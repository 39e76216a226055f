# Sourced by the scripts and tests that run the panel under Xvfb.

# The caption the panel's window carries.
PANEL_CAPTION='QTR57 Remote Interface V001'

# Waits until process <pid> shows the panel's window and prints the window's id. Fails at once
# when the process ends first, and after <seconds> (default 30) when no window appears.
# usage: window=$(find_panel_window <pid> [seconds])
find_panel_window() {
  local pid=$1 seconds=${2:-30} window
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    window=$(xdotool search --onlyvisible --name "^${PANEL_CAPTION}\$" 2>/dev/null | head -n 1)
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

# Number of pure red pixels (the no-connection warning's colour) in window <id>, captured to <png>.
red_pixels() {
  import -window "$1" "$2"
  convert "$2" -fill black +opaque 'rgb(255,0,0)' -fill white -opaque 'rgb(255,0,0)' \
    -format '%[fx:int(mean*w*h)]' info:
}

# Runs a command on a fresh Xvfb display of its own.
on_xvfb() {
  xvfb-run --auto-servernum --server-args='-screen 0 1024x768x24' "$@"
}
