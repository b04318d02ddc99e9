#!/usr/bin/env bash
# Runs the built app against the local stand-in service. Starts the service
# (and Xvfb when there is no display) and stops them when the app ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
APP=$ROOT/build/linux/velkaro
children=()
cleanup() { for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

if [[ -f devservice/server.mjs && -z "${VELKARO_NO_DEVSERVICE:-}" ]]; then
  state=$ROOT/devservice/.state
  mkdir -p "$state"
  log=$state/devservice.log
  node devservice/server.mjs --state-dir "$state" > "$log" 2>&1 &
  children+=($!)
  for _ in $(seq 1 100); do
    grep -q 'listening' "$log" 2>/dev/null && break
    sleep 0.1
  done
  echo "run: stand-in service: $(grep -m1 'listening' "$log" || echo 'did not start, see devservice/.state/devservice.log')"
  ca=$(grep -m1 -oE 'ca=[^ ]+' "$log" | cut -d= -f2 || true)
  [[ -n $ca ]] && export VELKARO_EXTRA_CA_FILE=$ca
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # Xvfb takes a free display itself and writes its number once it listens.
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$displayfile" > /dev/null 2>&1 &
  children+=($!)
  for _ in $(seq 1 100); do [[ -s $displayfile ]] && break; sleep 0.05; done
  export DISPLAY=":$(tr -d '[:space:]' < "$displayfile")"
  rm -f "$displayfile"
  echo "run: no display found, so the app runs on a virtual one (Xvfb $DISPLAY);"
  echo "run: see it with: DISPLAY=$DISPLAY import -window root shot.png"
fi

echo "run: starting $APP"
status=0
"$APP" "$@" || status=$?
exit $status
