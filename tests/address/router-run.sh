#!/usr/bin/env bash
# Runs a command on the home computer behind a test router (router-netns.sh: miniupnpd with
# UPnP IGD and NAT-PMP, a WAN address of 198.20.77.1), inside mount and host-name namespaces of
# its own as tests/peers/netns-run makes them (its options: --addr, --host-name, --hosts).
# Inside, RT_PREFIX and RT_DIR let the command drive the router with router-netns.sh (named in
# VT_ROUTER_SCRIPT): "wan A.B.C.D", "daemon-stop", "daemon-start".
# usage: router-run.sh [--addr A]... [--host-name N] [--hosts F] -- CMD ARGS
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "router-run: needs root" >&2; exit 77; }
[ -x /usr/sbin/miniupnpd ] && command -v nft >/dev/null || { echo "router-run: no miniupnpd" >&2; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
export RT_PREFIX=vta$$ RT_DIR=/tmp/vt-router.$$ VT_ROUTER_SCRIPT=$here/router-netns.sh
dir=$(mktemp -d /tmp/vt-netns.XXXXXX)
trap '"$here/router-netns.sh" stop; rm -rf "$dir"' EXIT
"$here/router-netns.sh" start >/dev/null
rc=0
VT_NETNS_DIR=$dir ip netns exec "$RT_PREFIX-home" unshare --mount --uts -- \
    "$here/../peers/netns-run" --inside "$@" || rc=$?
exit $rc
