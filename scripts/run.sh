#!/usr/bin/env bash
# Installs dependencies, builds the program and runs it on the embedded default set-up.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
HOME_DIR=${QUILLORA_HOME:-$PWD/build/demo-home}
mkdir -p "$HOME_DIR"
exec build/app/quillora --home "$HOME_DIR" "$@"
