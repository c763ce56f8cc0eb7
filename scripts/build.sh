#!/usr/bin/env bash
# Configures once, then builds incrementally into build/. A tree it
# configures builds in unity batches, which pays for a clean build; a tree
# configured by hand keeps its own choice (README, "Working on the code").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON >&2
fi
cmake --build "$root/build" "$@" >&2
