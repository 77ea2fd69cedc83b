#!/usr/bin/env bash
# Whole-file copies between two headless members, for two builds side by side in one run:
# each round copies the same file with build A's members and client, then with build B's
# (put, then get back), so both see the same machine load. Prints the median MB/s of each
# and the ratio B / A. Not part of the tests.
#
#   bench/transfer_ab.sh BUILD_A BUILD_B          # e.g. an older checkout's build and build/
#   ROUNDS=5 QUILLORA_BENCH_FILE_MB=256 bench/transfer_ab.sh ...
#
# Everything runs on addresses of 127.0.0.0/8 and in a temporary folder removed at the end.
set -euo pipefail
A=$(cd "$1" && pwd)
B=$(cd "$2" && pwd)
ROUNDS=${ROUNDS:-5}
SIZE_MB=${QUILLORA_BENCH_FILE_MB:-256}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillora-ab-XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_port() {  # host port
  for _ in $(seq 1 500); do
    if (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; then return 0; fi
    sleep 0.02
  done
  echo "nothing listens on $1:$2" >&2
  return 1
}
now() { date +%s.%N; }

start_member() {  # build name ip loopback-ip
  mkdir -p "$WORK/$2/home" "$WORK/$2/share"
  printf '[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=0\nTROV_DRIVE=%s\nLOCAL_IP=%s\nLOOPBACK_SERVER_IP=%s\nLOGLEVEL=-1\n' \
    "$WORK/$2/share" "$3" "$4" > "$WORK/$2/home/Misc.ini"
  "$1/app/quillora" --headless --home "$WORK/$2/home" >/dev/null &
  PIDS+=($!)
  wait_port "$3" 10101
}
NET=127.78.$((RANDOM % 250 + 1)).
start_member "$A" a1 "${NET}2" "${NET}3"
start_member "$A" a2 "${NET}4" "${NET}5"
start_member "$B" b1 "${NET}6" "${NET}7"
start_member "$B" b2 "${NET}8" "${NET}9"

head -c "${SIZE_MB}M" /dev/urandom > "$WORK/source.bin"
BYTES=$(stat -c %s "$WORK/source.bin")

copy() {  # build from to -> prints put and get seconds
  local cli="$1/tools/quillora-cli --home $WORK/$2/home --no-progress"
  rm -f "$WORK/$2/back.bin"
  local t0 t1 t2
  t0=$(now); $cli put "$WORK/source.bin" "$3" "My Box/copy.bin" --force >/dev/null; t1=$(now)
  $cli get "$3" "My Box/copy.bin" "$WORK/$2/back.bin" >/dev/null; t2=$(now)
  cmp -s "$WORK/source.bin" "$WORK/$2/back.bin" || { echo "copy differs" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%f %f\n", b - a, c - b }'
}
for _ in $(seq 1 "$ROUNDS"); do
  copy "$A" a1 "${NET}4" >> "$WORK/a.times"
  copy "$B" b1 "${NET}8" >> "$WORK/b.times"
done

median() {  # column file -> MB/s of the median time
  awk -v col="$1" '{ print $col }' "$2" | sort -n |
    awk -v bytes="$BYTES" '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f", bytes / 1e6 / m }'
}
AP=$(median 1 "$WORK/a.times"); AG=$(median 2 "$WORK/a.times")
BP=$(median 1 "$WORK/b.times"); BG=$(median 2 "$WORK/b.times")
printf '%-10s %12s %12s\n' "$SIZE_MB MiB" "put MB/s" "get MB/s"
printf '%-10s %12s %12s\n' "A" "$AP" "$AG"
printf '%-10s %12s %12s\n' "B" "$BP" "$BG"
awk -v ap="$AP" -v ag="$AG" -v bp="$BP" -v bg="$BG" \
  'BEGIN { printf "ratio B/A: put %.2f, get %.2f (median of %d rounds)\n", bp / ap, bg / ag, '"$ROUNDS"' }'
