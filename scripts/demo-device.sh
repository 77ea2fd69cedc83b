#!/usr/bin/env bash
# The demo group with a simulated device (scripts/run.sh --device): this PC in the device's
# set-up, USB mode, next to two members in the fixed set-up. Everything runs inside network
# namespaces this script makes (none has a route out, so nothing reaches the machine's own
# network) and stops with it:
#   - "device": a bridge holding the device's gateway 10.77.1.1 and its access-point side
#     10.77.0.1, served by the device simulator (quillora-devicesim);
#   - "pc": this PC, wired to the bridge as 10.77.1.23 with the device as default route; the
#     program finds the device's disk and network adapter in a fake sysfs tree and starts the
#     companion service itself. The disk is a 64 MiB image file on a loop device, served by
#     the real udisksd on a private system bus with the network manager's test double
#     (scripts/demo-device-disk.sh: a mount namespace of its own, so every mount ends with
#     it); where udisksd, systemd-udevd or losetup are missing (or QUILLORA_DEMO_DRY_RUN=1)
#     the disk is only a name and the service runs in its dry-run setting (it checks and logs
#     every record and changes nothing: no mount, no route, no format);
#   - "members": bob (10.77.1.11) and carol (10.77.1.21), headless, with sample files, listed
#     in the device's DHCP table, so discovery finds them through the device.
# With a display this PC is the desktop program, else a headless member in the foreground.
# Needs root (network namespaces). Called by scripts/run.sh after the build; arguments go to
# this PC's program.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
if [ "$(id -u)" -ne 0 ]; then
  echo "quillora: the demo with a simulated device makes network namespaces: run it as root" \
       "(sudo scripts/run.sh --device)" >&2
  exit 1
fi
# The device's disk: an image file on a loop device, served by the real udisksd on a private
# system bus (scripts/demo-device-disk.sh, in a mount namespace of its own) when udisksd,
# systemd-udevd and losetup are here; else only a name in the sysfs tree, and the companion
# service in its dry-run setting (also with QUILLORA_DEMO_DRY_RUN=1).
DISK=dry-run
if [ -z "${QUILLORA_DEMO_DRY_RUN:-}" ] && [ -x /usr/libexec/udisks2/udisksd ] &&
   [ -x /lib/systemd/systemd-udevd ] &&
   command -v losetup mkfs.ext4 dbus-daemon unshare nsenter udevadm udisksctl >/dev/null; then
  DISK=udisks
fi
DEMO=${QUILLORA_DEMO_DEVICE:-$ROOT/build/demo-device}
BUILD=${QUILLORA_BUILD_DIR:-$ROOT/build}   # where the programs are (the test uses its own)
PROGRAM=$BUILD/app/quillora
CLI_PROGRAM=$BUILD/tools/quillora-cli
SIM=$BUILD/tools/quillora-devicesim
SERVICED=$BUILD/tools/quillora-serviced
TAG=qdemo$$
NS_DEV=$TAG-device NS_PC=$TAG-pc NS_MEMBERS=$TAG-members
PREFIX=/quillora-$TAG-
GATEWAY=10.77.1.1 AP_SIDE=10.77.0.1 PC_IP=10.77.1.23 BOB_IP=10.77.1.11 CAROL_IP=10.77.1.21
RUN=$DEMO/run   # this run's state: simulator state, fake sysfs, service's files, logs
PIDS=()
PC_PID=

stop_all() {
  trap - EXIT INT TERM
  set +e  # every step of the end is tried
  # This PC first (its shutdown still talks to the device and the service), then the rest.
  if [ -n "$PC_PID" ]; then kill -TERM "$PC_PID" 2>/dev/null || true; wait "$PC_PID" 2>/dev/null || true; fi
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The companion service runs in a session of its own and outlives the program.
  local daemon
  daemon=$(sed -n 's/.*quillora-serviced ready ([a-z-]*, pid \([0-9]*\)).*/\1/p' \
             "$RUN/serviced.log" 2>/dev/null | tail -1) || true
  if [ -n "$daemon" ] && kill -TERM "$daemon" 2>/dev/null; then
    for _ in $(seq 1 50); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
  fi
  for ns in "$NS_PC" "$NS_MEMBERS" "$NS_DEV"; do
    # Anything still in a namespace was started by this demo.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -f /dev/shm/"${PREFIX#/}"* 2>/dev/null || true
  echo "quillora: the demo with a simulated device has stopped"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

in_ns() { ip netns exec "$@"; }

# --- the network: three namespaces on the device's bridge -------------------------------
ip netns add "$NS_DEV"; ip netns add "$NS_PC"; ip netns add "$NS_MEMBERS"
for ns in "$NS_DEV" "$NS_PC" "$NS_MEMBERS"; do ip -n "$ns" link set lo up; done
ip -n "$NS_DEV" link add br0 type bridge
ip -n "$NS_DEV" addr add $GATEWAY/24 dev br0
ip -n "$NS_DEV" addr add $AP_SIDE/24 dev br0
ip -n "$NS_DEV" link set br0 up
link() {  # namespace port address...
  local ns=$1 port=$2 gw=$GATEWAY; shift 2
  ip -n "$NS_DEV" link add "$port" type veth peer name eth0 netns "$ns"
  ip -n "$NS_DEV" link set "$port" master br0
  ip -n "$NS_DEV" link set "$port" up
  for a in "$@"; do ip -n "$ns" addr add "$a/24" dev eth0; done
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default via $gw
}
link "$NS_PC" port1 $PC_IP
link "$NS_MEMBERS" port2 $BOB_IP $CAROL_IP

# --- the device: its simulator, its disk and network adapter in a fake sysfs tree ---------
rm -rf "$RUN"; mkdir -p "$RUN"
cat > "$RUN/device.state" <<STATE
mode=1
radio=1
wanmac=0011220A4D01
linked=0011220A4D00
ssid1=L_Quillora_easy_network
password1=20406080
dhcp=$PC_IP
dhcp=$BOB_IP
dhcp=$CAROL_IP
survey=72:W_Office
survey=45:W_Workshop
survey=80:W_Quillora_easy_network
STATE
in_ns "$NS_DEV" "$SIM" --listen 0.0.0.0:80 --state "$RUN/device.state" \
  --request-log "$RUN/device-requests.log" > "$RUN/device.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 50); do grep -q LISTENING "$RUN/device.out" && break; sleep 0.1; done

SYS=$RUN/sys
usb_device() {  # name vendor product
  local dev=$SYS/devices/usb1/$1
  mkdir -p "$dev/$1:1.0" "$SYS/bus/usb/devices" "$SYS/bus/usb/drivers/asix"
  echo "$2" > "$dev/idVendor"; echo "$3" > "$dev/idProduct"
  ln -s "../../../devices/usb1/$1" "$SYS/bus/usb/devices/$1"
  ln -s "../../../devices/usb1/$1/$1:1.0" "$SYS/bus/usb/devices/$1:1.0"
  ln -s ../../../../bus/usb "$dev/$1:1.0/subsystem"
}
usb_device 1-1 13fe 3e00   # the device's disk (demo-device-disk.sh adds the loop device)
if [ $DISK = dry-run ]; then  # the disk sdx with its volume sdx1, names only
  disk=$SYS/devices/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdx
  mkdir -p "$disk/queue" "$disk/sdx1/holders"
  echo 8:16 > "$disk/dev"; echo 1000 > "$disk/size"
  echo 1 > "$disk/sdx1/partition"; echo 8:17 > "$disk/sdx1/dev"
  ln -s ../../../../../../../../../devices "$disk/subsystem"
  printf '[serviced]\ndry_run=1\ntest_device_nodes=1\nsysfs_root=%s\n' "$SYS" > "$RUN/serviced.conf"
fi
usb_device 1-2 0b95 772b   # the device's network adapter, its interface the PC's eth0
ln -s ../../../../bus/usb/drivers/asix "$SYS/devices/usb1/1-2/1-2:1.0/driver"
mkdir -p "$SYS/devices/usb1/1-2/1-2:1.0/net/eth0/queues/rx-0"

# --- the members ---------------------------------------------------------------------------
write_home() {  # home settings name id
  mkdir -p "$1"
  printf '[MISC]\nLOGLEVEL=1\n%s' "$2" > "$1/Misc.ini"
  printf '<?xml version="1.0"?>\n<user id="%s" name="%s" password="" color_index="%s" />\n' \
    "$4" "$3" "$(( $4 % 8 ))" > "$1/User.xml"
  printf '<?xml version="1.0"?>\n<Member ip="%s"/>\n<Member ip="%s"/>\n<Member ip="%s"/>\n' \
    $PC_IP $BOB_IP $CAROL_IP > "$1/Member.xml"
}
start_member() {  # name address loopback id
  local home=$DEMO/$1/home share=$DEMO/$1/share
  if [ ! -f "$home/Misc.ini" ]; then
    mkdir -p "$share"
    write_home "$home" "NOUSETROV=1
SOFTWARE_TYPE=0
TROV_DRIVE=$share
LOCAL_IP=$2
LOOPBACK_SERVER_IP=$3
DNSSD=0
" "${1^}" "$4"
  fi
  in_ns "$NS_MEMBERS" "$PROGRAM" --headless --home "$home" > "$DEMO/$1.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do grep -q "member ready" "$DEMO/$1.out" && break; sleep 0.1; done
  grep -q "member ready" "$DEMO/$1.out" || { echo "quillora: $1 did not start; see $DEMO/$1.out" >&2; exit 1; }
  local box=$share/"My Box"
  [ -e "$home/.samples" ] && return 0
  case $1 in
    bob) mkdir -p "$box/Reports"; printf 'Q1: sales up 4%%\n' > "$box/Reports/q1.txt" ;;
    carol) mkdir -p "$box/Recipes"; printf 'Flour, water, salt, time.\n' > "$box/Recipes/bread.txt" ;;
  esac
  touch "$home/.samples"
}
start_member bob $BOB_IP 127.0.0.11 1002
start_member carol $CAROL_IP 127.0.0.21 1003

HOME_DIR=$DEMO/this-pc/home
# The own network is set, so that the start asks nothing (Wi-Fi Setup shows and changes it).
[ -f "$HOME_DIR/Misc.ini" ] || write_home "$HOME_DIR" "NOUSETROV=0
MYNET_SSID=Demo-home
MYNET_PASSWORD=garden-2024
" "${SUDO_USER:-${USER:-You}}" 1001

# The dry-run service mounts nothing, so this PC's drive is its mount folder itself; start-up
# wants that folder empty (no disk mounted yet), so the last run's drive goes.
rm -rf "$HOME_DIR/QuilloraMP"

CLI="ip netns exec $NS_PC $CLI_PROGRAM --home $HOME_DIR"
if [ $DISK = udisks ]; then
  DISK_TEXT="its disk is a 64 MiB image file ($RUN/disk.img) on a loop device, served by udisksd on a
private system bus; the companion service quillora-serviced mounts, unmounts and formats it
through udisksd (in a mount namespace of this script: every mount ends with it)"
  NOT_TEXT="Not simulated: a Wi-Fi adapter (this PC is wired to the device, so it stays in
USB mode; Wi-Fi mode and the network manager are not part of this demo). The host routes the
service would set are refused (the device's interface here belongs to no network manager)."
  FORMAT_TEXT="the two confirmations, then the format of the image
    file in stages (vfat, label QUILLORA); the disk is mounted again where the kernel has
    vfat, else the window says it was formatted but not mounted again."
else
  DISK_TEXT="its disk is a name in that sysfs tree only, and the companion service
quillora-serviced runs in its dry-run setting: it checks every record and logs what it would
do, but mounts, routes and formats nothing (udisksd cannot run here, or QUILLORA_DEMO_DRY_RUN
is set)"
  NOT_TEXT="Not simulated: the disk itself (this PC's drive is the local mount folder
$HOME_DIR/QuilloraMP, emptied at each start), a Wi-Fi adapter (this PC stays in USB mode, so
Wi-Fi mode and the network manager are not part of this demo)."
  FORMAT_TEXT="the two confirmations and the format window; the service
    refuses it in its dry-run setting, and the window says the format failed."
fi
cat <<GUIDE

The demo group with a simulated device. This PC ($PC_IP) runs the device's set-up in USB
mode: the device is quillora-devicesim on $GATEWAY (access-point side $AP_SIDE), its USB
disk and network adapter are a fake sysfs tree, and $DISK_TEXT.
bob ($BOB_IP) and carol ($CAROL_IP) are members in the fixed set-up, found through the
device's DHCP table. All of it lives in network namespaces ($TAG-*) with no way out, and
ends with this script.
$NOT_TEXT

Try in the window:
  - Tools > Wi-Fi Setup...: the four methods; Refresh lists the networks in range from the
    device's survey (Office, Workshop); OK sends the change to the device (its requests
    are in $RUN/device-requests.log).
  - Tools > Format Device Disk...: $FORMAT_TEXT
  - The connection monitor: about a minute after start no parent PC answers on the
    device's network, and it asks: Wait, Take over (this device becomes the parent, with
    its waiting windows) or Switch off.
  - Views of bob and carol, copies between them, chat, as in the plain demo.
In another terminal:
  $CLI members
  $CLI device mode $GATEWAY
  $CLI device survey $GATEWAY
  $CLI list $BOB_IP "My Box"

Logs: $DEMO/*/home/log, the service's $RUN/serviced.log   Stop: close the window, or Ctrl-C.

GUIDE
PC_ARGS=(--home "$HOME_DIR" --usb-sysfs "$SYS" --serviced "$SERVICED"
         --serviced-config "$RUN/serviced.conf" --serviced-log "$RUN/serviced.log"
         --service-lock "$RUN/serviced.lock" --channel-prefix "$PREFIX")
# The machine's system bus stays out of reach of this PC and its service: the private one
# with udisksd (demo-device-disk.sh), else an address that names no bus (Exit and Unmount's
# power-off, for one, asks nothing of the machine's udisks).
pc_ns() {
  if [ $DISK = udisks ]; then
    unshare --mount --propagation private "$ROOT/scripts/demo-device-disk.sh" "$RUN" "$SYS" \
      "$NS_PC" "$@"
  else
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=$RUN/no-system-bus in_ns "$NS_PC" "$@"
  fi
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  pc_ns "$PROGRAM" "${PC_ARGS[@]}" "$@" &
else
  pc_ns "$PROGRAM" --headless "${PC_ARGS[@]}" "$@" &
fi
PC_PID=$!
wait "$PC_PID" || true
