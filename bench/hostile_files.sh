#!/usr/bin/env bash
# Time and peak memory of the hostile files of generate_hostile.py under the
# default budget: each scanned alone with `qzcls -z`, the definition
# container compiled with `qzvdf --clamav`. Prints per file its size, the
# seconds, the peak resident memory (of the program or of its unpacking
# helper, whichever is larger) and both per KB of input.
# Usage: bench/hostile_files.sh [build-dir]
set -euo pipefail
build="$(realpath "${1:-build}")"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
python3 "$here/generate_hostile.py" "$work/files"

report() {  # name, bytes, "seconds kilobytes"
  read -r seconds kilobytes <<< "$3"
  awk -v n="$1" -v b="$2" -v s="$seconds" -v k="$kilobytes" 'BEGIN {
    kb = b / 1024; printf "%-16s %10d B %7.2f s %8d KB %9.4f s/KB %9.3f MB/KB\n", n, b, s, k, s / kb, k / 1024 / kb }'
}
for file in programs.tar.xz empties.tar.xz parts.eml headers.eml messages.eml repairs.pdf nested.zip bomb.tar.xz; do
  /usr/bin/time -f "%e %M" -o "$work/time.txt" env TEMP="$work/tmp/" VDF_MAX_AGE=0 QZE_DISKS= \
    "$build/qzcls" -q -nomem -noboot -z "$work/files/$file" > /dev/null 2>&1 || true
  report "$file" "$(stat -c %s "$work/files/$file")" "$(tail -1 "$work/time.txt")"
done
/usr/bin/time -f "%e %M" -o "$work/time.txt" "$build/qzvdf" -o "$work/set.vdf" --clamav "$work/files/container" \
  > /dev/null 2>&1 || true
report main.cvd "$(stat -c %s "$work/files/container/main.cvd")" "$(tail -1 "$work/time.txt")"
