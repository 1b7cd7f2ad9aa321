# A slow link between two network namespaces, for the benchmarks (sourced, bash).
#
#   slowlink_up DELAY_MS   makes the namespaces $slow_server_ns and $slow_client_ns, joined
#                          through VDE's wirefilter with DELAY_MS each way; the server side has
#                          $slow_server_ip, the client side $slow_client_ip
#   slowlink_up 0 RATE     the same namespaces joined by a plain veth pair, whatever leaves the
#                          server limited to RATE (tc's units: 100mbit) as a whole
#   slowlink_down          ends wirefilter and the switch by their ids and deletes it all
#
# Loopback has no latency: the way from one namespace to the other goes veth -> bridge -> tap ->
# vde_switch -> wirefilter -> tap -> bridge -> veth. The bridges have no addresses, so nothing
# of it reaches the root namespace's routes, and the /24 exists only inside the two namespaces.
# Needs root, iproute2 and vde2.

slow_tag=zb$$
slow_server_ns=${slow_tag}s
slow_client_ns=${slow_tag}c
slow_server_ip=10.213.$(($$ % 200 + 20)).1
slow_client_ip=10.213.$(($$ % 200 + 20)).2
slow_dir=
slow_switch_pid=
slow_filter_pid=

slowlink_up() {
    local delay=$1 rate=${2:-}
    slow_dir=$(mktemp -d "${TMPDIR:-/tmp}/zey-slowlink.XXXXXX")
    if [ "$delay" = 0 ]; then
        slowlink_pair "$rate"
        return
    fi
    local ns side
    for side in s c; do
        ns=${slow_tag}$side
        ip netns add "$ns"
        ip link add "${slow_tag}v$side" type veth peer name "${slow_tag}p$side"
        ip link set "${slow_tag}p$side" netns "$ns"
        ip link add "${slow_tag}b$side" type bridge
        ip tuntap add "${slow_tag}t$side" mode tap
        ip link set "${slow_tag}v$side" master "${slow_tag}b$side"
        ip link set "${slow_tag}t$side" master "${slow_tag}b$side"
        local dev
        for dev in "${slow_tag}v$side" "${slow_tag}t$side" "${slow_tag}b$side"; do
            sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1" 2>/dev/null || true
            ip link set "$dev" up
        done
    done
    slowlink_addresses
    # Both read their standard input and end when it closes; they are ended by id anyway.
    mkfifo "$slow_dir/switch.in" "$slow_dir/filter.in"
    vde_switch --hub --tap "${slow_tag}ts" --sock "$slow_dir/switch" \
        <"$slow_dir/switch.in" >"$slow_dir/switch.log" 2>&1 &
    slow_switch_pid=$!
    exec {slow_switch_fd}>"$slow_dir/switch.in"
    local _
    for _ in $(seq 50); do
        [ -e "$slow_dir/switch/ctl" ] && break
        sleep 0.1
    done
    wirefilter -v "$slow_dir/switch:tap://${slow_tag}tc" -d "$delay" \
        <"$slow_dir/filter.in" >"$slow_dir/filter.log" 2>&1 &
    slow_filter_pid=$!
    exec {slow_filter_fd}>"$slow_dir/filter.in"
    for _ in $(seq 50); do
        ip netns exec "$slow_client_ns" ping -c1 -W1 "$slow_server_ip" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "the slow link does not carry packets" >&2
    cat "$slow_dir"/*.log >&2
    return 1
}

# slowlink_pair RATE: the two namespaces on one veth pair, the server's way out limited to RATE.
slowlink_pair() {
    local rate=$1
    ip netns add "$slow_server_ns"
    ip netns add "$slow_client_ns"
    ip link add "${slow_tag}ps" netns "$slow_server_ns" type veth \
        peer name "${slow_tag}pc" netns "$slow_client_ns"
    slowlink_addresses
    if [ -n "$rate" ]; then
        # A token bucket on the server's side: the limit holds for all connections together.
        ip netns exec "$slow_server_ns" tc qdisc add dev "${slow_tag}ps" root tbf \
            rate "$rate" burst 256kb latency 100ms
    fi
}

# slowlink_addresses: each namespace's end of the link up with its address, IPv6 off (no
# router solicitations on the link).
slowlink_addresses() {
    local side ns
    for side in s c; do
        ns=${slow_tag}$side
        ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null || true
        ip -n "$ns" link set lo up
        ip -n "$ns" link set "${slow_tag}p$side" up
    done
    ip -n "$slow_server_ns" addr add "$slow_server_ip/24" dev "${slow_tag}ps"
    ip -n "$slow_client_ns" addr add "$slow_client_ip/24" dev "${slow_tag}pc"
}

# slowlink_rtt: the measured round trip in ms (median of 5 pings).
slowlink_rtt() {
    ip netns exec "$slow_client_ns" ping -c5 -i0.2 "$slow_server_ip" 2>/dev/null |
        awk -F'[/ =]+' '/^rtt/ {print $7}'
}

slowlink_down() {
    local pid
    for pid in $slow_filter_pid $slow_switch_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    slow_filter_pid= slow_switch_pid=
    if [ -n "${slow_switch_fd:-}" ]; then exec {slow_switch_fd}>&-; fi
    if [ -n "${slow_filter_fd:-}" ]; then exec {slow_filter_fd}>&-; fi
    slow_switch_fd= slow_filter_fd=
    local side
    ip netns exec "$slow_server_ns" true 2>/dev/null &&
        ip -n "$slow_server_ns" link del "${slow_tag}ps" 2>/dev/null || true
    for side in s c; do
        ip link del "${slow_tag}v$side" 2>/dev/null || true
        ip link del "${slow_tag}t$side" 2>/dev/null || true
        ip link del "${slow_tag}b$side" 2>/dev/null || true
        ip netns del "${slow_tag}$side" 2>/dev/null || true
    done
    [ -n "$slow_dir" ] && rm -rf "$slow_dir"
    slow_dir=
}
