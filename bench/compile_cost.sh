#!/usr/bin/env bash
# What definitions cost, two builds side by side in one run: compile time,
# peak memory and file bytes per signature of 1,000, 10,000 and 100,000
# generated body signatures (bench/generate_signatures.py), and the scan of a
# tree (default /usr/lib/x86_64-linux-gnu) with each set by qzcls -q -s on
# every core and on one (taskset -c 0), against cat of the same files. Warm
# cache; runs alternate between the builds, best of $runs.
# Usage: bench/compile_cost.sh BEFORE-BUILD AFTER-BUILD [tree]
set -euo pipefail
before="$(realpath "$1")"
after="$(realpath "$2")"
tree="${3:-/usr/lib/x86_64-linux-gnu}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=${runs:-3}
. "$here/best_time.sh"

printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
echo "machine: $(nproc) processors, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in 1000 10000 100000; do
  python3 "$here/generate_signatures.py" "$n" > "$work/b$n.ndb"
  for round in $(seq "$runs"); do
    for b in before after; do
      dir=$before; [ $b = after ] && dir=$after
      mkdir -p "$work/$b$n"
      cp "$dir/qzcls" "$dir/QZEWIN32.DLL" "$work/$b$n/"
      /usr/bin/time -f "%e %M" -o "$work/time.txt" "$dir/qzvdf" -o "$work/$b$n/norquel.vdf" \
        -m "$work/meta.txt" -b "$work/b$n.ndb"
      read -r seconds kib < "$work/time.txt"
      bytes=$(stat -c %s "$work/$b$n/norquel.vdf")
      printf '  %-6s %6d signatures, round %d: compile %6.2f s, peak %5d MB, file %9d bytes (%.0f a signature)\n' \
        "$b" "$n" "$round" "$seconds" $((kib / 1024)) "$bytes" "$(echo "$bytes / $n" | bc -l)"
    done
  done
done

cat_tree() { find "$tree" -type f -print0 | xargs -0 cat > /dev/null 2>&1; }
scan() { "$work/$1/qzcls" -q -s -nombr "$tree"; }
one_core() { taskset -c 0 "$work/$1/qzcls" -q -s -nombr "$tree"; }
cat_tree
echo "$tree: $(find "$tree" -type f | wc -l) files, $(du -sb "$tree" | cut -f1) bytes; cat $(best cat_tree) s"
for n in 1000 10000 100000; do
  line="  $n signatures:"
  for b in before after; do
    line="$line $b $(best scan "$b$n") s (one core $(best one_core "$b$n") s);"
  done
  echo "$line cat $(best cat_tree) s"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
