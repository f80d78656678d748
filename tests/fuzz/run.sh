#!/usr/bin/env bash
# Runs the fuzz targets of a QZ_FUZZ build, each for SECONDS, several at once.
#
#   tests/fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS defaults to 30; without TARGETs every target of the build runs.
# Environment: QZ_FUZZ_BUILD the build directory (default build-fuzz),
# QZ_FUZZ_JOBS how many run at once (default: the number of processors),
# QZ_FUZZ_WORK where the logs and failing inputs go (default BUILD/fuzz/runs,
# emptied first).
#
# Each target keeps the corpus it grows in BUILD/fuzz/corpus/TARGET (a longer
# run starts where the last one ended) and starts from its seeds. Any crash,
# leak, timeout, out-of-memory or sanitizer report fails the run: the report,
# the input that caused it and the command that reproduces it are printed.
set -uo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-30}
shift || true
build=${QZ_FUZZ_BUILD:-build-fuzz}
jobs=${QZ_FUZZ_JOBS:-$(nproc)}
manifest=$build/fuzz/targets.tsv
if [ ! -f "$manifest" ]; then
  echo "no $manifest: configure a build with -DQZ_FUZZ=ON (clang) first" >&2
  exit 2
fi
work=${QZ_FUZZ_WORK:-$build/fuzz/runs}
# A C allocation of more than 2 GiB fails, as on a machine that cannot give
# it: the outside libraries (libarchive's 7-Zip reader reserves up to 100
# million entries a header names) then take their own failure path, where
# libFuzzer would stop at the reservation as out of memory even though it is
# never touched. Memory really used still ends the run at -rss_limit_mb, and
# an operator new that fails is still reported.
fuzz_asan_options="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=2048"
rm -rf "$work"
mkdir -p "$work"

# Runs one target; its manifest line is "name<TAB>max_len<TAB>dict<TAB>seed...".
run_target() {
  local line=$1 name max_len dict
  # Tabs in IFS would fold an empty field (a target without a dictionary).
  IFS=$'\x1f' read -r -a fields <<<"${line//$'\t'/$'\x1f'}"
  name=${fields[0]} max_len=${fields[1]} dict=${fields[2]}
  local dir=$work/$name corpus=$build/fuzz/corpus/$name
  mkdir -p "$dir/artifacts" "$dir/seed-files" "$corpus"
  local args=("-max_total_time=$seconds" "-max_len=$max_len" -timeout=25 -rss_limit_mb=2560
              -print_final_stats=1 "-artifact_prefix=$dir/artifacts/")
  [ -n "$dict" ] && args+=("-dict=$dict")
  local corpora=("$corpus")
  for seed in "${fields[@]:3}"; do
    if [ -d "$seed" ]; then
      corpora+=("$seed")
    elif [ -f "$seed" ]; then
      cp "$seed" "$dir/seed-files/"
    fi
  done
  corpora+=("$dir/seed-files")
  # libgsf and GLib are built without frame pointers: the fast unwinder stops
  # an allocation's stack at g_malloc0, so the suppression of libgsf's leak in
  # gsf_infile_msole_new (cmake/sanitizer_defaults.cc) would not match it.
  # The compound-file target takes its stacks with the full unwinder.
  local asan_options=$fuzz_asan_options
  case $name in *ole2*) asan_options+=":fast_unwind_on_malloc=0" ;; esac
  ASAN_OPTIONS="$asan_options" "$build/fuzz/$name" "${args[@]}" "${corpora[@]}" >"$dir/log" 2>&1
  echo $? >"$dir/rc"
}

lines=()
while IFS= read -r line; do
  name=${line%%$'\t'*}
  if [ $# -eq 0 ] || printf '%s\n' "$@" | grep -qx "$name"; then lines+=("$line"); fi
done <"$manifest"
if [ ${#lines[@]} -eq 0 ]; then
  echo "no such target: $*" >&2
  exit 2
fi

echo "fuzzing ${#lines[@]} targets for ${seconds}s each, $jobs at a time"
for line in "${lines[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_target "$line" &
done
wait

# The sanitizer's or libFuzzer's report out of a log.
report_of() {
  sed -n '/^==[0-9]*==ERROR\|runtime error:\|^==[0-9]*== ERROR: libFuzzer\|broken promise\|ALARM: working on the last Unit\|out-of-memory (/,/^SUMMARY\|^MS: /p' "$1" | head -120
}

failed=0
printf '%-26s %12s %10s %8s %8s\n' target executions "exec/s" corpus result
for line in "${lines[@]}"; do
  name=${line%%$'\t'*}
  dir=$work/$name
  rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  units=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' "$dir/log" | tail -1)
  artifacts=$(find "$dir/artifacts" -type f | sort)
  result=ok
  if [ "$rc" != 0 ] || [ -n "$artifacts" ]; then result=FAILED; failed=1; fi
  printf '%-26s %12s %10s %8s %8s\n' "$name" "${runs:-?}" "${speed:-?}" "${units:-?}" "$result"
done

if [ $failed -ne 0 ]; then
  for line in "${lines[@]}"; do
    name=${line%%$'\t'*}
    dir=$work/$name
    rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
    artifacts=$(find "$dir/artifacts" -type f | sort)
    [ "$rc" = 0 ] && [ -z "$artifacts" ] && continue
    echo
    echo "==== $name failed (exit code $rc); log: $dir/log"
    report_of "$dir/log"
    for input in $artifacts; do
      echo "---- input: $input ($(stat -c %s "$input") bytes)"
      echo "reproduce: $build/fuzz/$name $input"
      if [ "$(stat -c %s "$input")" -le 65536 ]; then
        echo "base64 (decode with base64 -d):"
        base64 "$input"
      fi
    done
    [ -z "$artifacts" ] && tail -40 "$dir/log"
  done
  exit 1
fi
exit 0
