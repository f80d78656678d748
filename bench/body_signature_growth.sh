#!/usr/bin/env bash
# Growth of a body signature set: 100,000 and 1,000,000 generated body
# signatures (bench/generate_signatures.py), each compiled by qzvdf (time,
# peak memory, definition file size) and scanning a tree (default
# /usr/lib/x86_64-linux-gnu) with qzcls -q -s on every core and on one
# (taskset -c 0), best of $runs, warm cache, beside cat of the same files;
# then the ratio of the largest set's scan to the smallest's. sizes="..."
# changes the set sizes. The compile of 1,000,000 needs several GB.
# Usage: bench/body_signature_growth.sh [build-dir] [tree]
set -euo pipefail
build="$(realpath "${1:-build}")"
tree="${2:-/usr/lib/x86_64-linux-gnu}"
here="$(dirname "$(realpath "$0")")"
runs=${runs:-3}
sizes=${sizes:-100000 1000000}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$here/best_time.sh"
. "$here/read_floors.sh"

printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
echo "machine: $(nproc) processors, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
find "$tree" -type f -readable > "$work/files.txt"
cat_list "$work/files.txt"  # warm the cache
echo "$tree: $(wc -l < "$work/files.txt") files; cat $(best cat_list "$work/files.txt") s"
scan() { "$work/set$1/qzcls" -q -s -nombr -noboot "$tree"; }
one_core() { taskset -c 0 "$work/set$1/qzcls" -q -s -nombr -noboot "$tree"; }
first="" last=""
for n in $sizes; do
  mkdir -p "$work/set$n"
  cp "$build/qzcls" "$build/QZEWIN32.DLL" "$build/qzeunpack" "$work/set$n/"
  python3 "$here/generate_signatures.py" "$n" > "$work/b$n.ndb"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$build/qzvdf" -o "$work/set$n/norquel.vdf" \
    -m "$work/meta.txt" -b "$work/b$n.ndb" > /dev/null 2> "$work/qzvdf.log"
  read -r seconds kib < "$work/time.txt"
  rm "$work/b$n.ndb"
  t_all=$(best scan "$n")
  t_one=$(best one_core "$n")
  echo "$n body signatures: compile $seconds s, $((kib / 1024)) MB peak, file $(stat -c %s "$work/set$n/norquel.vdf") bytes;" \
       "scan every core $t_all s, one core $t_one s"
  [ -z "$first" ] && first="$t_all $t_one"
  last="$t_all $t_one"
done
read -r a1 o1 <<< "$first"
read -r a2 o2 <<< "$last"
echo "largest set against smallest: every core $(awk "BEGIN{printf \"%.2f\", $a2 / $a1}")x, one core $(awk "BEGIN{printf \"%.2f\", $o2 / $o1}")x"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
