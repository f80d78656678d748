#!/usr/bin/env bash
# Scanning a mailbox, warm cache: a generated mbox of real-looking messages
# with base64 attachments (files of a tree), scanned with `qzcls -z -q`
# and with `clamscan` given the same generated body signatures, against
# reading the file with `cat` as the floor.
# Usage: bench/mailbox_scan.sh [build-dir] [messages] [tree]
set -euo pipefail
build="$(realpath "${1:-build}")"
messages="${2:-3000}"
tree="${3:-/usr/lib}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=3

. "$here/best_time.sh"

mkdir -p "$work/tmp" "$work/bin"
python3 "$here/generate_mailbox.py" "$messages" "$tree" > "$work/inbox.mbox"
python3 "$here/generate_signatures.py" 10000 > "$work/bench.ndb"
printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
cp "$build/qzcls" "$build/QZEWIN32.DLL" "$build/qzeunpack" "$build/QZPACK32.DLL" "$work/bin/"
"$build/qzvdf" -o "$work/bin/norquel.vdf" -m "$work/meta.txt" -b "$work/bench.ndb"

read_floor() { cat "$work/inbox.mbox" > /dev/null; }
scan_qzcls() { TEMP="$work/tmp/" "$work/bin/qzcls" -z -q -allfiles "$work/inbox.mbox"; }
scan_clamscan() { clamscan --no-summary -d "$work/bench.ndb" --tempdir="$work/tmp" "$work/inbox.mbox"; }
read_floor

size=$(stat -c %s "$work/inbox.mbox")
echo "mailbox: $messages messages, $((size / 1000000)) MB"
t_floor=$(best read_floor)
t_qzcls=$(best scan_qzcls)
awk -v f="$t_floor" -v q="$t_qzcls" -v b="$size" 'BEGIN {
  printf "  cat (floor)               %7.2f s\n", f
  printf "  qzcls -z -q -allfiles     %7.2f s  (%.0f MB/s of mailbox)\n", q, b / q / 1e6 }'
TEMP="$work/tmp/" "$work/bin/qzcls" -z -allfiles "$work/inbox.mbox" | grep -a -E '^ *(files|alerts|warnings):' | sed 's/^/  qzcls counted /'
if command -v clamscan > /dev/null; then
  t_clam=$(best scan_clamscan)
  awk -v c="$t_clam" -v q="$t_qzcls" 'BEGIN { printf "  clamscan, same sigs       %7.2f s  (%.1fx qzcls)\n", c, c / q }'
fi
