#!/usr/bin/env bash
# Runs the service's benches from ./build (or $PRESENTIA_BUILD_DIR), installing what they compare
# against when it is missing: nginx, the HTTP floor of the ceiling bench (not started as a
# system service: the bench runs its own on a loopback port).
#   scripts/bench-server.sh ceiling [bench_server_ceiling options]
#   scripts/bench-server.sh uploads [bench_server_uploads options]
#   scripts/bench-server.sh load    [bench_server_load options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRESENTIA_BUILD_DIR:-$root/build}
what=${1:-ceiling}
shift || true
if [[ $what == ceiling && ! -x /usr/sbin/nginx ]]; then
  # RUNLEVEL=1 keeps the package's own start-up script from starting a system-wide nginx.
  sudo_=""
  [[ $(id -u) -ne 0 ]] && sudo_=sudo
  $sudo_ env RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx
fi
"$root/scripts/build.sh" --target "bench_server_$what" >/dev/null
# Bench data stays in the build folder (a --keep given here wins); PostgreSQL's throwaway server
# lives in a temporary folder of its own, removed when the bench ends.
mkdir -p "$build/bench-data"
keep=()
[[ $what != load ]] && keep=(--keep "$build/bench-data/$what")
exec "$build/bench/server/bench_server_$what" "${keep[@]}" "$@"
