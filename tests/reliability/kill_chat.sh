#!/usr/bin/env bash
# Chat storm against a member that is killed with SIGKILL at random moments and restarted.
#
# One receiving member (quillora --headless, shared drive and stores in a temporary folder)
# and several senders (quillora-cli chat, each from its own home folder and address) that
# send numbered messages without pause. The receiver is killed KILLS times (default 50) at a
# random moment 0.05 to 0.6 s after it is ready, and started again at once. At the end, after
# a last clean start and stop, the script checks:
#   - every message a sender saw accepted (exit 0) is in the receiver's day files;
#   - every store file of the receiver loads (day files, User.xml, Box.xml, WLanConnInfo.xml),
#     and no day file was moved aside as unreadable ("_ReadError");
#   - no temporary file of an interrupted save (".<name>.tmp-XXXXXX") is left in the
#     member's store folders after the restart.
# Prints the figures and exits 0 when all hold, 1 otherwise.
#
# Environment: BUILD_DIR (default build), KILLS (50), SENDERS (4), SEED (random).
# Runs on loopback addresses 127.N.M.x only; everything lives under one temporary folder,
# removed at the end (kept when a check fails, or with KEEP=1).
set -euo pipefail

cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
KILLS=${KILLS:-50}
SENDERS=${SENDERS:-4}
SEED=${SEED:-$RANDOM}
MEMBER="$BUILD_DIR/app/quillora"
CLI="$BUILD_DIR/tools/quillora-cli"
for exe in "$MEMBER" "$CLI"; do
  [ -x "$exe" ] || { echo "kill_chat: $exe not built (BUILD_DIR=$BUILD_DIR)" >&2; exit 2; }
done
RANDOM=$SEED

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kill_chat.XXXXXX")
NET="127.$((100 + RANDOM % 100)).$((1 + RANDOM % 250))"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
RECV_HOME=$WORK/receiver
member_pid=""
sender_pids=()

cleanup() {
  local rc=$?
  for p in "${sender_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$member_pid" ] && kill -9 "$member_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "$rc" -eq 0 ] && [ "${KEEP:-0}" != 1 ]; then rm -rf "$WORK"; else echo "kill_chat: files kept in $WORK"; fi
  exit "$rc"
}
trap cleanup EXIT

write_ini() {  # home local-ip loopback-ip software-type [drive]
  mkdir -p "$1"
  cat > "$1/Misc.ini" <<INI
[MISC]
NOUSETROV=1
SOFTWARE_TYPE=$4
TROV_DRIVE=${5:-}
LOCAL_IP=$2
LOOPBACK_SERVER_IP=$3
PEER_PORT=$PORT
LOGLEVEL=1
INI
}

# Starts a member in home $1 and waits for its "member ready" line; sets member_pid.
start_member() {
  local out=$1/stdout.$2
  "$MEMBER" --headless --home "$1" > "$out" 2> "$1/stderr.$2" &
  member_pid=$!
  for _ in $(seq 1 600); do
    grep -q "member ready" "$out" 2>/dev/null && return 0
    kill -0 "$member_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "kill_chat: member in $1 did not start:" >&2
  cat "$1/stderr.$2" >&2
  return 1
}

stop_member() {  # clean stop (SIGTERM)
  kill -TERM "$member_pid" 2>/dev/null || true
  wait "$member_pid" 2>/dev/null || true
  member_pid=""
}

# The senders need a user of their own: a first start of a member in their homes makes it.
for i in $(seq 1 "$SENDERS"); do
  home=$WORK/sender$i
  write_ini "$home" "$NET.$((10 + i))" "$NET.$((30 + i))" 1
  start_member "$home" init
  stop_member
done

mkdir -p "$WORK/share"
write_ini "$RECV_HOME" "$NET.1" "$NET.2" 0 "$WORK/share"
RECV_IP=$NET.1

# One sender: numbered messages until told to stop; "ACK text" for every accepted one.
sender() {
  local i=$1 n=0
  while [ ! -e "$WORK/stop" ]; do
    n=$((n + 1))
    local text="storm s$i m$n <&\"'>"
    if "$CLI" --home "$WORK/sender$i" --port "$PORT" --timeout 2000 --no-progress \
        chat "$RECV_IP" "$text" > /dev/null 2>> "$WORK/sender$i.err"; then
      printf 'ACK %s\n' "$text" >> "$WORK/sender$i.log"
    else
      printf 'FAIL %s\n' "$text" >> "$WORK/sender$i.log"
    fi
  done
}

start_member "$RECV_HOME" 0
for i in $(seq 1 "$SENDERS"); do
  sender "$i" &
  sender_pids+=($!)
done

for k in $(seq 1 "$KILLS"); do
  sleep "0.$(printf '%02d' $((5 + RANDOM % 56)))"
  kill -9 "$member_pid"
  wait "$member_pid" 2>/dev/null || true
  start_member "$RECV_HOME" "$k"
done
sleep 0.5
touch "$WORK/stop"
for p in "${sender_pids[@]}"; do wait "$p" || true; done
sender_pids=()
stop_member

# A last start: its clean-up runs, and the stores it opens must load.
start_member "$RECV_HOME" final
stop_member

python3 - "$WORK" "$RECV_HOME" "$WORK/share" "$SENDERS" "$KILLS" <<'PY'
import glob, os, re, sys
import xml.etree.ElementTree as ET

work, home, share, senders, kills = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
ok = True
temp_name = re.compile(r"^\..+\.tmp-[A-Za-z0-9]{6}$")

def load_store(path):
    """A store file: a declaration and top-level elements without a root element."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    text = re.sub(r"^\s*<\?xml[^>]*\?>", "", text)
    return ET.fromstring("<root>" + text + "</root>")

acked, failed = [], 0
for i in range(1, senders + 1):
    log = os.path.join(work, "sender%d.log" % i)
    if os.path.exists(log):
        for line in open(log, encoding="utf-8"):
            kind, text = line.rstrip("\n").split(" ", 1)
            if kind == "ACK":
                acked.append(text)
            else:
                failed += 1

stored = []
chat = os.path.join(home, "ChatMessages")
for day in sorted(glob.glob(os.path.join(chat, "*.xml"))):
    try:
        stored += [cm.get("text") for cm in load_store(day).findall("cm")]
    except Exception as e:  # noqa: BLE001 - any failure to load is the finding
        print("UNREADABLE day file %s: %s" % (day, e)); ok = False
for aside in glob.glob(os.path.join(chat, "*_ReadError*")):
    print("day file kept aside as unreadable: %s" % aside); ok = False

for store in [os.path.join(home, n) for n in ("User.xml", "WLanConnInfo.xml")] + \
             [os.path.join(share, "Quillora System", "Box.xml")]:
    if os.path.exists(store):
        try:
            load_store(store)
        except Exception as e:  # noqa: BLE001
            print("UNREADABLE store file %s: %s" % (store, e)); ok = False
    elif not store.endswith("WLanConnInfo.xml"):
        print("store file missing: %s" % store); ok = False

stored_set = set(stored)
missing = [t for t in acked if t not in stored_set]
for t in missing[:20]:
    print("ACKNOWLEDGED BUT MISSING: %r" % t)
ok = ok and not missing

temps = []
for folder in (home, chat, os.path.join(share, "Quillora System")):
    if os.path.isdir(folder):
        temps += [os.path.join(folder, n) for n in os.listdir(folder) if temp_name.match(n)]
for t in temps:
    print("TEMPORARY FILE LEFT: %s" % t)
ok = ok and not temps

print("kill_chat: kills %d, messages acknowledged %d, acknowledged found %d, stored %d "
      "(refused or unanswered %d), temporary files left %d: %s"
      % (kills, len(acked), len(acked) - len(missing), len(stored), failed, len(temps),
         "PASS" if ok else "FAIL"))
sys.exit(0 if ok else 1)
PY
