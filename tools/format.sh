#!/usr/bin/env bash
# Formats the project's C++ files with the house style of .clang-format.
#
#   tools/format.sh [--check] [FILE...]
#
# Without FILEs: every C++ file of the project (.cc and .h). With
# --check nothing is written: the files that would change are listed with
# the number of their lines that would, and the exit code is 1 if any would.
# clang-format is installed with apt-get when missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi

if ! command -v clang-format >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y clang-format
  else
    echo "clang-format is missing (install it as root: apt-get install clang-format)" >&2
    exit 2
  fi
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cc' '*.h')
  else
    mapfile -t files < <(find cmake libs src tests -type f \( -name '*.cc' -o -name '*.h' \) | sort)
  fi
fi

if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 16 -P "$(nproc)" clang-format -i --style=file
  exit 0
fi

# One line per file that would change: "LINES FILE", LINES counting the
# lines of the file as it is that the style would rewrite.
changed=$(printf '%s\0' "${files[@]}" | xargs -0 -r -P "$(nproc)" -I{} sh -c \
  'n=$(clang-format --style=file "$1" | diff -- "$1" - | grep -c "^<"); [ "$n" -eq 0 ] || echo "$n $1"' _ {} |
  sort -k2)
if [ -z "$changed" ]; then
  echo "${#files[@]} files: all in the house style"
  exit 0
fi
echo "$changed"
echo "$changed" | awk -v total="${#files[@]}" '{lines += $1; n++}
  END {printf "%d of %d files, %d lines would change\n", n, total, lines}'
exit 1
