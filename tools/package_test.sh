#!/usr/bin/env bash
# The Debian package of build/ (cpack), installed with dpkg -i into a fresh
# root folder, scanning the EICAR test file with the installed program, then
# purged. A fresh root rather than this machine's own /: the test must not
# change the system it runs on (other builds and services share it), and a
# root of its own shows the package brings everything it needs. The root
# holds no other package, so dpkg is told not to look for the dependencies
# there; the maintainer scripts run outside the root with DPKG_ROOT set, as
# dpkg does for a root without a shell.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

log=$work/log
fail() {
  echo "$1" >&2
  cat "$log" >&2
  exit 1
}
(cd build && cpack -G DEB -B "$work/package") >"$log" 2>&1 || fail "cpack failed"
deb=$(echo "$work"/package/qzcls_*.deb)
dpkg-deb --field "$deb" Depends | grep -q libarchive13 || fail "the package names no dependencies"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/tmp"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-script-chrootless)
"${dpkg_root[@]}" --force-depends -i "$deb" >>"$log" 2>&1 || fail "dpkg -i failed"

printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$work/eicar.com"
set +e
out=$(env -u VDF "$root/usr/bin/qzcls" "$work/eicar.com")
rc=$?
set -e
if [ "$rc" -ne 1 ] || ! grep -q "ALERT: \[Eicar-Test-Signature\] $work/eicar.com <<< " <<<"$out"; then
  echo "the installed package's qzcls ended with $rc:" >&2
  echo "$out" >&2
  exit 1
fi
if command -v systemd-sysusers >/dev/null; then
  uid=$(awk -F: '$1 == "qzscan" { print $3 }' "$root/etc/passwd")
  [ -n "$uid" ] || fail "the package did not create the service's user"
  [ "$(stat -c %u "$root/var/lib/qzcls")" = "$uid" ] || fail "the definitions' folder is not the service user's"
fi

"${dpkg_root[@]}" --purge qzcls >>"$log" 2>&1 || fail "dpkg --purge failed"
left=$(find "$root/usr" "$root/var/lib/qzcls" "$root/etc/qzcls" \( -type f -o -type l \) -print 2>/dev/null || true)
if [ -n "$left" ]; then
  echo "left after purging the package: $left" >&2
  exit 1
fi
echo "package test passed: $(basename "$deb") installed, scanned EICAR, purged"
