#!/usr/bin/env bash
# Whole-update benchmark: zey.updater.gui against what a user would do by hand (curl or aria2c
# for the transfers, sha1sum for the verification), on the same data, from the same nginx, in
# the same run. Prints one table of medians; every single figure goes to the raw list below it.
#
#   bench/whole/run.sh [--runs N] [--big-runs N] [--cases "NAME..."] [--no-build]
#                      [--build-dir DIR] [--updater PATH] [--base COMMIT | --no-base]
#
# Cases (all by default): game-fresh game-warm game-cold game-verify game-slow (a real game from
# a Debian data package), fresh-2g fresh-small uptodate-2g fresh-1g uptodate-200k (generated
# data), resume limit delta blockscan (big files). fresh-2g and the big files run --big-runs times
# (1 by default), the others --runs times (3).
# Every updater figure comes three times: the measured binary with ParallelTransfers=8 and =1,
# and the binary of the reference commit (--base, 74b2a9d), built under TMPDIR in the same run.
# It builds the release preset (or the given build folder with the release settings), unless
# --no-build; --updater measures another binary in place of the one built.
# Environment: TMPDIR (about 12 GiB of data; its parents must be readable by nginx's
# unprivileged workers), RUN_TIMEOUT (seconds per run, 300), BIG_FILE_UPDATES (yes: the
# measured binary runs with BigFileUpdates=true where it has it; no: with its default). Root
# for the network namespaces and the cold page cache; bench/install-deps.sh installs the peers.
set -euo pipefail

# The whole script is one function, read before it runs, and the line that calls it exits: an
# edit of this file during a run cannot change what the run does.
main() {
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
lib=$root/bench/lib

runs=3
big_runs=1
updater=
all_cases="game-fresh game-warm game-cold game-verify game-slow fresh-2g fresh-small uptodate-2g
fresh-1g uptodate-200k resume limit delta blockscan"
cases=$all_cases
build=yes
build_dir=$root/build/release
base_commit=74b2a9d
run_timeout=${RUN_TIMEOUT:-300}

while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --big-runs) big_runs=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --no-build) build=no; shift ;;
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --updater) updater=$(realpath "$2"); shift 2 ;;
    --base) base_commit=$2; shift 2 ;;
    --no-base) base_commit=; shift ;;
    -h | --help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
cases=$(echo $cases)
for name in $cases; do
    [[ " $(echo $all_cases) " == *" $name "* ]] || { echo "unknown case $name" >&2; exit 2; }
done

has_case() { [[ " $cases " == *" $1 "* ]]; }
has_any() {
    local name
    for name in "$@"; do has_case "$name" && return 0; done
    return 1
}

source "$lib/common.sh"
source "$lib/realgame.sh"
source "$lib/slowlink.sh"

for tool in nginx curl sha1sum python3 /usr/bin/time timeout git; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run bench/install-deps.sh" >&2; exit 1; }
done
if has_any game-slow delta; then
    for tool in aria2c ip tc wirefilter vde_switch ping; do
        command -v "$tool" >/dev/null || { echo "missing $tool: run bench/install-deps.sh" >&2; exit 1; }
    done
fi
is_root=no
[ "$(id -u)" -eq 0 ] && is_root=yes

bench_readme=$root/README.md
if [ $build = yes ]; then
    cd "$root"
    # Only what the benchmark runs: half-finished work elsewhere in the tree cannot stop it.
    if [ "$build_dir" = "$root/build/release" ]; then
        cmake --preset release >/dev/null
    else
        cmake --preset release -B "$build_dir" -DZEY_BUILD_TESTS=OFF >/dev/null
    fi
    cmake --build "$build_dir" -j "${BENCH_JOBS:-6}" --target zey.updater.gui zey.updater.publish
    # The pieces of the check and the block-map scan are timed by helpers of their own; a
    # helper that does not build leaves its rows out, not the benchmark.
    cmake --build "$build_dir" -j "${BENCH_JOBS:-6}" --target zey.bench.scan >/dev/null 2>&1 ||
        echo "(zey.bench.scan does not build: no in-process split)"
    for target in $(sed -n 's/^ *\(qt_\)\{0,1\}add_executable(\([^ )]*\).*/\2/p' \
        "$root"/bench/blockmap/CMakeLists.txt 2>/dev/null); do
        cmake --build "$build_dir" -j "${BENCH_JOBS:-6}" --target "$target" >/dev/null 2>&1 ||
            echo "($target does not build: no block-map scan row)"
    done
fi
[ -n "$updater" ] || updater=$build_dir/updater/app/zey.updater.gui
publish=$build_dir/tools/publish/zey.updater.publish
scanbench=$build_dir/bench/whole/zey.bench.scan
[ -x "$updater" ] || { echo "no updater at $updater" >&2; exit 1; }
[ -x "$publish" ] || { echo "no publishing tool at $publish" >&2; exit 1; }

base_updater=
if [ -n "$base_commit" ]; then
    echo "Building zey.updater.gui of $base_commit for reference ..."
    base_updater=$(base_build "$base_commit" "$root") || exit 1
fi

# Everything lives under one temporary folder. nginx's workers run unprivileged when the
# benchmark runs as root, so the folder must be readable by others.
work=$(mktemp -d "${TMPDIR:-/tmp}/zey-bench.XXXXXX")
chmod 755 "$work"
# A process that a case started beside the measured ones (a run to be killed, a watcher).
background_pid=
cleanup() {
    if [ -n "$background_pid" ]; then kill -9 "$background_pid" 2>/dev/null || true; fi
    nginx_stop "${nginx_pids[@]}"
    slowlink_down
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The updater and the peers talk to the benchmark's own servers only; no proxy in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
export QT_QPA_PLATFORM=offscreen

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port

raw=$work/raw.tsv
: >"$raw"
runs_dir=$work/runs
lists=$work/lists
mkdir -p "$runs_dir" "$lists" "$work/www"

echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "Measured: $updater"
[ -n "$base_updater" ] && echo "Reference: $base_commit ($base_updater)"
echo "Features of the measured binary (its README):" \
    "$(for f in parallel state verify blockmap; do feature $f && printf '%s ' $f; done)"

source "$here/data.sh"
make_data
nginx_start loopback "127.0.0.1:$port" "$work/www" "
        location /limit/ { alias $work/www/big1g/; limit_rate 25m; }
        location /resume/ { limit_rate 200m; }"
loopback_nginx=$nginx_pid

source "$here/cases.sh"
source "$here/cases-big.sh"
for name in $cases; do
    local case_start=$SECONDS
    "case_${name//-/_}"
    echo "  ($name: $((SECONDS - case_start)) s)"
done

BENCH_BASE_NAME=$base_commit python3 "$here/table.py" "$raw" "$runs" "$big_runs"
[ -s "$work/split.txt" ] && cat "$work/split.txt"
echo
echo "Every figure (seconds, peak RSS in KiB, bytes fetched):"
column -t -s $'\t' "$raw"
}

main "$@"; exit
