#!/usr/bin/env bash
# Installs dependencies, builds the program and runs the embedded default: a headless member
# on loopback in the fixed set-up (no device, no network discovery), with a demo home folder
# and shared folder made on first run, plus a short guide of client commands to try.
# Extra arguments go to the program. Ctrl-C stops the member cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target QuilloraMain quillora-cli

DEMO=${QUILLORA_DEMO:-$PWD/build/demo}
HOME_DIR=${QUILLORA_HOME:-$DEMO/home}
SHARE_DIR=$DEMO/share
if [ ! -f "$HOME_DIR/Misc.ini" ]; then
  mkdir -p "$HOME_DIR" "$SHARE_DIR/Photos"
  # The fixed set-up: this PC is 127.0.0.1, nothing is probed on the machine's adapters.
  cat > "$HOME_DIR/Misc.ini" <<INI
[MISC]
NOUSETROV=1
SOFTWARE_TYPE=0
TROV_DRIVE=$SHARE_DIR
LOCAL_IP=
LOGLEVEL=1
INI
  printf 'Welcome to Quillora.\nThis file lives in the demo shared folder.\n' > "$SHARE_DIR/README.txt"
  printf 'holiday' > "$SHARE_DIR/Photos/beach.txt"
  echo "quillora: demo set up in $DEMO"
fi

CLI="build/tools/quillora-cli --home $HOME_DIR"
cat <<GUIDE

The member serves $SHARE_DIR on 127.0.0.1:10101. Try, in another terminal:

  $CLI member-info local
  $CLI boxes local
  $CLI list local
  $CLI cp README.md "local:My Box/"
  $CLI cp "local:My Box/README.md" /tmp/copy-of-readme.md
  $CLI search local "" beach
  $CLI --json stat local Photos
  $CLI chat local "hello from the command line"

Chat history: $HOME_DIR/ChatMessages   Log: $HOME_DIR/log   Stop with Ctrl-C.

GUIDE
exec build/app/quillora --headless --home "$HOME_DIR" "$@"
