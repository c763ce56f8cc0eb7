#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs
# each for SECONDS (default 20), two at a time. Fails on any crash, leak,
# timeout or out-of-memory; the input that caused it is kept in
# build-fuzz/findings/ and can be replayed with build-fuzz/fuzz_<target> FILE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
case $seconds in '' | *[!0-9]* | 0) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;; esac

"$root/scripts/deps.sh" --clang
build=$root/build-fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_UNITY_BUILD=ON >&2
fi
cmake --build "$build" >&2

findings=$build/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each target writes what it learns to a corpus of its own in $work, so the
# seeds in the tree stay as they are; anything a target leaves in its
# temporary directory goes with $work.
run_target() {
  local name=$1
  mkdir -p "$work/$name/corpus" "$work/$name/tmp"
  TMPDIR=$work/$name/tmp "$build/fuzz_$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" \
    "$work/$name/corpus" "$root/fuzz/corpus/$name" >"$work/$name.log" 2>&1
}

targets=()
for source in "$root"/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done

declare -A names=()
failed=()
finish_one() {
  local pid status=0
  wait -n -p pid || status=$?
  local name=${names[$pid]}
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1)
  if ((status == 0)); then
    printf '%-15s %10s runs  ok\n' "$name" "${runs:-?}"
  else
    printf '%-15s %10s runs  FAILED (exit %d)\n' "$name" "${runs:-?}" "$status"
    tail -n 60 "$work/$name.log" >&2
    failed+=("$name")
  fi
}

active=0
for name in "${targets[@]}"; do
  if ((active == 2)); then
    finish_one
    active=$((active - 1))
  fi
  run_target "$name" &
  names[$!]=$name
  active=$((active + 1))
done
while ((active > 0)); do
  finish_one
  active=$((active - 1))
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
