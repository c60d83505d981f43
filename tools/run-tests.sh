#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test.
#   tools/run-tests.sh              Release-type build in build/, all tests
#   tools/run-tests.sh --sanitize   also a build with AddressSanitizer and UBSan in build-asan/
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

"$root/tools/install-deps.sh"

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ "$sanitize" -eq 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKETU_SANITIZE=ON -DKETU_BUILD_BENCH=OFF
fi
echo "All tests passed."
