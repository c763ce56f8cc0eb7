#!/usr/bin/env bash
# Builds a second tree, build-sanitize/, with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer, then runs the whole test suite on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
if [ ! -f "$root/build-sanitize/build.ninja" ]; then
  cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORIK_SANITIZE=ON >&2
fi
cmake --build "$root/build-sanitize" >&2
cd "$root/build-sanitize"
exec ctest --output-on-failure -j "$(nproc)" "$@"
