#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan + libFuzzer) and runs each for a
# bounded share of the given time: packet parsing and handler dispatch (protocol), the local
# store files (store), the device's and update server's XML replies (device_reply). Each
# starts from its kept corpus (tests/fuzz/corpus*, not changed) in a temporary folder;
# crash reproducers are kept in build-fuzz/fuzz-artifacts/.
# Usage: scripts/fuzz-short.sh [total seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
TOTAL_SECONDS=${1:-60}
BUILD=${QUILLORA_FUZZ_BUILD:-build-fuzz}
TARGETS=(protocol store device_reply)
EACH=$(( TOTAL_SECONDS / ${#TARGETS[@]} ))
(( EACH >= 5 )) || EACH=5
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLORA_SANITIZE=ON -DQUILLORA_FUZZ=ON -DQUILLORA_TESTS=ON >/dev/null
cmake --build "$BUILD" --target "${TARGETS[@]/%/_fuzz}" -j "${JOBS:-2}"
# The stores save with fsync: a memory-backed folder keeps the store target fast.
BASE=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && BASE=/dev/shm
WORK=$(mktemp -d "$BASE/quillora-fuzz-run-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ARTIFACTS="$BUILD/fuzz-artifacts"
mkdir -p "$ARTIFACTS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${TARGETS[@]}"; do
  corpus=tests/fuzz/corpus-$target
  [[ $target == protocol ]] && corpus=tests/fuzz/corpus
  mkdir -p "$WORK/$target/corpus" "$WORK/$target/tmp"
  cp "$corpus"/* "$WORK/$target/corpus/"
  echo "== $target: $EACH s"
  TMPDIR="$WORK/$target/tmp" "$BUILD/tests/fuzz/${target}_fuzz" -max_total_time="$EACH" \
    -max_len=70000 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$ARTIFACTS/$target-" "$WORK/$target/corpus"
done
