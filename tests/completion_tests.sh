#!/usr/bin/env bash
# corvalen-cli's bash completion, as bash calls it: the words so far in
# COMP_WORDS (split at '=' as bash splits them), the completions checked.
# Usage: completion_tests.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1"
failures=0
# complete "WORDS..." WANTED...: the last word is the one completed.
complete_has() {
  local line="$1"
  shift
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _corvalen_cli
  local want
  for want in "$@"; do
    if [ "$want" = "-nothing" ]; then
      [ ${#COMPREPLY[@]} -eq 0 ] || { echo "FAILED: '$line' completes to ${COMPREPLY[*]}, not nothing"; failures=$((failures + 1)); }
      continue
    fi
    printf '%s\n' "${COMPREPLY[@]}" | grep -qx -- "$want" ||
      { echo "FAILED: '$line' does not complete to $want (got: ${COMPREPLY[*]})"; failures=$((failures + 1)); }
  done
}
complete_has "corvalen-cli " scan program job firmware help
complete_has "corvalen-cli --port SIM sc" scan
complete_has "corvalen-cli --port " SIM ds2480b:SIM
complete_has "corvalen-cli --chip ds24" ds2430 ds2431 ds2433
complete_has "corvalen-cli --chip = ds28" ds28e07 ds28ec20
complete_has "corvalen-cli --adapter = " gateway ds2480b passive auto
complete_has "corvalen-cli --gateway-mode f" fast
complete_has "corvalen-cli register " read write
complete_has "corvalen-cli --rom 14D4C3B2A10000B0 register w" write
complete_has "corvalen-cli job " create import status export
complete_has "corvalen-cli help " program job
complete_has "corvalen-cli firmware --board " uno nano nano-old
complete_has "corvalen-cli read --form" --format
complete_has "corvalen-cli read --format " raw hex ihex
complete_has "corvalen-cli program --template " -nothing
complete_has "corvalen-cli --port SIM scan + reg" register
dir="$(mktemp -d)"
touch "$dir/batch.db"
complete_has "corvalen-cli program --job $dir/bat" "$dir/batch.db"
rm -rf "$dir"
[ "$failures" -eq 0 ] || { echo "$failures completion check(s) failed"; exit 1; }
echo "completion: every case as expected"
