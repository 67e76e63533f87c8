#!/usr/bin/env bash
# Chips per minute for a station job on DS2430s (back up, write the 32-byte
# data memory, verify, write and lock the application register, read the
# status), run by hand (about two minutes):
#   before: a shell script's way, a command per step and chip (write, register
#           write --lock, status), each opening the port again (and, on the
#           simulated Arduino, waiting out its boot loader each time);
#   steps:  a command line per chip, its steps joined by + (one opening of
#           the port, one boot wait and one search a chip);
#   after:  one `corvalen-cli program --all` over the bus of N chips.
# On corvalen-gateway-sim and on corvalen-avr-rig (the firmware in simavr,
# in step with wall time), the latter through the firmware's packets alone
# and through its framed mode. "after the first" is the time between two chips'
# result lines, the first chip's line including the port's opening.
# Usage: bench/station_bench.sh [BUILD_FOLDER [CHIPS]]
set -euo pipefail
build="$(realpath "${1:-build}")"
chips="${2:-6}"
cli="$build/corvalen-cli"
work="$(mktemp -d /tmp/corvalen-station-bench-XXXXXX)"
gateway_pid=""
cleanup() {
  [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null && wait "$gateway_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a gateway program with $chips DS2430s; sets $port.
start_gateway() {
  "$@" --devices "$chips" >"$work/gateway.out" 2>"$work/gateway.err" &
  gateway_pid=$!
  for _ in $(seq 100); do
    port="$(head -n 1 "$work/gateway.out" 2>/dev/null || true)"
    [ -n "$port" ] && return
    sleep 0.1
  done
  echo "the gateway did not start: $(cat "$work/gateway.err")" >&2
  exit 1
}
stop_gateway() {
  kill "$gateway_pid" && wait "$gateway_pid" 2>/dev/null || true
  gateway_pid=""
}
now() { date +%s.%N; }
mode=""
# corvalen-cli in the bench's gateway mode.
cli_run() { "$cli" ${mode:+--gateway-mode "$mode"} "$@"; }

# $1: the name; the gateway's command after it.
bench() {
  local name="$1"
  shift
  # before: a command per step, as a shell script runs them.
  start_gateway "$@"
  local t0 t1 n=0
  t0="$(now)"
  for rom in $(cli_run --port "$port" --quiet scan); do
    n=$((n + 1))
    cli_run --port "$port" --quiet --rom "$rom" --backup-dir "$work/backups" \
      write --hex "$(printf '%08X' "$n")$(printf '00%.0s' $(seq 28))" >/dev/null
    cli_run --port "$port" --quiet --rom "$rom" --backup-dir "$work/backups" \
      register write --hex "$(printf '%016X' "$n")" --lock --yes >/dev/null
    cli_run --port "$port" --quiet --rom "$rom" status >/dev/null
  done
  t1="$(now)"
  stop_gateway
  local before
  before="$(echo "($t1 - $t0) / $n" | bc -l)"

  # steps: a command line per chip.
  start_gateway "$@"
  n=0
  t0="$(now)"
  for rom in $(cli_run --port "$port" --quiet scan); do
    n=$((n + 1))
    cli_run --port "$port" --quiet --rom "$rom" --backup-dir "$work/backups" \
      write --hex "$(printf '%08X' "$n")$(printf '00%.0s' $(seq 28))" \
      + register write --hex "$(printf '%016X' "$n")" --lock --yes + status >/dev/null
  done
  t1="$(now)"
  stop_gateway
  local steps
  steps="$(echo "($t1 - $t0) / $n" | bc -l)"

  # after: one program run over the same job.
  start_gateway "$@"
  t0="$(now)"
  cli_run --port "$port" --quiet --backup-dir "$work/backups" program --all --count "$chips" \
    --template 'serial(1,1,4) fill(00)' --register 'serial(1,1,8)' --lock --yes --log "$work/log.csv" |
    while IFS= read -r line; do echo "$(now) $line"; done >"$work/after.txt"
  t1="$(now)"
  stop_gateway
  local ok first rest
  ok="$(grep -c 'written, verified, locked, status FC' "$work/after.txt" || true)"
  first="$(awk -v t0="$t0" '/ #1 /{printf "%.2f", $1 - t0; exit}' "$work/after.txt")"
  rest="$(awk '/ #[0-9]+ /{if (n++) {s += $1 - p}; p = $1} END {if (n > 1) printf "%.2f", s / (n - 1)}' \
    "$work/after.txt")"
  printf '%-22s before %6.2f s/chip (%5.1f chips/min) | steps %6.2f s/chip (%5.1f chips/min) | after: %d/%d chips, first %s s, then %s s/chip (%5.1f chips/min), whole run %.1f s\n' \
    "$name" "$before" "$(echo "60 / $before" | bc -l)" "$steps" "$(echo "60 / $steps" | bc -l)" "$ok" "$chips" "$first" "$rest" \
    "$(echo "60 / $rest" | bc -l)" "$(echo "$t1 - $t0" | bc -l)"
}

mode=spec bench "corvalen-gateway-sim" "$build/corvalen-gateway-sim"
if [ -x "$build/corvalen-avr-rig" ]; then
  mode=spec bench "corvalen-avr-rig" "$build/corvalen-avr-rig"
  mode=fast bench "corvalen-avr-rig, frames" "$build/corvalen-avr-rig"
else
  echo "corvalen-avr-rig: not built (it needs simavr and avr-gcc)"
fi
