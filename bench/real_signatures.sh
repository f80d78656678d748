#!/usr/bin/env bash
# Real signatures over real programs: the published collection of
# ../shared/outside/published-signatures (half of a main.ldb with its hash,
# body and allow-list files), compiled with `qzvdf --clamav`, scanning a
# copy of /usr/bin and /usr/lib (regular readable files, copied into a
# temporary folder so the tree holds still), side by side in one run:
#  - cat of the same files and bench/parallel_read (the floors);
#  - qzcls -q -s on one core (taskset -c 0) and on every core;
#  - clamscan with the same files on one core, and clamd with
#    clamdscan --multiscan on every core (skipped without clamd).
# Both scanners read every byte of every file (clamscan's size limits
# raised) and neither looks inside archives (no -z, --scan-archive=no).
# Best of $runs runs (clamscan $clam_runs), warm cache; the load average is
# printed before and after. sets="all bodies hashes" adds the pattern part
# (main.ldb, daily.ndb) and the hash part (.hdb, .fp) alone. Figures:
# bench/RESULTS.md.
# Usage: bench/real_signatures.sh [build-dir] [tree...]
set -euo pipefail
build="$(realpath "${1:-build}")"
shift || true
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(/usr/bin /usr/lib)
here="$(dirname "$(realpath "$0")")"
collection="${collection:-$here/../../shared/outside/published-signatures}"
runs=${runs:-3}
clam_runs=${clam_runs:-$runs}
sets=${sets:-all}
work="$(mktemp -d)"
clamd_pid=""
stop() {
  [ -n "$clamd_pid" ] && kill "$clamd_pid" 2>/dev/null && wait "$clamd_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
. "$here/best_time.sh"
. "$here/read_floors.sh"
load() { cut -d' ' -f1-3 /proc/loadavg; }
build_parallel_read "$work"

# The signature sets, each a folder of text databases for the clamav tools
# and a compiled definition file for qzcls.
mkdir -p "$work/text"
for f in "$collection"/*.gz; do gunzip -c "$f" > "$work/text/$(basename "${f%.gz}")"; done
declare -A members=([all]="*" [bodies]="main.ldb daily.ndb" [hashes]="*.hdb *.fp")
for set in $sets; do
  mkdir -p "$work/db.$set" "$work/vdf.$set"
  (cd "$work/text" && eval "cp ${members[$set]} ../db.$set/")
  start=$(date +%s%N)
  "$build/qzvdf" -o "$work/vdf.$set/norquel.vdf" --clamav "$work/db.$set" 2> "$work/qzvdf.$set.log"
  echo "set $set: $(cat "$work/db.$set"/* | wc -l) lines; qzvdf $(((($(date +%s%N) - start) / 1000000))) ms," \
       "definition file $(stat -c %s "$work/vdf.$set/norquel.vdf") bytes"
done

# The tree, copied file by file.
mkdir -p "$work/tree"
find "${trees[@]}" -type f -readable -print0 | xargs -0 cp --parents -t "$work/tree" 2> /dev/null || true
tree="$work/tree"
find "$tree" -type f > "$work/files.txt"
echo "tree: $(wc -l < "$work/files.txt") files, $(du -sb "$tree" | cut -f1) bytes, copied from ${trees[*]}"
cat_list "$work/files.txt"  # warm the cache

qz_one() { VDF="$work/vdf.$1" taskset -c 0 "$build/qzcls" -q -s -nombr -noboot "$tree"; }
qz_all() { VDF="$work/vdf.$1" "$build/qzcls" -q -s -nombr -noboot "$tree"; }
clam_limits=(--max-filesize=4000M --max-scansize=4000M --scan-archive=no)
clam_one() { taskset -c 0 clamscan -r -i --no-summary "${clam_limits[@]}" -d "$work/db.$1" "$tree"; }

# clamd over a local socket with a thread per processor, the same limits.
start_clamd() {  # set
  cat > "$work/clamd.conf" <<CONF
LocalSocket $work/clamd.sock
Foreground yes
User $(id -un)
MaxThreads $(nproc)
MaxQueue 10000
MaxFileSize 4000M
MaxScanSize 4000M
StreamMaxLength 4000M
ScanArchive no
DatabaseDirectory $work/db.$1
TemporaryDirectory $work
LogFile $work/clamd.log
CONF
  clamd -c "$work/clamd.conf" > /dev/null 2>&1 &
  clamd_pid=$!
  for _ in $(seq 600); do
    clamdscan --config-file="$work/clamd.conf" --ping 1 > /dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "clamd did not answer" >&2
  return 1
}
stop_clamd() { kill "$clamd_pid"; wait "$clamd_pid" 2> /dev/null || true; clamd_pid=""; }
clamd_multi() { clamdscan --config-file="$work/clamd.conf" --multiscan -i --no-summary "$tree"; }

echo "machine: $(nproc) processors, load average before: $(load)"
t_cat=$(best cat_list "$work/files.txt")
t_read=$(best parallel_list "$work/files.txt")
echo "cat: $t_cat s; parallel_read, $(nproc) threads: $t_read s"
ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
for set in $sets; do
  VDF="$work/vdf.$set" "$build/qzcls" -s -nombr -noboot "$tree" > "$work/qz.$set.txt" 2>&1 || true
  t_one=$(best qz_one "$set")
  t_all=$(best qz_all "$set")
  # The first clamscan run also gives its findings; the rest only times.
  start=$(date +%s%N)
  clam_one "$set" > "$work/clam.$set.txt" 2> /dev/null || true
  t_clam=$(awk "BEGIN{printf \"%.3f\", ($(date +%s%N) - $start) / 1e9}")
  if [ "$clam_runs" -gt 1 ]; then
    t_more=$(runs=$((clam_runs - 1)) best clam_one "$set")
    t_clam=$(awk "BEGIN{print ($t_more < $t_clam) ? $t_more : $t_clam}")
  fi
  clam_found=$(grep -c ' FOUND$' "$work/clam.$set.txt" || true)
  line="set $set: qzcls one core $t_one s, every core $t_all s ($(ratio "$t_all" "$t_cat")x cat,"
  line="$line $(ratio "$t_all" "$t_read")x parallel_read); clamscan one core $t_clam s ($(ratio "$t_clam" "$t_one")x qzcls)"
  if command -v clamd > /dev/null && start_clamd "$set"; then
    clamd_multi > /dev/null 2>&1 || true  # the first scan after loading
    t_clamd=$(best clamd_multi)
    line="$line; clamdscan --multiscan $t_clamd s ($(ratio "$t_clamd" "$t_all")x qzcls)"
    stop_clamd
  fi
  echo "$line"
  qz_counts=$(grep -E '^ +(files|alerts|suspicious):' "$work/qz.$set.txt" | tr -s ' ' | tr '\n' ' ')
  echo "  findings: clamscan $clam_found files; qzcls$qz_counts"
done
echo "load average after: $(load)"
