#!/usr/bin/env bash
# Ordinary trees on every core: qzcls -q -s with the definitions beside it
# (build/norquel.vdf, the shipped ones) over each tree, against
# bench/parallel_read (every file read whole on a thread per processor) and
# cat of the same files, best of $runs runs, warm cache, load average
# printed. Default trees: /usr/lib/x86_64-linux-gnu and /usr/bin.
# Usage: bench/tree_vs_parallel_read.sh [build-dir] [tree...]
set -euo pipefail
build="$(realpath "${1:-build}")"
shift || true
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(/usr/lib/x86_64-linux-gnu /usr/bin)
here="$(dirname "$(realpath "$0")")"
runs=${runs:-5}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$here/best_time.sh"
. "$here/read_floors.sh"
build_parallel_read "$work"
scan() { "$build/qzcls" -q -s -nombr -noboot "$1"; }
echo "machine: $(nproc) processors, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for tree in "${trees[@]}"; do
  find "$tree" -type f -readable > "$work/files.txt"
  cat_list "$work/files.txt"  # warm the cache
  t_cat=$(best cat_list "$work/files.txt")
  t_read=$(best parallel_list "$work/files.txt")
  t_scan=$(best scan "$tree")
  echo "$tree: $(wc -l < "$work/files.txt") files, $(tr '\n' '\0' < "$work/files.txt" | du -cb --files0-from=- | tail -1 | cut -f1) bytes;" \
       "cat $t_cat s, parallel_read $t_read s, qzcls $t_scan s" \
       "($(awk "BEGIN{printf \"%.2fx parallel_read, %.2fx cat\", $t_scan / $t_read, $t_scan / $t_cat}"))"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
