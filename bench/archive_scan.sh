#!/usr/bin/env bash
# Scanning inside archives, warm cache: a corpus of zip, tar.gz and 7z
# archives of real files, scanned with `qzcls -z -s -q` and with
# `clamscan -r` given the same generated body signatures (both look inside
# archives), against unpacking every archive with `bsdtar -xOf` to
# /dev/null as the floor.
# Usage: bench/archive_scan.sh [build-dir] [tree] [archives]
set -euo pipefail
build="$(realpath "${1:-build}")"
tree="${2:-/usr/lib}"
archives="${3:-300}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=3

. "$here/best_time.sh"

# The corpus: the tree's regular files up to 8 MiB, in name order, until
# they make 400 MB, dealt round-robin into $archives groups; each group
# becomes one archive, zip, tar.gz and 7z in turn.
mkdir -p "$work/corpus" "$work/lists" "$work/tmp"
find "$tree" -type f -size -8M -readable -printf '%s %p\n' | sort -k2 |
  awk '{ total += $1; if (total > 400e6) exit; sub(/^[0-9]+ /, ""); print }' > "$work/files.txt" || true
awk -v n="$archives" -v dir="$work/lists" '{ print > (dir "/" (NR % n)) }' "$work/files.txt"
formats=(zip tar.gz 7z)
i=0
for list in "$work"/lists/*; do
  format=${formats[$((i % 3))]}
  out="$work/corpus/a$i.$format"
  case $format in
    zip) bsdtar --format zip -cf "$out" -T "$list" 2> /dev/null || true ;;
    tar.gz) bsdtar -czf "$out" -T "$list" 2> /dev/null || true ;;
    7z) bsdtar --format 7zip -cf "$out" -T "$list" 2> /dev/null || true ;;
  esac
  i=$((i + 1))
done
packed=$(du -sb "$work/corpus" | cut -f1)
unpacked=$(tr '\n' '\0' < "$work/files.txt" | xargs -0 stat -c %s | awk '{t += $1} END {print t}')
members=$(wc -l < "$work/files.txt")

python3 "$here/generate_signatures.py" 10000 > "$work/bench.ndb"
printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
mkdir -p "$work/bin"
cp "$build/qzcls" "$build/QZEWIN32.DLL" "$build/qzeunpack" "$build/QZPACK32.DLL" "$work/bin/"
"$build/qzvdf" -o "$work/bin/norquel.vdf" -m "$work/meta.txt" -b "$work/bench.ndb"

unpack_all() { for a in "$work"/corpus/*; do bsdtar -xOf "$a" > /dev/null 2>&1; done; }
scan_qzcls() { TEMP="$work/tmp/" "$work/bin/qzcls" -z -s -q "$work/corpus"; }
scan_clamscan() { clamscan -r --no-summary -d "$work/bench.ndb" --tempdir="$work/tmp" "$work/corpus"; }
unpack_all  # warm the cache

echo "corpus: $i archives (zip, tar.gz, 7z), $members members, $((packed / 1000000)) MB packed, $((unpacked / 1000000)) MB unpacked"
t_floor=$(best unpack_all)
t_qzcls=$(best scan_qzcls)
awk -v f="$t_floor" -v q="$t_qzcls" -v b="$unpacked" 'BEGIN {
  printf "  bsdtar -xOf (floor)       %7.2f s\n", f
  printf "  qzcls -z -s -q            %7.2f s  (%.2fx the floor, %.0f MB/s unpacked)\n", q, q / f, b / q / 1e6 }'
# What the timed runs did: every archive and every member scanned.
TEMP="$work/tmp/" "$work/bin/qzcls" -z -s "$work/corpus" | grep -a -E '^ *(files|alerts|warnings):' | sed 's/^/  qzcls counted /'
if command -v clamscan > /dev/null; then
  t_clam=$(best scan_clamscan)
  awk -v f="$t_floor" -v c="$t_clam" -v q="$t_qzcls" 'BEGIN {
    printf "  clamscan -r, same sigs    %7.2f s  (%.2fx the floor, %.1fx qzcls)\n", c, c / f, c / q }'
fi
