#!/usr/bin/env bash
# Copies under member kills: two headless members on loopback, COPIES copies with quillora-cli
# (get and put, alternating, files of a few MiB) while member B, the far end of every copy, is
# killed with SIGKILL at random moments and restarted. At the end (after a clean restart of
# both members) it checks:
#   - every copy the client reported successful is byte-identical to its source;
#   - no file under a final name differs from its source (nothing half-written kept);
#   - leftover temporary files are only copies' temporary names (".NAME.quillora-part-XXXXXX")
#     or atomic-save temporaries (".NAME.tmp-XXXXXX"), nothing else;
#   - every XML store file of both members still parses.
# Prints the figures and exits 0 when every check holds, 1 otherwise.
#
# Usage: tests/reliability/kill_copy.sh [BUILD_DIR]   (default: build)
# Environment: COPIES (100), KILL_PERCENT (35), MAX_DELAY_MS (700), SEED, KEEP=1 keeps the
# work folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${1:-build}
QUILLORA=$PWD/$BUILD/app/quillora
CLI=$PWD/$BUILD/tools/quillora-cli
COPIES=${COPIES:-100}
KILL_PERCENT=${KILL_PERCENT:-35}
MAX_DELAY_MS=${MAX_DELAY_MS:-700}
SEED=${SEED:-$$}
RANDOM=$SEED
export QUILLORA_RESOURCE_DIR=${QUILLORA_RESOURCE_DIR:-$PWD/resources}
[ -x "$QUILLORA" ] && [ -x "$CLI" ] || { echo "build $BUILD first (QuilloraMain, quillora-cli)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kill_copy.XXXXXX")
NET="127.$((100 + $$ % 100)).$(( ($$ / 100) % 250 + 1 ))."
A_IP=${NET}2 A_LO=${NET}3 B_IP=${NET}4 B_LO=${NET}5
declare -A PID=()

cleanup() {
  for m in "${!PID[@]}"; do kill -KILL "${PID[$m]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

make_member() {  # name ip loopback-ip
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
  printf '<?xml version="1.0"?>\n<member ip="%s" />\n<member ip="%s" />\n' "$A_IP" "$B_IP" \
    > "$home/Member.xml"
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

start_member() {  # name ip loopback-ip
  "$QUILLORA" --headless --home "$WORK/$1/home" >> "$WORK/$1.out" 2>&1 &
  PID[$1]=$!
  for _ in $(seq 1 600); do
    if accepts "$2" && accepts "$3"; then return 0; fi
    kill -0 "${PID[$1]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "member $1 did not start (see $WORK/$1.out)" >&2
  exit 1
}

stop_member() {  # name
  kill -TERM "${PID[$1]}" 2>/dev/null || true
  wait "${PID[$1]}" 2>/dev/null || true
  unset "PID[$1]"
}

make_member a "$A_IP" "$A_LO"
make_member b "$B_IP" "$B_LO"
start_member a "$A_IP" "$A_LO"
start_member b "$B_IP" "$B_LO"

# Sources: files of 1 to 8 MiB plus a few odd bytes, random contents. Get sources live in B's
# box, put sources in a local folder of A's PC.
BOX=$WORK/b/share/"My Box"
mkdir -p "$WORK/src" "$WORK/got" "$BOX/src" "$BOX/put"
for k in $(seq 1 8); do
  bytes=$(( (RANDOM % 8 + 1) * 1048576 + RANDOM ))
  head -c "$bytes" /dev/urandom > "$WORK/src/f$k.bin"
  cp "$WORK/src/f$k.bin" "$BOX/src/f$k.bin"
done

declare -A RC=() KIND=() SRC=() DST=()
kills=0
for i in $(seq 1 "$COPIES"); do
  k=$(( RANDOM % 8 + 1 ))
  if (( i % 2 )); then
    KIND[$i]=get SRC[$i]=$WORK/src/f$k.bin DST[$i]=$WORK/got/copy-$i.bin
    "$CLI" --home "$WORK/a/home" --timeout 2000 get "$B_IP" "My Box/src/f$k.bin" "${DST[$i]}" \
      > "$WORK/cli-$i.out" 2>&1 &
  else
    KIND[$i]=put SRC[$i]=$WORK/src/f$k.bin DST[$i]=$BOX/put/copy-$i.bin
    "$CLI" --home "$WORK/a/home" --timeout 2000 put "${SRC[$i]}" "$B_IP" "My Box/put/copy-$i.bin" \
      > "$WORK/cli-$i.out" 2>&1 &
  fi
  client=$!
  killed=0
  if (( RANDOM % 100 < KILL_PERCENT )); then
    sleep "$(printf '0.%03d' $(( RANDOM % MAX_DELAY_MS )))"
    kill -KILL "${PID[b]}" 2>/dev/null && killed=1
    wait "${PID[b]}" 2>/dev/null || true
    unset "PID[b]"
    kills=$((kills + killed))
  fi
  set +e; wait "$client"; RC[$i]=$?; set -e
  if (( killed )); then start_member b "$B_IP" "$B_LO"; fi
done

# A clean stop and a restart of both members: the restart runs the start-up clean-up.
stop_member a; stop_member b
start_member a "$A_IP" "$A_LO"; start_member b "$B_IP" "$B_LO"
stop_member a; stop_member b

# ---- checks ---------------------------------------------------------------------------
fail=0 ok=0 okSame=0 badFinal=0
declare -A codes=()
for i in $(seq 1 "$COPIES"); do
  codes[${RC[$i]}]=$(( ${codes[${RC[$i]}]:-0} + 1 ))
  if [ "${RC[$i]}" = 0 ]; then
    ok=$((ok + 1))
    if cmp -s "${SRC[$i]}" "${DST[$i]}"; then okSame=$((okSame + 1)); else
      echo "FAIL: copy $i (${KIND[$i]}) reported success but differs from its source"; fail=1
    fi
  fi
  if [ -e "${DST[$i]}" ] && ! cmp -s "${SRC[$i]}" "${DST[$i]}"; then
    echo "FAIL: copy $i (${KIND[$i]}, exit ${RC[$i]}) left a final name that differs from its source"
    badFinal=$((badFinal + 1)); fail=1
  fi
done
finals=$(find "$WORK/got" "$BOX/put" -type f -name 'copy-*.bin' | wc -l)
partTemps=$(find "$WORK" -type f -name '.*.quillora-part-??????' | wc -l)
atomicTemps=$(find "$WORK/a" "$WORK/b" -type f -name '.*.tmp-??????' | wc -l)
others=$(find "$WORK/got" "$BOX/put" -type f ! -name 'copy-*.bin' ! -name '.*.quillora-part-??????' \
  ! -name '.*.tmp-??????' | wc -l)
if (( others > 0 )); then
  echo "FAIL: unexpected files in the target folders:"
  find "$WORK/got" "$BOX/put" -type f ! -name 'copy-*.bin' ! -name '.*.quillora-part-??????' \
    ! -name '.*.tmp-??????'
  fail=1
fi
localParts=$(find "$WORK/got" -type f -name '.*.quillora-part-??????' | wc -l)
if (( localParts > 0 )); then
  echo "FAIL: $localParts get temporary files left on this PC (the client deletes its own)"; fail=1
fi
# Every XML store of both members parses (records are top-level elements; wrapped in a root).
if ! python3 - "$WORK/a" "$WORK/b" <<'PY'
import pathlib, re, sys
import xml.etree.ElementTree as ET
bad = 0
for root in sys.argv[1:]:
    for f in pathlib.Path(root).rglob("*.xml"):
        text = f.read_text(encoding="utf-8")
        text = re.sub(r"^\s*<\?xml[^>]*\?>", "", text)
        try:
            ET.fromstring("<r>" + text + "</r>")
        except ET.ParseError as e:
            print(f"FAIL: store file {f} does not parse: {e}")
            bad += 1
sys.exit(1 if bad else 0)
PY
then fail=1; fi

echo "kill_copy: seed $SEED, $COPIES copies (get and put of 1-8 MiB), $kills kills of member B"
echo "  reported successful: $ok, identical to their source: $okSame"
printf '  exit codes:'; for c in "${!codes[@]}"; do printf ' %s x%s' "$c" "${codes[$c]}"; done; echo
echo "  files under a final name: $finals, differing from their source: $badFinal"
echo "  leftover copy temporaries (.NAME.quillora-part-XXXXXX): $partTemps (on this PC: $localParts)"
echo "  leftover atomic-save temporaries (.NAME.tmp-XXXXXX): $atomicTemps; other files: $others"
if (( fail )); then echo "kill_copy: FAILED"; exit 1; fi
echo "kill_copy: passed"
