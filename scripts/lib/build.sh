# shellcheck shell=bash
# Sourced by the scripts: configure and build into a folder of the source tree.
# usage: qtr57_build <build folder> [cmake options...]
qtr57_build() {
  local build_dir=$1
  shift
  cmake -S . -B "$build_dir" -DQTR57_WARNINGS_AS_ERRORS=ON "$@"
  cmake --build "$build_dir" --parallel "$(nproc)"
}
