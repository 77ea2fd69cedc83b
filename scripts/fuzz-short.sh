#!/usr/bin/env bash
# Builds the protocol fuzz target with clang (ASan + UBSan + libFuzzer) and runs it for a
# bounded time against a temporary shared drive. Usage: scripts/fuzz-short.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
BUILD=build-fuzz
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLORA_SANITIZE=ON -DQUILLORA_FUZZ=ON -DQUILLORA_TESTS=ON >/dev/null
cmake --build "$BUILD" --target protocol_fuzz -j "${JOBS:-2}"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillora-fuzz-run-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus" "$WORK/tmp"
cp tests/fuzz/corpus/* "$WORK/corpus/"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TMPDIR="$WORK/tmp" "$BUILD/tests/fuzz/protocol_fuzz" -max_total_time="$SECONDS_TO_RUN" \
  -max_len=70000 -rss_limit_mb=2048 -print_final_stats=1 "$WORK/corpus"
