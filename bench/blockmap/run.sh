#!/usr/bin/env bash
# Builds the release preset and measures the block-map search of a warm old copy against
# sha1sum on the same file, in one run. SIZE_MIB (default 1024) sets the file size; about three
# times that is written to a temporary folder under TMPDIR and deleted afterwards.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target zey_bench_blockmap >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/zey-bench-blockmap.XXXXXX")
trap 'rm -rf "$data"' EXIT
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/build/release/bench/blockmap/zey_bench_blockmap" "$data" "${SIZE_MIB:-1024}"
