# The cases of the whole-update benchmark on whole games (sourced by run.sh): fresh installs
# and up-to-date checks on loopback, and the real game over a slow link.

# variants_of CASE [NEEDS]: the variants that can run; a "not available" row for each of the
# others (a feature the measured binary's README does not name).
variants_of() {
    local name=$1 needs=${2:-} variant
    for variant in $(variants); do
        if [ "$variant" = new8 ] && ! feature parallel; then
            record "$name" new8 0 0 "n/a(no ParallelTransfers)"
        elif [ "$variant" != base ] && [ -n "$needs" ] && ! feature "$needs"; then
            record "$name" "$variant" 0 0 "n/a(no $needs)"
        else
            echo "$variant"
        fi
    done
}

# The peer of a fresh install: one curl for every file, its connection reused, then sha1sum.
curl_all() {
    echo "curl -sS --fail --create-dirs -K '$lists/$1.curl' && sha1sum -c --quiet '$lists/$1.sha1'"
}
# The same with eight transfers at once.
curl_parallel() {
    echo "curl -sS --fail --create-dirs -Z --parallel-max 8 -K '$lists/$1.curl' &&" \
        "sha1sum -c --quiet '$lists/$1.sha1'"
}
# aria2c with sixteen downloads at once on the same list, then sha1sum.
aria2_all() {
    echo "aria2c -q -j16 --allow-overwrite=true --auto-file-renaming=false" \
        "--console-log-level=error -i '$lists/$1.aria2' && sha1sum -c --quiet '$lists/$1.sha1'"
}

# fresh_install CASE GAME SERVER PEER [PEER2]: the updater into an empty folder against the shell
# command PEER (and PEER2) run in another empty folder; every result is checked. Set for the
# call: fresh_runs (runs, $runs by default), fresh_needs (a feature the measured binary needs),
# fresh_old (a file put into the updater's game folder first: the player's older copy),
# fresh_bytes ("NGINX URL-PART": the bytes that nginx served for such URLs, as WHO-bytes).
fresh_install() {
    local name=$1 game=$2 server=$3 peer=$4 peer2=${5:-}
    local list=$lists/$game.sha1 i variant
    local chosen
    chosen=$(variants_of "$name" "${fresh_needs:-}")
    for i in $(seq "${fresh_runs:-$runs}"); do
        for variant in $chosen; do
            local dir=$runs_dir/$name-$variant-$i
            updater_folder "$dir" "$server" "$dir/game" "$(variant_config "$variant")"
            mkdir -p "$dir/game"
            if [ -n "${fresh_old:-}" ]; then cp "$fresh_old" "$dir/game/"; fi
            bytes_mark
            run_updater "$name" "$variant" "$(variant_binary "$variant")" "$dir"
            bytes_record "$name" "$variant"
            check_install "$name" "$dir/game" "$list"
            rm -rf "$dir"
        done
        local who command
        for who in peer peer2; do
            command=$peer
            [ $who = peer2 ] && command=$peer2
            [ -n "$command" ] || continue
            local pdir=$runs_dir/$name-$who-$i
            mkdir -p "$pdir"
            bytes_mark
            run_peer "$name" "$who" "$pdir" sh -c "$command"
            bytes_record "$name" "$who"
            check_install "$name-peer" "$pdir" "$list"
            rm -rf "$pdir"
        done
    done
}

bytes_mark() {
    if [ -n "${fresh_bytes:-}" ]; then bytes_at=$(served_mark "${fresh_bytes% *}"); fi
}
bytes_record() { # CASE WHO
    if [ -n "${fresh_bytes:-}" ]; then
        record "$1" "$2-bytes" 0 0 ok \
            "$(served_since "${fresh_bytes% *}" "$bytes_at" "${fresh_bytes#* }")"
    fi
}

# uptodate CASE GAME COLD NEEDS [ARG-OR-SETTING]: the updater on the game as published against
# sha1sum -c of the same files. One unmeasured run of the measured binary first, so that what
# it remembers of the folder (when it keeps a state) describes the files. COLD=cold empties the
# page cache before every run of both. ARG-OR-SETTING: a command-line argument (--verify) or a
# config.ini line for the measured binary, not for the reference.
uptodate() {
    local name=$1 game=$2 cold=$3 needs=$4 extra=${5:-}
    local gamedir=$work/game/$game list=$lists/$game.sha1 i variant
    local chosen
    chosen=$(variants_of "$name" "$needs")
    (cd "$gamedir" && sha1sum -c --quiet --status "$list") || true
    local prime=$runs_dir/$name-prime
    updater_folder "$prime" "$base/$game" "$gamedir" "$(variant_config new1)"
    (cd "$prime" && timeout -k 5 "$run_timeout" "$updater" >/dev/null 2>&1) || true
    rm -rf "$prime"
    for i in $(seq "$runs"); do
        for variant in $chosen; do
            local dir=$runs_dir/$name-$variant-$i args=() setting=
            if [ "$variant" != base ]; then
                case $extra in
                --*) args=("$extra") ;;
                *) setting=$extra ;;
                esac
            fi
            updater_folder "$dir" "$base/$game" "$gamedir" "$(variant_config "$variant")" \
                "$setting"
            touch "$dir/marker"
            [ "$cold" = cold ] && drop_caches
            run_updater "$name" "$variant" "$(variant_binary "$variant")" "$dir" "${args[@]}"
            check_untouched "$name" "$gamedir" "$dir/marker"
            rm -rf "$dir"
        done
        [ "$cold" = cold ] && drop_caches
        run_peer "$name" peer "$gamedir" sha1sum -c --quiet "$list"
    done
    split "$name" "$game" "$cold" "$chosen" "$extra"
}

# split CASE GAME COLD VARIANTS [ARG-OR-SETTING]: where the time of one run goes, for the
# measured binary and the reference: the steps of a run watched through nginx's log and the
# updater's own files, the system calls of an untraced one, what the start-up opened (game-warm),
# and (warm only) the pieces of the check timed in-process by zey.bench.scan.
split() {
    local name=$1 game=$2 cold=$3 chosen=$4 extra=${5:-}
    local gamedir=$work/game/$game out=$work/split.txt variant
    {
        echo
        echo "Case $name, where one run's time goes (${cold:-warm}):"
    } >>"$out"
    for variant in $chosen; do
        [ "$variant" = new8 ] && continue
        local dir=$runs_dir/$name-split-$variant args=() setting=
        if [ "$variant" != base ]; then
            case $extra in
            --*) args=("$extra") ;;
            *) setting=$extra ;;
            esac
        fi
        updater_folder "$dir" "$base/$game" "$gamedir" "$(variant_config "$variant")" "$setting"
        local binary
        binary=$(variant_binary "$variant")
        count_calls "$dir" "$cold" "$binary" "${args[@]}"
        watched_run "$dir" "$gamedir" "$cold" "$binary" "${args[@]}"
        local startup=()
        if [ "$name" = game-warm ]; then
            rm -f "$dir/game.stamp"
            (cd "$dir" && timeout -k 5 "$run_timeout" strace -ttt -o "$dir/startup" \
                -e trace=openat "$binary" "${args[@]}" >/dev/null 2>&1) || true
            wait_stamp "$dir" >/dev/null
            startup=(--startup "$dir/startup")
        fi
        {
            echo "  $(variant_label "$variant"), one run:"
            python3 "$lib/timeline.py" --start "$last_start" --end "$last_end" \
                --access "$dir/access" --watch "$dir/events" --stamp "$dir/watched.stamp" \
                --perf "$dir/perf.txt" "${startup[@]}"
        } >>"$out" 2>&1
        rm -rf "$dir"
    done
    if [ "$cold" != cold ] && [ -x "$scanbench" ] && [ -z "$extra" ]; then
        local comp=$runs_dir/$name-split
        mkdir -p "$comp"
        cp "$work/www/$game/update/updatefile.comp" "$comp/"
        {
            echo "  pieces of the check, timed in-process by zey.bench.scan (one run each):"
            timeout -k 5 "$run_timeout" "$scanbench" "$comp/updatefile.comp" "$gamedir" 1 \
                2>&1 | sed 's/^/  /' || echo "    (failed)"
        } >>"$out"
        rm -rf "$comp"
    fi
}

# count_calls DIR COLD BINARY [ARGS]: perf stat's count of the calls a check makes per file,
# in a run that nothing slows down, into DIR/perf.txt as "COUNT EVENT" lines.
count_calls() {
    local dir=$1 cold=$2 binary=$3 events
    shift 3
    events=$(syscall_events)
    : >"$dir/perf.txt"
    [ -n "$events" ] && command -v perf >/dev/null || return 0
    [ "$cold" = cold ] && drop_caches
    (cd "$dir" && timeout -k 5 "$run_timeout" perf stat -x, -o "$dir/perf.raw" -e "$events" \
        "$binary" "$@" >/dev/null 2>&1) || true
    sed -n 's/^\([0-9]*\),[^,]*,\(syscalls:[a-z_0-9]*\).*/\1 \2/p' "$dir/perf.raw" \
        >"$dir/perf.txt" 2>/dev/null || true
    wait_stamp "$dir" >/dev/null
    rm -f "$dir/game.stamp"
}

# watched_run DIR GAMEDIR COLD BINARY [ARGS]: one run with the updater's own files at the top
# of the game folder watched (DIR/events), nginx's lines of the run (DIR/access), the game's
# stamp (DIR/watched.stamp), and the run's start and end in last_start and last_end.
watched_run() {
    local dir=$1 gamedir=$2 cold=$3 binary=$4
    shift 4
    [ "$cold" = cold ] && drop_caches
    python3 "$lib/watch.py" "$gamedir" "$dir/events" &
    local watcher=$! _ mark
    background_pid=$watcher
    for _ in $(seq 50); do
        [ -e "$dir/events.ready" ] && break
        sleep 0.05
    done
    mark=$(served_mark loopback)
    last_start=$EPOCHREALTIME
    (cd "$dir" && timeout -k 5 "$run_timeout" "$binary" "$@" >/dev/null 2>&1) || true
    last_end=$EPOCHREALTIME
    wait_stamp "$dir" >"$dir/watched.stamp"
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    background_pid=
    tail -n +"$((mark + 1))" "$work/nginx-loopback/access.log" >"$dir/access"
}

# The kernel's tracepoints for the calls that a check makes per file (the names differ between
# kernels), comma separated for perf stat.
syscall_events() {
    local call events=
    for call in newfstatat statx newstat newlstat newfstat openat read; do
        if [ -d "/sys/kernel/tracing/events/syscalls/sys_enter_$call" ]; then
            events+=${events:+,}syscalls:sys_enter_$call
        fi
    done
    echo "$events"
}

variant_label() {
    case $1 in
    new8) echo "ParallelTransfers=8" ;;
    new1) echo "ParallelTransfers=1" ;;
    base) echo "$base_commit" ;;
    esac
}

# profile CASE GAME: what a warm up-to-date run of the measured binary spends its processor
# time on, by library (perf record), for the start-up that dominates once the state spares
# the hashing.
profile() {
    local name=$1 game=$2 dir=$runs_dir/$1-profile
    command -v perf >/dev/null || return 0
    updater_folder "$dir" "$base/$game" "$work/game/$game" "$(variant_config new1)"
    local frequency lines=
    # perf may refuse a high rate while another profiler runs on the machine: a lower one then.
    for frequency in 20000 4999; do
        (cd "$dir" && timeout -k 5 "$run_timeout" perf record -q -F "$frequency" -g \
            -o "$dir/perf.data" "$updater" >/dev/null 2>&1) || true
        lines=$(perf report -i "$dir/perf.data" --no-children --sort dso --stdio 2>/dev/null |
            grep -E '^ +[0-9.]+%' | head -12) || true
        [ -n "$lines" ] && break
    done
    {
        echo
        echo "Case $name, processor time of one run of the measured binary by library (perf):"
        echo "${lines:-    (perf recorded nothing)}"
    } >>"$work/split.txt"
    rm -rf "$dir"
}

case_game_fresh() {
    echo "Real game, fresh install on loopback"
    fresh_install game-fresh real "$base/real" "$(curl_all real)" "$(curl_parallel real)"
}

case_game_warm() {
    echo "Real game, up to date, page cache warm"
    uptodate game-warm real "" ""
    profile game-warm real
}

case_game_cold() {
    echo "Real game, up to date, page cache cold"
    [ $is_root = yes ] || { record game-cold peer 0 0 "n/a(not root)"; return; }
    uptodate game-cold real cold ""
}

case_game_verify() {
    echo "Real game, every file verified on request, page cache warm"
    if feature verify; then
        uptodate game-verify real "" verify --verify
    elif feature state; then
        uptodate game-verify real "" state VerifyAllFiles=true
    else
        uptodate game-verify real "" verify
    fi
}

case_game_slow() {
    echo "Real game, 500 files over a link of 10 ms each way"
    [ $is_root = yes ] || { record game-slow peer 0 0 "n/a(not root)"; return; }
    slowlink_up 10
    echo "  round trip $(slowlink_rtt) ms"
    run_prefix=(ip netns exec "$slow_client_ns")
    run_prefix_server=(ip netns exec "$slow_server_ns")
    nginx_start slow "$slow_server_ip:80" "$work/www"
    local slow_nginx=$nginx_pid
    fresh_install game-slow slow "$slow_base" "$(aria2_all slow)" "$(curl_all slow)"
    nginx_stop "$slow_nginx"
    run_prefix=()
    run_prefix_server=()
    slowlink_down
}

case_fresh_2g() {
    echo "Generated game of 2 GiB, 400 files, fresh install"
    # Writing 2 GiB and checking it costs half a minute per run of each: --big-runs.
    fresh_runs=$big_runs fresh_install fresh-2g game2g "$base/game2g" "$(curl_all game2g)"
}

case_fresh_small() {
    echo "5,000 files of 4 KiB, fresh install"
    fresh_install fresh-small small "$base/small" "$(curl_all small)"
}

case_uptodate_2g() {
    echo "Generated game of 2 GiB, 400 files, up to date"
    uptodate uptodate-2g game2g "" ""
}

case_fresh_1g() {
    echo "One file of 1 GiB, fresh install"
    fresh_install fresh-1g big1g "$base/big1g" \
        "curl -sS --fail -o big.bin '$base/big1g/update/files/big.bin'"
}

case_uptodate_200k() {
    echo "200,000 entries, up to date"
    uptodate uptodate-200k many "" ""
}
