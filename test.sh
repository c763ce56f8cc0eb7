#!/usr/bin/env bash
# Builds everything, then runs the whole test suite; with --sanitize first,
# builds and runs it in the sanitizer tree instead (scripts/sanitize.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --sanitize ]; then
  shift
  exec "$root/scripts/sanitize.sh" "$@"
fi
"$root/scripts/build.sh"
cd "$root/build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
