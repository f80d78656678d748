#!/usr/bin/env bash
# Fails on every include of a room on the same or a higher floor than the
# includer's (tools/rooms.txt), naming the file, line and include.
# Usage: check_rooms.sh [TABLE [SOURCE_ROOT]]
set -euo pipefail
table=$(realpath "${1:-$(dirname "$0")/rooms.txt}")
cd "${2:-$(dirname "$0")/..}"

declare -A floor
while read -r tree room level _; do
  [[ -z "$tree" || "$tree" == \#* ]] && continue
  floor["$tree $room"]=$level
done <"$table"

bad=0
for key in "${!floor[@]}"; do
  read -r tree room <<<"$key"
  if [ "$room" = . ]; then
    files=$(find "$tree" -maxdepth 1 -type f \( -name '*.cc' -o -name '*.h' \))
  else
    files=$(find "$tree/$room" -type f \( -name '*.cc' -o -name '*.h' \))
  fi
  for file in $files; do
    while IFS=: read -r line included; do
      other=${included%%/*}
      [ "$other" = "$included" ] || [ "$other" = "$room" ] && continue
      [ -n "${floor["$tree $other"]:-}" ] || continue
      if [ "${floor["$tree $other"]}" -ge "${floor[$key]}" ]; then
        echo "$file:$line: room $room (floor ${floor[$key]}) includes $included of room $other (floor ${floor["$tree $other"]})"
        bad=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
  done
done
exit $bad
