#!/usr/bin/env bash
# Sets up, builds and scans a directory (default: the build's sample tree)
# with the definitions shipped in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
target="${1:-build/sample}"
mkdir -p build/sample
status=0
build/qzcls -s -r3 "$target" || status=$?
echo "exit code: $status"
