#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [--sanitize] [ctest options...]
#   --sanitize  the same suite from a second build folder ($PRESENTIA_SANITIZE_BUILD_DIR, default
#               ./build-asan) built with AddressSanitizer and UBSan; any report fails its test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=0
if [[ "${1:-}" == "--sanitize" ]]; then
  sanitize=1
  shift
fi
"$root/scripts/install-deps.sh"

if [[ $sanitize -eq 1 ]]; then
  build=${PRESENTIA_SANITIZE_BUILD_DIR:-$root/build-asan}
  if [[ ! -f "$build/build.ninja" ]]; then
    # -O1 keeps the sanitizers' stacks readable and the build and run fast enough for CI.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRESENTIA_SANITIZE=ON \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  fi
  cmake --build "$build" -j2
  supp="$root/tests/sanitizers"
  # GCC 12's sanitizer runtime takes a dynamic TLS block that happens to start 16 bytes past a page
  # for a pre-2.25 glibc header and reads garbage through it: LeakSanitizer's tracer then dies at
  # exit ("Tracer caught signal 11") in a test that passed. glibc here has no such header.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  # The sanitizers print the stack; Qt Test's own crash dump would attach gdb on top.
  export QTEST_DISABLE_STACK_DUMP=1
else
  build=${PRESENTIA_BUILD_DIR:-$root/build}
  "$root/scripts/build.sh"
fi

cd "$build"
# No session bus: the store falls back to its key file, and nothing waits on D-Bus.
env -u DBUS_SESSION_BUS_ADDRESS ctest --output-on-failure -j2 "$@"
