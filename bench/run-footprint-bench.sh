#!/usr/bin/env bash
# Runs the real app against the stand-in service and prints its footprint:
# CPU per process and busy thread, wake-ups and PSS while idle (signed out
# and signed in, with the focus in a window standing for the call, and with
# the app's typing field focused), while both streams carry silence and while results
# arrive, the UI thread's time per delivered event, and how long a send
# (Alt+Space, the end of the hands-free pause) takes to reach the service.
# Every CPU figure is also given as a multiple of a floor program with the
# app's wake-up timing and no work, measured beside each phase, and the
# whole app's also of one that does the session loop's own TLS I/O. Given two
# builds, it runs both in the same run and prints the second against the first.
#   bench/run-footprint-bench.sh [APP [APP...]]   (default: build/linux/velkaro)
#   FOOTPRINT_SECONDS (each phase, default 10; an idle phase at least 30),
#   FOOTPRINT_ROUNDS (default 1),
#   FOOTPRINT_SENDS (sends timed per way, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -eq 0 ]]; then set -- build/linux/velkaro; fi
for app in "$@"; do
  [[ -x $app ]] || { echo "$app is not built (cmake --build --preset linux)" >&2; exit 2; }
done
floor=build/footprint-floor/wakeup_floor
if [[ ! -x $floor || bench/wakeup_floor.cpp -nt $floor ]]; then
  mkdir -p "$(dirname "$floor")"
  "${CXX:-c++}" -std=c++20 -O2 -pthread -o "$floor" bench/wakeup_floor.cpp -lssl -lcrypto
fi
# The page signs in at the stand-in's fixed port: in a network namespace of
# its own where one can be made, so it never meets the end-to-end tests.
if unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec node bench/footprint.mjs "$@"' bash "$floor" "$@"
fi
exec flock /tmp/velkaro-8443.lock node bench/footprint.mjs "$floor" "$@"
