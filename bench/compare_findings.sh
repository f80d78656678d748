#!/usr/bin/env bash
# Two builds must find the same: body signatures taken from the files of a
# tree (bench/tree_signatures.py, 1,000 and 10,000 of them, and 100,000 with
# generated ones beside them) are compiled by each build's qzvdf and scanned
# by each build's engine (qze_scan) over the tree; the findings, file by
# file, must be identical.
# Usage: bench/compare_findings.sh BEFORE-BUILD AFTER-BUILD [tree]
set -euo pipefail
before="$(realpath "$1")"
after="$(realpath "$2")"
tree="${3:-/usr/lib/x86_64-linux-gnu}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf 'version 1.0.0.0\ndate 2026-01-01\n' > "$work/meta.txt"
find "$tree" -type f -size -200M -readable | sort > "$work/files.txt"
python3 "$here/tree_signatures.py" 1000 "$work/files.txt" > "$work/s1000.ndb"
python3 "$here/tree_signatures.py" 10000 "$work/files.txt" > "$work/s10000.ndb"
{ cat "$work/s10000.ndb"; python3 "$here/generate_signatures.py" 90000; } > "$work/s100000.ndb"
status=0
for n in 1000 10000 100000; do
  for b in before after; do
    dir=$before; [ $b = after ] && dir=$after
    "$dir/qzvdf" -o "$work/$b$n.vdf" -m "$work/meta.txt" -b "$work/s$n.ndb"
    "$dir/qze_scan" "$dir/QZEWIN32.DLL" "$work/$b$n.vdf" -- < "$work/files.txt" | sort > "$work/$b$n.txt"
  done
  if cmp -s "$work/before$n.txt" "$work/after$n.txt"; then
    echo "$n signatures: the same $(grep -c ': ' "$work/after$n.txt") lines"
  else
    echo "$n signatures: the findings differ"
    diff "$work/before$n.txt" "$work/after$n.txt" | head -20
    status=1
  fi
done
exit $status
