#!/usr/bin/env bash
# Engine speed against the read limit, warm cache:
#  - definition loading with 1,000, 10,000 and 100,000 generated body signatures;
#  - scanning a tree of real files (default /usr/lib) and one 1 GiB file made of
#    their bytes, with 10,000 body signatures, against reading the same files with cat.
# Scanning goes through build/qze_scan, which calls QzeProc as the program does.
# Usage: bench/engine_throughput.sh [build-dir] [tree]
set -euo pipefail
build="$(realpath "${1:-build}")"
tree="${2:-/usr/lib}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

engine="$build/QZEWIN32.DLL"
scan="$build/qze_scan"
runs=3

. "$here/best_time.sh"

printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
echo "definition loading (process start, library load, CmdInit, shutdown):"
for n in 1000 10000 100000; do
  python3 "$here/generate_signatures.py" "$n" > "$work/bodies_$n.txt"
  compile=$( { TIMEFORMAT=%R; time "$build/qzvdf" -o "$work/set_$n.vdf" -m "$work/meta.txt" \
      -b "$work/bodies_$n.txt"; } 2>&1 )
  size=$(stat -c %s "$work/set_$n.vdf")
  load=$(best "$scan" "$engine" "$work/set_$n.vdf" -- < /dev/null)
  printf '  %7d signatures: compile %6.2f s, file %9d bytes, load %6.3f s\n' \
    "$n" "$compile" "$size" "$load"
done

find "$tree" -type f -size -200M -readable > "$work/files.txt"
bytes=$(tr '\n' '\0' < "$work/files.txt" | xargs -0 stat -c %s | awk '{t += $1} END {print t}')
count=$(wc -l < "$work/files.txt")
head -c 1073741824 < <(tr '\n' '\0' < "$work/files.txt" | xargs -0 cat 2> /dev/null) > "$work/big.bin" || true

cat_tree() { tr '\n' '\0' < "$work/files.txt" | xargs -0 cat > /dev/null; }
scan_tree() { "$scan" "$engine" "$1" -- < "$work/files.txt"; }
cat_tree; cat "$work/big.bin" > /dev/null  # warm the cache

report() {  # label, cat seconds, scan seconds, bytes
  awk -v l="$1" -v c="$2" -v s="$3" -v b="$4" 'BEGIN {
    printf "  %-34s cat %6.2f s  scan %6.2f s  (%.2fx cat, %.0f MB/s)\n", l, c, s, s / c, b / s / 1e6 }'
}

echo "scanning, warm cache:"
t_cat=$(best cat_tree)
report "$count files of $tree, 10,000 sigs" "$t_cat" "$(best scan_tree "$work/set_10000.vdf")" "$bytes"
report "$count files of $tree, shipped set" "$t_cat" "$(best scan_tree "$build/norquel.vdf")" "$bytes"
big_bytes=$(stat -c %s "$work/big.bin")
t_cat=$(best cat "$work/big.bin")
report "one 1 GiB file, 10,000 sigs" "$t_cat" \
  "$(best "$scan" "$engine" "$work/set_10000.vdf" -- "$work/big.bin")" "$big_bytes"
report "one 1 GiB file, shipped set" "$t_cat" \
  "$(best "$scan" "$engine" "$build/norquel.vdf" -- "$work/big.bin")" "$big_bytes"
