#!/bin/sh
# usage (inside tests/peers/netns-run --addr 192.0.2.53 --addr 192.0.2.60): with-servers.sh PROGRAM ARGS...
# Starts the servers the names tests meet and runs PROGRAM between them:
#   BIND 9 on 192.0.2.53 port 53, primary for example.test, taking signed updates (named-ddns.sh;
#     its keys and PID in $VT_NAMES_PEERS/dns);
#   the HTTP update protocol's server (update_server.py, user "vtuser", password "vt pass&1",
#     its request log and scripted answers in $VT_NAMES_PEERS/http) behind nginx on
#     192.0.2.60:443 with a certificate for dyn.example.test from a test CA that is this
#     namespace's whole system certificate store (other.example.test: same address, not in it).
set -eu
H=$(cd "$(dirname "$0")" && pwd)
D=$VT_NETNS_DIR/names-peers
mkdir -p "$D/http" "$D/tls" "$D/logs" "$D/tmp"
pids=
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  [ -f "$D/dns/named.pid" ] && kill "$(cat "$D/dns/named.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

printf '127.0.0.1\tlocalhost\n192.0.2.10\tvthost\n192.0.2.53\tns.example.test\n192.0.2.60\tdyn.example.test other.example.test\n' \
  > "$VT_NETNS_HOSTS"
sh "$H/named-ddns.sh" "$D/dns" 192.0.2.53 53 example.test > /dev/null

sh "$H/../peers/tls-ca.sh" "$D/tls" dyn.example.test > /dev/null
cp "$D/tls/ca.pem" "$D/ca-certificates.crt"
mount --bind "$D/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
/usr/bin/python3 "$H/update_server.py" 127.0.0.1 8080 vtuser 'vt pass&1' "$D/http" \
  > "$D/logs/update_server.log" 2>&1 & pids="$pids $!"
cat > "$D/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $D/nginx.pid;
error_log $D/logs/error.log info;
events { worker_connections 256; }
http {
  access_log $D/logs/access.log;
  client_body_temp_path $D/tmp/body;
  proxy_temp_path $D/tmp/proxy;
  fastcgi_temp_path $D/tmp/fastcgi;
  uwsgi_temp_path $D/tmp/uwsgi;
  scgi_temp_path $D/tmp/scgi;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 192.0.2.60:443 ssl;
    ssl_certificate $D/tls/server.pem;
    ssl_certificate_key $D/tls/server.key;
    location / {
      proxy_pass http://127.0.0.1:8080;
      proxy_http_version 1.1;
      proxy_set_header Host \$host;
    }
  }
}
CONF
nginx -c "$D/nginx.conf" -p "$D" & pids="$pids $!"
for hp in 192.0.2.60:443 127.0.0.1:8080; do
  i=0; until nc -z "${hp%:*}" "${hp#*:}" 2>/dev/null || [ $i -ge 100 ]; do i=$((i+1)); sleep 0.05; done
done

rc=0
VT_NAMES_PEERS="$D" "$@" || rc=$?
exit $rc
