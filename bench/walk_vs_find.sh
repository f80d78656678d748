#!/usr/bin/env bash
# Walk speed: qzcls -s over a generated tree of 100,000 files in 1,000
# directories, against find -type f over the same tree (warm cache).
# Usage: bench/walk_vs_find.sh [build-dir]
set -euo pipefail
build="${1:-build}"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

for d in $(seq -w 0 999); do
  mkdir -p "$tree/d$d"
  (cd "$tree/d$d" && touch $(seq -f "file%03g.dat" 0 99))
done
find "$tree" -type f > /dev/null  # warm the cache

if command -v hyperfine > /dev/null; then
  hyperfine --warmup 1 --runs 5 \
    "find '$tree' -type f > /dev/null" \
    "'$build/qzcls' -q -s -nombr -noboot '$tree' > /dev/null"
else
  time find "$tree" -type f > /dev/null
  time "$build/qzcls" -q -s "$tree" > /dev/null
fi
