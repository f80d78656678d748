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
# Usage: bench/published_collection.sh [build-dir] [tree] [scale]
set -euo pipefail
build="$(realpath "${1:-build}")"
tree="${2:-/usr/lib}"
scale="${3:-1.0}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# "seconds max-rss-KiB" of one run.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2>&1 || true
  cat "$work/time.txt"
}

python3 "$here/generate_collection.py" "$work/db" "$scale"
mkdir -p "$work/vdf" "$work/empty"
read -r compile _ < <(measure "$build/qzvdf" -o "$work/vdf/norquel.vdf" --clamav "$work/db")
echo "compile: $compile s, definition file $(stat -c %s "$work/vdf/norquel.vdf") bytes"

for run in 1 2 3; do
  echo "load, run $run: qzcls $(VDF="$work/vdf" measure "$build/qzcls" -q "$work/empty") (s, KiB)"
done
echo "load: clamscan $(measure clamscan --no-summary -d "$work/db" "$work/empty") (s, KiB)"

find "$tree" -type f -size -200M -readable > "$work/files.txt"
cat_tree() { tr '\n' '\0' < "$work/files.txt" | xargs -0 cat > /dev/null 2>&1; }
cat_tree  # warm the cache
start=$(date +%s.%N); cat_tree; end=$(date +%s.%N)
echo "scan of $(wc -l < "$work/files.txt") files of $tree: cat $(echo "$end - $start" | bc) s"
echo "  qzcls -s: $(VDF="$work/vdf" measure "$build/qzcls" -q -s -nombr -noboot "$tree") (s, KiB)"
echo "  qze_scan: $(measure "$build/qze_scan" "$build/QZEWIN32.DLL" "$work/vdf/norquel.vdf" -- < "$work/files.txt") (s, KiB)"
echo "  clamscan: $(measure clamscan --no-summary -i -d "$work/db" -f "$work/files.txt") (s, KiB)"
