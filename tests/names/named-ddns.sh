#!/bin/sh
# usage (as root, inside the network namespace that holds ADDR): named-ddns.sh DIR ADDR PORT ZONE
# An authoritative DNS server (BIND 9, Debian package bind9) for ZONE that accepts dynamic updates
# (RFC 2136) signed with a TSIG key (RFC 8945, hmac-sha256). Writes in DIR: named.conf, the zone file,
# the key (DIR/tsig.key in named's syntax, DIR/tsig.name, DIR/tsig.secret = base64 secret), a second
# key the zone does not accept (DIR/wrong.*), starts /usr/sbin/named -f -u root in the background
# (PID in DIR/named.pid, log DIR/named.log; stop it with kill "$(cat DIR/named.pid)") and waits until
# it answers. The zone starts with "home.ZONE A 192.0.2.1"; the key may change any name under ZONE
# (update-policy zonesub), A/AAAA/TXT only, but no AAAA of v4only.ZONE. Keys of the other
# accepted algorithms have the same rights: DIR/sha512.*, DIR/sha1.*. Each update the server
# carries out is logged in DIR/updates.log ("... adding an RR at 'NAME' A ...").
# Check the zone by hand: dig @ADDR -p PORT +short home.ZONE A
set -eu
[ $# -eq 4 ] || { echo "usage: $0 DIR ADDR PORT ZONE" >&2; exit 2; }
d=$1 addr=$2 port=$3 zone=${4%.}
mkdir -p "$d"; d=$(cd "$d" && pwd)
tsig-keygen -a hmac-sha256 "vantora-key.$zone" > "$d/tsig.key"
tsig-keygen -a hmac-sha256 "wrong-key.$zone" > "$d/wrong.key"
tsig-keygen -a hmac-sha512 "key512.$zone" > "$d/sha512.key"
tsig-keygen -a hmac-sha1 "key1.$zone" > "$d/sha1.key"
for k in tsig wrong sha512 sha1; do
  sed -n 's/^key "\(.*\)" {/\1/p' "$d/$k.key" > "$d/$k.name"
  sed -n 's/.*secret "\(.*\)";/\1/p' "$d/$k.key" > "$d/$k.secret"
done
cat > "$d/db.$zone" <<EOF
\$TTL 60
@    IN SOA ns.$zone. hostmaster.$zone. ( 1 3600 600 86400 60 )
@    IN NS  ns.$zone.
ns   IN A   $addr
home IN A   192.0.2.1
EOF
cat > "$d/named.conf" <<EOF
include "$d/tsig.key";
include "$d/wrong.key";
include "$d/sha512.key";
include "$d/sha1.key";
options {
  directory "$d";
  pid-file "$d/named.pid.own";
  session-keyfile "$d/session.key";
  listen-on port $port { $addr; };
  listen-on-v6 { none; };
  recursion no;
  dnssec-validation no;
  notify no;
};
controls { };
logging {
  channel updates { file "$d/updates.log"; severity info; print-time yes; };
  category update { updates; };
};
zone "$zone" {
  type primary;
  file "$d/db.$zone";
  journal "$d/db.$zone.jnl";
  update-policy {
    deny vantora-key.$zone name v4only.$zone AAAA;
    grant vantora-key.$zone zonesub A AAAA TXT;
    grant key512.$zone zonesub A AAAA TXT;
    grant key1.$zone zonesub A AAAA TXT;
  };
};
EOF
named-checkconf "$d/named.conf"
rm -f "$d/db.$zone.jnl"
: > "$d/named.log"
# -f: foreground (we keep its PID); -u root: no user switch in a test namespace; -4: IPv4 only
/usr/sbin/named -4 -f -u root -c "$d/named.conf" < /dev/null > "$d/named.log" 2>&1 &
echo $! > "$d/named.pid"
i=0
until dig +time=1 +tries=1 @"$addr" -p "$port" +short "home.$zone" A 2>/dev/null | grep -q 192.0.2.1; do
  i=$((i + 1))
  if [ $i -gt 50 ] || ! kill -0 "$(cat "$d/named.pid")" 2>/dev/null; then
    cat "$d/named.log" >&2; echo "$0: named did not start" >&2; exit 1
  fi
  sleep 0.1
done
echo "named: zone $zone at $addr port $port, key $(cat "$d/tsig.name")"
