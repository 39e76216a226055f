#!/bin/sh
# Rebuilds the generator and redraws every file in qtr57_remote_interface/images.
# Usage: regenerate.sh [build-folder]   (default: build-images at the repository root)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-images/image_generator}
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" --target qtr57_image_generator -j2
"$build/qtr57_image_generator" "$here/../images"
