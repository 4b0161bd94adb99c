#!/bin/sh
# usage (inside tests/peers/netns-run): with-peers.sh PROGRAM ARGS...
# Starts the servers the servers tests meet, on 192.0.2.10 of the namespace, runs PROGRAM, stops
# them: nginx over TLS (443 valid, 8443 expired, 80 plain) with a test CA that is this
# namespace's whole system certificate store; vsftpd with explicit (21) and implicit (990) TLS;
# OpenSSH's sshd with SFTP on 2222 (password and key users), an SSH agent holding the key.
# Names: www/ftp/sftp.example.test = the certificate's names, other.example.test = not in it.
# The program gets: HOME (with .ssh/known_hosts), SSH_AUTH_SOCK, VT_SERVERS_DIR (www/, home/).
set -eu
H=$(cd "$(dirname "$0")" && pwd)
A=192.0.2.10
D=$VT_NETNS_DIR/servers
mkdir -p "$D"
# The test users (vsftpd's and sshd's) reach their homes below these folders.
chmod 755 "$VT_NETNS_DIR" "$D"
pids=
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

printf '127.0.0.1\tlocalhost\n%s\tvthost www.example.test ftp.example.test sftp.example.test\n%s\tother.example.test\n' \
  $A $A > "$VT_NETNS_HOSTS"
sh "$H/../peers/tls-ca.sh" "$D/tls" www.example.test ftp.example.test > /dev/null
# The namespace's system certificate store holds the test CA alone.
cp "$D/tls/ca.pem" "$D/ca-certificates.crt"
mount --bind "$D/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
sub() { sed -e "s|@DIR@|$D|g; s|@ADDR@|$A|g; s|@TLS@|$D/tls|g" "$@"; }

mkdir -p "$D/www" "$D/logs" "$D/tmp" "$D/empty"
sub "$H/nginx-tls.conf" > "$D/nginx.conf"
nginx -c "$D/nginx.conf" -p "$D" & pids="$pids $!"

sh "$H/test-user.sh" "$D/etc" ftpuser ftppass 4243 "$D/home/ftpuser"
for mode in 21:NO:40000:40049 990:YES:40050:40099; do
  port=${mode%%:*}; rest=${mode#*:}; implicit=${rest%%:*}; rest=${rest#*:}
  sub "$H/vsftpd-tls.conf" | sed "s|@PORT@|$port|g; s|@IMPLICIT@|$implicit|; s|@PASV_MIN@|${rest%%:*}|; s|@PASV_MAX@|${rest#*:}|" \
    > "$D/vsftpd-$port.conf"
  vsftpd "$D/vsftpd-$port.conf" 0>&2 & pids="$pids $!"   # 0>&2: its start-up errors
done

sh "$H/test-user.sh" "$D/etc" sftpuser sftppass 4244 "$D/home/sftpuser"
sh "$H/sshd-sftp.sh" "$D/sshd" $A 2222 sftp.example.test > /dev/null
pids="$pids $(cat "$D/sshd/sshd.pid")"
mkdir -p "$D/client/.ssh"
cp "$D/sshd/known_hosts" "$D/client/.ssh/known_hosts"
ssh-keygen -q -t ed25519 -N '' -f "$D/client/id_ed25519"
ssh-keygen -q -t ed25519 -N 'key phrase' -f "$D/client/id_locked"
cat "$D/client/id_ed25519.pub" "$D/client/id_locked.pub" > "$D/sshd/authorized_keys/sftpuser"
ssh-agent -D -a "$D/agent.sock" > /dev/null & pids="$pids $!"

for port in 443 8443 80 21 990; do
  i=0; until nc -z $A $port 2>/dev/null || [ $i -ge 100 ]; do i=$((i+1)); sleep 0.05; done
done
i=0; until [ -S "$D/agent.sock" ] || [ $i -ge 100 ]; do i=$((i+1)); sleep 0.05; done
SSH_AUTH_SOCK="$D/agent.sock" ssh-add -q "$D/client/id_ed25519"

rc=0
HOME="$D/client" SSH_AUTH_SOCK="$D/agent.sock" VT_SERVERS_DIR="$D" "$@" || rc=$?
exit $rc
