#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test.
#   tools/run-tests.sh              Release-type build in build/, all tests
#   tools/run-tests.sh --sanitize   also a build with AddressSanitizer and UBSan in build-asan/
#   tools/run-tests.sh --fuzz N     also runs each fuzz target for N seconds (clang, build-fuzz/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=0
fuzz_seconds=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=1 ;;
    --fuzz) fuzz_seconds=${2:?--fuzz needs a number of seconds}; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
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
if [ "$fuzz_seconds" -gt 0 ]; then
  fuzz_dir="$root/build-fuzz"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/fuzz/ubsan.supp
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKETU_FUZZ=ON -DKETU_BUILD_TESTS=OFF -DKETU_BUILD_BENCH=OFF
  cmake --build "$fuzz_dir" -j "$jobs"
  for fuzzer in "$fuzz_dir"/bin/fuzz_*; do
    corpus="$fuzz_dir/corpus/$(basename "$fuzzer")"
    mkdir -p "$corpus"
    echo "fuzzing $(basename "$fuzzer") for ${fuzz_seconds}s"
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus" 2>"$fuzz_dir/$(basename "$fuzzer").log" \
      || { tail -n 60 "$fuzz_dir/$(basename "$fuzzer").log"; exit 1; }
  done
fi
echo "All tests passed."
