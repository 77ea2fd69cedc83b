#!/usr/bin/env bash
# The desktop program's first start as a new user meets it, by keyboard, under Xvfb: an empty
# home folder; "Welcome to Quillora" answered with the second choice (the PCs on this network,
# without a device: arrow Down, Enter); the account dialog at first run with the name typed over
# the pre-filled one (Enter); then the main window and, as the first start offered, the user
# guide in the program's own window (the desktop here has no web browser). Checked afterwards:
# Misc.ini holds the fixed set-up with LOCAL_IP the address of the default route's interface,
# User.xml the typed name; SIGTERM ends the program cleanly. Then the headless member on
# another empty home with --setup network and --name, and quillora-cli members add.
#
# It runs in a network namespace of its own (a veth interface holding the default route, no
# way out) with no D-Bus, so nothing of it reaches the machine's real network. Needs root,
# Xvfb and xdotool (scripts/setup-deps.sh); skipped without them (failed under CI=true).
# Usage: first_start_xvfb_e2e.sh PATH-TO-quillora PATH-TO-quillora-cli
set -euo pipefail

QUILLORA=${1:?usage: $0 PATH-TO-quillora PATH-TO-quillora-cli}
CLI=${2:?usage: $0 PATH-TO-quillora PATH-TO-quillora-cli}
LIMIT=25  # seconds for each window to appear

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
  [ "${CI:-}" = true ] && fail "required under CI=true: $*"
  echo "SKIP: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "a network namespace needs root"
for tool in Xvfb xdotool ip unshare; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup-deps.sh)"
done
if [ -z "${QUILLORA_E2E_NETNS:-}" ]; then
  exec env QUILLORA_E2E_NETNS=1 unshare --net -- "$0" "$@"
fi

# This namespace: loopback, and q0 (one end of a veth pair whose other end stays here too)
# with 10.251.0.2/24 holding the default route.
ip link set lo up
ip link add q0 type veth peer name q1
ip addr add 10.251.0.2/24 dev q0
ip link set q1 up
ip link set q0 up
ip route add default via 10.251.0.1 dev q0

WORK=$(mktemp -d)
XVFB=""
APP=""
cleanup() {
  [ -n "$APP" ] && kill -KILL "$APP" 2>/dev/null || true
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A display of its own.
n=97
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$n" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=":$n"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# No web browser, no D-Bus: the guide opens in the program's own window.
mkdir -p "$WORK/xdg-data" "$WORK/xdg-config"
export XDG_DATA_DIRS="$WORK/xdg-data" XDG_DATA_HOME="$WORK/xdg-data-home"
export XDG_CONFIG_HOME="$WORK/xdg-config" XDG_CONFIG_DIRS="$WORK/xdg-config"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$WORK/no-system-bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-session-bus"
export TMPDIR="$WORK"

HOME_DIR="$WORK/home"
"$QUILLORA" --home "$HOME_DIR" >"$WORK/quillora.log" 2>&1 &
APP=$!

# The id of the visible window with exactly this title, once it is there.
window() {
  local id
  id=$(timeout "$LIMIT" xdotool search --sync --onlyvisible --name "^$1\$" | head -n1) ||
    fail "no window \"$1\" within ${LIMIT}s; the program said: $(cat "$WORK/quillora.log")"
  timeout 10 xdotool windowfocus --sync "$id" || fail "window \"$1\" did not take the focus"
  echo "$id"
}

# 1. How this PC joins: the second choice, by keyboard.
window "Welcome to Quillora" >/dev/null
[ ! -e "$HOME_DIR/Misc.ini" ] || fail "Misc.ini was written before the choice"
xdotool key --delay 80 Down Return

# 2. The account dialog at first run: a name typed over the pre-filled one.
window "Account Settings" >/dev/null
xdotool key --delay 50 ctrl+a
xdotool type --delay 30 "Grace Hopper"
xdotool key Return

# 3. The main window, and the user guide the first start offered.
window "Quillora" >/dev/null
window "Quillora Help" >/dev/null

grep -qx "NOUSETROV=1" "$HOME_DIR/Misc.ini" || fail "Misc.ini: $(cat "$HOME_DIR/Misc.ini")"
grep -qx "LOCAL_IP=10.251.0.2" "$HOME_DIR/Misc.ini" || fail "Misc.ini: $(cat "$HOME_DIR/Misc.ini")"
grep -qx "CONFIRM_CALLHELP=0" "$HOME_DIR/Misc.ini" || fail "Misc.ini: $(cat "$HOME_DIR/Misc.ini")"
[ -d "$HOME_DIR/Shared" ] || fail "no shared folder in $HOME_DIR"
grep -q 'name="Grace Hopper"' "$HOME_DIR/User.xml" || fail "User.xml: $(cat "$HOME_DIR/User.xml")"

# 4. SIGTERM ends it as closing does.
kill -TERM "$APP"
for _ in $(seq 200); do kill -0 "$APP" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APP" 2>/dev/null; then fail "the program did not end within 20 s of SIGTERM"; fi
rc=0
wait "$APP" || rc=$?
APP=""
[ "$rc" -eq 0 ] || fail "exit code $rc; the program said: $(cat "$WORK/quillora.log")"

# 5. The headless member takes the same choice from --setup, and its name from --name.
HEADLESS_HOME="$WORK/headless"
"$QUILLORA" --headless --home "$HEADLESS_HOME" --setup network --name "Bob Smith" \
  --loopback-ip 127.0.0.9 >"$WORK/headless.log" 2>&1 &
APP=$!
for _ in $(seq 200); do grep -q "member ready" "$WORK/headless.log" && break; sleep 0.1; done
grep -q "member ready on 10.251.0.2:10101" "$WORK/headless.log" ||
  fail "headless: $(cat "$WORK/headless.log")"
grep -qx "LOCAL_IP=10.251.0.2" "$HEADLESS_HOME/Misc.ini" || fail "headless Misc.ini"
grep -q 'name="Bob Smith"' "$HEADLESS_HOME/User.xml" || fail "headless User.xml"
# A member added by address from the command line: the running member looks again at once
# (here it finds itself, the one address that answers in this namespace).
"$CLI" --home "$HEADLESS_HOME" members add 10.251.0.2 >"$WORK/cli.log" 2>&1 ||
  fail "members add: $(cat "$WORK/cli.log")"
grep -q "looks for members again" "$WORK/cli.log" || fail "members add: $(cat "$WORK/cli.log")"
for _ in $(seq 100); do
  grep -q "discovery ended: 1 member(s) 10.251.0.2 (Bob Smith)" "$WORK/headless.log" && break
  sleep 0.1
done
grep -q "discovery ended: 1 member(s) 10.251.0.2 (Bob Smith)" "$WORK/headless.log" ||
  fail "no discovery after members add: $(cat "$WORK/headless.log")"
kill -TERM "$APP"
rc=0
wait "$APP" || rc=$?
APP=""
[ "$rc" -eq 0 ] || fail "headless exit code $rc: $(cat "$WORK/headless.log")"
echo "PASS: first start by keyboard (network choice, account name typed, guide shown), headless --setup network --name, members add"
