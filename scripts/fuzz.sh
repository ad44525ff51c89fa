#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and UBSan) and runs
# each in turn for the given time, then prints per target executions per second, corpus size,
# coverage features and findings.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]   (default 60 s, every target)
# The growing corpus lives in the build folder ($PRESENTIA_FUZZ_BUILD_DIR, default ./build-fuzz),
# the seeds in tests/fuzz/corpus/<target>; an input that crashes is kept in
# tests/fuzz/crashes/<target>/ until its fix lands with a regression case in the unit tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${PRESENTIA_FUZZ_BUILD_DIR:-$root/build-fuzz}

"$root/scripts/install-deps.sh" --fuzz
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"${PRESENTIA_FUZZ_JOBS:-2}"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for t in "$build"/fuzz_*; do
    [[ -x "$t" ]] && targets+=("$(basename "$t" | sed 's/^fuzz_//')")
  done
fi

export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

summary=()
status=0
for name in "${targets[@]}"; do
  bin="$build/fuzz_$name"
  [[ -x "$bin" ]] || { echo "no fuzz target '$name'" >&2; exit 2; }
  corpus="$build/corpus/$name"
  crashes="$root/tests/fuzz/crashes/$name"
  log="$build/logs/$name.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  before=$(find "$crashes" -type f | wc -l)
  echo "== $name: ${seconds} s (log: $log)"
  # The target's own output (the service logs refusals) goes to the log with libFuzzer's.
  set +e
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  set -e
  findings=$(( $(find "$crashes" -type f | wc -l) - before ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  # libFuzzer's own count of the inputs that make up its coverage (the folder keeps more).
  size=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  if [[ $rc -ne 0 || $findings -gt 0 ]]; then
    status=1
    grep -m1 -E 'ERROR: |runtime error|property failed|deadly signal' "$log" || true
  fi
  summary+=("$(printf '%-16s %10s %8s %10s %8s %9s %8s' "$name" "${runs:-?}" "${rate:-?}" "${size:-?}" "${cov:-?}" \
    "${features:-?}" "$findings")")
done

printf '\n%-16s %10s %8s %10s %8s %9s %8s\n' target runs exec/s corpus cov features findings
printf '%s\n' "${summary[@]}"
exit $status
