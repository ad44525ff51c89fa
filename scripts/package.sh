#!/usr/bin/env bash
# Builds the Debian packages presentia and presentia-server from the build tree, with CPack.
# Usage: scripts/package.sh [--check]   (--check also validates and test-runs them, see
# scripts/check-package.sh). The packages land in $PRESENTIA_BUILD_DIR/packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRESENTIA_BUILD_DIR:-$root/build}
# PRESENTIA_PACKAGE_PREBUILT=1: the three programs are built already (the test run builds everything).
if [[ -z "${PRESENTIA_PACKAGE_PREBUILT:-}" ]]; then
  "$root/scripts/build.sh" --target presentia presentia-signin presentia-server
fi
out="$build/packages"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
if [[ "${1:-}" == "--check" ]]; then
  "$root/scripts/check-package.sh" "$out"
fi
