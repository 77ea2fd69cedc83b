#!/usr/bin/env bash
# Screenshots of the real desktop program under Xvfb, into docs/screenshots/: the windows
# driven through a tour by quillora-screentour (a demo group of three members on loopback
# addresses in a temporary folder): the main window with two member views, search results,
# this PC's boxes, the account settings, the first start's windows and the choice of displayed
# members, a copy in progress, a conflict question, the
# new-version dialog, a conversation, the send pane, the Wi-Fi setup (against a device
# simulator on port 80: run as root, else that shot is left out), the format window and the
# monitor's waiting window; and the main window once more at 200 % scale.
# Needs Xvfb (scripts/setup-deps.sh); builds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target QuilloraMain quillora-screentour quillora-cli quillora-devicesim
OUT=$ROOT/docs/screenshots
mkdir -p "$OUT"
TOUR200=$(mktemp -d /tmp/quillora-tour200-XXXXXX)
DISPLAY_NO=:97
DISPLAY_200=:96
Xvfb "$DISPLAY_NO" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
# The same windows at 200 % scale, on a screen twice the size.
Xvfb "$DISPLAY_200" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
XVFB200=$!
trap 'kill "$XVFB" "$XVFB200" 2>/dev/null || true; rm -rf "$TOUR200"' EXIT
sleep 1
DISPLAY=$DISPLAY_NO QT_QPA_PLATFORM=xcb build/tools/quillora-screentour build/app/quillora build/tools/quillora-cli "$OUT"
DISPLAY=$DISPLAY_200 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 \
  build/tools/quillora-screentour build/app/quillora build/tools/quillora-cli "$TOUR200"
cp "$TOUR200/main-window.png" "$OUT/main-window-200.png"
echo "screenshots in $OUT"
