#!/usr/bin/env bash
# The demo command: installs what is missing, builds the three programs, and runs KetuLumaro
# against the demo school on 127.0.0.1.
#   tools/run-demo.sh              with $DISPLAY: the real window, for a person to use;
#                                  without: under Xvfb, the walk runs by itself, with screenshots
#   tools/run-demo.sh --headless   the walk under Xvfb even when there is a display
#   tools/run-demo.sh --out DIR    run folder (logs, screenshots); default a new one under /tmp
# Ends every process it started on Ctrl+C or at the end of the walk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
headless=0
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --out) out=${2:?--out needs a folder}; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${DISPLAY:-}" ] || headless=1

"$root/tools/install-deps.sh"

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${KETU_BUILD_JOBS:-$(nproc)}" \
  --target KetuLumaro KetuUpdate LogPorter ketu-rtc-peer

[ -n "$out" ] || out=$(mktemp -d /tmp/ketu-demo-XXXXXX)
mkdir -p "$out"
out=$(cd "$out" && pwd)

# An installation of its own: an accepted update installs there, never into the build tree.
app="$out/app"
rm -rf "$app"
mkdir -p "$app"
cp -a "$build/bin/KetuLumaro" "$build/bin/KetuUpdate" "$build/bin/LogPorter" "$app/"
# The demo participants of the lesson (teacher and classmates) run the media engine's peer.
cp -a "$build/bin/ketu-rtc-peer" "$app/"
cp -a "$build/bin"/lib*.so* "$app/"
for extra in imageformats Config.dat; do
  [ ! -e "$build/bin/$extra" ] || cp -a "$build/bin/$extra" "$app/"
done

args=(--app "$app" --out "$out")
[ "$headless" -eq 0 ] || args+=(--headless)
exec python3 "$root/tools/demo-school/demo_run.py" "${args[@]}"
