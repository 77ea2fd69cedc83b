#!/usr/bin/env bash
# Screenshots of the real desktop program under Xvfb, into docs/screenshots/: the windows
# driven through a tour by quillora-screentour (a demo group of three members on loopback
# addresses in a temporary folder): the main window with two member views, search results,
# this PC's boxes, the account settings, a copy in progress and a conflict question.
# Needs Xvfb (scripts/setup-deps.sh); builds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target QuilloraMain quillora-screentour
OUT=$ROOT/docs/screenshots
mkdir -p "$OUT"
DISPLAY_NO=:97
Xvfb "$DISPLAY_NO" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
trap 'kill "$XVFB" 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$DISPLAY_NO QT_QPA_PLATFORM=xcb build/tools/quillora-screentour build/app/quillora "$OUT"
echo "screenshots in $OUT"
