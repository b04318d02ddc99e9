#!/usr/bin/env bash
# Builds and runs the audio benchmark in an optimised build of its own.
# Usage: bench/run-audio-bench.sh [build-dir]   (default: build/audio-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/audio-bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target velkaro_audio_bench >/dev/null
"$build_dir/velkaro_audio_bench"
