#!/usr/bin/env bash
# corvalen-cli's completion scripts, as each shell calls them, on one table
# of cases: bash's function with COMP_WORDS split as bash splits them (at
# '='), zsh's function with the completion system's builtins standing in
# (compadd, compset, _files) under zsh itself, and fish's own `complete -C`.
# Usage: completion_tests.sh FOLDER (the built corvalen-cli, _corvalen-cli
# and corvalen-cli.fish)
set -uo pipefail
folder="$1"
failures=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
touch "$work/batch.db"

# The words a shell offers for LINE (its last word is the one completed),
# one a line; "<files>" where zsh would offer files.
offer_bash() {
  local line="${1//=/ = }"
  (
    # shellcheck source=/dev/null
    source "$folder/corvalen-cli"
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _corvalen_cli
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
  )
}
offer_zsh() {
  LINE="$1" zsh -f -c '
    compdef() { :; }
    compset() { :; }
    compadd() {
      while [[ $# -gt 0 && $1 != -- ]]; do shift; done
      shift
      print -l -- "$@"
    }
    _files() { print -- "<files>"; }
    source "$0"
    words=(${(z)LINE})
    [[ $LINE == *" " ]] && words+=("")
    CURRENT=${#words}
    _corvalen_cli
    true' "$folder/_corvalen-cli"
}
offer_fish() {
  LINE="$1" fish -c 'source $argv[1]; complete -C "$LINE"' "$folder/corvalen-cli.fish" | cut -f1 | sed 's/^--[a-z-]*=//'
}

# case SHELLS LINE WANTED...: each word must be offered; "!word" must not,
# "-nothing" means no word at all. SHELLS: "all", or those named.
check() {
  local shells="$1" line="$2"
  shift 2
  [ "$shells" = all ] && shells="bash zsh fish"
  local shell got want
  for shell in $shells; do
    got="$("offer_$shell" "$line")"
    for want in "$@"; do
      case "$want" in
        -nothing) [ -z "$got" ] || { echo "FAILED ($shell): '$line' offers $(echo $got), not nothing"; failures=$((failures + 1)); } ;;
        !*) ! grep -qx -- "${want#!}" <<<"$got" || { echo "FAILED ($shell): '$line' offers ${want#!}"; failures=$((failures + 1)); } ;;
        *) grep -qx -- "$want" <<<"$got" || { echo "FAILED ($shell): '$line' does not offer $want (got: $(echo $got))"; failures=$((failures + 1)); } ;;
      esac
    done
  done
}

check all "corvalen-cli " scan program job firmware help ports completion '!--port'
check all "corvalen-cli --port SIM sc" scan
check all "corvalen-cli --port " SIM ds2480b:SIM passive:SIM
check all "corvalen-cli write --all --chip ds24" ds2430 ds2431 ds2433
check "bash fish" "corvalen-cli write --all --chip ds24" '!ds28ec20'
check all "corvalen-cli program --chip=ds28" ds28e07 ds28ec20
check all "corvalen-cli --adapter=" gateway ds2480b passive auto
check all "corvalen-cli --gateway-mode f" fast
check all "corvalen-cli register " read write
check all "corvalen-cli --rom 14D4C3B2A10000B0 register w" write
check all "corvalen-cli job " create import status export
check all "corvalen-cli help " program job '!help'
check all "corvalen-cli completion " bash zsh fish
check all "corvalen-cli firmware --board " uno nano nano-old
check all "corvalen-cli read --form" --format
check all "corvalen-cli read --format " raw hex ihex
# Each command its own options: those of another are not offered.
check all "corvalen-cli write --" --chip --dry-run --no-copy --json --verbose '!--lease' '!--board' '!--scratchpad'
check all "corvalen-cli job create --" --lease --template --count '!--scratchpad' '!--dry-run'
check all "corvalen-cli job status --" --json '!--lease' '!--template'
check all "corvalen-cli scan --" --json --quiet '!--lock' '!--chip' '!--hex'
check all "corvalen-cli firmware --" --board --flash '!--rom'
check all "corvalen-cli ports --" --probe '!--flash'
check all "corvalen-cli register read --" --output '!--lock'
check all "corvalen-cli register write --" --lock --dry-run '!--output'
check all "corvalen-cli --port SIM scan + reg" register
check all "corvalen-cli --port SIM scan + write --" --chip '!--probe'
check all "corvalen-cli program --template " -nothing
check "bash fish" "corvalen-cli program --job $work/bat" "$work/batch.db"
check zsh "corvalen-cli program --job $work/bat" "<files>"
[ "$failures" -eq 0 ] || { echo "$failures completion check(s) failed"; exit 1; }
echo "completion: every case as expected in bash, zsh and fish"
