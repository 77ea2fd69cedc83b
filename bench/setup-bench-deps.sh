#!/usr/bin/env bash
# Installs the outside programs the copy benchmarks compare against (bench/copy_throughput.py,
# bench/member_transfer.sh, bench/list_vs_smb.py): the Samba server and client, netcat,
# iproute2 (network namespaces, veth pairs and netem) and GNU time (a child's peak memory).
# Only for benchmarks: the tests never need them.
#
#   bench/setup-bench-deps.sh        # as root, or through sudo when not root
#
# Idempotent: installs only what is missing, and does nothing when all of it is there.
set -euo pipefail

# program -> package that brings it
declare -A wanted=(
  [smbd]=samba
  [smbclient]=smbclient
  [nc]=netcat-openbsd
  [ip]=iproute2
  [tc]=iproute2
  [/usr/bin/time]=time
)
missing=()
for program in "${!wanted[@]}"; do
  if ! command -v "$program" >/dev/null 2>&1 && [ ! -x "$program" ] && [ ! -x "/usr/sbin/$program" ] &&
     [ ! -x "/sbin/$program" ]; then
    missing+=("${wanted[$program]}")
  fi
done
# netcat must be the OpenBSD one (-N, -q and -l without -p); another netcat is replaced.
if command -v nc >/dev/null 2>&1 && ! dpkg -s netcat-openbsd >/dev/null 2>&1; then
  missing+=(netcat-openbsd)
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "benchmark programs present: smbd, smbclient, nc (OpenBSD), ip, tc, time"
  exit 0
fi
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "not root and no sudo: install ${missing[*]} by hand" >&2
    exit 1
  fi
  SUDO=(sudo)
fi
echo "installing: ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
