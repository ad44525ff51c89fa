#!/usr/bin/env bash
# Memory per idle kept-alive TLS connection of the service, beside nginx's in the same run (and,
# with --baseline PATH, another build's). Installs nginx from Debian when it is missing, builds
# the bench and runs it; its options pass through (see bench/server/bench_idle_connections.cpp).
# Usage: bench/idle_connections.sh [--connections 100000] [--baseline OLD/presentia-server] ...
# Each process holds at most its hard file limit of descriptors (ulimit -Hn): raise it for counts
# beyond, as the service's unit does with LimitNOFILE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRESENTIA_BUILD_DIR:-$root/build}
if [[ ! -x /usr/sbin/nginx ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx
  else
    echo "nginx is not installed (apt-get install nginx); measuring without it" >&2
  fi
fi
"$root/scripts/build.sh" --target bench_idle_connections
exec "$build/bench/server/bench_idle_connections" "$@"
