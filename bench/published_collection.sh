#!/usr/bin/env bash
# A generated collection in the published database formats at the scale of
# the real ones (bench/generate_collection.py: 4,000,000 MD5 hashes with
# sizes, 500,000 section hashes, 100,000 body and 20,000 logical signatures),
# side by side with clamscan given the same databases:
#  - qzvdf compile time and definition file size;
#  - load time and resident memory of qzcls on an empty directory, and of
#    clamscan, which loads the text databases at every run;
#  - scanning the files of a tree (default /usr/lib) against cat of the same
#    files, warm cache, with qzcls and with clamscan.
# before=BUILD-DIR adds a second build (e.g. one of main), compiled, loaded
# and scanning beside the first, the two taking turns in every round;
# every=N scans only every N-th file of the tree with qze_scan and clamscan
# (clamscan takes minutes a thousand files with this collection).
# Usage: [before=DIR] [every=N] bench/published_collection.sh [build-dir] [tree] [scale]
set -euo pipefail
build="$(realpath "${1:-build}")"
tree="${2:-/usr/lib}"
scale="${3:-1.0}"
every="${every:-1}"
rounds="${rounds:-3}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
builds=("$build")
[ -n "${before:-}" ] && builds=("$(realpath "$before")" "$build")

# "seconds max-rss-KiB" of one run.
measure() {
  local start
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/time.txt" "$@" > /dev/null 2>&1 || true
  echo "$(awk "BEGIN{printf \"%.3f\", ($(date +%s%N) - $start) / 1e9}") $(cat "$work/time.txt")"
}
load() { echo "$(cut -d' ' -f1-3 /proc/loadavg)"; }

python3 "$here/generate_collection.py" "$work/db" "$scale"
mkdir -p "$work/empty"
echo "machine: $(nproc) processors, load average $(load)"
for n in "${!builds[@]}"; do
  b="${builds[$n]}"
  mkdir -p "$work/vdf$n"
  read -r compile kib < <(measure "$b/qzvdf" -o "$work/vdf$n/norquel.vdf" --clamav "$work/db")
  echo "$b: compile $compile s, $kib KiB peak, definition file $(stat -c %s "$work/vdf$n/norquel.vdf") bytes"
done

for run in $(seq "$rounds"); do
  for n in "${!builds[@]}"; do
    echo "load, round $run: ${builds[$n]}/qzcls $(VDF="$work/vdf$n" measure "${builds[$n]}/qzcls" -q -nombr -noboot "$work/empty") (s, KiB)"
  done
done
echo "load: clamscan $(measure clamscan --no-summary -d "$work/db" "$work/empty") (s, KiB); load average $(load)"

find "$tree" -type f -size -200M -readable > "$work/all.txt"
awk -v n="$every" 'NR % n == 0' "$work/all.txt" > "$work/files.txt"
cat_list() { tr '\n' '\0' < "$1" | xargs -0 cat > /dev/null 2>&1; }
cat_list "$work/all.txt"  # warm the cache
for list in all files; do
  start=$(date +%s.%N); cat_list "$work/$list.txt"; end=$(date +%s.%N)
  echo "cat of $(wc -l < "$work/$list.txt") files: $(echo "$end - $start" | bc) s"
done
for run in $(seq "$rounds"); do
  for n in "${!builds[@]}"; do
    b="${builds[$n]}"
    echo "round $run, $b: qzcls -q -s $tree: $(VDF="$work/vdf$n" measure "$b/qzcls" -q -s -nombr -noboot "$tree") (s, KiB);" \
         "qze_scan of every ${every}. file: $(measure "$b/qze_scan" "$b/QZEWIN32.DLL" "$work/vdf$n/norquel.vdf" -- < "$work/files.txt") (s, KiB)"
  done
done
echo "clamscan of every ${every}. file: $(measure clamscan --no-summary -i -d "$work/db" -f "$work/files.txt") (s, KiB); load average $(load)"
