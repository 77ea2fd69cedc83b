#!/usr/bin/env bash
# Screenshots of the real desktop program under Xvfb, into docs/screenshots/: the demo group
# of scripts/run.sh (in a temporary folder), this PC's window with the views of two members.
# Needs the build of scripts/run.sh (it builds what is missing) and Xvfb (scripts/setup-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target QuilloraMain quillora-cli quillora-screengrab
OUT=$ROOT/docs/screenshots
mkdir -p "$OUT"
WORK=$(mktemp -d /tmp/quillora-shots-XXXXXX)
DISPLAY_NO=:97
Xvfb "$DISPLAY_NO" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
cleanup() {
  [ -n "${RUN:-}" ] && kill -INT "$RUN" 2>/dev/null && wait "$RUN" 2>/dev/null || true
  kill "$XVFB" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
sleep 1
# The demo group, this PC with two member views open.
DISPLAY=$DISPLAY_NO QUILLORA_DEMO=$WORK scripts/run.sh --open "127.0.77.11:My Box/Reports" \
  --open "127.0.77.21:My Box" \
  > "$WORK/run.log" 2>&1 &
RUN=$!
for _ in $(seq 1 300); do
  grep -q "Stop: close the window" "$WORK/run.log" 2>/dev/null && break
  sleep 0.2
done
sleep 4  # the window, discovery and the two listings
DISPLAY=$DISPLAY_NO build/tools/quillora-screengrab "$OUT/main-window.png"
echo "screenshots in $OUT"
