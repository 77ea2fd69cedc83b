#!/usr/bin/env bash
# The demo with a simulated device (scripts/demo-device.sh, what scripts/run.sh --device runs)
# comes up and stops cleanly: headless, this PC starts in the device's set-up (USB mode) and
# finds bob and carol through the device simulator; the client reads the device's mode; then
# Ctrl-C (SIGINT to the demo's process group) ends it, and afterwards none of its network
# namespaces, processes (the companion service included), channel objects or loop devices is
# left. Where udisksd runs here the device's disk is an image file it mounted at start-up.
# Needs root (network namespaces); skipped without it (failed under CI=true).
# Usage: demo_device_e2e.sh SOURCE-DIR BUILD-DIR
set -euo pipefail

SRC=${1:?usage: $0 SOURCE-DIR BUILD-DIR}
BUILD=${2:?usage: $0 SOURCE-DIR BUILD-DIR}
LIMIT=60  # seconds for the group to come up, and for it to stop

fail() { echo "FAIL: $*" >&2; [ -f "${OUT:-}" ] && cat "$OUT" >&2; exit 1; }
skip() {
  [ "${CI:-}" = true ] && fail "required under CI=true: $*"
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "ip is missing (scripts/setup-deps.sh)"

WORK=$(mktemp -d /tmp/quillora-demo-device-XXXXXX)
OUT=$WORK/demo.out
DEMO_PID=
cleanup() {
  [ -n "$DEMO_PID" ] && kill -KILL -- -"$DEMO_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A process group of its own, so that SIGINT reaches it as Ctrl-C would.
set -m
env -u DISPLAY -u WAYLAND_DISPLAY QUILLORA_DEMO_DEVICE="$WORK/demo" QUILLORA_BUILD_DIR="$BUILD" \
  "$SRC/scripts/demo-device.sh" > "$OUT" 2>&1 &
DEMO_PID=$!
set +m

wait_for() {  # text
  for _ in $(seq 1 $((LIMIT * 10))); do
    grep -q "$1" "$OUT" 2>/dev/null && return 0
    kill -0 "$DEMO_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
wait_for "discovery ended: 3 member(s)" || fail "the group did not come up"
grep -q "member ready on 10.77.1.23:10101 and 127.0.0.1:10101 (USB mode)" "$OUT" ||
  fail "this PC is not in USB mode"
TAG=$(grep -o 'qdemo[0-9]*-pc' <(ip netns list) | head -1)
[ -n "$TAG" ] || fail "no namespace of the demo"
MODE=$(ip netns exec "$TAG" "$BUILD/tools/quillora-cli" --home "$WORK/demo/this-pc/home" \
         device mode 10.77.1.1)
[ "$MODE" = "1 (child)" ] || fail "the device's mode read as \"$MODE\""
SERVICE=$(sed -n 's/.*quillora-serviced ready ([a-z-]*, pid \([0-9]*\)).*/\1/p' \
            "$WORK/demo/run/serviced.log" | tail -1)
[ -n "$SERVICE" ] || fail "the companion service did not start"
if grep -q "udisksd on a" "$OUT"; then
  grep -q "record DiskMount done: mount /dev/loop" "$WORK/demo/run/serviced.log" ||
    fail "the image file was not mounted: $(cat "$WORK/demo/run/serviced.log")"
fi

kill -INT -- -"$DEMO_PID"
for _ in $(seq 1 $((LIMIT * 10))); do kill -0 "$DEMO_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$DEMO_PID" 2>/dev/null && fail "the demo did not stop"
DEMO_PID=
grep -q "the demo with a simulated device has stopped" "$OUT" || fail "no end line"
grep -q "quillora: member stopped" "$OUT" || fail "this PC did not stop cleanly"
ip netns list | grep -q "${TAG%-pc}" && fail "namespaces left: $(ip netns list)"
kill -0 "$SERVICE" 2>/dev/null && fail "the companion service ($SERVICE) still runs"
ls /dev/shm | grep -q "${TAG%-pc}" && fail "channel objects left in /dev/shm"
losetup -a | grep -q "$WORK" && fail "a loop device is left: $(losetup -a)"
echo "PASS"
