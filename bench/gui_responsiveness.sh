#!/usr/bin/env bash
# The desktop program's responsiveness benchmark (bench/gui_responsiveness.cpp): builds the
# benchmark and the program in BUILD_DIR when they are missing (Release, -DQUILLORA_BENCH=ON)
# and runs it on the offscreen platform. Not part of the tests.
#
#   bench/gui_responsiveness.sh [BUILD_DIR] [-- BENCHMARK ARGUMENTS]   # default build-bench/
#   bench/gui_responsiveness.sh build-bench -- --file-mib 256 --rounds 3  # a quicker run
#
# Members run as their own processes on addresses of 127.84.0.0/16; every file lives in a
# temporary folder on /dev/shm that is removed at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  BUILD=$1
  shift
fi
[ "${1:-}" = "--" ] && shift

if [ ! -x "$BUILD/bench/gui_responsiveness" ] || [ ! -x "$BUILD/app/quillora" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_BENCH=ON >/dev/null
  cmake --build "$BUILD" --target gui_responsiveness QuilloraMain
fi
export QT_QPA_PLATFORM=offscreen
export QUILLORA_RESOURCE_DIR="${QUILLORA_RESOURCE_DIR:-$ROOT/resources}"
exec "$BUILD/bench/gui_responsiveness" --quillora "$BUILD/app/quillora" "$@"
