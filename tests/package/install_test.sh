#!/usr/bin/env bash
# The package installed into a throw-away root and removed again. The package is made with
# CPack from this build tree; the root is an overlay of / on a scratch layer in a private
# mount namespace, so the machine's own /usr, /etc and dpkg database never change.
# Checks: the package holds exactly what "cmake --install" installs, under /usr; installing
# registers the components for the machine; a fresh user (nobody) starts vantora from the
# launcher's Exec line with nothing built or registered, and from a shell gets the hint;
# removing the package leaves nothing behind, machine registry included.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "install_test: needs root (mount namespace, chroot, dpkg)"
  exit 77
fi
if [ "${VT_INSTALL_TEST_NS:-}" != 1 ]; then
  export VT_INSTALL_TEST_NS=1
  exec unshare -m --propagation private "$0" "$@"
fi

work=$(mktemp -d /tmp/vt-package-XXXXXX)
cleanup() {
  [ -z "${pid:-}" ] || kill -KILL "$pid" 2>/dev/null || true
  umount -R "$work/layers" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "install_test: $(date +%T) $*"; }
fail() {
  echo "install_test: FAILED: $*" >&2
  exit 1
}

step "making the package"
# The package, and what the build tree installs, for comparison.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/vantora_*_amd64.deb)
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/stage" && find . ! -type d | sed 's/^\.//' | sort) >"$work/installed.txt"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's/^\.//' | sort >"$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" ||
  fail "the package differs from what cmake --install installs"
grep -v '^/usr/' "$work/packaged.txt" && fail "files outside /usr"
for f in /usr/bin/vantora /usr/bin/vtenc /usr/bin/setjet /usr/lib/vantora/regsvr32 \
  /usr/lib/vantora/libvtdao.so /usr/lib/vantora/libkelTCP.so /usr/share/vantora/VT.dat \
  /usr/share/man/man1/vantora.1.gz /usr/share/man/man1/vtenc.1.gz \
  /usr/share/man/man1/setjet.1.gz /usr/share/doc/vantora/copyright \
  /usr/share/doc/vantora/changelog.gz; do
  grep -qx "$f" "$work/packaged.txt" || fail "$f is not in the package"
done
if grep -qx /usr/bin/vantora-catalogue "$work/packaged.txt"; then
  grep -qx /usr/share/man/man1/vantora-catalogue.1.gz "$work/packaged.txt" ||
    fail "vantora-catalogue has no manual page"
fi
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "dependencies not computed"

step "installing it"
# The throw-away root.
mkdir -p "$work/layers"
mount -t tmpfs -o mode=0755 tmpfs "$work/layers"
mkdir "$work/layers/upper" "$work/layers/work" "$work/layers/root"
root=$work/layers/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layers/upper,workdir=$work/layers/work" "$root"
mount --bind /proc "$root/proc"
mount --bind /dev "$root/dev"
scratch=/tmp/vt-install-test
rm -rf "${root:?}$scratch"
mkdir -p "$root$scratch/empty" "$root$scratch/home" "$root$scratch/run"
cp "$deb" "$root$scratch/vantora.deb"
chown -R 65534:65534 "$root$scratch/empty" "$root$scratch/home" "$root$scratch/run"
chmod 700 "$root$scratch/home" "$root$scratch/run"
rm -rf "$root/etc/vantora"

as_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
# A fresh user: nobody, with an empty home and nothing registered.
as_user() {
  chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
    HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run QT_QPA_PLATFORM=offscreen \
    VT_VTENC_WAIT_MS=0 "$@"
}

as_root dpkg -i $scratch/vantora.deb >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log"; fail "dpkg -i"; }

if [ -e "$root/usr/share/man/man1/vantora.1.gz" ]; then
  [ "$(as_root man -w vantora)" = /usr/share/man/man1/vantora.1.gz ] || fail "man vantora"
else
  echo "install_test: this machine's dpkg leaves manual pages out: man vantora not tried"
fi

# The machine registry: root's, readable by all, naming the installed libraries.
registry=$root/etc/vantora/components.ini
[ "$(stat -c '%u %a' "$registry")" = "0 644" ] || fail "machine registry owner or mode"
[ "$(stat -c '%u %a' "$root/etc/vantora")" = "0 755" ] || fail "machine registry folder"
for lib in libvtdao.so libkelTCP.so; do
  grep -qx "Library=/usr/lib/vantora/$lib" "$registry" || fail "$lib not registered"
done

# Installing again (an upgrade: the old prerm unregisters, the new postinst registers).
as_root dpkg -i $scratch/vantora.deb >"$work/dpkg-reinstall.log" 2>&1 ||
  { cat "$work/dpkg-reinstall.log"; fail "dpkg -i again"; }
for lib in libvtdao.so libkelTCP.so; do
  grep -qx "Library=/usr/lib/vantora/$lib" "$registry" || fail "$lib not registered after upgrade"
done

step "running it"
# --version, where the program has it (without it, the program starts and finds no catalogue).
out=$(as_user sh -c "cd $scratch/empty && exec vantora --version" 2>&1) && status=0 || status=$?
if [ $status -eq 0 ]; then
  echo "$out" | grep -q '1\.0' || fail "vantora --version says: $out"
else
  echo "$out" | grep -q 'VT.dat' || fail "vantora --version: $out"
  echo "install_test: vantora has no --version yet"
fi

# From a shell, in a folder without a catalogue: the clear error, naming the data folder.
data=$scratch/home/.local/share/vantora/data
out=$(as_user sh -c "cd $scratch/empty && exec vantora" 2>&1) && status=0 || status=$?
[ $status -eq 1 ] || fail "vantora without a catalogue ended with $status: $out"
echo "$out" | grep -qF "$scratch/empty/VT.dat" || fail "no missing catalogue named: $out"
echo "$out" | grep -qF "$data" || fail "no hint of the data folder: $out"
[ -z "$(ls -A "$root$scratch/empty")" ] || fail "the shell start left files behind"

# From the menu: the launcher's Exec line prepares the data folder and the program runs.
# Started as a plain command (not through as_user) so that $! is the program itself.
chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
  HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run QT_QPA_PLATFORM=offscreen \
  VT_VTENC_WAIT_MS=0 vantora --data-folder >"$work/vantora.log" 2>&1 &
pid=$!
config=$root$scratch/home/.config/vantora
for _ in $(seq 300); do
  [ -e "$config/vantora.ini" ] && break
  kill -0 $pid 2>/dev/null || { cat "$work/vantora.log"; fail "vantora --data-folder ended"; }
  sleep 0.1
done
[ -e "$config/vantora.ini" ] || { cat "$work/vantora.log"; fail "vantora did not start"; }
[ "$(stat -c '%u %a' "$root$data")" = "65534 700" ] || fail "data folder owner or mode"
[ "$(stat -c '%u %a' "$root$data/VT.dat")" = "65534 600" ] || fail "catalogue owner or mode"
kill -TERM $pid
wait $pid && status=0 || status=$?
[ $status -eq 0 ] || { cat "$work/vantora.log"; fail "vantora ended with $status"; }
for _ in $(seq 300); do
  [ -e "$config/vt.tem" ] || break
  sleep 0.1
done
[ ! -e "$config/vt.tem" ] || fail "the compactor did not finish"
[ -s "$root$data/VT.dat" ] || fail "the catalogue is gone"
[ ! -e "$root$scratch/home/.local/share/vantora/components.ini" ] ||
  fail "the user had to register something"

step "removing it"
# Removal leaves nothing: no packaged file, no machine registry, nothing in the root but
# dpkg's own records, the manual page index, the desktop's icon and application caches (kept up
# by their own packages' triggers for every program) and the test's scratch folder.
as_root dpkg -r vantora >"$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; fail "dpkg -r"; }
[ ! -e "$root/etc/vantora" ] || fail "the machine registry stayed: $(cat "$registry")"
while read -r f; do
  [ ! -e "$root$f" ] || fail "$f stayed"
done <"$work/packaged.txt"
left=$(cd "$work/layers/upper" && find . ! -type d |
  grep -Ev "^\./(var/lib/dpkg/|var/log/|var/cache/man/|tmp/vt-install-test/)" |
  grep -Ev "^\./usr/share/(icons/hicolor/icon-theme\.cache|applications/mimeinfo\.cache)$" || true)
[ -z "$left" ] || fail "left behind: $left"
as_root dpkg --purge vantora >/dev/null 2>&1 || fail "dpkg --purge"
as_root dpkg -s vantora >/dev/null 2>&1 && fail "still known to dpkg"
echo "install_test: passed"
