#!/usr/bin/env bash
# Installs the Debian packages that the benchmarks need beyond the build's own: the peers
# (curl, aria2c, sha1sum), the slow link between two network namespaces (iproute2, ping,
# VDE's switch and wirefilter), the profilers, and apt and dpkg for the real game's data.
# Idempotent, through scripts/install-deps.sh.
set -euo pipefail

exec "$(dirname "$0")/../scripts/install-deps.sh" \
    curl aria2 coreutils time hyperfine linux-perf strace python3 git \
    iproute2 iputils-ping vde2 \
    dpkg apt
