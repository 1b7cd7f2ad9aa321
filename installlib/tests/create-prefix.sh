#!/bin/sh
# Creates the Wine prefix of this build once (a 32-bit prefix inside the build tree).
set -u
: "${WINEPREFIX:?WINEPREFIX must point into the build tree}"
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

if [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/.prefix-ready" ]; then
    exit 0
fi
rm -rf "$WINEPREFIX"
# Windows are left unmanaged: without a window manager on Xvfb, hiding a managed window waits
# two seconds for a state change that never comes.
timeout --kill-after=5 180 xvfb-run -a sh -c '
    wineboot -i &&
    wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null' || exit 1
timeout 60 wineserver -w || { wineserver -k; exit 1; }
touch "$WINEPREFIX/.prefix-ready"
