#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (as root), then
# configures and builds into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ ninja-build pkg-config libfmt-dev libgtest-dev libgmock-dev
          libvectorscan-dev libssl-dev libarchive-dev libmspack-dev clamav-testfiles)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  else
    echo "missing packages (install them as root): ${missing[*]}" >&2
    exit 1
  fi
fi

cmake -S . -B build -G Ninja -DQZ_WERROR="${QZ_WERROR:-OFF}"
cmake --build build
