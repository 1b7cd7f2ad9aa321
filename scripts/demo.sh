#!/usr/bin/env bash
# Builds the updater and starts it: in a real window when there is a display, under Xvfb
# otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test

exe=build/test/updater/app/zey.updater.gui
if [ -n "${DISPLAY:-}" ]; then
    "$exe"
else
    xvfb-run -a "$exe"
fi
