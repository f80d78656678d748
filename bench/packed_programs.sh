#!/usr/bin/env bash
# Looking inside packed and embedded programs, warm cache:
#  - the common case: `qzcls -q -s` over trees of programs that are not packed
#    and ordinary files, with a build from before the engine looked inside
#    programs (BEFORE) and with this one, in alternating runs, next to reading
#    the same files with cat;
#  - the cost of unpacking: each packed program of the outside corpus scanned
#    alone through build/qze_scan with scan flag 0x0008 and without it.
# Usage: bench/packed_programs.sh BEFORE-BUILD-DIR [build-dir] [tree...]
set -euo pipefail
before="$(realpath "$1")"
build="$(realpath "${2:-build}")"
shift $(( $# >= 2 ? 2 : 1 ))
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(/usr/lib)
corpus=/usr/share/clamav-testfiles
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "common case: ${trees[*]} ($(find "${trees[@]}" -type f | wc -l) files)"
# Runs of the four commands alternate, so that the load of a shared machine
# falls on all of them alike; medians of 9 runs each.
run() {
  case "$1" in
    cat) find "${trees[@]}" -type f -print0 | xargs -0 cat > /dev/null ;;
    before) "$before/qzcls" -q -s "${trees[@]}" ;;
    now) "$build/qzcls" -q -s "${trees[@]}" ;;
    now-nopack) "$build/qzcls" -q -s -nopack "${trees[@]}" ;;
  esac
}
for name in cat before now now-nopack; do run "$name" > /dev/null 2>&1 || true; done  # warm the cache
for _ in $(seq 9); do
  for name in cat before now now-nopack; do
    start=$(date +%s%N)
    run "$name" > /dev/null 2>&1 || true
    echo "$name $(( ($(date +%s%N) - start) / 1000000 ))"
  done
done > "$work/tree.txt"
python3 - "$work/tree.txt" <<'PY'
import collections, statistics, sys
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, ms = line.split()
    times[name].append(int(ms))
median = {name: statistics.median(v) / 1000 for name, v in times.items()}
for name in ("cat", "before", "now", "now-nopack"):
    print(f"  {name:10s} {median[name]:.3f} s")
print(f"  now / before: {median['now'] / median['before']:.3f}, now / now-nopack: {median['now'] / median['now-nopack']:.3f}")
PY

printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
echo "71e7b604d18aefd839e51a39c88df8383bb4c071dc31f87f00a2b5df580d4495:544:ClamAV-Test-File" > "$work/hash.txt"
"$build/qzvdf" -o "$work/set.vdf" -m "$work/meta.txt" -H "$work/hash.txt"
echo "unpacking, per packed program (median with flag 0x0008 less median without):"
for f in "$corpus"/clam-*.exe; do
  hyperfine -N -w 3 -r 40 \
    -n with "$build/qze_scan -f 8 $build/QZEWIN32.DLL $work/set.vdf -- $f" \
    -n without "$build/qze_scan -f 0 $build/QZEWIN32.DLL $work/set.vdf -- $f" \
    --export-json "$work/$(basename "$f").json" > /dev/null
done
python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
costs = {}
for path in sorted(glob.glob(os.path.join(sys.argv[1], "clam-*.json"))):
    r = {x["command"]: x["median"] for x in json.load(open(path))["results"]}
    costs[os.path.basename(path)[:-5]] = (r["with"] - r["without"]) * 1000
for name, ms in costs.items():
    print(f"  {name:18s} {ms:6.2f} ms")
print(f"  median {statistics.median(costs.values()):.2f} ms, worst {max(costs.values()):.2f} ms")
PY
