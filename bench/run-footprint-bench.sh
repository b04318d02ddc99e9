#!/usr/bin/env bash
# Runs the real app against the stand-in service and prints its footprint:
# CPU per process and busy thread, wake-ups and PSS while idle, while both
# streams carry silence and while results arrive, and the UI thread's time
# per delivered event. Given two builds, it runs both in the same run and
# prints the second against the first.
#   bench/run-footprint-bench.sh [APP [APP...]]   (default: build/linux/velkaro)
#   FOOTPRINT_SECONDS (each phase, default 10), FOOTPRINT_ROUNDS (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -eq 0 ]]; then set -- build/linux/velkaro; fi
for app in "$@"; do
  [[ -x $app ]] || { echo "$app is not built (cmake --build --preset linux)" >&2; exit 2; }
done
# The stand-in and the app's test ports are shared with the end-to-end tests.
exec flock /tmp/velkaro-8443.lock node bench/footprint.mjs "$@"
