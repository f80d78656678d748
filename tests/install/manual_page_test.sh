#!/usr/bin/env bash
# The manual page of qzcls holds every option line and exit code of the
# built program's help, in English whatever LANG says.
# Usage: manual_page_test.sh BUILD_DIR
set -euo pipefail
build=$1
page=$build/man/qzcls.1
help=$(LANG=de_DE.UTF-8 "$build/qzcls" -lang=en -q -hh | tr -d '\r' || true)
[ -n "$help" ] || { echo "no help text" >&2; exit 1; }
while IFS= read -r line; do
  tag=$(sed 's/^ \(.\{17\}\).*/\1/; s/[ .]*$//; s/\\/\\e/g; s/-/\\-/g' <<<"$line")
  text=$(cut -c20- <<<"$line" | sed 's/\\/\\e/g; s/-/\\-/g')
  grep -qxF ".B $tag" "$page" || { echo "the page lacks the option '$line'" >&2; exit 1; }
  grep -qxF "$text" "$page" || { echo "the page lacks the text of '$line'" >&2; exit 1; }
done < <(grep -E '^ [-@].{18}' <<<"$help")
while IFS= read -r line; do
  code=$(sed 's/^ *\([0-9]*\):.*/\1/' <<<"$line")
  grep -qxF ".B $code" "$page" || { echo "the page lacks the exit code $code" >&2; exit 1; }
done < <(grep -E '^ +[0-9]+: ' <<<"$help")
