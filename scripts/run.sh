#!/usr/bin/env bash
# Installs dependencies, builds the program and runs the embedded default: a demo group of
# three members on loopback addresses in the fixed set-up (no device, nothing probed on the
# machine's adapters). Two of them run headless in the background with sample files; this PC
# is the desktop program when a display is present, else a headless member in the
# foreground. The demo folders are made on first run. A short guide of client commands to try
# names the addresses in use. Extra arguments go to this PC's program. Closing it (or Ctrl-C)
# stops the whole group cleanly.
#
# scripts/run.sh --device [ARGS...] runs the demo group with a simulated device instead
# (scripts/demo-device.sh, as root): this PC in the device's set-up (USB mode) against the
# device simulator, a fake sysfs tree for the device's disk and adapter, the disk an image
# file served by the real udisksd on a private system bus (the companion service's dry-run
# setting where udisksd cannot run), all in network and mount namespaces of their own, so
# that the Wi-Fi setup, the connection monitor's windows and the format can be tried by
# hand. Its guide says what is simulated and what to try.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DEVICE=0
if [ "${1:-}" = --device ]; then DEVICE=1; shift; fi
PROGRAM_ARGS=("$@")
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$DEVICE" = 1 ]; then
  cmake --build build -j "$(nproc)" \
    --target QuilloraMain quillora-cli quillora-devicesim quillora-serviced
  exec scripts/demo-device.sh "${PROGRAM_ARGS[@]}"
fi
cmake --build build -j "$(nproc)" --target QuilloraMain quillora-cli

DEMO=${QUILLORA_DEMO:-$ROOT/build/demo}
PROGRAM=$ROOT/build/app/quillora
CLI_PROGRAM=$ROOT/build/tools/quillora-cli
NET=127.0.77
# name, member address, loopback-server address, user id
MEMBERS=("this-pc $NET.1 $NET.2 1001" "bob $NET.11 $NET.12 1002" "carol $NET.21 $NET.22 1003")

setup_member() {  # name address loopback id
  local home=$DEMO/$1/home share=$DEMO/$1/share
  if [ -f "$home/Misc.ini" ]; then
    # Demo folders made before DNS-SD existed: the demo never announces on this PC's network.
    grep -q '^DNSSD=' "$home/Misc.ini" || printf '\nDNSSD=0\n' >> "$home/Misc.ini"
    return 0
  fi
  mkdir -p "$home" "$share"
  cat > "$home/Misc.ini" <<INI
[MISC]
NOUSETROV=1
SOFTWARE_TYPE=0
TROV_DRIVE=$share
LOCAL_IP=$2
LOOPBACK_SERVER_IP=$3
LOGLEVEL=1
DNSSD=0
INI
  local name=${1^}
  [ "$1" = this-pc ] && name=${USER:-You}
  printf '<?xml version="1.0"?>\n<user id="%s" name="%s" password="" color_index="%s" />\n' \
    "$4" "$name" "$(( $4 % 8 ))" > "$home/User.xml"
  {
    echo '<?xml version="1.0"?>'
    for m in "${MEMBERS[@]}"; do read -r _ ip _ _ <<<"$m"; echo "<Member ip=\"$ip\"/>"; done
  } > "$home/Member.xml"
}

# Sample files, written once each member has made its default box "My Box".
fill_samples() {  # name
  local box=$DEMO/$1/share/"My Box"
  [ -e "$DEMO/$1/home/.samples" ] && return 0
  case $1 in
    this-pc)
      printf 'Welcome to Quillora.\nThis file lives in your demo shared folder.\n' > "$box/README.txt" ;;
    bob)
      mkdir -p "$box/Reports" "$box/Photos"
      printf 'Q1: sales up 4%%\n' > "$box/Reports/q1.txt"
      printf 'Q2: sales up 6%%\n' > "$box/Reports/q2.txt"
      head -c 300000 /dev/urandom > "$box/Photos/beach.jpg" ;;
    carol)
      mkdir -p "$box/Recipes"
      printf 'Flour, water, salt, time.\n' > "$box/Recipes/bread.txt"
      head -c 5000000 /dev/urandom > "$box/video.mp4" ;;
  esac
  touch "$DEMO/$1/home/.samples"
}

wait_ready() {  # log file
  for _ in $(seq 1 100); do
    grep -q "member ready" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "quillora: a demo member did not start; see $1" >&2
  return 1
}

for m in "${MEMBERS[@]}"; do setup_member $m; done

PIDS=()
stop_group() {
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_group EXIT
for m in "${MEMBERS[@]:1}"; do
  read -r name _ _ _ <<<"$m"
  "$PROGRAM" --headless --home "$DEMO/$name/home" > "$DEMO/$name.out" 2>&1 &
  PIDS+=($!)
  wait_ready "$DEMO/$name.out"
  fill_samples "$name"
done

HOME_DIR=$DEMO/this-pc/home
CLI="$CLI_PROGRAM --home $HOME_DIR"
cat <<GUIDE

The demo group: this PC on $NET.1 (its own files in $DEMO/this-pc/share),
bob on $NET.11 and carol on $NET.21 (running in the background). Try, in another terminal:

  $CLI members
  $CLI list $NET.11 "My Box"
  $CLI cp -r "$NET.11:My Box/Reports" "$NET.21:My Box/"
  $CLI cp "$NET.21:My Box/Recipes/bread.txt" /tmp/
  $CLI send $NET.11,$NET.21 $ROOT/README.md
  $CLI chat $NET.11 "hello from the command line"
  $CLI chat-history
  $CLI box list

Logs: $DEMO/*/home/log   Stop: close the window, or Ctrl-C.

GUIDE
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$PROGRAM" --home "$HOME_DIR" "${PROGRAM_ARGS[@]}" &
else
  "$PROGRAM" --headless --home "$HOME_DIR" "${PROGRAM_ARGS[@]}" &
fi
PIDS+=($!)
for _ in $(seq 1 100); do [ -d "$DEMO/this-pc/share/My Box" ] && break; sleep 0.1; done
[ -d "$DEMO/this-pc/share/My Box" ] && fill_samples this-pc
wait "${PIDS[-1]}" || true
