#!/usr/bin/env bash
# The device's disk for scripts/demo-device.sh, and this PC on it: run there through
# "unshare --mount --propagation private", so that every mount made here stays in this mount
# namespace and ends with it. Over /run/udev, /run/udisks2 and /media go empty tmpfs; a
# dbus-daemon with a system-bus configuration of its own, systemd-udevd and udisksd serve a
# 64 MiB image file (ext4, label QUILLORA) on a loop device, which the fake sysfs tree names as
# the device's disk; the network manager's test double (python3-dbusmock) takes the routes. Then this PC's program runs in its network namespace (nsenter: this
# mount namespace stays), with DBUS_SYSTEM_BUS_ADDRESS the private bus, so its companion
# service mounts, unmounts and formats the image through udisksd. SIGTERM or SIGINT, or the
# program's end, stops it all and frees the loop device.
#   demo-device-disk.sh RUN-FOLDER SYSFS-ROOT PC-NAMESPACE PROGRAM [ARGS...]
set -euo pipefail
RUN=$1 SYS=$2 NS_PC=$3; shift 3
UDISKSD=/usr/libexec/udisks2/udisksd UDEVD=/lib/systemd/systemd-udevd
PIDS=() LOOP= PC_PID=

stop_disk() {
  trap - EXIT INT TERM
  set +e  # every step of the end is tried
  if [ -n "$PC_PID" ]; then kill -TERM "$PC_PID" 2>/dev/null || true; wait "$PC_PID" 2>/dev/null || true; fi
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$LOOP" ]; then umount -l "$LOOP" 2>/dev/null || true; losetup -d "$LOOP" || true; fi
}
trap stop_disk EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for d in /run/udev /run/udisks2 /media; do
  mkdir -p $d
  mount -t tmpfs -o mode=0755 tmpfs $d
done
cat > "$RUN/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$RUN/system_bus_socket</listen>
<auth>EXTERNAL</auth><policy context="default"><allow user="*"/><allow own="*"/>
<allow send_type="method_call"/><allow send_type="signal"/>
<allow send_requested_reply="true" send_type="method_return"/>
<allow send_requested_reply="true" send_type="error"/><allow receive_type="method_call"/>
<allow receive_type="method_return"/><allow receive_type="error"/>
<allow receive_type="signal"/></policy></busconfig>
CONF
dbus-daemon --config-file="$RUN/bus.conf" --nofork > "$RUN/bus.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -S "$RUN/system_bus_socket" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$RUN/system_bus_socket
# The network manager's test double on that bus, with the device's interface (eth0 of this
# PC's namespace): the service's host routes land in its connection, not in any kernel table.
/usr/bin/python3 -m dbusmock --template "$(dirname "$0")/../tests/app/nm_routes_template.py" --system \
  -p '{"devices": {"eth0": []}}' > "$RUN/networkmanager.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do
  busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" status org.freedesktop.NetworkManager \
    >/dev/null 2>&1 && break
  sleep 0.1
done
$UDEVD > "$RUN/udevd.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -e /run/udev/control ] && break; sleep 0.1; done

# ext4, so that start-up can mount it on a kernel without vfat; the format makes it vfat.
truncate -s 64M "$RUN/disk.img"
mkfs.ext4 -q -L QUILLORA "$RUN/disk.img"
LOOP=$(losetup --find --show "$RUN/disk.img")
udevadm trigger --action=add --sysname-match="${LOOP#/dev/}"
udevadm settle -t 5 || true
$UDISKSD > "$RUN/udisksd.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do udisksctl info -b "$LOOP" >/dev/null 2>&1 && break; sleep 0.1; done
if ! udisksctl info -b "$LOOP" >/dev/null 2>&1; then
  echo "quillora: udisksd did not come up (see $RUN/udisksd.log); QUILLORA_DEMO_DRY_RUN=1" \
       "runs the demo with the service's dry-run setting instead" >&2
  exit 1
fi

# The loop device as the device's disk (without partitions) below the device's USB interface.
disk=$SYS/devices/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/${LOOP#/dev/}
mkdir -p "$disk/queue"
echo "$(( 0x$(stat -c %t "$LOOP") )):$(( 0x$(stat -c %T "$LOOP") ))" > "$disk/dev"
echo 131072 > "$disk/size"
ln -s ../../../../../../../../../devices "$disk/subsystem"
printf '[serviced]\nsysfs_root=%s\n' "$SYS" > "$RUN/serviced.conf"
echo "quillora: the device's disk is $RUN/disk.img on $LOOP"

nsenter --net=/run/netns/"$NS_PC" "$@" &
PC_PID=$!
wait "$PC_PID" || true
