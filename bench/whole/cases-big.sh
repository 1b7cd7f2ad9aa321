# The big-file cases of the whole-update benchmark (sourced by run.sh): a download killed
# half-way and the next run, a server that limits each connection, an archive of which little
# changed behind a limited server, and the block-map scan. Each runs --big-runs times.

# kill_at_half DIR FILE-SIZE cmd...: starts cmd in DIR and kills it (SIGKILL, as a crash or a
# pulled plug would) once its connections to the loopback server have received half of
# FILE-SIZE. The kernel's count of each connection's received bytes serves any client, whatever
# calls it reads with.
kill_at_half() {
    local dir=$1 size=$2
    shift 2
    (cd "$dir" && exec "$@" >/dev/null 2>&1) &
    local pid=$! received=0
    background_pid=$pid
    while kill -0 "$pid" 2>/dev/null; do
        received=$(ss -tinH state established "( dport = :$port )" |
            awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^bytes_received:/) {
                       split($i, f, ":"); sum += f[2] } } END { print sum + 0 }')
        [ "$received" -ge $((size / 2)) ] && break
        sleep 0.01
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    background_pid=
}

case_resume() {
    echo "512 MiB file killed half-way, then the next run (200 MB/s per connection)"
    local name=resume size=$((512 * 1024 * 1024)) i variant
    local server=$base/resume list=$lists/resume.sha1 url_part=resume.bin
    local chosen
    chosen=$(variants_of "$name")
    for i in $(seq "$big_runs"); do
        for variant in $chosen; do
            local dir=$runs_dir/$name-$variant-$i binary mark
            binary=$(variant_binary "$variant")
            updater_folder "$dir" "$server" "$dir/game" "$(variant_config "$variant")"
            mkdir -p "$dir/game"
            mark=$(served_mark loopback)
            kill_at_half "$dir" "$size" "$binary"
            record "$name" "$variant-killed" 0 0 ok "$(served_since loopback "$mark" "$url_part")"
            mark=$(served_mark loopback)
            run_updater "$name" "$variant" "$binary" "$dir"
            record "$name" "$variant-bytes" 0 0 ok "$(served_since loopback "$mark" "$url_part")"
            check_install "$name" "$dir/game" "$list"
            rm -rf "$dir"
        done
        local pdir=$runs_dir/$name-peer-$i mark
        mkdir -p "$pdir"
        local url=$server/update/files/resume.bin
        mark=$(served_mark loopback)
        kill_at_half "$pdir" "$size" curl -sS --fail -o resume.bin "$url"
        record "$name" peer-killed 0 0 ok "$(served_since loopback "$mark" "$url_part")"
        mark=$(served_mark loopback)
        run_peer "$name" peer "$pdir" curl -sS --fail -C - -o resume.bin "$url"
        record "$name" peer-bytes 0 0 ok "$(served_since loopback "$mark" "$url_part")"
        check_install "$name-peer" "$pdir" "$list"
        rm -rf "$pdir"
    done
}

case_limit() {
    echo "One file of 1 GiB, nginx limit_rate 25m per connection"
    fresh_runs=$big_runs fresh_install limit big1g "$base/limit" \
        "curl -sS --fail -o big.bin '$base/limit/update/files/big.bin'"
}

case_delta() {
    echo "1 GiB archive, 1% of its blocks rewritten and 4 KiB inserted, server at 12.5 MB/s"
    [ $is_root = yes ] || { record delta peer 0 0 "n/a(not root)"; return; }
    record delta changed 0 0 ok "$(cat "$lists/archive.changed")"
    slowlink_up 0 100mbit
    run_prefix=(ip netns exec "$slow_client_ns")
    run_prefix_server=(ip netns exec "$slow_server_ns")
    nginx_start delta "$slow_server_ip:80" "$work/www"
    local delta_nginx=$nginx_pid server=http://$slow_server_ip/archive
    fresh_runs=$big_runs fresh_needs=blockmap fresh_old=$work/old/archive/data.pak \
        fresh_bytes="delta data.pak" fresh_install delta archive "$server" \
        "curl -sS --fail -o data.pak '$server/update/files/data.pak'"
    nginx_stop "$delta_nginx"
    run_prefix=()
    run_prefix_server=()
    slowlink_down
}

# The block-map scan has a micro-benchmark of its own under bench/blockmap (DATA-DIR SIZE-MIB,
# against sha1sum on the same file); its lines are printed with the table.
case_blockscan() {
    echo "Block-map scan of a 1 GiB old copy"
    local helper
    helper=$(find "$build_dir/bench/blockmap" -maxdepth 1 -type f -executable 2>/dev/null | head -1)
    if [ -z "$helper" ]; then
        record blockscan peer 0 0 "n/a(no bench/blockmap)"
        return
    fi
    mkdir -p "$work/blockscan"
    {
        echo
        echo "Block-map scan ($(basename "$helper"), 1 GiB, page cache warm):"
        timeout -k 5 "$run_timeout" "$helper" "$work/blockscan" 1024 2>&1 | sed 's/^/  /' ||
            echo "  (failed)"
    } >>"$work/split.txt"
    rm -rf "$work/blockscan"
}
