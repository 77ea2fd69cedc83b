#!/usr/bin/env bash
# Copies under kills: two headless members B and C on loopback and quillora-cli speaking as
# this PC (A). Copies alternate between downloads (B to this PC), uploads (this PC to B) and
# relays (B to C); during each copy one of the processes taking part is killed with SIGKILL at
# a random moment (from the client's start, or from the moment its part file appeared): the
# client, the source member or the target member (a killed member is
# started again at once). Runs until each of the three has been killed at least KILLS times
# while a copy ran. Some copies replace an existing file (--overwrite).
#
# After every copy, and once more at the end, it checks:
#   - a copy the client reported successful is byte-identical to its source;
#   - no file under a final name differs from its source (a replaced file may still be the
#     old one: a copy that did not finish keeps it);
# and at the end, after every member and the client have started once more:
#   - no part file (".NAME.quillora-part-XXXXXX") older than that start is left anywhere;
#   - every XML store file of both members parses.
# Prints the figures and exits 0 when every check holds, 1 otherwise.
#
# Usage: tests/reliability/kill_copy.sh [BUILD_DIR]   (default: build)
# Environment: KILLS (30), MAX_COPIES (400), MAX_DELAY_MS (250), SEED, KEEP=1 keeps the work
# folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${1:-build}
QUILLORA=$PWD/$BUILD/app/quillora
CLI=$PWD/$BUILD/tools/quillora-cli
KILLS=${KILLS:-30}
MAX_COPIES=${MAX_COPIES:-400}
MAX_DELAY_MS=${MAX_DELAY_MS:-250}
SEED=${SEED:-$$}
RANDOM=$SEED
export QUILLORA_RESOURCE_DIR=${QUILLORA_RESOURCE_DIR:-$PWD/resources}
[ -x "$QUILLORA" ] && [ -x "$CLI" ] || { echo "build $BUILD first (QuilloraMain, quillora-cli)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kill_copy.XXXXXX")
NET="127.$((100 + $$ % 100)).$(( ($$ / 100) % 250 + 1 ))."
A_IP=${NET}2 A_LO=${NET}3 B_IP=${NET}4 B_LO=${NET}5 C_IP=${NET}6 C_LO=${NET}7
declare -A PID=() IP=([b]=$B_IP [c]=$C_IP) LO=([b]=$B_LO [c]=$C_LO)
started=$(date +%s)

cleanup() {
  for m in "${!PID[@]}"; do kill -KILL "${PID[$m]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

make_home() {  # name ip loopback-ip
  local home=$WORK/$1/home share=$WORK/$1/share
  mkdir -p "$home" "$share"
  cat > "$home/Misc.ini" <<INI
[MISC]
NOUSETROV=1
SOFTWARE_TYPE=0
TROV_DRIVE=$share
LOCAL_IP=$2
LOOPBACK_SERVER_IP=$3
LOGLEVEL=1
INI
  printf '<?xml version="1.0"?>\n<member ip="%s" />\n<member ip="%s" />\n<member ip="%s" />\n' \
    "$A_IP" "$B_IP" "$C_IP" > "$home/Member.xml"
}

accepts() {  # ip
  python3 - "$1" <<'PY'
import socket, sys
s = socket.socket()
s.settimeout(1)
try:
    s.connect((sys.argv[1], 10101)); sys.exit(0)
except OSError:
    sys.exit(1)
PY
}

start_member() {  # name
  "$QUILLORA" --headless --home "$WORK/$1/home" >> "$WORK/$1.out" 2>&1 &
  PID[$1]=$!
  for _ in $(seq 1 600); do
    if accepts "${IP[$1]}" && accepts "${LO[$1]}"; then return 0; fi
    kill -0 "${PID[$1]}" 2>/dev/null || break
    sleep 0.02
  done
  echo "member $1 did not start (see $WORK/$1.out)" >&2
  exit 1
}

stop_member() {  # name
  kill -TERM "${PID[$1]}" 2>/dev/null || true
  wait "${PID[$1]}" 2>/dev/null || true
  unset "PID[$1]"
}

make_home a "$A_IP" "$A_LO"
make_home b "$B_IP" "$B_LO"
make_home c "$C_IP" "$C_LO"
start_member b
start_member c

# Sources: files of a few bytes to 12 MiB (one to three blocks), random contents, on this PC
# and in B's box; an "old" file for the copies that replace.
BBOX=$WORK/b/share/"My Box" CBOX=$WORK/c/share/"My Box"
mkdir -p "$WORK/src" "$WORK/got" "$BBOX/src" "$BBOX/put" "$CBOX/relay"
NSRC=10
for k in $(seq 1 $NSRC); do
  case $k in
    1) bytes=0 ;;
    2) bytes=$(( RANDOM % 4096 + 1 )) ;;
    3) bytes=4194304 ;;
    *) bytes=$(( (RANDOM % 12) * 1048576 + RANDOM * 8 + 1 )) ;;
  esac
  head -c "$bytes" /dev/urandom > "$WORK/src/f$k.bin"
  cp "$WORK/src/f$k.bin" "$BBOX/src/f$k.bin"
done
head -c 777777 /dev/urandom > "$WORK/old.bin"

cli() { "$CLI" --home "$WORK/a/home" --timeout 2000 --no-progress "$@"; }

declare -A KILLED=([client]=0 [source]=0 [target]=0) FINAL=() SRCOF=() REPL=()
fail=0 copies=0 ok=0 replaced=0 keptOld=0
check_final() {  # final source replacing
  [ -e "$1" ] || return 0
  if cmp -s "$1" "$2"; then return 0; fi
  if [ "$3" = 1 ] && cmp -s "$1" "$WORK/old.bin"; then keptOld=$((keptOld + 1)); return 0; fi
  echo "FAIL: $1 differs from its source $2"; fail=1
}

i=0
while (( KILLED[client] < KILLS || KILLED[source] < KILLS || KILLED[target] < KILLS )); do
  i=$((i + 1))
  (( i <= MAX_COPIES )) || { echo "FAIL: $MAX_COPIES copies without enough kills"; fail=1; break; }
  kind=$(( i % 3 )) k=$(( RANDOM % NSRC + 1 ))
  src=$WORK/src/f$k.bin
  replacing=$(( i % 4 == 0 ? 1 : 0 ))
  case $kind in
    0) final=$WORK/got/copy-$i.bin from="$B_IP:My Box/src/f$k.bin" to=$final
       victims=(client source) ;;
    1) final=$BBOX/put/copy-$i.bin from=$src to="$B_IP:My Box/put/copy-$i.bin"
       victims=(client target) ;;
    2) final=$CBOX/relay/copy-$i.bin from="$B_IP:My Box/src/f$k.bin"
       to="$C_IP:My Box/relay/copy-$i.bin"
       victims=(client source target) ;;
  esac
  flags=()
  if (( replacing )); then cp "$WORK/old.bin" "$final"; flags=(--overwrite); fi
  # The victim least killed so far among those taking part.
  victim=${victims[0]}
  for v in "${victims[@]}"; do (( KILLED[$v] < KILLED[$victim] )) && victim=$v; done
  "$CLI" --home "$WORK/a/home" --timeout 2000 --no-progress cp "${flags[@]}" "$from" "$to" \
    > "$WORK/cli-$i.out" 2>&1 &
  client=$!  # the client itself, so that the kill reaches it
  # Half of the kills come at a random moment from the client's start, half at a random
  # moment after the file's part file appeared (blocks in flight, the source check, the
  # rename), so that a slow start on a busy machine does not take every kill.
  if (( RANDOM % 2 )); then
    part="$(dirname "$final")/.$(basename "$final").quillora-part-"
    for _ in $(seq 1 500); do
      compgen -G "$part*" > /dev/null && break
      kill -0 "$client" 2>/dev/null || break
      sleep 0.01
    done
  fi
  sleep "$(printf '0.%03d' $(( RANDOM % MAX_DELAY_MS )))"
  if kill -0 "$client" 2>/dev/null; then
    case $victim in
      client) kill -KILL "$client" 2>/dev/null && KILLED[client]=$((KILLED[client] + 1)) ;;
      source|target)
        m=b; [ "$kind" = 2 ] && [ "$victim" = target ] && m=c
        if kill -KILL "${PID[$m]}" 2>/dev/null; then KILLED[$victim]=$((KILLED[$victim] + 1)); fi
        wait "${PID[$m]}" 2>/dev/null || true
        start_member "$m" ;;
    esac
  fi
  set +e; { wait "$client"; } 2>/dev/null; rc=$?; set -e
  copies=$((copies + 1))
  if [ "$rc" = 0 ]; then
    ok=$((ok + 1))
    if ! cmp -s "$src" "$final"; then echo "FAIL: copy $i reported success but differs"; fail=1; fi
  fi
  check_final "$final" "$src" "$replacing"
  FINAL[$i]=$final SRCOF[$i]=$src REPL[$i]=$replacing
done
(( replaced = copies / 4 ))

# Every member and the client start once more; their start clears the part files older
# than it. The client's start clears its own when it runs a copy.
stop_member b; stop_member c
sleep 1.1  # part files left by the last kill are older than the start below by a clear margin
marker=$WORK/restart.marker; touch "$marker"; sleep 0.1
start_member b; start_member c
cli cp "$WORK/src/f2.bin" "$WORK/got/last.bin" > "$WORK/cli-last.out" 2>&1 || {
  echo "FAIL: a copy after the restart failed"; cat "$WORK/cli-last.out"; fail=1; }
sleep 0.5  # the members' start-up clean-up runs beside their start
stop_member b; stop_member c

# ---- checks at the end -----------------------------------------------------------------
keptOld=0
for n in "${!FINAL[@]}"; do check_final "${FINAL[$n]}" "${SRCOF[$n]}" "${REPL[$n]}"; done
stale=$(find "$WORK" -name '.*.quillora-part-??????' ! -newer "$marker" | wc -l)
if (( stale > 0 )); then
  echo "FAIL: $stale part files older than the restart are left:"
  find "$WORK" -name '.*.quillora-part-??????' ! -newer "$marker"; fail=1
fi
others=$(find "$WORK/got" "$BBOX/put" "$CBOX/relay" -type f ! -name 'copy-*.bin' ! -name last.bin \
  ! -name '.*.quillora-part-??????' | wc -l)
if (( others > 0 )); then
  echo "FAIL: unexpected files in the target folders:"
  find "$WORK/got" "$BBOX/put" "$CBOX/relay" -type f ! -name 'copy-*.bin' ! -name last.bin \
    ! -name '.*.quillora-part-??????'
  fail=1
fi
if ! python3 - "$WORK/b" "$WORK/c" <<'PY'
import pathlib, re, sys
import xml.etree.ElementTree as ET
bad = 0
for root in sys.argv[1:]:
    for f in pathlib.Path(root).rglob("*.xml"):
        text = re.sub(r"^\s*<\?xml[^>]*\?>", "", f.read_text(encoding="utf-8"))
        try:
            ET.fromstring("<r>" + text + "</r>")
        except ET.ParseError as e:
            print(f"FAIL: store file {f} does not parse: {e}")
            bad += 1
sys.exit(1 if bad else 0)
PY
then fail=1; fi

# Part files the starts cleared (the members' drives, the client's own through its journal).
swept=$(cat "$WORK"/*/home/log/*.log 2>/dev/null | grep -c 'stale part file .* removed' || true)
finals=$(find "$WORK/got" "$BBOX/put" "$CBOX/relay" -type f -name 'copy-*.bin' | wc -l)
echo "kill_copy: seed $SEED, $copies copies (downloads, uploads, relays; $replaced replacing), $(( $(date +%s) - started )) s"
echo "  kills during a copy: client ${KILLED[client]}, source member ${KILLED[source]}, target member ${KILLED[target]}"
echo "  reported successful: $ok; files under a final name: $finals (replaced files still old: $keptOld)"
echo "  part files cleared by starts: $swept; older than the last restart after it: $stale; other files: $others"
if (( fail )); then echo "kill_copy: FAILED"; exit 1; fi
echo "kill_copy: passed"
