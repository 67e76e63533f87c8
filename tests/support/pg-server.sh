#!/usr/bin/env bash
# A throw-away PostgreSQL server for the job tests, in a folder of its own:
#   pg-server.sh start DIR   initdb and start; prints its postgresql:// address
#   pg-server.sh stop DIR    stops it at once (as a power cut would)
#   pg-server.sh again DIR   starts it again on the same port
# Debian's server programs, run as a user that is not root (root's server
# refuses to start): as nobody when root runs the tests.
set -euo pipefail
# The server outlives this script: it must hold none of its caller's files
# open (a caller that waits for the end of a pipe would wait for the server).
for fd in /proc/$$/fd/*; do
  fd="${fd##*/}"
  [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-" 2>/dev/null || true
done
what="$1"
dir="$2"
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$bin/initdb" ] || { echo "no PostgreSQL server here (Debian's postgresql)" >&2; exit 1; }
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$dir" "$@"
  else
    "$@"
  fi
}
start() {
  as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
    -o "-k $dir -p $(cat "$dir/port") -c listen_addresses=127.0.0.1 -c fsync=off" start >>"$dir/ctl.log" 2>&1
}
case "$what" in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$dir"
    as_server "$bin/initdb" -D "$dir/data" -U corvalen -A trust --no-sync -E UTF8 >"$dir/initdb.log" 2>&1
    for _ in 1 2 3 4 5 6 7 8; do
      shuf -i 20000-60000 -n 1 >"$dir/port"
      if start; then
        echo "postgresql://corvalen@127.0.0.1:$(cat "$dir/port")/postgres"
        exit 0
      fi
    done
    echo "the server did not start: $(tail -5 "$dir/server.log" 2>/dev/null)" >&2
    exit 1
    ;;
  again) start ;;
  stop) as_server "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >>"$dir/ctl.log" 2>&1 ;;
  *) echo "usage: pg-server.sh start|stop|again DIR" >&2; exit 2 ;;
esac
