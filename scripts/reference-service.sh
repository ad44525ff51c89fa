#!/usr/bin/env bash
# Starts or stops the reference attendance and tracking service on loopback.
#
#   scripts/reference-service.sh start <data-dir> [port] [console-port]
#       (8443 and 8444 by default; with only the port given, the console takes a free one)
#   scripts/reference-service.sh stop <data-dir>
#
# "start" makes the local CA and server certificate on first use, seeds the demo employee when
# the database is new, adds the demo console administrator with a generated password on first
# use, starts the service with its office console in the background (pid file in <data-dir>),
# waits until it answers and prints BASE_URL=, CA_FILE=, UNIQUE_ID=, CONSOLE_URL=,
# CONSOLE_EMAIL= and CONSOLE_PASSWORD= lines.
set -euo pipefail
umask 027
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRESENTIA_BUILD_DIR:-$root/build}
bin=${PRESENTIA_SERVER_BIN:-$build/server/presentia-server}

usage() {
  echo "usage: $0 start <data-dir> [port] [console-port] | stop <data-dir>" >&2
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
  console_port=${4:-}
  [[ -z "${3:-}" && -z "$console_port" ]] && console_port=8444
  [[ "$port" =~ ^[0-9]+$ && "$console_port" =~ ^[0-9]*$ ]] || usage
  console_option=()
  [[ -n "$console_port" ]] && console_option=(--console-port "$console_port")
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
  # The demo console administrator: a password made here, kept beside the demo unique ID and
  # readable by this user only; never a built-in one.
  console_email=admin@presentia.example
  if [[ ! -f "$data/console-admin-password" ]]; then
    password=$(openssl rand -base64 18)
    if printf '%s\n' "$password" | "$bin" console-user-add --data "$data" --email "$console_email" --role admin >/dev/null; then
      (umask 077 && printf '%s\n' "$password" >"$data/console-admin-password")
    else
      echo "the demo console administrator could not be added; add one with: $bin console-user-add --data $data --email E --role admin" >&2
    fi
  fi
  log_from=1
  if ! running_pid >/dev/null; then
    [[ -f "$data/server.log" ]] && log_from=$(($(stat -c %s "$data/server.log") + 1))
    nohup "$bin" serve --data "$data" --port "$port" "${console_option[@]}" >>"$data/server.log" 2>&1 </dev/null &
    echo $! >"$pid_file"
  fi
  if ! "$bin" wait-ready --data "$data" --port "$port" --timeout 15; then
    echo "the service did not start; see $data/server.log" >&2
    exit 1
  fi
  # The console's port as the running service reported it in its log (this start's lines only).
  for _ in $(seq 50); do
    console_port=$(tail -c "+$log_from" "$data/server.log" | sed -n 's/^console listening on port \([0-9]*\)$/\1/p' | tail -n 1)
    [[ -n "$console_port" ]] && break
    sleep 0.1
  done
  echo "BASE_URL=https://127.0.0.1:$port"
  echo "CA_FILE=$ca_file"
  echo "UNIQUE_ID=$unique_id"
  [[ -n "$console_port" ]] && echo "CONSOLE_URL=https://127.0.0.1:$console_port/"
  if [[ -f "$data/console-admin-password" ]]; then
    echo "CONSOLE_EMAIL=$console_email"
    echo "CONSOLE_PASSWORD=$(cat "$data/console-admin-password")"
  fi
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
