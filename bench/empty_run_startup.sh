#!/usr/bin/env bash
# Start-up: qzcls -q of an empty directory with the definitions beside it
# (build/norquel.vdf, the shipped ones), against a program that does
# nothing (true), the runs taking turns; medians and the 10th and 90th
# percentiles of $runs runs each, in milliseconds, timed from the spawn to
# the exit. Also the same run without the boot record checks (-nombr
# -noboot), and the load average. before=BUILD-DIR adds an earlier build
# (with the definitions beside its qzcls), taking turns with this one.
# Usage: [before=DIR] bench/empty_run_startup.sh [build-dir]
set -euo pipefail
build="$(realpath "${1:-build}")"
runs=${runs:-300}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
echo "machine: $(nproc) processors, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$runs" "$work/empty" "$build/qzcls" ${before:+"$(realpath "$before")/qzcls"} <<'PY'
import statistics, subprocess, sys, time
runs, empty, qzcls = int(sys.argv[1]), sys.argv[2], sys.argv[3]
commands = {
    "true": ["true"],
    "qzcls -q": [qzcls, "-q", empty],
    "qzcls -q -nombr -noboot": [qzcls, "-q", "-nombr", "-noboot", empty],
}
if len(sys.argv) > 4:
    commands["earlier build, qzcls -q"] = [sys.argv[4], "-q", empty]
times = {name: [] for name in commands}
for _ in range(runs):
    for name, argv in commands.items():
        start = time.perf_counter_ns()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[name].append((time.perf_counter_ns() - start) / 1e6)
base = statistics.median(times["true"])
for name, t in times.items():
    deciles = statistics.quantiles(t, n=10)
    median = statistics.median(t)
    print(f"{name:28} median {median:6.2f} ms (10%: {deciles[0]:6.2f}, 90%: {deciles[-1]:6.2f})"
          f"  {median - base:+6.2f} ms against true")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
