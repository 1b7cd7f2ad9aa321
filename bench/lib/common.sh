# Shared pieces of the whole-update benchmarks (sourced by bench/whole/run.sh, bash).
#
# The caller sets: work (the run's temporary folder), raw (the list of figures), run_timeout,
# updater (the binary measured), base_updater (the binary of the reference commit, or empty),
# bench_readme (the README that describes the measured binary).

# --- measuring -------------------------------------------------------------------------------

stats_dir=
measured=0
# A command prefix for every measured run, e.g. (ip netns exec NS) for the slow link.
run_prefix=()

# measure DIR cmd...: runs cmd in DIR under /usr/bin/time and a timeout. Wall time comes from
# the shell's clock around the run, peak resident memory from /usr/bin/time; both are left in
# last_start, last_end, last_rss (KiB) and last_status.
measure() {
    local dir=$1
    shift
    measured=$((measured + 1))
    [ -n "$stats_dir" ] || { stats_dir=$work/stats && mkdir -p "$stats_dir"; }
    local stats=$stats_dir/$measured status=ok
    local start end
    # Every run starts with no dirty pages left by the one before: writeback of an earlier
    # install must not throttle the writes of this one.
    sync
    start=$EPOCHREALTIME
    (cd "$dir" && "${run_prefix[@]}" timeout -k 5 "$run_timeout" /usr/bin/time -v \
        -o "$stats.time" "$@") >"$stats.out" 2>&1 || status=fail
    end=$EPOCHREALTIME
    local rss
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats.time" 2>/dev/null || true)
    last_start=$start last_end=$end last_status=$status last_rss=${rss:-0}
    last_out=$stats.out
}

record() { # CASE WHO SECONDS RSS STATUS [BYTES]
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "${6:--}" >>"$raw"
}

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# drop_caches: the page cache emptied, for the cold runs; every dirty page written first.
drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}

# --- the updater's variants ------------------------------------------------------------------
# new8: the measured binary with ParallelTransfers=8; new1: the same with ParallelTransfers=1;
# base: the binary of the reference commit, with no setting of the newer binaries.

# feature NAME: true when the measured binary's README documents the feature: a row of its
# settings table, its command line, the words of its transfers.
feature() {
    case $1 in
    parallel) grep -q '^| `ParallelTransfers`' "$bench_readme" ;;
    state) grep -q '^| `VerifyAllFiles`' "$bench_readme" ;;
    verify) grep -q -- '`--verify`' "$bench_readme" ;;
    bigfile) grep -q '^| `BigFileUpdates`' "$bench_readme" ;;
    # The publishing tool writes block maps before the updater reads them: the updater must
    # also name their files.
    blockmap) grep -qi 'block map' "$bench_readme" && grep -qa '\.blockmap' "$updater" ;;
    *) return 1 ;;
    esac
}

variants() { # the variants measured in this run, in the table's order
    echo new8 new1
    [ -n "$base_updater" ] && echo base
    return 0
}

variant_binary() {
    case $1 in
    base) echo "$base_updater" ;;
    *) echo "$updater" ;;
    esac
}

variant_config() {
    case $1 in
    new8) echo "ParallelTransfers=8" ;;
    new1) feature parallel && echo "ParallelTransfers=1" ;;
    *) return 0 ;;
    esac
    # Resume, block-level updates and ranges are a player's choice; the benchmark measures
    # them on unless BIG_FILE_UPDATES=no asks for the default.
    [ "${BIG_FILE_UPDATES:-yes}" = yes ] && feature bigfile && echo "BigFileUpdates=true"
    return 0
}

# variant_missing CASE VARIANT: records a "not available" row when the measured binary lacks
# what the variant needs, and then succeeds.
variant_missing() {
    if [ "$2" = new8 ] && ! feature parallel; then
        record "$1" new8 0 0 "n/a(no ParallelTransfers)"
        return 0
    fi
    return 1
}

# --- the updater's run folder ----------------------------------------------------------------

# updater_folder DIR SERVER GAME [CONFIG-LINE...]: config.ini and the stand-in game. The stand-in
# records the moment it starts; that is when the player would see the game.
updater_folder() {
    local dir=$1 server=$2 game=$3
    shift 3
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
        local line
        for line in "$@"; do
            if [ -n "$line" ]; then echo "$line"; fi
        done
    } >"$dir/config.ini"
}

# wait_stamp DIR: the stand-in's start time, once it has written it (empty when it never did).
wait_stamp() {
    local _
    for _ in $(seq 50); do
        [ -s "$1/game.stamp" ] && { cat "$1/game.stamp"; return 0; }
        sleep 0.1
    done
}

# run_updater CASE WHO BINARY DIR [ARGS...]: runs the updater in DIR, waits for the stand-in's
# stamp and records both the whole-process time (WHO) and the time to game start (WHO-to-game).
run_updater() {
    local name=$1 who=$2 binary=$3 dir=$4
    shift 4
    measure "$dir" "$binary" "$@"
    local stamp status=$last_status
    stamp=$(wait_stamp "$dir")
    [ -n "$stamp" ] || status="fail(no game start)"
    record "$name" "$who" "$(elapsed "$last_start" "$last_end")" "$last_rss" "$status"
    record "$name" "$who-to-game" "$(elapsed "$last_start" "${stamp:-$last_end}")" \
        "$last_rss" "$status"
}

run_peer() { # CASE WHO DIR cmd...
    local name=$1 who=$2 dir=$3
    shift 3
    measure "$dir" "$@"
    record "$name" "$who" "$(elapsed "$last_start" "$last_end")" "$last_rss" "$last_status"
}

# check_install CASE DIR LIST: the fresh install must hold every file with the right digest.
check_install() {
    if ! (cd "$2" && sha1sum -c --quiet --status "$3") 2>/dev/null; then
        record "$1" check 0 0 "fail(files wrong or missing)"
        echo "  $1: install in $2 is incomplete or wrong" >&2
    fi
}

# check_untouched CASE DIR MARKER: an up-to-date check must not rewrite any game file.
check_untouched() {
    local changed
    changed=$(find "$2" -type f -newer "$3" ! -name 'updatefile.*' | head -3)
    if [ -n "$changed" ]; then
        record "$1" check 0 0 "fail(rewrote files)"
        echo "  $1: the up-to-date run rewrote $changed" >&2
    fi
}

# --- nginx -----------------------------------------------------------------------------------

# nginx_start NAME LISTEN ROOT [SERVER-LINES]: an nginx of the benchmark's own in the foreground
# of a background job (inside the namespace of run_prefix_server, when set), its access log
# counting the body bytes of every answer; leaves its pid in nginx_pid and nginx_pids.
nginx_pids=()
nginx_pid=
run_prefix_server=()
nginx_start() {
    local name=$1 listen=$2 root=$3 extra=${4:-}
    local dir=$work/nginx-$name
    mkdir -p "$dir"
    cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
    log_format bytes '\$request_uri \$status \$body_bytes_sent \$msec \$request_time';
    access_log $dir/access.log bytes;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    keepalive_timeout 120s;
    default_type application/octet-stream;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    server {
        listen $listen;
        root $root;
        $extra
    }
}
EOF
    "${run_prefix_server[@]}" nginx -e "$dir/error.log" -c "$dir/nginx.conf" -p "$dir" &
    nginx_pid=$!
    nginx_pids+=("$nginx_pid")
    local _
    for _ in $(seq 50); do
        "${run_prefix[@]}" curl -s -o /dev/null "http://$listen/" && return 0
        sleep 0.1
    done
    echo "nginx $name did not start" >&2
    cat "$dir/error.log" >&2
    return 1
}

nginx_stop() { # PID...
    local pid
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# served_mark NAME / served_since NAME MARK [URL-PART]: body bytes nginx NAME sent since the
# mark, for the requests whose URL holds URL-PART.
served_mark() { wc -l <"$work/nginx-$1/access.log"; }
served_since() {
    tail -n +"$(($2 + 1))" "$work/nginx-$1/access.log" |
        awk -v part="${3:-}" 'index($1, part) { sum += $3 } END { printf "%d\n", sum }'
}

# --- the reference build ---------------------------------------------------------------------

# base_build COMMIT: builds zey.updater.gui of COMMIT from a copy of that commit's tree under
# $TMPDIR (kept for the next run) and prints the binary's path.
base_build() {
    local commit=$1 root=$2
    local full
    full=$(git -C "$root" rev-parse --verify "$commit^{commit}") || return 1
    local cache=${TMPDIR:-/tmp}/zey-bench-cache/base-${full:0:12}
    local binary=$cache/build/updater/app/zey.updater.gui
    if [ ! -x "$binary" ]; then
        rm -rf "$cache"
        mkdir -p "$cache/src"
        git -C "$root" archive "$full" | tar -x -C "$cache/src"
        cmake -S "$cache/src" -B "$cache/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DZEY_BUILD_TESTS=OFF \
            "-DZEY_BUILTIN_SERVERS=http://127.0.0.1:1;http://127.0.0.1:2;http://127.0.0.1:3" \
            >"$cache/configure.log" 2>&1 &&
            cmake --build "$cache/build" -j "${BENCH_JOBS:-6}" --target zey.updater.gui \
                >"$cache/build.log" 2>&1 || {
            echo "building $commit failed: see $cache/*.log" >&2
            return 1
        }
    fi
    echo "$binary"
}
