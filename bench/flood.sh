#!/usr/bin/env bash
# The peer server under hostile load. Starts a real headless member on loopback with its own
# home and shared folder, runs `list` and a 10 MiB `get` with quillora-cli from 127.0.0.3
# repeatedly on the quiet member, then three times while bench/flood.py holds idle and
# trickling connections from 127.0.0.2 (1000 + 200 by default). Prints p50/p99 latencies of
# the quiet and the flooded rounds side by side, and the member's threads, descriptors and
# RSS (from /proc) before, during and after each flood. With --idle-cpu it measures instead
# the member's CPU use over IDLE_SECONDS with 0 and with 100 idle connections.
#
#   bench/flood.sh [--idle-cpu] [BUILD_DIR]      (default BUILD_DIR: build)
# Environment: QUILLORA_BIN, QUILLORA_CLI (override the programs), ROUNDS (commands of each
# kind per phase, 20), IDLE, TRICKLE (flood size), IDLE_SECONDS (60), PORT (23500).
set -euo pipefail
cd "$(dirname "$0")/.."

MODE=flood
if [ "${1:-}" = "--idle-cpu" ]; then MODE=idle-cpu; shift; fi
BUILD=${1:-build}
BIN=${QUILLORA_BIN:-$BUILD/app/quillora}
CLI=${QUILLORA_CLI:-$BUILD/tools/quillora-cli}
ROUNDS=${ROUNDS:-20}
IDLE=${IDLE:-1000}
TRICKLE=${TRICKLE:-200}
IDLE_SECONDS=${IDLE_SECONDS:-60}
PORT=${PORT:-23500}
MEMBER_IP=127.0.0.10
CLIENT_IP=127.0.0.3
FLOOD_IP=127.0.0.2
for f in "$BIN" "$CLI"; do
  [ -x "$f" ] || { echo "flood.sh: $f not built" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/quillora-flood.XXXXXX)
MEMBER_PID=
cleanup() {
  if [ -n "$MEMBER_PID" ]; then kill "$MEMBER_PID" 2>/dev/null || true; wait "$MEMBER_PID" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

# The member: a shared folder with a 10 MiB file and a few hundred small ones.
mkdir -p "$WORK/member" "$WORK/share/docs" "$WORK/client" "$WORK/out"
for i in $(seq 1 300); do echo "file $i" > "$WORK/share/docs/f$i.txt"; done
cat > "$WORK/member/Misc.ini" <<INI
[MISC]
NOUSETROV=1
SOFTWARE_TYPE=0
TROV_DRIVE=$WORK/share
LOCAL_IP=$MEMBER_IP
LOOPBACK_SERVER_IP=127.0.0.11
PEER_PORT=$PORT
LOGLEVEL=1
INI
# The client speaks as another PC: its commands leave from CLIENT_IP.
cat > "$WORK/client/Misc.ini" <<INI
[MISC]
NOUSETROV=1
SOFTWARE_TYPE=1
LOCAL_IP=$CLIENT_IP
LOOPBACK_SERVER_IP=127.0.0.12
PEER_PORT=$PORT
LOGLEVEL=-1
INI

"$BIN" --headless --home "$WORK/member" > "$WORK/member.out" 2>&1 &
MEMBER_PID=$!
for _ in $(seq 1 100); do
  grep -q "member ready" "$WORK/member.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "member ready" "$WORK/member.out" || { cat "$WORK/member.out"; exit 1; }
# Another PC may read only inside a box: the 10 MiB file goes into the box made at start-up.
head -c $((10 * 1024 * 1024)) /dev/urandom > "$WORK/share/My Box/big.bin"

proc_line() {  # threads descriptors rss_kib cpu_ticks
  local threads rss fds ticks
  threads=$(awk '/^Threads:/ {print $2}' /proc/$MEMBER_PID/status)
  rss=$(awk '/^VmRSS:/ {print $2}' /proc/$MEMBER_PID/status)
  fds=$(ls /proc/$MEMBER_PID/fd | wc -l)
  ticks=$(awk '{sub(/.*\) /, ""); print $12 + $13}' /proc/$MEMBER_PID/stat)
  echo "$threads $fds $rss $ticks"
}
show() {  # label
  read -r t f r _ <<<"$(proc_line)"
  printf '  %-22s threads %4d  descriptors %5d  RSS %7.1f MiB\n' "$1" "$t" "$f" "$(echo "$r/1024" | bc -l)"
}

if [ "$MODE" = idle-cpu ]; then
  hz=$(getconf CLK_TCK)
  for conns in 0 100; do
    python3 bench/flood.py --host $MEMBER_IP --port "$PORT" --source $FLOOD_IP \
      --idle "$conns" --trickle 0 --seconds $((IDLE_SECONDS + 5)) --reopen-per-s 1000 > "$WORK/idle.out" &
    fl=$!
    sleep 3
    read -r t0 f0 _ c0 <<<"$(proc_line)"
    sleep "$IDLE_SECONDS"
    read -r _ f1 _ c1 <<<"$(proc_line)"
    wait "$fl"
    # utime+stime are counted in ticks of 1/CLK_TCK s: over 60 s one tick is 0.017 % of a core.
    printf 'idle CPU with %3d idle connections: %.2f s over %d s = %.3f%% of a core (%d threads, %d/%d descriptors at start/end)\n' \
      "$conns" "$(echo "($c1-$c0)/$hz" | bc -l)" "$IDLE_SECONDS" \
      "$(echo "100*($c1-$c0)/$hz/$IDLE_SECONDS" | bc -l)" "$t0" "$f0" "$f1"
  done
  exit 0
fi

# One timed command in milliseconds (a failed command counts as failed, not as a time).
timed() {
  local s e
  s=$(date +%s%N)
  if "$@" > /dev/null 2>>"$WORK/cli.err"; then
    e=$(date +%s%N); echo $(((e - s) / 1000000))
  else
    echo FAIL
  fi
}
run_phase() {  # name: ROUNDS lists and gets, times into $WORK/<name>.list/.get
  : > "$WORK/$1.list"; : > "$WORK/$1.get"
  for _ in $(seq 1 "$ROUNDS"); do
    timed "$CLI" --home "$WORK/client" --port "$PORT" --no-progress list $MEMBER_IP docs >> "$WORK/$1.list"
    timed "$CLI" --home "$WORK/client" --port "$PORT" --no-progress get $MEMBER_IP "My Box/big.bin" "$WORK/out/big.bin" --force >> "$WORK/$1.get"
  done
}
pct() {  # file percentile -> value (nearest rank), failures counted apart
  { grep -v FAIL "$1" || true; } | sort -n | awk -v p="$2" '{a[NR]=$1} END {if (NR==0) {print "-"; exit}
    i=int((p/100)*NR+0.999999); if (i<1) i=1; if (i>NR) i=NR; print a[i]}'
}
fails() { grep -c FAIL "$1" || true; }

echo "member $BIN on $MEMBER_IP:$PORT; client $CLIENT_IP; flood from $FLOOD_IP: $IDLE idle + $TRICKLE trickling"
show "start"
run_phase quiet
show "after quiet rounds"
for n in 1 2 3; do
  python3 bench/flood.py --host $MEMBER_IP --port "$PORT" --source $FLOOD_IP \
    --idle "$IDLE" --trickle "$TRICKLE" --seconds 3600 > "$WORK/flood$n.out" 2>&1 &
  fl=$!
  sleep 5  # let the flood build up
  show "flood $n: during"
  run_phase "flood$n"
  show "flood $n: at its end"
  kill -TERM "$fl" 2>/dev/null || true; wait "$fl" 2>/dev/null || true
  sleep 5
  show "flood $n: 5 s after"
done

printf '\n%-10s %10s %10s %8s %12s %12s %8s %8s\n' command "quiet p50" "quiet p99" "fails" "flooded p50" "flooded p99" fails "p99 ×"
for kind in list get; do
  cat "$WORK"/flood?.$kind > "$WORK/flooded.$kind"
  q50=$(pct "$WORK/quiet.$kind" 50); q99=$(pct "$WORK/quiet.$kind" 99)
  f50=$(pct "$WORK/flooded.$kind" 50); f99=$(pct "$WORK/flooded.$kind" 99)
  ratio=$( [ "$q99" != - ] && [ "$f99" != - ] && echo "scale=1; $f99/$q99" | bc || echo -)
  printf '%-10s %8s ms %8s ms %8s %10s ms %10s ms %8s %8s\n' "$kind" "$q50" "$q99" \
    "$(fails "$WORK/quiet.$kind")" "$f50" "$f99" "$(fails "$WORK/flooded.$kind")" "$ratio"
done
