#!/usr/bin/env bash
# The outside corpus, pair by pair: every signature database of ClamAV's
# unit tests that is meant to load (../shared/outside/clamav-unit-tests:
# the hash, body, logical and other databases, the test containers) against
# every file of the Debian package clamav-testfiles and the unit tests' test
# program. clamscan scans the files with the database as it comes (archives
# and documents opened), qzcls -z with the same database compiled by qzvdf.
# A (database, file) pair counts where clamscan finds something in the
# file; the table gives per file the pairs clamscan finds and how many of
# them qzcls finds too, then the pairs qzcls alone finds.
# Usage: bench/outside_corpus.sh [build-dir] [outside-dir] [corpus-dir]
set -euo pipefail
build="$(realpath "${1:-build}")"
outside="$(realpath "${2:-$(dirname "$0")/../../shared/outside}")/clamav-unit-tests"
corpus="${3:-/usr/share/clamav-testfiles}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vdf" "$work/tmp"

mapfile -t files < <(find "$corpus" -maxdepth 1 -type f | sort; echo "$outside/pe_allmatch/test.exe")
mapfile -t sets < <(
  find "$outside/other_sigs" "$outside/pe_allmatch/alert-sigs" "$outside/freshclam_testfiles" \
    "$outside/clamav.hdb" -type f ! -name '*.sign' ! -name '*.cdiff' | sort)

# The outermost file of every finding: clamscan's "path: name FOUND" lines,
# qzcls's "ALERT: [name] path <<< ..." and "ALERT: [name] path --> member".
# Both exit with 1 when they find something.
clam_found() {
  { clamscan --no-summary -d "$1" "${files[@]}" 2> /dev/null || true; } | sed -n 's/: [^:]* FOUND$//p' | sort -u
}
qz_found() {
  rm -f "$work/vdf/norquel.vdf"
  "$build/qzvdf" -o "$work/vdf/norquel.vdf" --clamav "$1" > /dev/null 2>&1 || return 0
  { VDF="$work/vdf" TEMP="$work/tmp/" "$build/qzcls" -z -allfiles -nombr -noboot "${files[@]}" 2> /dev/null || true; } |
    sed -n 's/^ALERT: \[[^]]*\] \(.*\) <<< .*$/\1/p' | sed 's/ --> .*$//' | sort -u
}

: > "$work/pairs"
for set in "${sets[@]}"; do
  clam_found "$set" > "$work/clam"
  qz_found "$set" > "$work/qz"
  name=$(basename "$set")
  comm -12 "$work/clam" "$work/qz" | sed "s|^|both $name |" >> "$work/pairs"
  comm -23 "$work/clam" "$work/qz" | sed "s|^|clam $name |" >> "$work/pairs"
  comm -13 "$work/clam" "$work/qz" | sed "s|^|qz $name |" >> "$work/pairs"
done

echo "| file | pairs clamscan finds | of them qzcls -z finds |"
echo "|---|---|---|"
awk '$1 != "qz" { f = $3; seen[f] = 1; n[f]++; if ($1 == "both") b[f]++ }
     END { for (f in seen) printf "| %s | %d | %d |\n", f, n[f], b[f] + 0 }' "$work/pairs" |
  sed "s|$corpus/||; s|$outside/||" | sort
awk '$1 != "qz" { n++; if ($1 == "both") b++ } END { printf "| all | %d | %d |\n", n, b }' "$work/pairs"
echo
echo "pairs clamscan finds that qzcls does not:"
awk '$1 == "clam" { print "  " $2 " " $3 }' "$work/pairs" | sed "s|$corpus/||; s|$outside/||"
echo "pairs qzcls finds that clamscan does not:"
awk '$1 == "qz" { print "  " $2 " " $3 }' "$work/pairs" | sed "s|$corpus/||; s|$outside/||"
