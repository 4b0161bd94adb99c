#!/bin/sh
# usage (root): bench/servers/run.sh PASS_PROGRAM [MEGABYTES] [COUNT...]
# A monitor pass over COUNT (20) unchanged remote files of MEGABYTES (50) each from nginx over
# HTTPS (HTTP/2 offered; VT_BENCH_HTTP2=0 offers HTTP/1.1 only) in a namespace of its own: with
# conditional requests, with full downloads, and beside them curl -z (a time-conditional
# download) over the same files, one curl process per file and one curl process for all of them
# (--next, one connection). Each COUNT in turn; prints seconds and peak memory of each, the
# ratio of the conditional pass to the one-process curl, and a table at the end. Exit status 1
# when a pass fails. MEGABYTES 0 makes files of 1 KiB (the suite's smallest run).
set -eu
H=$(cd "$(dirname "$0")" && pwd)
T=$(cd "$H/../../tests" && pwd)
if [ "${VT_BENCH_IN_NS:-}" != 1 ]; then
  VT_BENCH_IN_NS=1 exec "$T/peers/netns-run" --addr 192.0.2.10 -- sh "$H/run.sh" "$@"
fi
PASS=$1; MB=${2:-50}
shift; [ $# -gt 0 ] && shift
COUNTS=${*:-20}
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
h2=" http2"; [ "${VT_BENCH_HTTP2:-1}" = 0 ] && h2=
sed -e "s|@DIR@|$D|g; s|@ADDR@|$A|g; s|@TLS@|$D/tls|g; s|listen $A:443 ssl;|listen $A:443 ssl$h2;|" \
  "$T/servers/nginx-tls.conf" > "$D/nginx.conf"
nginx -c "$D/nginx.conf" -p "$D" & pids="$pids $!"
i=0; until nc -z $A 443 2>/dev/null || [ $i -ge 100 ]; do i=$((i+1)); sleep 0.05; done
URL=https://www.example.test

now() { date +%s.%N; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
table=
failed=0
for COUNT in $COUNTS; do
  rm -f "$D"/www/f*.bin "$D"/down/* "$D"/curl/*
  i=0
  while [ $i -lt "$COUNT" ]; do
    if [ "$MB" -eq 0 ]; then head -c 1024 /dev/urandom > "$D/www/f$i.bin"
    else head -c "${MB}M" /dev/zero > "$D/www/f$i.bin"; fi
    i=$((i + 1))
  done
  : > "$D/logs/access.log"
  cond=$("$PASS" conditional "$URL" "$COUNT" "$D/down")
  full=$("$PASS" full "$URL" "$COUNT" "$D/down")
  # curl: a baseline download keeping the server's time (-R), then the timed -z passes.
  i=0; while [ $i -lt "$COUNT" ]; do curl -sSfR -o "$D/curl/f$i.bin" "$URL/f$i.bin"; i=$((i+1)); done
  peak=0; start=$(now); i=0
  while [ $i -lt "$COUNT" ]; do
    kb=$( { /usr/bin/time -f '%M' curl -sSf -z "$D/curl/f$i.bin" -o "$D/curl/f$i.bin" "$URL/f$i.bin"; } 2>&1 )
    [ "$kb" -gt "$peak" ] && peak=$kb
    i=$((i + 1))
  done
  end=$(now)
  eachSeconds=$(awk "BEGIN { print $end - $start }")
  # One curl process, one connection: every file after --next.
  : > "$D/next.args"
  i=0
  while [ $i -lt "$COUNT" ]; do
    [ $i -gt 0 ] && echo "next" >> "$D/next.args"
    printf 'silent\nshow-error\nfail\ntime-cond = "%s"\noutput = "%s"\nurl = "%s"\n' \
      "$D/curl/f$i.bin" "$D/curl/f$i.bin" "$URL/f$i.bin" >> "$D/next.args"
    i=$((i + 1))
  done
  start=$(now)
  nextKb=$( { /usr/bin/time -f '%M' curl -K "$D/next.args"; } 2>&1 )
  end=$(now)
  nextSeconds=$(awk "BEGIN { print $end - $start }")
  codes=$(grep -c '|304|' "$D/logs/access.log" || true)
  condSeconds=$(echo "$cond" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
  echo "files=$COUNT size_mb=$MB http2=$([ -n "$h2" ] && echo yes || echo no)"
  echo "$cond"
  echo "$full"
  printf 'curl-z-each seconds=%.3f peak_kb=%s\n' "$eachSeconds" "$peak"
  printf 'curl-z-next seconds=%.3f peak_kb=%s\n' "$nextSeconds" "$nextKb"
  printf 'ratio conditional/curl-next=%s conditional/curl-each=%s  (304 answers: %s, expected %s)\n' \
    "$(ratio "$condSeconds" "$nextSeconds")" "$(ratio "$condSeconds" "$eachSeconds")" "$codes" \
    "$((COUNT * 3))"
  table="$table$(printf '%6s %12s %12s %12s %8s' "$COUNT" "$condSeconds" \
    "$(printf '%.3f' "$nextSeconds")" "$(printf '%.3f' "$eachSeconds")" \
    "$(ratio "$condSeconds" "$nextSeconds")")
"
  [ "$codes" -eq $((COUNT * 3)) ] || failed=1
done
printf '\n%6s %12s %12s %12s %8s\n' files conditional curl-next curl-each ratio
printf '%s' "$table"
[ $failed -eq 0 ]
