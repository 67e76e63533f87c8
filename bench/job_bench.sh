#!/usr/bin/env bash
# A line of stations on one job, run by hand (about four minutes): 1, 2 and
# 4 corvalen-gateway-sim processes with CHIPS DS2430s each (codes unique
# across the line), every chip given `serial(1,1,4) fill(00)` and verified,
# by a `program --all` a gateway (separate processes) or one with a --port
# a gateway (one process), with no job (each process its own template, as a
# line did before shared jobs; the ports of one process share theirs), an
# SQLite job, or a PostgreSQL job on a server the bench starts itself. Each
# row: the wall time, chips a minute and the distinct serial numbers among
# the chips (read back from the logs or the job's record).
# Usage: bench/job_bench.sh [BUILD_FOLDER [CHIPS]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-build}")"
gateways=1
chips="${2:-20}"
cli="$build/corvalen-cli"
work="$(mktemp -d /tmp/corvalen-job-bench-XXXXXX)"
chmod 755 "$work"
pids=()
pg=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$pg" ] && bash "$root/tests/support/pg-server.sh" stop "$work/pg" || true
  rm -rf "$work"
}
trap cleanup EXIT

ports=()
start_gateways() {
  ports=()
  for g in $(seq "$gateways"); do
    args=(--devices 0)
    for c in $(seq "$chips"); do args+=(--rom "$(printf '14%02X%02X00000000' "$g" "$c")"); done
    "$build/corvalen-gateway-sim" "${args[@]}" --link "$work/pty$g" >"$work/gw$g.out" 2>&1 &
    pids+=($!)
    ports+=("$work/pty$g")
  done
  for g in $(seq "$gateways"); do
    for _ in $(seq 100); do [ -e "$work/pty$g" ] && break; sleep 0.05; done
  done
}
stop_gateways() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
now() { date +%s.%N; }
station() { "$cli" --quiet --boot-wait 0 --backup-dir "$work/backups" "$@" >/dev/null; }
# The distinct serials in CSV records on standard input: the data column's
# first 4 bytes of each ok record.
distinct() { awk -F, '$12 == "ok" { print substr($6, 1, 8) }' | sort -u | wc -l; }
wait_stations() { for j in $(jobs -p); do [[ " ${pids[*]} " == *" $j "* ]] || wait "$j"; done; }

pg="$(bash "$root/tests/support/pg-server.sh" start "$work/pg")"
echo "| gateways x $chips DS2430s | stations | job | wall time | chips a minute | distinct serial numbers |"
echo "|---|---|---|---:|---:|---:|"
run=0
for gateways in 1 2 4; do
  for how in processes process; do
    for store in none sqlite postgresql; do
      run=$((run + 1))
      case $store in
        none) job="" ;;
        sqlite) job="$work/batch$run.db" ;;
        postgresql)
          psql -q "$pg" -c "CREATE DATABASE bench$run" >/dev/null
          job="${pg%/*}/bench$run"
          ;;
      esac
      [ -z "$job" ] || "$cli" job create "$job" --template 'serial(1,1,4) fill(00)' --count "$((gateways * chips))" >/dev/null
      rm -f "$work"/log*.csv
      start_gateways
      t0="$(now)"
      if [ $how = processes ]; then
        for g in $(seq "$gateways"); do
          if [ -z "$job" ]; then
            station --port "${ports[$((g - 1))]}" program --all --count "$chips" --template 'serial(1,1,4) fill(00)' \
              --log "$work/log$g.csv" &
          else
            station --port "${ports[$((g - 1))]}" program --job "$job" --all &
          fi
        done
        wait_stations
      else
        port_args=()
        for p in "${ports[@]}"; do port_args+=(--port "$p"); done
        if [ -z "$job" ]; then
          station "${port_args[@]}" program --all --count "$((gateways * chips))" --template 'serial(1,1,4) fill(00)' \
            --log "$work/log1.csv"
        else
          station "${port_args[@]}" program --job "$job" --all
        fi
      fi
      t1="$(now)"
      stop_gateways
      if [ -z "$job" ]; then serials="$(cat "$work"/log*.csv | distinct)"; else serials="$("$cli" job export "$job" | distinct)"; fi
      total=$((gateways * chips))
      printf '| %d | %s | %s | %.1f s | %.0f | %d of %d |\n' "$gateways" \
        "$([ $how = processes ] && echo "a process a gateway" || echo "one process, a port a gateway")" \
        "$([ $store = none ] && echo "none" || echo "$store")" "$(echo "$t1 - $t0" | bc -l)" \
        "$(echo "$total * 60 / ($t1 - $t0)" | bc -l)" "$serials" "$total"
    done
  done
done
