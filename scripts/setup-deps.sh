#!/usr/bin/env bash
# Installs everything the project needs on Debian 12 (as root, or through sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev          # libFuzzer targets, sanitizer runtime
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev                    # XML stores and replies
  libcurl4-openssl-dev              # device HTTP client
  libcpp-httplib-dev                # device and update-server simulators
  liblnk-utils                      # lnkinfo: independent check of our shortcut files
  iproute2 iputils-ping             # network namespaces for discovery tests
  dosfstools mtools                 # disk format tests
  python3
  libnm-dev                         # the PC's Wi-Fi through the network manager's client library
  libavahi-client-dev avahi-daemon  # members on the local network (DNS-SD); tests run their own daemon
  python3-dbusmock dbus-daemon      # Wi-Fi and route tests: network manager and polkit doubles on a private bus
  locales                           # localedef sources for the date/time format tests
  qt6-base-dev qt6-base-dev-tools libgl-dev   # the desktop program (Qt 6 Widgets)
  xvfb xauth fonts-dejavu-core      # screenshots of the real windows; fonts for offscreen tests
  xdotool                           # the first-start e2e test: keys typed into the real windows under Xvfb
  dpkg-dev file                     # the .deb: dpkg-shlibdeps (its Depends), file (CPack finds the binaries)
  udisks2 polkitd pkexec            # the .deb's own Depends; the companion daemon's tests run the real udisksd
  systemd udev util-linux           # the daemon's tests: systemd-udevd and loop devices (losetup, findmnt, setpriv)
  lintian                           # the package test: Debian's policy checks of the .deb
  desktop-file-utils                # the package test: desktop-file-validate on the menu entry
  man-db                            # the package test: man -l renders each manual page
  bash-completion                   # the package test: the client's completion is tried in bash
  librsvg2-bin                      # rsvg-convert: the PNG icons drawn from the SVG at build time
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
