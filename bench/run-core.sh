#!/usr/bin/env bash
# Builds the release preset and measures the verification core against its peers in one run:
# FileDigestText vs openssl dgst -sha1, the portable compression vs sha1sum, the scan with four
# hashing threads vs one. The data (about 3 GiB) goes to a temporary folder under TMPDIR and is
# deleted afterwards.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target zey_bench_core >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/zey-bench-core.XXXXXX")
trap 'rm -rf "$data"' EXIT
"$root/build/release/bench/core/zey_bench_core" "$data"
