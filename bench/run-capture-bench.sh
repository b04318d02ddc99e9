#!/usr/bin/env bash
# Builds and runs the capture benchmark on an Xvfb of its own.
#   bench/run-capture-bench.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/bench}
RUNS=${2:-15}

if [[ ! -f $BUILD/build.ninja ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_BUILD_TESTS=OFF \
    -DVELKARO_WEBAPP_DIST="$PWD/webapp/dist" >/dev/null
fi
ninja -C "$BUILD" velkaro_capture_bench >/dev/null

# Xvfb picks a free display and writes its number to the pipe.
exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
read -r -t 30 DISPLAY_NUMBER <&3
DISPLAY=":$DISPLAY_NUMBER" "$BUILD/velkaro_capture_bench" "$RUNS"
