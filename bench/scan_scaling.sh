#!/usr/bin/env bash
# The whole program on every core: qzcls -q -s over a tree of real files
# (default /usr/lib/x86_64-linux-gnu) and over a generated tree of 200,000
# small files, with 10,000 and 100,000 generated body signatures and with
# 1,000,000 MD5 hash signatures, against cat of the same files, clamscan -r
# with the same signatures, and the same run limited to one core
# (taskset -c 0); then the scaling with 1, 2, 4, 8 and all workers
# (QZCLS_SCAN_WORKERS). Warm cache, best of $runs runs. With a second
# build (an earlier one, to compare with), its runs on all cores and on one
# core go beside this build's in the same run, each with definitions of its
# own compiler.
# Usage: bench/scan_scaling.sh [build-dir] [tree] [earlier-build-dir]
set -euo pipefail
build="$(realpath "${1:-build}")"
tree="${2:-/usr/lib/x86_64-linux-gnu}"
earlier="${3:+$(realpath "$3")}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=${runs:-3}
. "$here/best_time.sh"

# One installation per signature set: the program finds norquel.vdf beside itself.
printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
install_set() {  # name, qzvdf source options...
  local dir="$work/$1"; shift
  mkdir -p "$dir"
  cp "$build/qzcls" "$build/QZEWIN32.DLL" "$build/qzeunpack" "$dir/"
  [ -e "$build/QZPACK32.DLL" ] && cp "$build/QZPACK32.DLL" "$dir/"
  "$build/qzvdf" -o "$dir/norquel.vdf" -m "$work/meta.txt" "$@" > /dev/null
  if [ -n "$earlier" ]; then
    mkdir -p "$dir.earlier"
    cp "$earlier/qzcls" "$earlier/QZEWIN32.DLL" "$dir.earlier/"
    "$earlier/qzvdf" -o "$dir.earlier/norquel.vdf" -m "$work/meta.txt" "$@" > /dev/null
  fi
}
for n in 10000 100000; do
  python3 "$here/generate_signatures.py" "$n" > "$work/bodies_$n.ndb"
  install_set "b$n" -b "$work/bodies_$n.ndb"
done
python3 - "$work/hashes.hdb" <<'PY'
import hashlib, sys
with open(sys.argv[1], "w") as out:
    for i in range(1000000):
        out.write(f"{hashlib.md5(str(i).encode()).hexdigest()}:{1000 + i % 100000}:Bench/Hash.{i}\n")
PY
install_set h1m -H "$work/hashes.hdb"

mkdir -p "$work/small"
python3 - "$work/small" <<'PY'
import os, random, sys
rng = random.Random(1)
for d in range(200):
    os.makedirs(f"{sys.argv[1]}/d{d:03d}")
    for f in range(1000):
        with open(f"{sys.argv[1]}/d{d:03d}/f{f:04d}.dat", "wb") as fh:
            fh.write(rng.randbytes(rng.randrange(200, 8000)))
PY

cat_tree() { find "$1" -type f -print0 | xargs -0 cat > /dev/null; }
scan() { "$work/$1/qzcls" -q -s -nombr "$2"; }
one_core() { taskset -c 0 "$work/$1/qzcls" -q -s -nombr "$2"; }
clam() { clamscan -r --no-summary -d "$3" "$2"; }
cores=$(nproc)
echo "machine: $cores processors, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for target in "$tree" "$work/small"; do
  cat_tree "$target"  # warm the cache
  files=$(find "$target" -type f | wc -l)
  bytes=$(du -sb "$target" | cut -f1)
  t_cat=$(best cat_tree "$target")
  echo "$target: $files files, $bytes bytes; cat $t_cat s"
  for set in b10000 b100000 h1m; do
    src="$work/bodies_${set#b}.ndb"; [ "$set" = h1m ] && src="$work/hashes.hdb"
    line="  $set: all cores $(best scan "$set" "$target") s, one core $(best one_core "$set" "$target") s"
    if [ -n "$earlier" ]; then
      line="$line (earlier build: all cores $(best scan "$set.earlier" "$target") s, one core $(best one_core "$set.earlier" "$target") s)"
    fi
    for w in 1 2 4 8 "$cores"; do
      line="$line, $w: $(QZCLS_SCAN_WORKERS=$w best scan "$set" "$target")"
    done
    if command -v clamscan > /dev/null && [ "${CLAM:-1}" = 1 ]; then
      line="$line; clamscan $(runs=1 best clam "$set" "$target" "$src") s"
    fi
    echo "$line"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
