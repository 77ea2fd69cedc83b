#!/usr/bin/env bash
# The same file copied on loopback, in one run, three ways: between two headless members by
# quillora-cli (put and get: 4 MiB blocks, ten in flight), by smbclient against a private
# Samba server, and over raw TCP by netcat. Prints MB/s and the ratios. Not part of the tests.
#
#   bench/member_transfer.sh [BUILD_DIR]        # default build/; needs root or sudo for apt
#   QUILLORA_BENCH_FILE_MB=256 bench/member_transfer.sh    # a quicker run (default 1024)
#
# Everything runs on addresses of 127.0.0.0/8 and in a temporary folder that is removed at
# the end; the Samba server is a private instance with its own configuration and state.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" 2>/dev/null && pwd || echo "${1:-$ROOT/build}")
SIZE_MB=${QUILLORA_BENCH_FILE_MB:-1024}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
need=()
command -v smbd >/dev/null || need+=(samba)
command -v smbclient >/dev/null || need+=(smbclient)
command -v nc >/dev/null || need+=(netcat-openbsd)
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
SMBD=$(command -v smbd || echo /usr/sbin/smbd)

if [ ! -x "$BUILD/app/quillora" ] || [ ! -x "$BUILD/tools/quillora-cli" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target QuilloraMain quillora-cli
fi
QUILLORA="$BUILD/app/quillora"
CLI="$BUILD/tools/quillora-cli"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillora-bench-XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

NET=127.77.$((RANDOM % 250 + 1)).
wait_port() {  # host port
  for _ in $(seq 1 500); do
    if (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; then return 0; fi
    sleep 0.02
  done
  echo "nothing listens on $1:$2" >&2
  return 1
}
now() { date +%s.%N; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }

# Two members with their own homes, shared folders and loopback addresses.
start_member() {  # name ip loopback-ip
  mkdir -p "$WORK/$1/home" "$WORK/$1/share"
  printf '[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=0\nTROV_DRIVE=%s\nLOCAL_IP=%s\nLOOPBACK_SERVER_IP=%s\nLOGLEVEL=-1\n' \
    "$WORK/$1/share" "$2" "$3" > "$WORK/$1/home/Misc.ini"
  "$QUILLORA" --headless --home "$WORK/$1/home" >/dev/null &
  PIDS+=($!)
  wait_port "$2" 10101
}
start_member a "${NET}2" "${NET}3"
start_member b "${NET}4" "${NET}5"

echo "making a ${SIZE_MB} MiB file of random bytes ..."
SRC="$WORK/a/share/source.bin"
head -c "${SIZE_MB}M" /dev/urandom > "$SRC"
BYTES=$(stat -c %s "$SRC")
sync

# 1. quillora-cli: put to member B, get it back.
t0=$(now); "$CLI" --home "$WORK/a/home" --no-progress put "$SRC" "${NET}4" "My Box/copy.bin" >/dev/null; t1=$(now)
"$CLI" --home "$WORK/a/home" --no-progress get "${NET}4" "My Box/copy.bin" "$WORK/a/share/back.bin" >/dev/null; t2=$(now)
cmp "$SRC" "$WORK/a/share/back.bin"
Q_PUT=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
Q_GET=$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')

# 2. smbclient against a private Samba server on 127.0.0.1, port 4450.
SMB="$WORK/smb"
mkdir -p "$SMB"/{share,state,cache,lock,pid,private,ncalrpc}
chmod 777 "$SMB/share"
cat > "$SMB/smb.conf" <<CONF
[global]
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 4450
  server role = standalone server
  map to guest = Bad User
  guest account = $(id -un)
  lock directory = $SMB/lock
  state directory = $SMB/state
  cache directory = $SMB/cache
  pid directory = $SMB/pid
  private dir = $SMB/private
  ncalrpc dir = $SMB/ncalrpc
  log file = $SMB/log.%m
  load printers = no
  disable spoolss = yes
  printing = bsd
  printcap name = /dev/null
[bench]
  path = $SMB/share
  read only = no
  guest ok = yes
  force user = $(id -un)
CONF
# Its own session: on shutdown smbd signals its whole process group.
setsid "$SMBD" --foreground --no-process-group -s "$SMB/smb.conf" </dev/null >/dev/null 2>&1 &
PIDS+=($!)
wait_port 127.0.0.1 4450
smb() { smbclient //127.0.0.1/bench -p 4450 -N -s "$SMB/smb.conf" -c "$1" >/dev/null 2>&1; }
t0=$(now); smb "put $SRC copy.bin"; t1=$(now)
smb "get copy.bin $WORK/smb-back.bin"; t2=$(now)
cmp "$SRC" "$WORK/smb-back.bin"
S_PUT=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
S_GET=$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')

# 3. Raw TCP: netcat streams the file into a file on the other side.
nc -l "${NET}8" 5001 > "$WORK/raw.bin" &
NCPID=$!
sleep 0.2  # no probe: the listener takes the first connection as the transfer
t0=$(now)
for _ in $(seq 1 50); do nc -N "${NET}8" 5001 < "$SRC" 2>/dev/null && break; sleep 0.05; done
wait "$NCPID"; t1=$(now)
cmp "$SRC" "$WORK/raw.bin"
R=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

echo
printf '%-28s %10s %10s\n' "copy of $((BYTES / 1048576)) MiB on loopback" "seconds" "MB/s"
printf '%-28s %10.2f %10s\n' "quillora-cli put" "$Q_PUT" "$(mbps "$BYTES" "$Q_PUT")"
printf '%-28s %10.2f %10s\n' "quillora-cli get" "$Q_GET" "$(mbps "$BYTES" "$Q_GET")"
printf '%-28s %10.2f %10s\n' "smbclient put" "$S_PUT" "$(mbps "$BYTES" "$S_PUT")"
printf '%-28s %10.2f %10s\n' "smbclient get" "$S_GET" "$(mbps "$BYTES" "$S_GET")"
printf '%-28s %10.2f %10s\n' "raw TCP (netcat)" "$R" "$(mbps "$BYTES" "$R")"
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }  # speed a / speed b
echo "ratios (speed / speed): quillora get/raw $(ratio "$Q_GET" "$R"), put/raw $(ratio "$Q_PUT" "$R"),"
echo "  quillora get/smb get $(ratio "$Q_GET" "$S_GET"), quillora put/smb put $(ratio "$Q_PUT" "$S_PUT"), smb get/raw $(ratio "$S_GET" "$R")"
