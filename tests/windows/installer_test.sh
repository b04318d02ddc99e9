#!/usr/bin/env bash
# The installer under wine, in a fresh prefix of its own: a silent install
# (files, Start-menu entry, uninstall entry), a passive install over it that
# puts a damaged file right, the uninstaller, which removes all of it, and a
# passive install into the emptied prefix, which puts all of it back. The
# installed app, running on the stand-in WebView2 loader (it starts, holds
# its single-instance mutex and renders nothing), meets a silent and a
# passive install and the uninstaller: each asks it to quit and replaces or
# removes its files once it has ended. A holder of the mutex that does not
# quit leaves the installation as it was, and the installer fails. An
# interactive install cancelled on its directory page leaves the app
# running; one into a folder that cannot be written says so; a passive one
# without the WebView2 Runtime warns. The driver plays the user's part in
# the message boxes and pages.
#
#   installer_test.sh <installer.exe> <prefix-folder> <stand-in WebView2Loader.dll> <instance_holder.exe>
#                     <window_driver.exe>
set -euo pipefail

installer=$1
stand_in=$3
holder=$4
driver=$5
export WINEPREFIX=$2
export WINEDEBUG=-all
# No menu files on the host, no .NET or HTML engine prompts in a new prefix.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
failures=0
check() { # description command...
    local what=$1
    shift
    local code=0
    "$@" || code=$?
    if ((code == 0)); then echo "ok: $what"; else echo "FAILED: $what (exit code $code)"; failures=$((failures + 1)); fi
}
[[ -f $installer ]] || { echo "no installer at $installer (build the windows-release preset first)"; exit 1; }

rm -rf "$WINEPREFIX"
if [[ -f ${VELKARO_WINE_TEMPLATE:-}/.velkaro-ready ]]; then
    # scripts/windows-tests.sh's initialised prefix: a copy is a new prefix.
    cp -a "$VELKARO_WINE_TEMPLATE" "$WINEPREFIX"
else
    wineboot --init >/dev/null 2>&1
    # The null display driver (windows without an X server), in force from the
    # next start of the prefix's services on.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The runtime as its installer registers it (the installer only reads the
# version): the rows below meet no warning about a missing one, except the
# one that removes it.
runtime_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
wine reg add "$runtime_key" /v pv /d 120.0.0.0 /f >/dev/null 2>&1

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.velkaro.app'
mutex='Local\com.velkaro.app-single-instance'
scheme='HKCU\Software\Classes\velkaro'
users="$WINEPREFIX/drive_c/users"
programs() { compgen -G "$users/*/AppData/Local/Programs/Velkaro" | head -n1; }
shortcut() { compgen -G "$users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velkaro.lnk" | head -n1; }
# A value of the uninstall entry. reg says a missing value on its standard
# output; its standard error (wine failing to run it) goes to the log.
entry() { wine reg query "$key" /v "$1" | tr -d '\r' | awk -v v="$1" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

# What an installation leaves: the program folder (in $dir), its files, the
# Start-menu entry and the uninstall entry.
installed() { # how it was installed
    dir=$(programs)
    check "$1: installed under the user's programs folder" test -n "$dir"
    for file in velkaro.exe WebView2Loader.dll uninstall.exe; do
        check "$1: installed $file" test -s "$dir/$file"
    done
    check "$1: Start-menu entry" test -n "$(shortcut)"
    check "$1: uninstall entry names the uninstaller" grep -q 'uninstall.exe' <<<"$(entry UninstallString)"
    check "$1: uninstall entry carries the version" test -n "$(entry DisplayVersion)"
    check "$1: velkaro:// opens the installed program" grep -qF "$(win_path "$dir")\velkaro.exe\" \"%1\"" \
        <<<"$(wine reg query "$scheme\shell\open\command" /ve 2>/dev/null | tr -d '\r')"
}
win_path() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
uninstalled() { # after which install [the running app's pid]
    check "$1: silent uninstall succeeds" wine "$dir/uninstall.exe" /S
    # An app it did not end would keep the prefix's server up for good.
    if (($# > 1)) && ! eventually gone "$2"; then kill "$2" 2>/dev/null || true; fi
    # The uninstaller runs from a temporary copy; wait for it to finish.
    wineserver -w
    check "$1: program folder removed" test ! -e "$dir"
    check "$1: Start-menu entry removed" test -z "$(shortcut)"
    check "$1: uninstall entry removed" test -z "$(entry UninstallString)"
}

eventually() { for _ in $(seq 1 600); do "$@" && return 0; sleep 0.1; done; return 1; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# The installed app, on the stand-in loader, until it has started: it holds
# its mutex and has registered its scheme (off the UI thread, once set up).
start_app() { # what
    cp "$stand_in" "$dir/WebView2Loader.dll"
    wine "$dir/velkaro.exe" >"$WINEPREFIX/app.log" 2>&1 &
    app=$!
    check "$1: the installed app runs" wine "$holder" exists "$mutex" 60
    check "$1: the installed app has started" eventually grep -q 'Registered velkaro://' "$WINEPREFIX/app.log"
}
app_quit() { # what
    check "$1: the app ended" eventually gone "$app"
    check "$1: the app was asked to quit" grep -q 'Quitting: an installer asked' "$WINEPREFIX/app.log"
}

check "silent install succeeds" wine "$installer" /S
installed silent
cp "$dir/WebView2Loader.dll" "$WINEPREFIX/loader.installed"

start_app "silent over the running app"
# Cancelled on its directory page, before anything was agreed: the app is
# not asked to quit (no question before that page either).
wine "$installer" &
interactive=$!
pages=$(wine "$driver" cancel-directory-page 60 | tr -d '\r' || true)
check "interactive, cancelled on its directory page: no question before the page" test "$pages" = "[directory page]"
code=0
wait "$interactive" || code=$?
check "interactive, cancelled on its directory page: the installer ends as cancelled" test "$code" -eq 1
check "interactive, cancelled on its directory page: the app still runs" eval '! gone "$app"'
check "silent over the running app: install succeeds" wine "$installer" /S
app_quit "silent over the running app"
check "silent over the running app: loader replaced" cmp -s "$dir/WebView2Loader.dll" "$WINEPREFIX/loader.installed"

start_app "passive over the running app"
check "passive over the running app: install succeeds" wine "$installer" /P
app_quit "passive over the running app"
check "passive over the running app: loader replaced" cmp -s "$dir/WebView2Loader.dll" "$WINEPREFIX/loader.installed"

# It holds the mutex past the installer's wait and has no window to ask.
cp "$stand_in" "$dir/WebView2Loader.dll"
wine "$holder" hold "$mutex" 120 &
stubborn=$!
check "a holder that does not quit: it holds the mutex" wine "$holder" exists "$mutex" 60
# Nor does a launch of the app run beside it: it ends, with the reason.
code=0
wine "$driver" box 60 >"$WINEPREFIX/beside.box" &
box=$!
timeout 60 wine "$dir/velkaro.exe" 2>"$WINEPREFIX/beside.log" || code=$?
wait "$box" || true
check "a holder that does not quit: a launch beside it ends with 101" test "$code" -eq 101
check "a holder that does not quit: the launch says why" grep -q 'the running instance does not answer' \
    "$WINEPREFIX/beside.log"
check "a holder that does not quit: the launch shows why" grep -q 'the running instance does not answer' \
    "$WINEPREFIX/beside.box"
code=0
wine "$installer" /S || code=$?
check "a holder that does not quit: the installer fails" test "$code" -ne 0
check "a holder that does not quit: nothing replaced" cmp -s "$dir/WebView2Loader.dll" "$stand_in"
kill "$stubborn" 2>/dev/null || true
wait "$stubborn" 2>/dev/null || true

# The update path: passive mode over a damaged installation.
cp "$dir/velkaro.exe" "$WINEPREFIX/velkaro.exe.installed"
printf 'damaged' >"$dir/velkaro.exe"
check "passive install over it succeeds" wine "$installer" /P
wineserver -w
check "passive install restored the program" cmp -s "$dir/velkaro.exe" "$WINEPREFIX/velkaro.exe.installed"
check "still one uninstall entry" test -n "$(entry UninstallString)"
uninstalled silent

# Passive mode asks nothing, so it completes on its own here too.
check "passive install into the emptied prefix succeeds" wine "$installer" /P
wineserver -w
installed passive

# Without the runtime, passive mode warns too; the install itself succeeds.
wine reg delete "$runtime_key" /v pv /f >/dev/null 2>&1
wine "$driver" box 60 >"$WINEPREFIX/runtime.box" &
box=$!
check "passive without the WebView2 Runtime: install succeeds" wine "$installer" /P
code=0
wait "$box" || code=$?
check "passive without the WebView2 Runtime: it warns" test "$code" -eq 0
check "passive without the WebView2 Runtime: the warning names it" grep -q 'Microsoft Edge WebView2 Runtime' \
    "$WINEPREFIX/runtime.box"
wine reg add "$runtime_key" /v pv /d 120.0.0.0 /f >/dev/null 2>&1

# A folder that cannot be written (under /proc, through wine's drive Z:, where
# nobody can make anything; NSIS itself resets a folder with a file in its
# path): the installer says so, rather than that files could not be replaced.
wine "$driver" box 60 >"$WINEPREFIX/blocked.box" &
box=$!
code=0
wine "$installer" /P '/D=Z:\proc\velkaro' || code=$?
wait "$box" || true
check "a folder that cannot be written: the installer fails" test "$code" -eq 7
check "a folder that cannot be written: it says so" grep -q 'that folder cannot be written' "$WINEPREFIX/blocked.box"

# The uninstaller ends the running app and takes what the app and its
# updates left: the scheme registration and the updates folder.
start_app "uninstall while the app runs"
registered() { wine reg query "$scheme" >/dev/null 2>&1; }
check "uninstall while the app runs: the app registered its scheme" registered
updates=$(dirname "$dir")/../com.velkaro.app/updates/velkaro-update-0
mkdir -p "$updates" && printf 'old' >"$updates/Velkaro_0.0.1_x64-setup.exe"
uninstalled "uninstall while the app runs" "$app"
app_quit "uninstall while the app runs"
check "uninstall while the app runs: scheme registration removed" eval '! registered'
check "uninstall while the app runs: updates folder removed" test ! -e "$(dirname "$updates")"

exit $((failures == 0 ? 0 : 1))
