#!/usr/bin/env bash
# Whole-update benchmark: zey.updater.gui against what a user would do by hand (curl for the
# transfers, sha1sum for the verification), on the same data, from the same nginx on loopback,
# in the same run. Prints one table of medians; every single figure goes to the raw list below it.
#
#   bench/whole/run.sh [--runs N] [--cases "1 2 3 4 5"] [--no-build] [--build-dir DIR]
#                      [--updater PATH]
#
# It builds the release preset (or the given build folder with the release settings), unless
# --no-build; --updater measures another binary in place of the one built.
# Environment: TMPDIR (where the data goes, about 9 GiB; its parents must be readable by
# nginx's unprivileged workers), RUN_TIMEOUT (seconds per run, 600).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

runs=3
updater=
cases="1 2 3 4 5"
build=yes
build_dir=$root/build/release
run_timeout=${RUN_TIMEOUT:-600}

while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --no-build) build=no; shift ;;
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --updater) updater=$(realpath "$2"); shift 2 ;;
    -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

has_case() { [[ " $cases " == *" $1 "* ]]; }

for tool in nginx curl sha1sum python3 /usr/bin/time timeout; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

if [ $build = yes ]; then
    cd "$root"
    # Only what the benchmark runs: half-finished work elsewhere in the tree cannot stop it.
    targets=(zey.updater.gui)
    [ -d tools/publish ] && targets+=(zey.updater.publish)
    [ -f bench/CMakeLists.txt ] && grep -q 'whole' bench/CMakeLists.txt && targets+=(zey.bench.scan)
    if [ "$build_dir" = "$root/build/release" ]; then
        cmake --preset release >/dev/null
        cmake --build --preset release --target "${targets[@]}"
    else
        cmake --preset release -B "$build_dir" -DZEY_BUILD_TESTS=OFF >/dev/null
        cmake --build "$build_dir" --target "${targets[@]}"
    fi
fi
[ -n "$updater" ] || updater=$build_dir/updater/app/zey.updater.gui
publish=$build_dir/tools/publish/zey.updater.publish
scanbench=$build_dir/bench/whole/zey.bench.scan
[ -x "$updater" ] || { echo "no updater at $updater" >&2; exit 1; }

# Everything lives under one temporary folder. nginx's workers run unprivileged when the
# benchmark runs as root, so the folder must be readable by others.
work=$(mktemp -d "${TMPDIR:-/tmp}/zey-bench.XXXXXX")
chmod 755 "$work"
nginx_pid=
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The updater and curl talk to 127.0.0.1 only; no proxy may stand in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
export QT_QPA_PLATFORM=offscreen

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port

# Case folders on the server: c1 the 2 GiB game (also case 3), c2 the small files, c4 the big
# file, c5 the 200,000-entry manifest.
gen_cases=()
{ has_case 1 || has_case 3; } && gen_cases+=(--case c1=game)
has_case 2 && gen_cases+=(--case c2=small)
has_case 4 && gen_cases+=(--case c4=big)
has_case 5 && gen_cases+=(--case c5=many)

echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "Generating data under $work ..."
if [ -x "$publish" ]; then
    timeout "$run_timeout" python3 "$here/gendata.py" "$work" --port "$port" "${gen_cases[@]}"
    echo "Publishing with $(basename "$publish") ..."
    mkdir -p "$work/www"
    for game in "$work"/game/*; do
        timeout "$run_timeout" "$publish" -q "$game" "$work/www/$(basename "$game")"
    done
else
    echo "(no publishing tool at $publish: the generator writes the mirror itself)"
    timeout "$run_timeout" python3 "$here/gendata.py" "$work" --port "$port" --mirror "${gen_cases[@]}"
fi
chmod -R a+rX "$work/www"

# nginx with a configuration of its own, in the foreground of a background job.
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    keepalive_timeout 120s;
    default_type application/octet-stream;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
EOF
nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null "$base/" && break
    sleep 0.1
done
curl -s -o /dev/null "$base/" || { echo "nginx did not start" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

raw=$work/raw.tsv
: >"$raw"
runs_dir=$work/runs
mkdir -p "$runs_dir"

stats_dir=$work/stats
mkdir -p "$stats_dir"
measured=0

# measure DIR cmd...: runs cmd in DIR under /usr/bin/time and a timeout. Wall time comes from
# the shell's clock around the run, peak resident memory from /usr/bin/time; both are left in
# last_start, last_end, last_rss (KiB) and last_status.
measure() {
    local dir=$1
    shift
    measured=$((measured + 1))
    local stats=$stats_dir/$measured status=ok
    local start end
    # Every run starts with no dirty pages left by the one before: writeback of an earlier
    # install must not throttle the writes of this one.
    sync
    start=$EPOCHREALTIME
    (cd "$dir" && timeout -k 5 "$run_timeout" /usr/bin/time -v -o "$stats.time" "$@") \
        >"$stats.out" 2>&1 || status=fail
    end=$EPOCHREALTIME
    local rss
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats.time" 2>/dev/null || true)
    last_start=$start last_end=$end last_status=$status last_rss=${rss:-0}
}

record() { # NAME WHO SECONDS RSS STATUS
    printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$raw"
}

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# A fresh run folder for the updater: config.ini, the stand-in game and the game folder.
# The stand-in records the moment it starts; that is when the player would see the game.
updater_folder() {
    local dir=$1 server=$2 game=$3 extra=${4:-}
    mkdir -p "$dir"
    cat >"$dir/game.sh" <<EOF
#!/bin/sh
exec date +%s.%N >"$dir/game.stamp"
EOF
    chmod +x "$dir/game.sh"
    {
        echo "[Config]"
        echo "ActivateLog=false"
        echo "ServerWhereDownload=$server"
        echo "PathToUpdate=$game"
        echo "ExeToLaunch=$dir/game.sh"
        if [ -n "$extra" ]; then echo "$extra"; fi
    } >"$dir/config.ini"
}

# run_updater NAME DIR: runs the updater in DIR, waits for the stand-in's stamp and
# records both the whole-process time and the time to game start.
run_updater() {
    local name=$1 dir=$2
    measure "$dir" "$updater"
    local stamp=
    for _ in $(seq 50); do
        [ -s "$dir/game.stamp" ] && { stamp=$(cat "$dir/game.stamp"); break; }
        sleep 0.1
    done
    local status=$last_status
    [ -n "$stamp" ] || status="fail(no game start)"
    record "$name" updater "$(elapsed "$last_start" "$last_end")" "$last_rss" "$status"
    if [ -n "$stamp" ]; then
        record "$name" updater-to-game "$(elapsed "$last_start" "$stamp")" "$last_rss" "$status"
    else
        record "$name" updater-to-game "$(elapsed "$last_start" "$last_end")" "$last_rss" "$status"
    fi
}

run_peer() { # NAME DIR cmd...
    local name=$1 dir=$2
    shift 2
    measure "$dir" "$@"
    record "$name" peer "$(elapsed "$last_start" "$last_end")" "$last_rss" "$last_status"
}

# check_install NAME DIR LIST: the fresh install must hold every file with the right digest.
check_install() {
    if ! (cd "$2" && sha1sum -c --quiet --status "$3") 2>/dev/null; then
        record "$1" check 0 0 "fail(files wrong or missing)"
        echo "  $1: install in $2 is incomplete or wrong" >&2
    fi
}

# check_untouched NAME DIR MARKER: an up-to-date check must not rewrite any game file.
check_untouched() {
    local changed
    changed=$(find "$2" -type f -newer "$3" ! -name 'updatefile.*' | head -3)
    if [ -n "$changed" ]; then
        record "$1" check 0 0 "fail(rewrote files)"
        echo "  $1: the up-to-date run rewrote $changed" >&2
    fi
}

# fresh_install_case NAME FOLDER PEER: the updater into an empty folder against the shell
# command PEER run in another empty folder; both results are checked against the manifest.
fresh_install_case() {
    local name=$1 folder=$2 peer=$3 list=$work/lists/$2
    local i
    for i in $(seq "$runs"); do
        local udir=$runs_dir/$name-u$i pdir=$runs_dir/$name-p$i
        updater_folder "$udir" "$base/$folder" "$udir/game"
        mkdir -p "$udir/game"
        run_updater "$name" "$udir"
        check_install "$name" "$udir/game" "$list.sha1"
        rm -rf "$udir"
        mkdir -p "$pdir"
        run_peer "$name" "$pdir" sh -c "$peer"
        check_install "$name-peer" "$pdir" "$list.sha1"
        rm -rf "$pdir"
    done
}

# The peer of a fresh install: one curl for every file, its connection reused, then sha1sum.
curl_all() {
    echo "curl -sS --fail --create-dirs -K '$work/lists/$1.curl' && sha1sum -c --quiet '$work/lists/$1.sha1'"
}

# uptodate_case NAME FOLDER EXTRA-CONFIG-LINE: the updater on the game as generated, which is
# what the server publishes, against sha1sum -c of the same files.
uptodate_case() {
    local name=$1 folder=$2 extra=$3 list=$work/lists/$2
    local game=$work/game/$folder
    # Warm the page cache for both sides.
    (cd "$game" && sha1sum -c --quiet --status "$list.sha1") || true
    local i
    for i in $(seq "$runs"); do
        local udir=$runs_dir/$name-u$i
        updater_folder "$udir" "$base/$folder" "$game" "$extra"
        touch "$udir/marker"
        run_updater "$name" "$udir"
        check_untouched "$name" "$game" "$udir/marker"
        rm -rf "$udir"
        run_peer "$name" "$game" sha1sum -c --quiet "$list.sha1"
    done
}

# The setting that bounds the scan pool; one thread for the single-thread row.
scan_threads_key=ScanThreads

if has_case 1; then
    echo "Case 1: fresh install of the 2 GiB game"
    fresh_install_case 1 c1 "$(curl_all c1)"
fi
if has_case 2; then
    echo "Case 2: fresh install of 5,000 files of 4 KiB"
    fresh_install_case 2 c2 "$(curl_all c2)"
fi
if has_case 3; then
    echo "Case 3: up-to-date check of the 2 GiB game"
    uptodate_case 3-1thread c1 "$scan_threads_key=1"
    uptodate_case 3-pool c1 ""
fi
if has_case 4; then
    echo "Case 4: one file of 1 GiB"
    fresh_install_case 4 c4 "curl -sS --fail -o big.bin '$base/c4/update/files/big.bin'"
fi
if has_case 5; then
    echo "Case 5: 200,000 current entries"
    uptodate_case 5 c5 ""
fi

# time_split NAME FOLDER: where the time of an up-to-date check goes (unpacking, parsing, hashing,
# the scan worker), timed on the core itself, set against the whole run's median.
time_split() {
    local name=$1 folder=$2 comp=$runs_dir/$2-split
    [ -x "$scanbench" ] || return 0
    mkdir -p "$comp"
    cp "$work/www/$folder/update/updatefile.comp" "$comp/"
    local whole
    whole=$(python3 "$here/table.py" --median "$raw" "$name" updater-to-game)
    {
        echo
        echo "Case $name, where the updater's time goes (core pieces timed in-process, medians):"
        timeout -k 5 "$run_timeout" "$scanbench" "$comp/updatefile.comp" "$work/game/$folder" \
            "$runs" "$whole" 2>&1 || echo "  (failed)"
    } >>"$work/split.txt"
}
has_case 3 && time_split 3-pool c1
has_case 5 && time_split 5 c5

python3 "$here/table.py" "$raw" "$runs"
if [ -s "$work/split.txt" ]; then
    cat "$work/split.txt"
fi
echo
echo "Every figure (seconds, peak RSS in KiB):"
column -t -s $'\t' "$raw"
