#!/usr/bin/env bash
# Builds what is missing, then runs orik-wiki with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$root/build/orik-wiki" ] || [ -n "$(find "$root/src" "$root/CMakeLists.txt" -newer "$root/build/orik-wiki" -print -quit)" ]; then
  "$root/scripts/build.sh" --target orik-wiki
fi
exec "$root/build/orik-wiki" "$@"
