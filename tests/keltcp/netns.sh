#!/bin/sh
# netns.sh HOSTS_FILE HOST_NAME COMMAND...: runs COMMAND in a new network, mount and UTS
# namespace with loopback up, the test addresses 192.0.2.10 and 198.51.100.7 on it, HOST_NAME
# as host name and HOSTS_FILE in place of /etc/hosts. Needs root (CI runs tests as root).
set -eu
if [ "${1:-}" = "--inside" ]; then
    shift
    hosts=$1 name=$2
    shift 2
    ip link set lo up
    ip addr add 192.0.2.10/32 dev lo
    ip addr add 198.51.100.7/32 dev lo
    hostname "$name"
    mount --bind "$hosts" /etc/hosts
    # No name server is reachable from here: answers come from the hosts file alone.
    mount --bind /dev/null /etc/resolv.conf 2>/dev/null || true
    exec "$@"
fi
exec unshare --net --mount --uts -- "$0" --inside "$@"
