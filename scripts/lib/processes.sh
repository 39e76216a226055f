# Finding a program among the processes a script started (through wrappers such as
# umockdev-wrapper or dbus-run-session). Sourced; defines functions only.

# Prints the process running <program> (the path of its executable) among the descendants of
# <pid>, <pid> included; fails when there is none.
process_under() {
  local queue=("$1") pid
  while ((${#queue[@]})); do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    if [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$2" ]]; then
      echo "$pid"
      return 0
    fi
    mapfile -t -O "${#queue[@]}" queue < <(pgrep -P "$pid")
  done
  return 1
}
