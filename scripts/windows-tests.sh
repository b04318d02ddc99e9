#!/usr/bin/env bash
# The Windows cross-build and its tests: builds the third-party libraries
# once (scripts/windows-deps.sh), builds the windows-cross preset with
# mingw-w64 and runs the tests with ctest, each test executable under wine.
# Headless: wine gets its null display driver, so windows exist without a
# display. Exits non-zero when a step or a test fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
started=$SECONDS
log() { printf '[windows-tests] %s\n' "$*"; }

bash scripts/windows-deps.sh "$ROOT/build/windows-deps"

if [[ ! -f webapp/dist/index.html ]]; then
    log "building the front end (the executable embeds it)"
    (cd webapp && { [[ -d node_modules ]] || npm ci; } && npx vite build)
fi

log "configuring and building the windows-cross preset"
cmake --preset windows-cross >build/windows-cross.configure.log 2>&1 ||
    { cat build/windows-cross.configure.log >&2; exit 1; }
cmake --build --preset windows-cross

# The same wine settings as the test preset.
export WINEDEBUG=-all
export WINEPREFIX="$ROOT/build/windows-cross/wineprefix"
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/.velkaro-ready" ]]; then
    log "preparing the wine prefix"
    wineboot --init >/dev/null 2>&1
    # The null display driver: windows and messages, no X server.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.velkaro-ready"
fi
# One wine server for the whole run instead of one per test process, with
# its services started before the first test needs them.
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd.exe /c exit >/dev/null 2>&1 || true

status=0
ctest --preset windows-cross || status=$?
log "finished in $((SECONDS - started)) s"
exit "$status"
