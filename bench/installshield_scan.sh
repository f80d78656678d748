#!/usr/bin/env bash
# Scanning inside InstallShield setup programs, warm cache: real files
# appended to a setup program as a cabinet set (data1.hdr, data1.cab,
# deflated in chunks) and as scrambled, zlib-compressed files, scanned with
# `qzcls -z -s -q` and with `clamscan` given the same generated body
# signatures, against `cat` of the setup programs and of the files they
# carry.
# Usage: bench/installshield_scan.sh [build-dir] [tree] [megabytes]
set -euo pipefail
build="$(realpath "${1:-build}")"
tree="${2:-/usr/lib}"
megabytes="${3:-200}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=3

. "$here/best_time.sh"

mkdir -p "$work/setups" "$work/tmp" "$work/bin"
find "$tree" -type f -size -8M -readable -printf '%s %p\n' | sort -k2 |
  awk -v limit="$megabytes" '{ total += $1; if (total > limit * 1e6) exit; sub(/^[0-9]+ /, ""); print }' > "$work/files.txt" || true
for layout in cabinet scrambled; do
  python3 "$here/generate_setup.py" "$layout" "$work/setups/$layout.exe" < "$work/files.txt"
done
unpacked=$(tr '\n' '\0' < "$work/files.txt" | xargs -0 stat -c %s | awk '{t += $1} END {print t}')
members=$(wc -l < "$work/files.txt")

python3 "$here/generate_signatures.py" 10000 > "$work/bench.ndb"
printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
cp "$build/qzcls" "$build/QZEWIN32.DLL" "$build/QZPACK32.DLL" "$work/bin/"
"$build/qzvdf" -o "$work/bin/norquel.vdf" -m "$work/meta.txt" -b "$work/bench.ndb"

cat_setups() { cat "$work"/setups/*.exe > /dev/null; }
cat_files() { tr '\n' '\0' < "$work/files.txt" | xargs -0 cat > /dev/null; }
scan_qzcls() { TEMP="$work/tmp/" "$work/bin/qzcls" -z -s -q -allfiles "$work/setups"; }
scan_clamscan() { clamscan -r --no-summary -d "$work/bench.ndb" --tempdir="$work/tmp" "$work/setups"; }
cat_setups
cat_files

echo "setups: $(du -sb "$work/setups" | cut -f1 | awk '{printf "%d", $1 / 1e6}') MB (cabinet and scrambled), each carrying $members files of $((unpacked / 1000000)) MB"
t_setups=$(best cat_setups)
t_files=$(best cat_files)
t_qzcls=$(best scan_qzcls)
awk -v s="$t_setups" -v f="$t_files" -v q="$t_qzcls" -v b="$unpacked" 'BEGIN {
  printf "  cat of the setups         %7.2f s\n", s
  printf "  cat of the files, twice   %7.2f s\n", 2 * f
  printf "  qzcls -z -s -q            %7.2f s  (%.0f MB/s of the files carried)\n", q, 2 * b / q / 1e6 }'
TEMP="$work/tmp/" "$work/bin/qzcls" -z -s -allfiles "$work/setups" | grep -a -E '^ *(files|alerts|warnings):' | sed 's/^/  qzcls counted /'
if command -v clamscan > /dev/null; then
  t_clam=$(best scan_clamscan)
  awk -v c="$t_clam" -v q="$t_qzcls" 'BEGIN { printf "  clamscan, same sigs       %7.2f s  (%.1fx qzcls)\n", c, c / q }'
fi
