#!/usr/bin/env bash
# Fails when a tracked C++ file differs from .clang-format's layout; --fix rewrites them in place.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" --format
# One pinned version: another clang-format release lays some constructs out differently.
formatter=clang-format-14
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.c')
if [[ "${1:-}" == "--fix" ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" -i --style=file
  exit 0
fi
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" --dry-run --Werror --style=file 2>/tmp/presentia-format.$$; then
  grep -E '^[^ ].*(error|warning):' /tmp/presentia-format.$$ | cut -d: -f1 | sort -u | sed 's/^/unformatted: /'
  rm -f /tmp/presentia-format.$$
  echo "C++ files are not formatted. Fix with: scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/presentia-format.$$
echo "format: every C++ file matches .clang-format"
