#!/usr/bin/env bash
# The scan service against clamd, side by side in one run, with the same
# signatures: the published collection's files (a folder of .hdb, .ndb,
# .ldb and .fp files), compiled with `qzvdf --clamav` for qzscand and read
# as they are by clamd. Both listen on loopback TCP with the same number of
# threads. Measured: INSTREAM of a 1 KB, a 100 KB and a 10 MB file
# (requests per second, median and 99th percentile latency, from
# `service_requests.py`, a new connection per request), and MULTISCAN of a
# tree (wall time to the last reply).
# Needs clamd (Debian's clamav-daemon) and python3. Figures: bench/RESULTS.md.
# Usage: bench/service_vs_clamd.sh [build-dir] SIGNATURE-FOLDER [tree]
set -euo pipefail
build="$(realpath "${1:-build}")"
signatures="$(realpath "$2")"
tree="${3:-/usr/lib/python3}"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
threads="${threads:-8}"
clients="${clients:-8}"
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() {  # port
  for _ in $(seq 1 600); do
    python3 - "$1" <<'EOF' 2>/dev/null && return 0
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
s.sendall(b"zPING\0")
sys.exit(0 if s.recv(10) == b"PONG\0" else 1)
EOF
    sleep 0.2
  done
  echo "no answer on port $1" >&2
  exit 1
}

mkdir -p "$work/qz" "$work/tmp"
"$build/qzvdf" -o "$work/qz/norquel.vdf" --clamav "$signatures" 2> "$work/qzvdf.log" || {
  tail -3 "$work/qzvdf.log" >&2
  exit 1
}

qz_port=$(free_port)
cat > "$work/qzscand.conf" <<EOF
TCPSocket $qz_port
MaxThreads $threads
MaxQueue 1000
MaxConnections 1000
DatabaseDirectory $work/qz
TemporaryDirectory $work/tmp
EOF
"$build/qzscand" -c "$work/qzscand.conf" 2> "$work/qzscand.log" &
pids+=($!)

clamd_port=$(free_port)
cat > "$work/clamd.conf" <<EOF
TCPSocket $clamd_port
TCPAddr 127.0.0.1
Foreground yes
User $(id -un)
MaxThreads $threads
MaxQueue 1000
StreamMaxLength 100M
DatabaseDirectory $signatures
TemporaryDirectory $work/tmp
LogFile $work/clamd.log
EOF
clamd -c "$work/clamd.conf" > /dev/null 2>&1 &
pids+=($!)
wait_for "$qz_port"
wait_for "$clamd_port"

head -c 1000 /dev/urandom > "$work/1k"
head -c 100000 /dev/urandom > "$work/100k"
head -c 10000000 /dev/urandom > "$work/10m"

printf '%-10s %-8s %10s %10s %10s  %s\n' file daemon req/s median_ms p99_ms reply
for size in 1k 100k 10m; do
  requests=400
  [ "$size" = 10m ] && requests=12
  for daemon in qzscand clamd; do
    port=$qz_port
    [ "$daemon" = clamd ] && port=$clamd_port
    read -r rps median p99 reply < <(python3 "$here/service_requests.py" "127.0.0.1:$port" "$work/$size" \
                                       "$clients" "$requests")
    printf '%-10s %-8s %10s %10s %10s  %s\n' "$size" "$daemon" "$rps" "$median" "$p99" "$reply"
  done
done

multiscan() {  # port
  python3 - "$1" "$tree" <<'EOF'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
start = time.perf_counter()
s.sendall(b"zMULTISCAN " + sys.argv[2].encode() + b"\0")
reply = b""
while True:
    data = s.recv(65536)
    if not data:
        break
    reply += data
lines = [l for l in reply.split(b"\0") if l]
found = sum(l.endswith(b" FOUND") for l in lines)
print(f"{time.perf_counter() - start:.2f} {found}")
EOF
}
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "MULTISCAN of $tree ($files files, $((bytes / 1000000)) MB), seconds and findings:"
for daemon in qzscand clamd; do
  port=$qz_port
  [ "$daemon" = clamd ] && port=$clamd_port
  multiscan "$port" > /dev/null  # warm cache
  echo "$daemon $(multiscan "$port")"
done
