#!/usr/bin/env bash
# Builds a second tree, build-sanitize/, with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer, then runs the whole test suite on it. The
# tree is built with clang: its instrumented code compiles in about half the
# time g++ takes. As in build/, a tree this script configures builds in unity
# batches.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --clang
if [ ! -f "$root/build-sanitize/build.ninja" ]; then
  cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORIK_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_UNITY_BUILD=ON >&2
fi
cmake --build "$root/build-sanitize" >&2
cd "$root/build-sanitize"
exec ctest --output-on-failure -j "$(nproc)" "$@"
