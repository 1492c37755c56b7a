#!/usr/bin/env bash
# Runs every benchmark that was built, one after another. The desktop benchmark opens
# windows: without a display it runs on a virtual X server.
set -euo pipefail
build="$1"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if [ "$(basename "$b")" = bench_desktop ] && [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$b" --benchmark_counters_tabular=true
  else
    "$b" --benchmark_counters_tabular=true
  fi
done
# The whole batch program against cs2cs on the same points.
if [ -x "$build/meridiax-cli" ] && command -v cs2cs > /dev/null; then
  echo "== generate_compare"
  bash "$(dirname "$0")/../bench/generate_compare.sh" "$build"
fi
# The batch program over an archive of 2,000 small files against their single-file runs.
if [ -x "$build/meridiax-cli" ]; then
  echo "== batch_compare"
  bash "$(dirname "$0")/../bench/batch_compare.sh" "$build"
fi
