#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRESENTIA_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$build"
# No session bus: the store falls back to its key file, and nothing waits on D-Bus.
env -u DBUS_SESSION_BUS_ADDRESS ctest --output-on-failure -j2 "$@"
