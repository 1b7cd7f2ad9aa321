#!/bin/sh
# Runs one test program under Xvfb and Wine:  run-under-wine.sh <seconds> <program> [args...]
# The whole process group is ended when the time is up, and the test fails when any Wine
# process of the prefix (a server started behind the test's back, a hung dialog) outlives it.
set -u
seconds=$1
shift

: "${WINEPREFIX:?WINEPREFIX must point into the build tree}"
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

timeout --kill-after=5 "$seconds" \
    xvfb-run -a -s "-screen 0 1024x768x24" wine "$@"
status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "run-under-wine: $* did not end within $seconds s"
    wineserver -k
fi

if ! timeout 30 wineserver -w; then
    echo "run-under-wine: Wine processes outlived $*"
    wineserver -k
    status=1
fi
exit "$status"
