#!/usr/bin/env bash
# The installer under wine, in a fresh prefix of its own: a silent install
# (files, Start-menu entry, uninstall entry), a passive install over it that
# puts a damaged file right, the uninstaller, which removes all of it, and a
# passive install into the emptied prefix, which puts all of it back.
#
#   installer_test.sh <installer.exe> <prefix-folder>
set -euo pipefail

installer=$1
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
wineboot --init >/dev/null 2>&1
# The null display driver (windows without an X server), in force from the
# next start of the prefix's services on.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.velkaro.app'
users="$WINEPREFIX/drive_c/users"
programs() { compgen -G "$users/*/AppData/Local/Programs/Velkaro" | head -n1; }
shortcut() { compgen -G "$users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velkaro.lnk" | head -n1; }
entry() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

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
}
uninstalled() { # after which install
    check "$1: silent uninstall succeeds" wine "$dir/uninstall.exe" /S
    # The uninstaller runs from a temporary copy; wait for it to finish.
    wineserver -w
    check "$1: program folder removed" test ! -e "$dir"
    check "$1: Start-menu entry removed" test -z "$(shortcut)"
    check "$1: uninstall entry removed" test -z "$(entry UninstallString)"
}

check "silent install succeeds" wine "$installer" /S
installed silent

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
uninstalled passive

exit $((failures == 0 ? 0 : 1))
