# shellcheck shell=bash
# Sourced by the tests that start the station service: the environment it runs in there.
# usage: station_service_environment <work folder>
# Sets `headless`: an env command that runs the service without a desktop, outside any unit
# (no notify socket, watchdog, credentials or state folder of systemd's), with its discovery
# memory and its instance lock in the test's own folders, so that runs side by side never meet.
station_service_environment() {
  mkdir -p "$1/run"
  headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u JOURNAL_STREAM
    -u NOTIFY_SOCKET -u WATCHDOG_USEC -u WATCHDOG_PID -u CREDENTIALS_DIRECTORY -u STATE_DIRECTORY
    XDG_STATE_HOME="$1/state" RUNTIME_DIRECTORY="$1/run")
}
