#!/usr/bin/env bash
# Builds the Debian package (Release, in build-pkg/, with Debian's hardening flags) and, as
# root, tests it on this machine: lintian, dpkg -i, the installed files, no maintainer scripts
# and no group, the daemon (a process of the desktop user: started by hand as an unprivileged
# user with the installed settings, its channel 0600 in that user's name, refusing to run as
# root), the menu entry, the manual pages, the
# shell completion, a headless member of the installed program on loopback addresses that
# must find its catalogue, then dpkg --purge and a comparison of the system's files before
# and after. Whatever happens, the machine is left as it was (trap).
#
#   scripts/package-test.sh             build, then test (root)
#   scripts/package-test.sh --deb-only  only build build-pkg/quillora_<version>-1_<arch>.deb
#   scripts/package-test.sh --no-build  only test the .deb already in build-pkg/ (root)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${QUILLORA_PKG_BUILD:-$ROOT/build-pkg}
MODE=${1:-all}
case $MODE in all|--deb-only|--no-build) ;; *) echo "usage: $0 [--deb-only|--no-build]" >&2; exit 1 ;; esac

trap 'echo "package-test: FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR
step() { printf '\n== package-test: %s\n' "$*"; }
fail() { echo "package-test: FAILED: $*" >&2; exit 1; }

build_deb() {
  step "building the .deb in $BUILD"
  # Debian's build flags (hardening: fortify, stack protector, relro, bindnow, PIE) with
  # their -O2: the Release flags keep only -DNDEBUG, as Debian's own CMake builds do.
  local cppflags
  cppflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
  CFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS) $cppflags" \
  CXXFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $cppflags" \
  LDFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DQUILLORA_RESOURCE_DIR=/usr/share/quillora/resources \
      -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
      -DQUILLORA_TESTS=OFF -DQUILLORA_GUI=ON >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
  rm -f "$BUILD"/quillora_*.deb
  (cd "$BUILD" && cpack -G DEB >/dev/null)
  ls "$BUILD"/quillora_*.deb
}

if [ "$MODE" != --no-build ]; then build_deb; fi
[ "$MODE" = --deb-only ] && exit 0

[ "$(id -u)" -eq 0 ] || fail "installing the package needs root (--deb-only builds it alone)"
DEB=$(ls "$BUILD"/quillora_*.deb 2>/dev/null | head -n 1)
[ -n "$DEB" ] || fail "no .deb in $BUILD"
if dpkg-query -W -f='${db:Status-Status}' quillora 2>/dev/null | grep -qv '^not-installed$'; then
  fail "quillora is already installed here; the test would remove it"
fi

WORK=$(mktemp -d /tmp/quillora-pkgtest.XXXXXX)
chmod 0755 "$WORK"
INSTALLED_BY_US=0
PIDS=()

cleanup() {
  local rc=$?
  set +e
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  if [ "$INSTALLED_BY_US" = 1 ] && dpkg-query -W quillora >/dev/null 2>&1; then
    echo "package-test: purging quillora after a failure" >&2
    dpkg --purge quillora >/dev/null 2>&1
  fi
  # A stop signal sent to the whole process group can cut dpkg's triggers (man-db, icons,
  # menus) short: they are run now, so no package is left half-configured.
  if [ -n "$(dpkg --audit 2>/dev/null)" ]; then dpkg --configure --pending >/dev/null 2>&1; fi
  rm -rf "$WORK"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The system's files, without what dpkg, apt, man-db and the log keep about any package.
snapshot() {
  {
    find /etc /usr /var /opt /srv -xdev \( -type f -o -type l -o -type d \) -print 2>/dev/null || true
    find /dev/shm -maxdepth 1 -user nobody -name 'quillora-*' -print
  } | grep -Ev '^/var/(lib/dpkg|lib/apt|cache|log|backups|tmp)(/|$)|^/etc/(group|gshadow|passwd|shadow|subuid|subgid)-$|^/etc/ld\.so\.cache$' \
    | sort
}

step "lintian"
lintian --allow-root --fail-on error --display-info "$DEB" | tee "$WORK/lintian.txt" \
  || fail "lintian reports errors"
echo "lintian: $(grep -c '^E:' "$WORK/lintian.txt" || true) errors, $(grep -c '^W:' "$WORK/lintian.txt" || true) warnings"

step "what the .deb holds"
dpkg-deb --contents "$DEB" \
  | awk '{line = $1 " " $2 " " $6; if ($7 != "") line = line " " $7 " " $8; print line}' \
  > "$WORK/contents.txt"
for path in ./usr/bin/quillora ./usr/bin/quillora-cli ./usr/bin/quillora-serviced \
    ./usr/lib/quillora/libQuilloraUtil.so.0 ./usr/lib/quillora/libQuilloraCore.so.0 \
    ./usr/lib/quillora/libQuilloraNet.so.0 ./usr/share/quillora/resources/text/en.catalogue \
    ./usr/share/quillora/resources/help/index.html \
    ./etc/quillora/serviced.conf \
    ./usr/share/applications/quillora.desktop \
    ./usr/share/icons/hicolor/scalable/apps/quillora.svg \
    ./usr/share/icons/hicolor/48x48/apps/quillora.png \
    ./usr/share/icons/hicolor/256x256/apps/quillora.png \
    ./usr/share/man/man1/quillora.1.gz ./usr/share/man/man1/quillora-cli.1.gz \
    ./usr/share/man/man1/quillora-serviced.1.gz \
    ./usr/share/bash-completion/completions/quillora-cli \
    ./usr/share/doc/quillora/copyright ./usr/share/doc/quillora/changelog.Debian.gz \
    ./usr/share/lintian/overrides/quillora; do
  grep -q " $path\( \|$\)" "$WORK/contents.txt" || fail "the .deb lacks $path"
done
if grep -E 'devicesim|updatesim|screentour|\.h$|\.so$|/include/|/systemd/|/sbin/' "$WORK/contents.txt"; then
  fail "the .deb holds test tools, headers, development links, a unit or a system program"
fi
# No maintainer scripts of ours: only CPack's ldconfig calls, no group, no unit.
mkdir "$WORK/control"
dpkg-deb --control "$DEB" "$WORK/control"
[ ! -e "$WORK/control/preinst" ] && [ ! -e "$WORK/control/prerm" ] \
  || fail "the .deb has a preinst or prerm"
for script in "$WORK/control/postinst" "$WORK/control/postrm"; do
  [ -e "$script" ] || continue
  if grep -Ev '^(#|set -e$|$)' "$script" | grep -vE '^\s*(if|fi|then|ldconfig|exit 0)\b' | grep -q .; then
    cat "$script"
    fail "$(basename "$script") does more than CPack's ldconfig call"
  fi
done
fields=$(dpkg-deb --field "$DEB" Depends Recommends)
for dep in udisks2 polkitd pkexec dosfstools network-manager; do
  grep -qw -- "$dep" <<< "$fields" || fail "the .deb neither depends on nor recommends $dep"
done
grep -q '^-rw-r--r-- root/root .*\./etc/quillora/serviced.conf$' "$WORK/contents.txt" \
  || fail "serviced.conf is not root-owned 0644"
dpkg-deb --field "$DEB" Depends Recommends

step "dpkg -i"
INSTALLED_BY_US=1
snapshot > "$WORK/files.before"
# Only dpkg: the test installs no other package (its dependencies come with
# scripts/setup-deps.sh), so taking the package away again can never take anything else.
dpkg -i "$DEB" || fail "dpkg -i (is a dependency missing? scripts/setup-deps.sh installs them)"
dpkg-query -W -f='${Conffiles}\n' quillora | grep -q '/etc/quillora/serviced.conf' \
  || fail "serviced.conf is not a conffile"
getent group quillora >/dev/null && fail "a group quillora exists after the install"

step "the programs and their libraries"
for exe in /usr/bin/quillora /usr/bin/quillora-cli /usr/bin/quillora-serviced \
    /usr/lib/quillora/libQuilloraCore.so.0 /usr/lib/quillora/libQuilloraNet.so.0; do
  if ldd "$exe" | grep -q 'not found'; then ldd "$exe"; fail "$exe: a library is not found"; fi
  util=$(ldd "$exe" | awk '$1 == "libQuilloraUtil.so.0" {print $3}')
  [ -n "$util" ] && [ "$(dirname "$(realpath "$util")")" = /usr/lib/quillora ] \
    || fail "$exe does not load libQuilloraUtil from /usr/lib/quillora (${util:-none})"
  if readelf -d "$exe" | grep -E 'R(UN)?PATH' | grep -Fq "$ROOT"; then
    fail "$exe has a search path into the build folder"
  fi
done
/usr/bin/quillora --version
/usr/bin/quillora-cli --version
/usr/bin/quillora-serviced --help >/dev/null

step "the daemon"
# A process of the desktop user: as root it refuses to run.
if /usr/bin/quillora-serviced --config /etc/quillora/serviced.conf --lock-file "$WORK/root.lock" \
    2> "$WORK/root.log"; then
  fail "the daemon ran as root"
fi
grep -q "not as root" "$WORK/root.log" || { cat "$WORK/root.log"; fail "the daemon's refusal of root"; }
# As an unprivileged user (nobody) with the installed settings it gets ready; its channel
# objects are that user's, 0600, with the user's id in their names.
uid=$(id -u nobody)
mkdir -p "$WORK/run"
chown nobody "$WORK/run"
exec 3> "$WORK/ready"
(exec setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs \
   env XDG_RUNTIME_DIR="$WORK/run" /usr/bin/quillora-serviced \
   --config /etc/quillora/serviced.conf --log "$WORK/run/serviced.log" --ready-fd 3) &
PIDS+=($!)
exec 3>&-
for _ in $(seq 1 50); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
[ -s "$WORK/ready" ] || { cat "$WORK/run/serviced.log"; fail "the daemon did not get ready"; }
[ -e "$WORK/run/quillora-serviced.lock" ] || fail "the daemon's lock is not in XDG_RUNTIME_DIR"
objects=$(find /dev/shm -maxdepth 1 -name "quillora-u$uid-TROV_SERVICE_*" 2>/dev/null)
[ "$(echo "$objects" | wc -w)" = 2 ] || { ls -l /dev/shm; fail "the daemon's channel objects are not in its user's name"; }
for o in $objects; do
  [ "$(stat -c %a:%u "$o")" = "600:$uid" ] || fail "$o is not 0600 and the user's"
done
echo "channel objects (the user's, 0600):" $objects
kill -TERM "${PIDS[-1]}"
wait "${PIDS[-1]}" || fail "the daemon did not end cleanly on SIGTERM"
unset 'PIDS[-1]'
left=$(find /dev/shm -maxdepth 1 -name "quillora-u$uid-TROV_SERVICE_*" 2>/dev/null)
[ -z "$left" ] || { ls -l $left; cat "$WORK/run/serviced.log"; fail "the daemon left its channel objects"; }
# Its user's two session events stay in /dev/shm (as any user's program leaves them): they
# are not the package's files.
find /dev/shm -maxdepth 1 -user nobody -name "quillora-u$uid-*" -delete
echo "daemon: refused root, ready as the user, ended cleanly"

step "menu entry and manual pages"
desktop-file-validate /usr/share/applications/quillora.desktop
echo "desktop-file-validate: ok"
for page in /usr/share/man/man1/quillora.1.gz /usr/share/man/man1/quillora-cli.1.gz \
    /usr/share/man/man1/quillora-serviced.1.gz; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" > "$WORK/page.txt" 2> "$WORK/page.err" \
    || fail "man -l $page"
  if [ -s "$WORK/page.err" ]; then cat "$WORK/page.err"; fail "man -l $page warns"; fi
  [ "$(wc -l < "$WORK/page.txt")" -gt 20 ] || fail "$page renders almost nothing"
  echo "man -l $page: $(wc -l < "$WORK/page.txt") lines"
done
[ "$(man -w quillora-cli)" = /usr/share/man/man1/quillora-cli.1.gz ] || fail "man quillora-cli is not found"

step "shell completion"
# The subcommands bash offers are those quillora-cli --help lists (and help).
/usr/bin/quillora-cli --help | awk '/^Subcommands/{on=1; next} on && /^  [a-z]/{print $1}' \
  | sort > "$WORK/subcommands.help"
[ -s "$WORK/subcommands.help" ] || fail "no subcommands in quillora-cli --help"
bash -c 'source /usr/share/bash-completion/bash_completion
  source /usr/share/bash-completion/completions/quillora-cli
  COMP_WORDS=(quillora-cli ""); COMP_CWORD=1; COMP_LINE="quillora-cli "; COMP_POINT=13
  _quillora_cli quillora-cli "" quillora-cli
  printf "%s\n" "${COMPREPLY[@]}"' | grep -vx help | sort > "$WORK/subcommands.bash"
diff "$WORK/subcommands.help" "$WORK/subcommands.bash" || fail "bash completion differs from --help"
echo "bash completion: $(wc -l < "$WORK/subcommands.bash") subcommands, as --help lists them"

step "the installed program finds its catalogue"
# A headless member in the fixed set-up on loopback addresses (as scripts/run.sh's demo),
# in a mount namespace where the source tree's resources/ is hidden: the program must use
# /usr/share/quillora/resources. Its default box is named by the catalogue ("My Box").
mkdir -p "$WORK/home" "$WORK/share" "$WORK/tmp" "$WORK/empty"
cat > "$WORK/home/Misc.ini" <<INI
[MISC]
NOUSETROV=1
SOFTWARE_TYPE=0
TROV_DRIVE=$WORK/share
LOCAL_IP=127.0.94.1
LOOPBACK_SERVER_IP=127.0.94.2
LOGLEVEL=1
INI
printf '<?xml version="1.0"?>\n<user id="4242" name="Packager" password="" color_index="2" />\n' \
  > "$WORK/home/User.xml"
cat > "$WORK/headless.sh" <<'SH'
set -eu
WORK=$1 SRC=$2
[ -d "$SRC" ] && mount --bind "$WORK/empty" "$SRC"
export TMPDIR=$WORK/tmp
unset QUILLORA_RESOURCE_DIR QUILLORA_HOME DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
/usr/bin/quillora --headless --home "$WORK/home" > "$WORK/member.out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do grep -q "member ready" "$WORK/member.out" && break; sleep 0.1; done
rc=0
if grep -q "member ready" "$WORK/member.out"; then
  /usr/bin/quillora-cli --home "$WORK/home" --timeout 3000 member-info local > "$WORK/info.out" 2>&1 || rc=1
  /usr/bin/quillora-cli --home "$WORK/home" --timeout 3000 box list > "$WORK/boxes.out" 2>&1 || rc=1
else
  rc=1
fi
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || rc=1
exit $rc
SH
if command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
  unshare -m --propagation private bash "$WORK/headless.sh" "$WORK" "$ROOT/resources" \
    || { cat "$WORK/member.out" "$WORK"/*.out 2>/dev/null; fail "the installed headless member"; }
  echo "(source tree's resources hidden in a private mount namespace)"
else
  echo "(no private mount namespace here: the source tree's resources/ stays visible, so a" \
    "catalogue missing from the package would not show)"
  bash "$WORK/headless.sh" "$WORK" "" \
    || { cat "$WORK/member.out" 2>/dev/null; fail "the installed headless member"; }
fi
grep -q "Packager" "$WORK/info.out" || { cat "$WORK/info.out"; fail "member-info local"; }
grep -q "My Box" "$WORK/boxes.out" || { cat "$WORK/boxes.out"; fail "the default box is not named by the catalogue"; }
grep -q '#[0-9]' "$WORK/member.out" && { cat "$WORK/member.out"; fail "texts missing from the catalogue"; }
echo "headless member: ready, answered, default box \"My Box\", ended cleanly"

step "dpkg --purge"
dpkg --purge quillora
INSTALLED_BY_US=0
dpkg-query -W quillora >/dev/null 2>&1 && fail "quillora is still known to dpkg"
snapshot > "$WORK/files.after"
if ! diff "$WORK/files.before" "$WORK/files.after" > "$WORK/files.diff"; then
  cat "$WORK/files.diff"
  fail "the system's files differ after the purge"
fi
echo "purge: no file of the package left; conffile gone"
step "passed"
