#!/usr/bin/env bash
# Scanning inside archives, warm cache: a corpus of zip, tar.gz and 7z
# archives of real files, scanned with `qzcls -z -s -q` (one worker and
# every core), with `clamscan -r` and with `clamdscan --multiscan` (clamd
# with a thread per processor, its cache of clean files off, so that every
# timed run scans) given the same generated body signatures
# (all look inside archives), against unpacking every archive with
# `bsdtar -xOf` to /dev/null, one after another and one per processor at
# once, as the floors.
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
unpack_parallel() {
  find "$work/corpus" -type f -print0 | xargs -0 -P "$(nproc)" -n 1 sh -c 'bsdtar -xOf "$0" > /dev/null 2>&1'
}
scan_qzcls() { TEMP="$work/tmp/" "$work/bin/qzcls" -z -s -q "$work/corpus"; }
scan_qzcls_one() { QZCLS_SCAN_WORKERS=1 scan_qzcls; }
scan_clamscan() { clamscan -r --no-summary -d "$work/bench.ndb" --tempdir="$work/tmp" "$work/corpus"; }
unpack_all  # warm the cache

echo "corpus: $i archives (zip, tar.gz, 7z), $members members, $((packed / 1000000)) MB packed, $((unpacked / 1000000)) MB unpacked"
echo "machine: $(nproc) processors, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
t_floor=$(best unpack_all)
t_parallel=$(best unpack_parallel)
t_one=$(best scan_qzcls_one)
t_qzcls=$(best scan_qzcls)
awk -v f="$t_floor" -v p="$t_parallel" -v o="$t_one" -v q="$t_qzcls" -v b="$unpacked" 'BEGIN {
  printf "  bsdtar -xOf one by one    %7.2f s\n", f
  printf "  bsdtar -xOf in parallel   %7.2f s  (the floor)\n", p
  printf "  qzcls -z, one worker      %7.2f s  (%.2fx the floor)\n", o, o / p
  printf "  qzcls -z -s -q            %7.2f s  (%.2fx the floor, %.0f MB/s unpacked)\n", q, q / p, b / q / 1e6 }'
# What the timed runs did: every archive and every member scanned.
TEMP="$work/tmp/" "$work/bin/qzcls" -z -s "$work/corpus" | grep -a -E '^ *(files|alerts|warnings):' | sed 's/^/  qzcls counted /'
if command -v clamscan > /dev/null; then
  t_clam=$(best scan_clamscan)
  awk -v f="$t_floor" -v c="$t_clam" -v q="$t_qzcls" 'BEGIN {
    printf "  clamscan -r, same sigs    %7.2f s  (%.2fx the floor, %.1fx qzcls)\n", c, c / f, c / q }'
fi
if command -v clamd > /dev/null; then
  mkdir -p "$work/db"
  cp "$work/bench.ndb" "$work/db/"
  cat > "$work/clamd.conf" <<CONF
LocalSocket $work/clamd.sock
Foreground yes
User $(id -un)
MaxThreads $(nproc)
MaxQueue 10000
DisableCache yes
DatabaseDirectory $work/db
TemporaryDirectory $work/tmp
LogFile $work/clamd.log
CONF
  clamd -c "$work/clamd.conf" > /dev/null 2>&1 &
  clamd_pid=$!
  trap 'kill "$clamd_pid" 2> /dev/null || true; wait "$clamd_pid" 2> /dev/null || true; rm -rf "$work"' EXIT
  for _ in $(seq 600); do
    clamdscan --config-file="$work/clamd.conf" --ping 1 > /dev/null 2>&1 && break
    sleep 0.2
  done
  clamd_multi() { clamdscan --config-file="$work/clamd.conf" --multiscan -i --no-summary "$work/corpus"; }
  clamd_multi > /dev/null 2>&1 || true  # the first scan after loading
  t_clamd=$(best clamd_multi)
  awk -v p="$t_parallel" -v c="$t_clamd" -v q="$t_qzcls" 'BEGIN {
    printf "  clamdscan --multiscan     %7.2f s  (%.2fx the floor, %.1fx qzcls)\n", c, c / p, c / q }'
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
