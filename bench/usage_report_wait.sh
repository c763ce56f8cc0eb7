#!/usr/bin/env bash
# How long the usage report can hold a command: runs `skills list` (which needs
# no registry) with the report on, against a registry that accepts the
# connection and never answers, and prints the wall time beside a run with the
# report switched off. Expected: about 1.5 s more, never the report's full 2.5 s.
# Usage: bench/usage_report_wait.sh [path/to/orik-wiki]   (needs python3)
set -euo pipefail
bin=${1:-build/orik-wiki}
work=$(mktemp -d)
trap 'kill "$listener" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work/port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
held = []
while True:
    conn, _ = s.accept()
    held.append(conn)  # read nothing, answer nothing
PY
listener=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done

run() {
  env -i PATH="$PATH" HOME="$work" XDG_CONFIG_HOME="$work/.config" \
    ORIK_RAVU_REGISTRY="http://127.0.0.1:$(cat "$work/port")" ORIK_RAVU_TOKEN=bench "$@" \
    "$bin" skills list >/dev/null
}
timed() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

printf 'report off:            %ss\n' "$(timed run ORIK_RAVU_NO_TELEMETRY=1)"
rm -f "$work/.config/orik-wiki/telemetry-stamp.json"
printf 'report hung:           %ss\n' "$(timed run)"
printf 'report already today:  %ss\n' "$(timed run)"
