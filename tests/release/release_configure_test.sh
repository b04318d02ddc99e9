#!/usr/bin/env bash
# Configuring a release preset on the development defaults fails and says
# why; with a key of its own and real hosts it configures.
#
#   release_configure_test.sh <source-folder>
set -uo pipefail

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # description command...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
configure() { # preset folder cmake-arguments...
    local preset=$1 folder=$2
    shift 2
    (cd "$source_dir" && cmake --preset "$preset" -B "$work/$folder" "$@") >"$work/$folder.log" 2>&1
}
refused() { ! configure "$@"; }
says() { # folder text
    grep -qF -- "$2" "$work/$1.log" || { echo "--- $1.log"; cat "$work/$1.log"; false; }
}

presets=(linux-release)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null; then
    presets+=(windows-release)
fi
for preset in "${presets[@]}"; do
    check "$preset: the defaults are refused" refused "$preset" "$preset-defaults"
    for text in "A release build (VELKARO_DEV_BUILD=OFF) cannot ship with development trust" \
        "VELKARO_UPDATE_PUBKEY is the development key" "VELKARO_API_HOST is a loopback host (localhost:8443)" \
        "VELKARO_WEB_HOST is a loopback host" "VELKARO_UPDATE_ENDPOINT is a loopback host"; do
        check "$preset: the refusal says \"$text\"" says "$preset-defaults" "$text"
    done
done

key=$(node "$source_dir/tests/release/test_update_key.mjs")
check "linux-release: other loopback forms are refused" refused linux-release loopback "-DVELKARO_UPDATE_PUBKEY=$key" \
    -DVELKARO_API_HOST=127.0.0.1:8443 "-DVELKARO_WEB_HOST=[::1]:9443" -DVELKARO_UPDATE_ENDPOINT=https://feed.localhost/latest.json
for text in "VELKARO_API_HOST is a loopback host (127.0.0.1:8443)" "VELKARO_WEB_HOST is a loopback host ([::1]:9443)" \
    "VELKARO_UPDATE_ENDPOINT is a loopback host (https://feed.localhost/latest.json)"; do
    check "linux-release: the refusal says \"$text\"" says loopback "$text"
done
check "linux-release: a key of its own is not refused" bash -c "! grep -q VELKARO_UPDATE_PUBKEY '$work/loopback.log'"
check "linux-release: a key of its own and real hosts configure" configure linux-release release \
    "-DVELKARO_UPDATE_PUBKEY=$key" -DVELKARO_API_HOST=api.velkaro.example -DVELKARO_WEB_HOST=velkaro.example
check "linux-release: the update endpoint follows the web host" \
    grep -qx 'VELKARO_UPDATE_ENDPOINT:STRING=https://velkaro.example/updates/windows/latest.json' "$work/release/CMakeCache.txt"

exit $((failures == 0 ? 0 : 1))
