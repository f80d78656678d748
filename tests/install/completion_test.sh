#!/usr/bin/env bash
# The bash completion of qzcls offers the options of the built program's help.
# Usage: completion_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../../tools/completion/qzcls"
PATH=$1:$PATH
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  _qzcls 2>/dev/null
  echo "${COMPREPLY[*]}"
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || { echo "completing '$*': '$got', not '$want'" >&2; exit 1; }
}
expect "-json=" qzcls -js
expect "-with-dial" qzcls -with-d
expect "-without-joke" qzcls -without-j
expect "-nombr -nomem" qzcls -nom
expect "-qua-copy" qzcls -qua-c
# Every option line of the help is offered.
offered=" $(complete_words qzcls -) "
for option in $(qzcls -lang=en -q -hh | sed -n 's/^ \(-[a-z?][a-z0-9-]*\)\([ .]\|$\).*/\1/p'); do
  [[ $offered == *" $option "* ]] || { echo "'$option' of the help is not offered" >&2; exit 1; }
done
