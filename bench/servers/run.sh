#!/bin/sh
# usage (root): bench/servers/run.sh PASS_PROGRAM [MEGABYTES] [COUNT]
# A monitor pass over COUNT (20) unchanged remote files of MEGABYTES (50) each from nginx over
# HTTPS in a namespace of its own: with conditional requests, with full downloads, and curl -z
# (a time-conditional download per file) over the same files. Prints seconds and peak memory of
# each and the ratio of the conditional pass to curl's; exit status 1 when a pass fails.
# MEGABYTES 0 makes files of 1 KiB (the suite's smallest run).
set -eu
H=$(cd "$(dirname "$0")" && pwd)
T=$(cd "$H/../../tests" && pwd)
if [ "${VT_BENCH_IN_NS:-}" != 1 ]; then
  VT_BENCH_IN_NS=1 exec "$T/peers/netns-run" --addr 192.0.2.10 -- sh "$H/run.sh" "$@"
fi
PASS=$1; MB=${2:-50}; COUNT=${3:-20}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
A=192.0.2.10
D=$VT_NETNS_DIR/bench
mkdir -p "$D/www" "$D/logs" "$D/tmp" "$D/down" "$D/curl"
pids=
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM
printf '127.0.0.1\tlocalhost\n%s\tvthost www.example.test\n' $A > "$VT_NETNS_HOSTS"
sh "$T/peers/tls-ca.sh" "$D/tls" www.example.test > /dev/null
cp "$D/tls/ca.pem" "$D/ca-certificates.crt"
mount --bind "$D/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
sed -e "s|@DIR@|$D|g; s|@ADDR@|$A|g; s|@TLS@|$D/tls|g" "$T/servers/nginx-tls.conf" > "$D/nginx.conf"
nginx -c "$D/nginx.conf" -p "$D" & pids="$pids $!"
i=0
while [ $i -lt "$COUNT" ]; do
  if [ "$MB" -eq 0 ]; then head -c 1024 /dev/urandom > "$D/www/f$i.bin"
  else head -c "${MB}M" /dev/zero > "$D/www/f$i.bin"; fi
  i=$((i + 1))
done
i=0; until nc -z $A 443 2>/dev/null || [ $i -ge 100 ]; do i=$((i+1)); sleep 0.05; done
URL=https://www.example.test

now() { date +%s.%N; }
cond=$("$PASS" conditional "$URL" "$COUNT" "$D/down")
full=$("$PASS" full "$URL" "$COUNT" "$D/down")
# curl: a baseline download keeping the server's time (-R), then the timed -z pass.
i=0; while [ $i -lt "$COUNT" ]; do curl -sSfR -o "$D/curl/f$i.bin" "$URL/f$i.bin"; i=$((i+1)); done
peak=0; start=$(now); i=0
while [ $i -lt "$COUNT" ]; do
  kb=$( { /usr/bin/time -f '%M' curl -sSf -z "$D/curl/f$i.bin" -o "$D/curl/f$i.bin" "$URL/f$i.bin"; } 2>&1 )
  [ "$kb" -gt "$peak" ] && peak=$kb
  i=$((i + 1))
done
end=$(now)
curlSeconds=$(awk "BEGIN { print $end - $start }")
codes=$(grep -c '|304|' "$D/logs/access.log" || true)
echo "files=$COUNT size_mb=$MB"
echo "$cond"
echo "$full"
printf 'curl-z seconds=%.3f peak_kb=%s\n' "$curlSeconds" "$peak"
condSeconds=$(echo "$cond" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
printf 'ratio conditional/curl=%.2f  (304 answers: %s, expected %s)\n' \
  "$(awk "BEGIN { print $condSeconds / $curlSeconds }")" "$codes" "$((COUNT * 2))"
[ "$codes" -eq $((COUNT * 2)) ]
