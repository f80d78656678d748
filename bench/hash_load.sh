#!/usr/bin/env bash
# Loading hash signatures: 1,000,000 MD5 hash lines (and a set of one body
# signature for the base), compiled by each build given, then qzcls -q of an
# empty directory: wall-clock time and peak resident memory of the whole
# process, best of $runs rounds, the builds taking turns within each round.
# The memory a hash signature costs is the difference to the base set.
# Usage: bench/hash_load.sh build-dir... (e.g. a build of main and this one)
set -euo pipefail
[ $# -ge 1 ] || set -- build
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=${runs:-7}
count=${count:-1000000}

printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
echo 'Bench/Base:0:*:0123456789abcdef' > "$work/base.ndb"
python3 - "$work/hashes.hdb" "$count" <<'PY'
import hashlib, sys
with open(sys.argv[1], "w") as out:
    for i in range(int(sys.argv[2])):
        out.write(f"{hashlib.md5(str(i).encode()).hexdigest()}:{1000 + i % 100000}:Bench/Hash.{i}\n")
PY
mkdir -p "$work/empty"
builds=()
for b in "$@"; do
  n=${#builds[@]}
  builds+=("$(realpath "$b")")
  for set in base hashes; do
    dir="$work/$n-$set"
    mkdir -p "$dir"
    cp "${builds[$n]}/qzcls" "${builds[$n]}/QZEWIN32.DLL" "$dir/"
    if [ "$set" = base ]; then src=(-b "$work/base.ndb"); else src=(-H "$work/hashes.hdb" -b "$work/base.ndb"); fi
    "${builds[$n]}/qzvdf" -o "$dir/norquel.vdf" -m "$work/meta.txt" "${src[@]}" > /dev/null
  done
done
echo "machine: $(nproc) processors, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A best_s best_kb
for round in $(seq "$runs"); do
  for n in "${!builds[@]}"; do
    for set in base hashes; do
      key="$n-$set"
      start=$(date +%s%N)
      /usr/bin/time -f "%M" -o "$work/t" "$work/$key/qzcls" -q -nombr -noboot "$work/empty" > /dev/null 2>&1 || true
      s=$(awk "BEGIN{printf \"%.3f\", ($(date +%s%N) - $start) / 1e9}")
      read -r kb < "$work/t"
      if [ -z "${best_s[$key]:-}" ] || awk "BEGIN{exit !($s < ${best_s[$key]})}"; then best_s[$key]=$s; fi
      if [ -z "${best_kb[$key]:-}" ] || [ "$kb" -lt "${best_kb[$key]}" ]; then best_kb[$key]=$kb; fi
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${!builds[@]}"; do
  size=$(stat -c %s "$work/$n-hashes/norquel.vdf")
  per=$(( (best_kb[$n-hashes] - best_kb[$n-base]) * 1024 / count ))
  echo "${builds[$n]}: $count MD5 hashes: file $size bytes, load ${best_s[$n-hashes]} s (base set ${best_s[$n-base]} s)," \
       "peak resident ${best_kb[$n-hashes]} KiB (base ${best_kb[$n-base]} KiB), $per bytes a signature"
done
