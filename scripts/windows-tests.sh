#!/usr/bin/env bash
# The Windows cross-build and its tests: builds the third-party libraries
# once into the user's cache folder (scripts/windows-deps.sh), builds the
# windows-cross preset and the windows-release preset (with its installer)
# with mingw-w64 and runs the tests with ctest, each test executable under
# wine.
# Headless: wine gets its null display driver, so windows exist without a
# display. Exits non-zero when a step or a test fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
started=$SECONDS
log() { printf '[windows-tests] %s\n' "$*"; }
. scripts/compiler-cache.sh

bash scripts/windows-deps.sh

if [[ ! -f webapp/dist/index.html ]]; then
    log "building the front end (the executable embeds it)"
    (cd webapp && { [[ -d node_modules ]] || npm ci; } && npx vite build)
fi

log "configuring and building the windows-cross preset"
# With the WebView2 host and its tests: without the SDK this stage fails
# instead of passing without them.
cmake --preset windows-cross -DVELKARO_REQUIRE_WEBVIEW2_HOST_TESTS=ON >build/windows-cross.configure.log 2>&1 ||
    { cat build/windows-cross.configure.log >&2; exit 1; }
cmake --build --preset windows-cross

# The release build (development reads off) and its installer; the tests of
# windows-cross check both.
log "configuring and building the windows-release preset"
release_started=$SECONDS
# A release refuses the development key and loopback hosts: a key made for
# this run (nothing signs with it) and hosts that resolve nowhere (the API
# host with its port, as the release check compares the address a session
# opens with it).
cmake --preset windows-release "-DVELKARO_UPDATE_PUBKEY=$(node tests/release/test_update_key.mjs)" \
    -DVELKARO_API_HOST=api.velkaro.invalid:443 -DVELKARO_WEB_HOST=velkaro.invalid \
    -DVELKARO_UPDATE_ENDPOINT=https://velkaro.invalid/updates/windows/latest.json \
    >build/windows-release.configure.log 2>&1 ||
    { cat build/windows-release.configure.log >&2; exit 1; }
cmake --build --preset windows-release
log "release build and installer in $((SECONDS - release_started)) s"

# The same wine settings as the test preset.
export WINEDEBUG=-all
export WINEPREFIX="$ROOT/build/windows-cross/wineprefix"
unset DISPLAY WAYLAND_DISPLAY
# One initialised prefix per wine version, kept in the user's cache: the
# tests' prefix and the installer rows' fresh ones are copies of it, which
# is what a new prefix would be, without wine's minutes of start-up.
wine_template="${XDG_CACHE_HOME:-$HOME/.cache}/velkaro-build/wine/$(wine --version | tr -c 'A-Za-z0-9.\n-' _)"
mkdir -p "$(dirname "$wine_template")"
(
    flock 8
    [[ -f "$wine_template/.velkaro-ready" ]] && exit 0
    log "preparing the wine prefix"
    rm -rf "$wine_template"
    # No menu files on the host, no .NET or HTML engine prompts in a new prefix.
    WINEPREFIX=$wine_template WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" wineboot --init >/dev/null 2>&1
    # The null display driver: windows and messages, no X server.
    WINEPREFIX=$wine_template wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    WINEPREFIX=$wine_template wineserver -w
    touch "$wine_template/.velkaro-ready"
) 8>"$wine_template.lock"
export VELKARO_WINE_TEMPLATE=$wine_template
if [[ ! -f "$WINEPREFIX/.velkaro-ready" ]]; then
    rm -rf "$WINEPREFIX"
    cp -a "$wine_template" "$WINEPREFIX"
fi
# One wine server for the whole run instead of one per test process, with
# its services started before the first test needs them.
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd.exe /c exit >/dev/null 2>&1 || true
# Wine starts its desktop process when a process first needs it and hands it
# that process's standard error; while other tests keep the desktop in use
# it lives on, and ctest waits for the ended test's output to close. One
# desktop for the whole run instead, kept in use by a shell that reads from
# a pipe this script holds open.
desktop_pipe=$(mktemp -u)
mkfifo "$desktop_pipe"
wine cmd.exe <"$desktop_pipe" >/dev/null 2>&1 &
exec {desktop_keeper}>"$desktop_pipe"
rm -f "$desktop_pipe"

# A PulseAudio server for wine's audio driver: a null sink as the default
# output, its monitor as the default input, and a steady tone playing into
# it, so WASAPI capture has something to hear.
pulse_dir=""
if command -v pulseaudio >/dev/null && command -v pacat >/dev/null && command -v sox >/dev/null; then
    pulse_dir=$(mktemp -d)
    XDG_RUNTIME_DIR=$pulse_dir HOME=$pulse_dir pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        -L module-native-protocol-unix -L "module-null-sink sink_name=speakers rate=48000 channels=2" \
        >"$pulse_dir/daemon.log" 2>&1 &
    pulse_pid=$!
    for _ in $(seq 1 100); do XDG_RUNTIME_DIR=$pulse_dir pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    XDG_RUNTIME_DIR=$pulse_dir pactl set-default-source speakers.monitor
    # Endless and generated as it plays: a slow run outlasts any fixed length.
    (sox -n -t raw -r 48000 -c 2 -b 16 -e signed - synth 0 sine 440 vol 0.5 |
        XDG_RUNTIME_DIR=$pulse_dir pacat --device speakers --rate 48000 --channels 2 --format s16le) &
    tone_pid=$!
    export PULSE_SERVER="unix:$pulse_dir/pulse/native" VELKARO_TEST_PULSE=1
    trap 'pkill -P "$tone_pid" 2>/dev/null; kill "$tone_pid" "$pulse_pid" 2>/dev/null; rm -rf "$pulse_dir"
          wineserver -k >/dev/null 2>&1 || true' EXIT
else
    log "no PulseAudio tools: the WASAPI capture tests will skip"
fi

status=0
ctest --preset windows-cross || status=$?
log "finished in $((SECONDS - started)) s"
exit "$status"
