#!/usr/bin/env bash
# Runs every benchmark that was built, one after another.
set -euo pipefail
build="$1"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
