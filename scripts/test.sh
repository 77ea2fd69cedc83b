#!/usr/bin/env bash
# Installs dependencies, then builds and runs the whole test suite twice: under
# AddressSanitizer + UndefinedBehaviorSanitizer and in the normal build, with a short fuzzing
# run between them. Ends with CTest's summary; as root, then with the Debian package's test
# (scripts/package-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
JOBS=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLORA_SANITIZE=ON
# A short, bounded fuzzing run of packet parsing and handler dispatch (clang, ASan + UBSan).
scripts/fuzz-short.sh "${QUILLORA_FUZZ_SECONDS:-30}"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# As root (CI runs as root): the Debian package is built, installed, checked and purged again
# (scripts/package-test.sh; the machine is left as it was).
if [ "$(id -u)" -eq 0 ]; then
  scripts/package-test.sh
fi
