#!/usr/bin/env bash
# Starts or stops the reference attendance and tracking service on loopback.
#
#   scripts/reference-service.sh start <data-dir> [port]   (port 8443 by default)
#   scripts/reference-service.sh stop <data-dir>
#
# "start" makes the local CA and server certificate on first use, seeds the demo employee when
# the database is new, starts the service in the background (pid file in <data-dir>), waits
# until it answers and prints BASE_URL=, CA_FILE= and UNIQUE_ID= lines.
set -euo pipefail
umask 027
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRESENTIA_BUILD_DIR:-$root/build}
bin=${PRESENTIA_SERVER_BIN:-$build/server/presentia-server}

usage() {
  echo "usage: $0 start <data-dir> [port] | stop <data-dir>" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
command=$1
mkdir -p "$2"
data=$(cd "$2" && pwd)
pid_file="$data/server.pid"

running_pid() {
  [[ -f "$pid_file" ]] || return 1
  local pid
  pid=$(cat "$pid_file")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  # Only a process of this executable counts; a reused pid does not.
  [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$(readlink -f "$bin")" ]] || return 1
  echo "$pid"
}

case "$command" in
start)
  port=${3:-8443}
  [[ "$port" =~ ^[0-9]+$ ]] || usage
  if [[ ! -x "$bin" ]]; then
    echo "presentia-server is not built ($bin); run scripts/build.sh --target presentia-server" >&2
    exit 1
  fi
  ca_file=$("$bin" init-tls --data "$data")
  if [[ ! -f "$data/presentia.db" || ! -f "$data/demo-unique-id" ]]; then
    unique_id=$("$bin" seed-demo --data "$data")
    (umask 077 && printf '%s\n' "$unique_id" >"$data/demo-unique-id")
  fi
  unique_id=$(cat "$data/demo-unique-id")
  if ! running_pid >/dev/null; then
    nohup "$bin" serve --data "$data" --port "$port" >>"$data/server.log" 2>&1 </dev/null &
    echo $! >"$pid_file"
  fi
  if ! "$bin" wait-ready --data "$data" --port "$port" --timeout 15; then
    echo "the service did not start; see $data/server.log" >&2
    exit 1
  fi
  echo "BASE_URL=https://127.0.0.1:$port"
  echo "CA_FILE=$ca_file"
  echo "UNIQUE_ID=$unique_id"
  ;;
stop)
  if pid=$(running_pid); then
    kill -TERM "$pid"
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "the service (pid $pid) did not stop within 10 seconds" >&2
      exit 1
    fi
  fi
  rm -f "$pid_file"
  ;;
*)
  usage
  ;;
esac
