#!/bin/bash
# A home router answering UPnP IGD and NAT-PMP (Debian 12's miniupnpd) in network namespaces.
#   router-netns.sh start          make the namespaces, start miniupnpd; prints their names
#   router-netns.sh wan ADDR[/N]   give the router's WAN interface this address (replaces the old)
#   router-netns.sh stop           end the miniupnpd it started (by pid), delete its namespaces
#   router-netns.sh daemon-stop    end miniupnpd only (the namespaces stay: a router that is gone)
#   router-netns.sh daemon-start   start miniupnpd again (RT_UPNP=no: NAT-PMP only; RT_EVENTS=no:
#                                  a router that sends no events)
# Environment: RT_PREFIX  namespace prefix (default igd: igd-router, igd-home, igd-wan)
#              RT_DIR     state folder (default /tmp/router-netns.$RT_PREFIX; log: miniupnpd.log)
#              RT_WAN     first WAN address (default 198.20.77.1/24)
#              RT_TEMPLATE miniupnpd config template (default: miniupnpd.conf beside this script)
#              RT_UPNP     yes (default) or no: whether miniupnpd answers UPnP IGD
#              RT_EVENTS   yes (default) or no: no NAT-PMP (so no announcements) and no
#                          connection from the router to the LAN (so subscriptions are granted
#                          but no event is ever delivered)
# Topology: home  eth0 192.168.77.10/24, default via 192.168.77.1
#           router lan0 192.168.77.1/24 | wan0 $RT_WAN, default dev wan0, forwarding + masquerade
#           wan   eth0 198.20.77.254/24, default dev eth0
# Every link is a veth pair made inside these namespaces: nothing reaches the host's network.
# Needs root, iproute2, nftables, miniupnpd (Debian 12 installs its nftables build).
set -u
PREFIX=${RT_PREFIX:-igd}
DIR=${RT_DIR:-/tmp/router-netns.$PREFIX}
WAN_ADDR=${RT_WAN:-198.20.77.1/24}
R=$PREFIX-router H=$PREFIX-home W=$PREFIX-wan
LAN_NET=192.168.77.0/24 LAN_GW=192.168.77.1 LAN_HOST=192.168.77.10 WAN_PEER=198.20.77.254/24
TEMPLATE=${RT_TEMPLATE:-$(cd "$(dirname "$0")" && pwd)/miniupnpd.conf}
MINIUPNPD=/usr/sbin/miniupnpd

say() { echo "router-netns: $*" >&2; }
die() { say "$*"; exit 1; }

valid() { [[ $1 =~ ^([0-9]{1,3}\.){3}[0-9]{1,3}(/[0-9]{1,2})?$ ]]; }
# shellcheck disable=SC2086  # splitting on the dots is the point
ip2int() { local IFS=.; set -- $1; echo $(( ($1 << 24) + ($2 << 16) + ($3 << 8) + $4 )); }
# miniupnpd 2.3 calls these ranges "reserved": it then reports no external address.
reserved() {
    local a r n; a=$(ip2int "${1%/*}")
    for r in 0.0.0.0/8 10.0.0.0/8 100.64.0.0/10 127.0.0.0/8 169.254.0.0/16 172.16.0.0/12 \
             192.0.0.0/24 192.0.2.0/24 192.31.196.0/24 192.52.193.0/24 192.88.99.0/24 \
             192.168.0.0/16 192.175.48.0/24 198.18.0.0/15 198.51.100.0/24 203.0.113.0/24 \
             224.0.0.0/4 240.0.0.0/4; do
        n=$((32 - ${r#*/}))
        (( (a >> n) == ($(ip2int "${r%/*}") >> n) )) && return 0
    done
    return 1
}

alive() {  # running (not a zombie) and really miniupnpd
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = miniupnpd ] &&
        [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]
}

gone() {  # ended (or a zombie); until "ip netns exec" has become miniupnpd it is not gone
    ! kill -0 "$1" 2>/dev/null || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}

daemon_stop() {
    local pid
    if [ -f "$DIR/pid" ]; then
        pid=$(cat "$DIR/pid")
        if [ -n "$pid" ] && alive "$pid"; then
            kill -TERM "$pid"
            for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
            alive "$pid" && { say "miniupnpd $pid ignored TERM; killing"; kill -KILL "$pid"; }
        fi
        rm -f "$DIR/pid"
    fi
    return 0
}

stop() {
    local ns
    daemon_stop
    if [ -f "$DIR/namespaces" ]; then
        while read -r ns; do [ -n "$ns" ] && ip netns del "$ns"; done < "$DIR/namespaces"
    fi
    rm -f "$DIR/pid" "$DIR/namespaces" "$DIR/miniupnpd.conf" "$DIR/miniupnpd.pid" \
          "$DIR/miniupnpd.log" "$DIR/firewall.nft"
    [ -d "$DIR" ] && rmdir "$DIR" 2>/dev/null
    return 0
}

x() { "$@" || { say "failed: $*"; stop; exit 1; }; }   # during start: undo everything
y() { "$@" || die "failed: $*"; }

start() {
    local ns pid
    [ "$(id -u)" = 0 ] || die "needs root"
    if ! command -v ip >/dev/null || ! command -v nft >/dev/null || [ ! -x "$MINIUPNPD" ]; then
        die "needs iproute2, nftables and miniupnpd"
    fi
    [ -r "$TEMPLATE" ] || die "no config template $TEMPLATE"
    valid "$WAN_ADDR" || die "bad RT_WAN $WAN_ADDR"
    [[ $WAN_ADDR == */* ]] || WAN_ADDR=$WAN_ADDR/24
    [ -e "$DIR/namespaces" ] && die "already started (state in $DIR): run stop first"
    mkdir -p "$DIR" || die "cannot make $DIR"
    : > "$DIR/namespaces" || die "cannot write $DIR"
    for ns in "$R" "$H" "$W"; do x ip netns add "$ns"; echo "$ns" >> "$DIR/namespaces"; done
    x ip link add wan0 netns "$R" type veth peer name eth0 netns "$W"
    x ip link add lan0 netns "$R" type veth peer name eth0 netns "$H"
    x ip -n "$R" addr add "$WAN_ADDR" dev wan0
    x ip -n "$R" addr add "$LAN_GW/24" dev lan0
    x ip -n "$H" addr add "$LAN_HOST/24" dev eth0
    x ip -n "$W" addr add "$WAN_PEER" dev eth0
    for ns in "$R" "$H" "$W"; do x ip -n "$ns" link set lo up; done
    x ip -n "$R" link set wan0 up
    x ip -n "$R" link set lan0 up
    x ip -n "$H" link set eth0 up
    x ip -n "$W" link set eth0 up
    x ip -n "$H" route add default via "$LAN_GW"   # also carries the SSDP multicast
    x ip -n "$R" route add default dev wan0
    x ip -n "$W" route add default dev eth0
    x ip netns exec "$R" sysctl -qw net.ipv4.ip_forward=1
    # The tables miniupnpd expects (Debian's /etc/miniupnpd/nft_init.sh fails without iptables).
    cat > "$DIR/firewall.nft" <<'EOF'
table inet filter {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "lan0" oifname "wan0" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "wan0" masquerade
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
EOF
    x ip netns exec "$R" nft -f "$DIR/firewall.nft"
    daemon_start || { stop; exit 1; }
    reserved "$WAN_ADDR" && say "warning: miniupnpd treats ${WAN_ADDR%/*} as not public"
    echo "router=$R home=$H wan=$W gateway=$LAN_GW client=$LAN_HOST external=${WAN_ADDR%/*}"
}

daemon_start() {
    local pid
    [ -f "$DIR/namespaces" ] || die "not started"
    sed -e "s|@EXT_IF@|wan0|g" -e "s|@LAN_IF@|lan0|g" -e "s|@LAN_NET@|$LAN_NET|g" \
        -e "s|^enable_upnp=.*|enable_upnp=${RT_UPNP:-yes}|" \
        -e "s|^enable_natpmp=.*|enable_natpmp=$([ "${RT_EVENTS:-yes}" = no ] && echo no || echo yes)|" \
        "$TEMPLATE" > "$DIR/miniupnpd.conf" || return 1
    ip netns exec "$R" nft delete table inet noevents 2>/dev/null
    if [ "${RT_EVENTS:-yes}" = no ]; then
        ip netns exec "$R" nft -f - <<EOF || return 1
table inet noevents {
    chain output {
        type filter hook output priority 0; policy accept;
        ip daddr $LAN_NET meta l4proto tcp ct state new drop
    }
}
EOF
    fi
    : > "$DIR/miniupnpd.log"
    # "ip netns exec" execs the command, so $! is miniupnpd's own pid.
    ip netns exec "$R" "$MINIUPNPD" -d -f "$DIR/miniupnpd.conf" -P "$DIR/miniupnpd.pid" \
        < /dev/null > "$DIR/miniupnpd.log" 2>&1 &
    pid=$!
    echo "$pid" > "$DIR/pid"
    for _ in $(seq 50); do  # ready when its listeners are up (about 0.1 s)
        { [ "${RT_EVENTS:-yes}" = no ] || grep -q 'Listening for NAT-PMP' "$DIR/miniupnpd.log"; } &&
            { [ "${RT_UPNP:-yes}" = no ] || grep -q 'HTTP listening' "$DIR/miniupnpd.log"; } && break
        gone "$pid" && break
        sleep 0.1
    done
    if ! alive "$pid" || ! grep -q 'Listening for NAT-PMP\|HTTP listening' "$DIR/miniupnpd.log"; then
        say "miniupnpd did not start:"; cat "$DIR/miniupnpd.log" >&2; return 1
    fi
    say "miniupnpd pid $pid, log $DIR/miniupnpd.log"
}

wan() {
    local a=${1:-}
    [ -f "$DIR/namespaces" ] || die "not started"
    valid "$a" || die "usage: $0 wan A.B.C.D[/N]"
    [[ $a == */* ]] || a=$a/24
    # Flush first: miniupnpd reports the interface's first address, so an added one is not seen.
    y ip -n "$R" addr flush dev wan0
    y ip -n "$R" addr add "$a" dev wan0
    y ip -n "$R" route replace default dev wan0  # removing the last address dropped it
    reserved "$a" && say "warning: miniupnpd treats ${a%/*} as not public: UPnP then reports" \
        "no external address (not connected) and NAT-PMP result 3 (network failure)"
    echo "external=${a%/*}"
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    wan) wan "${2:-}" ;;
    daemon-stop) daemon_stop ;;
    daemon-start) daemon_start ;;
    *) echo "usage: $0 start | stop | wan A.B.C.D[/N] | daemon-stop | daemon-start" >&2; exit 2 ;;
esac
