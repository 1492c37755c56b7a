#!/usr/bin/env bash
# An archive of about 2,000 small files (samples/strip3 repeated in folders of its own):
# the batch program over the whole archive (on two cores, with its default -j) against
# the single-file runs of the same files, one process per file, in the same run. The goal is a batch time per job of
# at most 2 x the single-file run's CPU time, with both cores busy. Each measurement
# runs three times; the fastest counts.
# Usage: bench/batch_compare.sh BUILD_DIR [WORK_DIR] [FILES]
set -euo pipefail
build="$1"
work="${2:-$(mktemp -d)}"
[ -n "${2:-}" ] || trap 'rm -rf "$work"' EXIT
files="${3:-2000}"
cli="$build/meridiax-cli"
samples="$(cd "$(dirname "$0")/.." && pwd)/samples/strip3"
per_folder=$(ls "$samples" | wc -l)
folders=$(( (files + per_folder - 1) / per_folder ))

rm -rf "$work/archiv" "$work/out" "$work/single"
mkdir -p "$work/archiv" "$work/single"
for i in $(seq -w 1 "$folders"); do cp -r "$samples" "$work/archiv/projekt$i"; done

# The fastest of three runs: "wall cpu" in seconds (CPU = user + system of the children).
fastest() {
  local best_wall="" best_cpu="" i wall user sys cpu
  for i in 1 2 3; do
    read -r wall user sys < <({ TIMEFORMAT='%R %U %S'; time "$@" > /dev/null 2>&1; } 2>&1)
    cpu=$(echo "$user + $sys" | bc -l)
    if [ -z "$best_wall" ] || [ "$(echo "$wall < $best_wall" | bc -l)" = 1 ]; then best_wall=$wall; fi
    if [ -z "$best_cpu" ] || [ "$(echo "$cpu < $best_cpu" | bc -l)" = 1 ]; then best_cpu=$cpu; fi
  done
  echo "$best_wall $best_cpu"
}

# One folder's main files, each by a process of its own, as a user moves them one by one.
single_folder() {
  local s="$samples" t="$work/single" f
  for f in brunnen.dbf flurstuecke.shp gelaende.asc graben.str karte.tif linien.gen luftbild.jpg modell.net \
           plan.dxf punkte.gen; do
    "$cli" transform -q --to utm32 "$s/$f" "$t/$f"
  done
  "$cli" transform -q --to utm32 --delimited ';' --columns 2,3 --first-line 2 "$s/punkte.csv" "$t/punkte.csv"
  "$cli" transform -q --to utm32 --fixed 6:10,17:10 --first-line 3 "$s/festpunkte.txt" "$t/festpunkte.txt"
}
export -f single_folder
export cli samples work
jobs_per_folder=12

read -r one_wall one_cpu < <(fastest bash -c single_folder)
pin=""; command -v taskset > /dev/null && pin="taskset -c 0,1"  # two cores
read -r batch_wall batch_cpu < <(fastest sh -c "rm -rf '$work/out'; $pin '$cli' transform -q --to utm32 --output-dir '$work/out' '$work/archiv'")
status=$(tail -n +2 "$work/out/meridiax-report.csv" | cut -d, -f4 | sort | uniq -c | awk '{printf "%s %s; ", $1, $2}')

jobs=$(( folders * jobs_per_folder ))
single_cpu_per_job=$(echo "$one_cpu / $jobs_per_folder" | bc -l)
batch_per_job=$(echo "$batch_wall / $jobs" | bc -l)
printf 'archive: %d files in %d folders, %d jobs; report: %s\n' "$(find "$work/archiv" -type f | wc -l)" \
  "$folders" "$jobs" "$status"
printf 'single-file runs: %.2f ms CPU per file; batch: %.2f s wall, %.2f s CPU, %.2f ms wall per job\n' \
  "$(echo "$single_cpu_per_job * 1000" | bc -l)" "$batch_wall" "$batch_cpu" "$(echo "$batch_per_job * 1000" | bc -l)"
printf 'ratio batch per job / single-file CPU: %.3f (goal: at most 2); cores busy: %.2f of 2\n' \
  "$(echo "$batch_per_job / $single_cpu_per_job" | bc -l)" "$(echo "$batch_cpu / $batch_wall" | bc -l)"
